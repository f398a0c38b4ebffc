// The app function "Object_detection": waits for a fresh picture and writes the
// found flag and the object's pose into the calling robot program's variables.
//
// Runs on the event reader. It never takes m_appMutex nor the task lock: it
// waits for the main loop's pass, which needs both, and then works on the
// pass's result and the calibration and settings values alone.
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "OcelixApp.h"
#include "SafeNumbers.h"

namespace {

using Function = robotcontrolapp::AppFunction;

const char* const kDifferentName = "Vision App has a different Name";

// Parts taken from the previous call's picture must still lie where it saw them.
constexpr auto kSamePictureLimit = std::chrono::seconds(60);

// What a call names: the variables it wants written, which part it asks for,
// and whether it is meant for this task.
struct CallParameters {
    std::string positionVariable;
    std::string numberVariable;
    std::string countVariable;
    std::string scoreVariable;
    std::optional<std::string> index;
    std::optional<std::string> order;
    std::optional<std::string> samePicture;
    bool otherTask = false;
    // Why the first parameter given with a kind of value it cannot take was
    // refused; empty when none was.
    std::string refusal;
};

// A double as a person reads it: a whole one within int64 as its digits, so 2
// means what "2" means, any other the shortest text that gives it back ("2.5").
std::string NumberText(double value) {
    constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kInt64Bound) {
        return std::to_string(static_cast<long long>(value));
    }
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), value).ptr;
    return std::string(text, end);
}

// The value of a parameter a refusal names.
std::string ValueOf(const Function::Parameter& parameter) {
    switch (parameter.value_case()) {
    case Function::Parameter::kBoolValue:
        return parameter.bool_value() ? "the bool true" : "the bool false";
    case Function::Parameter::kInt64Value:
        return "the number " + std::to_string(parameter.int64_value());
    case Function::Parameter::kDoubleValue:
        return "the number " + NumberText(parameter.double_value());
    case Function::Parameter::kVector3Value:
        return "a vector";
    case Function::Parameter::kCartesianValue:
        return "a pose";
    default:
        return "'" + parameter.string_value() + "'";
    }
}

