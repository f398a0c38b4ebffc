// The app function "Object_detection": waits for a fresh picture and writes the
// found flag and the object's pose into the calling robot program's variables.
//
// Runs on the event reader. It never takes m_appMutex: GetNumberOfObjects waits
// for the main loop, which needs that lock to publish.
#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <string>

#include "OcelixApp.h"

namespace {

using Function = robotcontrolapp::AppFunction;

const char* const kDifferentName = "Vision App has a different Name";

// The variables a call names and whether it is meant for this task.
struct CallParameters {
    std::string positionVariable;
    std::string numberVariable;
    bool otherTask = false;
};

// Only string parameters count; a later one of the same name wins. Reading
// stops at a "cam_name" that names another task.
CallParameters ReadParameters(const Function& function, const std::string& taskName) {
    CallParameters call;
    using Field = std::string CallParameters::*;
    static const std::map<std::string, Field> kVariableNames = {
        {"TargetPosition", &CallParameters::positionVariable},
        {"ModelClass", &CallParameters::numberVariable},
    };
    for (const auto& parameter : function.parameters()) {
        if (parameter.value_case() != Function::Parameter::kStringValue) {
            continue;
        }
        if (parameter.name() == "cam_name") {
            if (parameter.string_value() != taskName) {
                call.otherTask = true;
                return call;
            }
            continue;
        }
        const auto field = kVariableNames.find(parameter.name());
        if (field != kVariableNames.end()) {
            call.*(field->second) = parameter.string_value();
        }
    }
    return call;
}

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
    const CallParameters call = ReadParameters(function, m_task.getName());
    if (call.otherTask) {
        std::cout << kDifferentName << std::endl;
        SendFunctionFailed(function.call_id(), kDifferentName);
        return;
    }

    App::DataTypes::Matrix44 pose;
    // Every failure leaves the found flag 0, so a robot program that reads it
    // instead of the call's outcome never sees 1 beside a pose that is not
    // this call's. Best effort: the failure may be the robot control itself.
    const auto clearFound = [&] {
        try {
            SetNumberVariable(call.numberVariable, 0);
        } catch (const std::exception& e) {
            std::cerr << "Object_detection could not clear the found flag: " << e.what() << std::endl;
        }
    };
    const auto refuse = [&](const std::string& reason) {
        std::cerr << "Object_detection failed: " << reason << std::endl;
        clearFound();
        SendFunctionFailed(function.call_id(), reason);
    };
    try {
        const int count = m_task.GetNumberOfObjects();
        const std::string refusal = m_task.ResultRefusal();
        if (!refusal.empty()) {
            refuse(refusal);
            return;
        }
        if (count < 1) {
            // Finding nothing is an answer, not a failure.
            SetNumberVariable(call.numberVariable, 0);
            SendFunctionDone(function.call_id());
            return;
        }
        const App::DataTypes::Vector3 target = m_task.GetResultTarget();
        pose.SetX(target.x);
        pose.SetY(target.y);
        pose.SetZ(target.z);
        // The angle of the same object whose position was taken.
        const float angle = m_task.GetResultAngle() + m_task.getParameter("OffsetAngle");
        if (!VisionTask::IsPlausible(target) || !VisionTask::IsPlausible(angle)) {
            refuse("pose not finite or out of range");
            return;
        }
        pose.SetA(angle);

        // The pose first and the flag last: a write that fails in between
        // leaves the flag as the failure sets it, never 1.
        SetPositionVariable(call.positionVariable, pose, 0, 0, 0);
        SetNumberVariable(call.numberVariable, 1);

        std::cout << "Object Position x: " << pose.GetX() << "y: " << pose.GetY() << "z: " << pose.GetZ()
                  << "Winkel" << pose.GetA() << std::endl;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        std::cout << "Zeit: " << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000
                  << " ms" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Function call \"exponentiation\" failed: " << e.what() << std::endl;
        clearFound();
        SendFunctionFailed(function.call_id(), e.what());
        return;
    }
    SendFunctionDone(function.call_id());
}
