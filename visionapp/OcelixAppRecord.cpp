// What the record of an "Object_detection" call holds, gathered on the event
// reader once the call is answered; the writing happens on the record's own thread.
#include <charconv>
#include <exception>
#include <iterator>
#include <fstream>
#include <iostream>
#include <sstream>

#include "OcelixApp.h"
#include "StartupSettings.h"

namespace {

// A parameter as the robot program gave it, as text: a number as the
// shortest text that reads back as the same number.
std::string ParameterText(const robotcontrolapp::AppFunction::Parameter& parameter) {
    using Parameter = robotcontrolapp::AppFunction::Parameter;
    switch (parameter.value_case()) {
    case Parameter::kStringValue:
        return parameter.string_value();
    case Parameter::kInt64Value:
        return std::to_string(parameter.int64_value());
    case Parameter::kDoubleValue: {
        char digits[32];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), parameter.double_value()).ptr;
        return std::string(digits, end);
    }
    case Parameter::kBoolValue:
        return parameter.bool_value() ? "true" : "false";
    default:
        return std::string();
    }
}

std::string FileContent(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

} // namespace

void OcelixApp::RecordCall(const robotcontrolapp::AppFunction& function, const CallOutcome& outcome,
                           std::chrono::system_clock::time_point start) noexcept {
    try {
        CallRecord record;
        record.outcome = outcome;
        // The writer's thread must not hold the last reference to the pass,
        // whose pictures the calls and the next passes share; what the
        // record needs of it is copied below.
        record.outcome.pass.reset();
        // Every call is numbered; only the kept ones are gathered.
        if (!m_recorder.Keeps(outcome)) {
            m_recorder.Record(std::move(record));
            return;
        }
        record.time = start;
        record.answerMs =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - start).count();
        for (const auto& parameter : function.parameters()) {
            record.parameters.emplace_back(parameter.name(), ParameterText(parameter));
        }
        // All of it from the call's own pass: nothing here waits for the task,
        // whose pass may hang in the camera.
        if (outcome.pass) {
            record.pass = outcome.pass->Evaluated(outcome.chosen);
            record.passNumber = outcome.pass->number;
            // The writer gets pictures of its own: the pass's are shared by
            // reference count, and that count is kept inside OpenCV where no
            // thread checker sees the order of the last release and the read.
            record.pass.raw = record.pass.raw.clone();
            record.pass.overview = record.pass.overview.clone();
            record.detector = outcome.pass->detector;
            record.angleRange = outcome.pass->angleRange;
        } else {
            record.detector = m_task.GetDetectionMode();
        }
        // Replaced atomically by every save, so this read sees one whole version.
        record.configuration = FileContent(xmlFileName);
        m_recorder.Record(std::move(record));
    } catch (const std::exception& e) {
        std::cerr << "Record: " << e.what() << std::endl;
    }
}