// A choice's value as its text: a number given as int64 or double means what
// its text means (Index 2 is "2", and 2.5 is refused as "2.5" is), a bool
// what 1 or 0 mean where the choice is a yes or no. Nullopt for a kind the
// choice cannot take.
std::optional<std::string> ChoiceText(const Function::Parameter& parameter, bool takesBool) {
    switch (parameter.value_case()) {
    case Function::Parameter::kStringValue:
        return parameter.string_value();
    case Function::Parameter::kInt64Value:
        return std::to_string(parameter.int64_value());
    case Function::Parameter::kDoubleValue:
        return NumberText(parameter.double_value());
    case Function::Parameter::kBoolValue:
        if (takesBool) {
            return std::string(parameter.bool_value() ? "1" : "0");
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// A later parameter of the same name wins; a parameter without any value is
// one not given. Names (the variables and "cam_name") are texts; "Index",
// "Order" and "SamePicture" take numbers too. Any other kind refuses the call,
// naming the parameter. Reading stops at a "cam_name" that names another task:
// the call is not this task's to refuse.
CallParameters ReadParameters(const Function& function, const std::string& taskName) {
    CallParameters call;
    using Field = std::string CallParameters::*;
    struct Choice {
        std::optional<std::string> CallParameters::*member;
        bool takesBool;
    };
    static const std::map<std::string, Field> kVariableNames = {
        {"TargetPosition", &CallParameters::positionVariable},
        {"ModelClass", &CallParameters::numberVariable},
        {"CountVariable", &CallParameters::countVariable},
        {"ScoreVariable", &CallParameters::scoreVariable},
    };
    static const std::map<std::string, Choice> kChoices = {
        {"Index", {&CallParameters::index, false}},
        {"Order", {&CallParameters::order, false}},
        // A yes or no, which a bool says as well as 1 or 0.
        {"SamePicture", {&CallParameters::samePicture, true}},
    };
    const auto refuseKind = [&call](const Function::Parameter& parameter, const char* kinds) {
        if (call.refusal.empty()) {
            call.refusal = parameter.name() + " must be " + kinds + ", not " + ValueOf(parameter);
        }
    };
    const char* const kText = "a text";
    for (const auto& parameter : function.parameters()) {
        if (parameter.value_case() == Function::Parameter::VALUE_NOT_SET) {
            continue;
        }
        const bool text = parameter.value_case() == Function::Parameter::kStringValue;
        if (parameter.name() == "cam_name") {
            if (!text) {
                refuseKind(parameter, kText);
            } else if (parameter.string_value() != taskName) {
                call.otherTask = true;
                return call;
            }
            continue;
        }
        const auto field = kVariableNames.find(parameter.name());
        if (field != kVariableNames.end()) {
            if (text) {
                call.*(field->second) = parameter.string_value();
            } else {
                refuseKind(parameter, kText);
            }
        }
        const auto choice = kChoices.find(parameter.name());
        if (choice != kChoices.end()) {
            const auto value = ChoiceText(parameter, choice->second.takesBool);
            if (value) {
                call.*(choice->second.member) = *value;
            } else {
                refuseKind(parameter, choice->second.takesBool ? "a number, a text or a bool" : "a number or a text");
            }
        }
    }
    return call;
}

// Runs its action when the scope ends, whichever way it ends.
template <typename Action>
class AtScopeEnd {
public:
    explicit AtScopeEnd(Action action) : m_action(std::move(action)) {}
    ~AtScopeEnd() { m_action(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    Action m_action;
};

} // namespace

void OcelixApp::AppFunctionHandler(const robotcontrolapp::AppFunction& function) {
    using Handler = void (OcelixApp::*)(const robotcontrolapp::AppFunction&);
    static const std::map<std::string, Handler> kFunctions = {
        {"Object_detection", &OcelixApp::ObjectDetectionFunction},
        {"Save_picture", &OcelixApp::SavePictureFunction},
    };
    const auto handler = kFunctions.find(function.name());
    if (handler == kFunctions.end()) {
        // A robot program that calls a function this app does not offer must
        // not go on as if it had run.
        SendFunctionFailed(function.call_id(), "unknown function '" + function.name() + "'");
        return;
    }
    (this->*(handler->second))(function);
}

// Answers the call itself: only the function knows whether the robot program's
// variables were written, and a call that wrote nothing must not be reported done.
void OcelixApp::ObjectDetectionFunction(const robotcontrolapp::AppFunction& function) {
    const auto start = std::chrono::steady_clock::now();
    // Filled in as the call goes; the record takes it once the call is answered.
    CallOutcome outcome;
    const auto calledAt = std::chrono::system_clock::now();
    const AtScopeEnd recordCall([&] { RecordCall(function, outcome, calledAt); });
    const CallParameters call = ReadParameters(function, m_task.getName());
    // A call for another task is not this one's to answer in the program's
    // variables: that task may be writing the same found flag for this very
    // call, and a 0 from here could land after its 1 and its pose.
    if (call.otherTask) {
        std::cout << kDifferentName << std::endl;
        outcome.Fail(kDifferentName);
        SendFunctionFailed(function.call_id(), kDifferentName);
        return;
    }

    // Every failure, a refused value as much as a failed write, leaves the
    // found flag 0, so a robot program that reads it instead of the call's
    // outcome never sees 1 beside a pose that is not this call's (the previous
    // call's 1 included). Best effort: the failure may be the robot control itself.
    const auto clearFound = [&] {
        // A call that names no flag (none given, or ModelClass refused for its
        // kind) has none to clear.
        if (call.numberVariable.empty()) {
            return;
        }
        try {
            SetNumberVariable(call.numberVariable, 0);
        } catch (const std::exception& e) {
            std::cerr << "Object_detection could not clear the found flag: " << e.what() << std::endl;
        }
    };
    const auto refuse = [&](const std::string& reason) {
        std::cerr << "Object_detection failed: " << reason << std::endl;
        outcome.Fail(reason);
        clearFound();
        SendFunctionFailed(function.call_id(), reason);
    };
    if (!call.refusal.empty()) {
        refuse(call.refusal);
        return;
    }
    std::string parseReason;
    const auto request = PartChoice::Parse(call.index, call.order, call.samePicture, parseReason);
    if (!request) {
        refuse(parseReason);
        return;
    }
    try {
        std::string pictureRefusal;
        const std::optional<CalledPicture> picture = PictureForCall(request->samePicture, pictureRefusal);
        if (!picture) {
            refuse(pictureRefusal);
            return;
        }
        // The pass's own detector decides: the mode may have changed since.
        const std::string choiceRefusal = PartChoice::Refusal(*request, picture->pass->detector);
        if (!choiceRefusal.empty()) {
            refuse(choiceRefusal);
            return;
        }
        const std::vector<FoundPart>& parts = picture->located.parts;
        outcome.Count(static_cast<int>(parts.size()), picture->pass);
        if (!picture->located.refusal.empty()) {
            refuse(picture->located.refusal);
            return;
        }
        const std::optional<size_t> chosen = ChosenPart(*request, parts, outcome);
        outcome.chosen = chosen ? static_cast<int>(*chosen) : -1;
        // The count, the score, the pose and the found flag last.
        if (!call.countVariable.empty()) {
            SetNumberVariable(call.countVariable, static_cast<double>(parts.size()));
        }
        if (!chosen) {
            // Finding nothing (or fewer parts than asked for) is an answer, not a failure.
            if (!call.scoreVariable.empty()) {
                SetNumberVariable(call.scoreVariable, -1.0);
            }
            SetNumberVariable(call.numberVariable, 0);
            SendFunctionDone(function.call_id());
            return;
        }
        const FoundPart& part = parts[*chosen];
        // The angle of the same part whose position was taken, with the
        // offset of the settings its position was computed with.
        const auto placed = Locator::PoseOf(part, *picture->pass, *picture->settings);
        if (!placed) {
            refuse("pose not finite or out of range");
            return;
        }
        const App::DataTypes::Matrix44& pose = *placed;
        if (!call.scoreVariable.empty()) {
            SetNumberVariable(call.scoreVariable, part.score);
        }
        // The pose first and the flag last: a write that fails in between
        // leaves the flag as the failure sets it, never 1.
        SetPositionVariable(call.positionVariable, pose, 0, 0, 0);
        SetNumberVariable(call.numberVariable, 1);
        outcome.Found({pose.GetX(), pose.GetY(), pose.GetZ(), pose.GetA()});

        std::cout << "Object Position x: " << pose.GetX() << "y: " << pose.GetY() << "z: " << pose.GetZ()
                  << "Winkel" << pose.GetA() << std::endl;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        std::cout << "Zeit: " << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000
                  << " ms" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Function call \"exponentiation\" failed: " << e.what() << std::endl;
        outcome.Fail(e.what());
        clearFound();
        SendFunctionFailed(function.call_id(), e.what());
        return;
    }
    SendFunctionDone(function.call_id());
}

// A fresh pass, or the previous call's while it is young enough that the
// parts still lie where it saw them. Either way the poses are computed now,
// from the calibration and settings in force now.
std::optional<OcelixApp::CalledPicture> OcelixApp::PictureForCall(bool samePicture, std::string& refusal) {
    // Without a calibration no picture can give a pose: answered at once, not
    // after a pass that a controller without its camera yet may be slow to run.
    if (!m_task.HasValidCalibration()) {
        refusal = VisionTask::kNotCalibrated;
        return std::nullopt;
    }
    CalledPicture picture;
    if (samePicture) {
        if (!m_calledPass) {
            refusal = "no previous picture";
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() - m_calledPassTaken > kSamePictureLimit) {
            refusal = "picture too old";
            return std::nullopt;
        }
        // Its parts were measured in a picture of that size and turn; the
        // camera's picture now is another one after a change of either.
        const auto newest = m_task.NewestPass();
        if (newest && !newest->placeholder &&
            (newest->pictureSize != m_calledPass->pictureSize || newest->rotation != m_calledPass->rotation)) {
            refusal = "the picture's size or rotation changed since the previous picture";
            return std::nullopt;
        }
        picture.pass = m_calledPass;
        picture.taken = m_calledPassTaken;
    } else {
        // A failed wait leaves no previous picture: SamePicture must not
        // answer from one older than a call that failed.
        m_calledPass.reset();
        picture.pass = m_task.WaitForPass();
        picture.taken = std::chrono::steady_clock::now();
        m_calledPass = picture.pass;
        m_calledPassTaken = picture.taken;
    }
    picture.settings = m_task.CurrentSettings();
    picture.located = Locator::Locate(*picture.pass, *m_task.CurrentCalibration(), *picture.settings);
    return picture;
}

// Reads the robot's tool pose only when the order needs it and there are
// parts to order: a call without one must not fail on a robot control that
// cannot tell it. The record keeps the position the choice was made with.
std::optional<size_t> OcelixApp::ChosenPart(const PartChoice::Request& request, const std::vector<FoundPart>& parts,
                                            CallOutcome& outcome) {
    App::DataTypes::Vector3 tool;
    if (!parts.empty() && PartChoice::NeedsTool(request)) {
        const App::DataTypes::Matrix44 tcp = GetTcp();
        tool = App::DataTypes::Vector3(SafeNumbers::ToFloat(tcp.GetX()), SafeNumbers::ToFloat(tcp.GetY()),
                                       SafeNumbers::ToFloat(tcp.GetZ()));
        if (!VisionTask::IsPlausible(tool)) {
            throw std::runtime_error("the tool pose is not finite or out of range");
        }
        outcome.tool = tool;
    }
    return PartChoice::Choose(request, parts, tool);
}
