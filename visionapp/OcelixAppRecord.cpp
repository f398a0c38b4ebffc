// What the record of an "Object_detection" call holds, gathered on the event
// reader once the call is answered; the writing happens on the record's own thread.
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

#include "OcelixApp.h"
#include "StartupSettings.h"

namespace {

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
        // Every call is numbered; only the kept ones are gathered.
        if (!m_recorder.Keeps(outcome)) {
            m_recorder.Record(std::move(record));
            return;
        }
        record.time = start;
        record.answerMs =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - start).count();
        for (const auto& parameter : function.parameters()) {
            if (parameter.value_case() == robotcontrolapp::AppFunction::Parameter::kStringValue) {
                record.parameters.emplace_back(parameter.name(), parameter.string_value());
            }
        }
        if (outcome.counted) {
            record.pass = m_task.CalledPass();
            // The writer gets pictures of its own: the task's are shared by
            // reference count, and that count is kept inside OpenCV where no
            // thread checker sees the order of the last release and the read.
            record.pass.raw = record.pass.raw.clone();
            record.pass.overview = record.pass.overview.clone();
        }
        record.detector = m_task.GetDetectionMode();
        {
            auto taskLock = m_task.Lock();
            if (m_task.m_detector) {
                record.angleRange = m_task.m_detector->getDetectorParameter("AngleRange");
            }
        }
        // Replaced atomically by every save, so this read sees one whole version.
        record.configuration = FileContent(xmlFileName);
        m_recorder.Record(std::move(record));
    } catch (const std::exception& e) {
        std::cerr << "Record: " << e.what() << std::endl;
    }
}
