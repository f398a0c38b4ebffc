// The app function "Save_picture": the camera's next frame, as taken, saved
// for ocelix-camera-model while the service holds the camera.
//
// Runs on the event reader, like "Object_detection", and never takes
// m_appMutex: the wait for the frame needs the main loop to run a pass.
#include <exception>
#include <iostream>
#include <map>
#include <string>

#include "OcelixApp.h"

namespace {

using Function = robotcontrolapp::AppFunction;

const char* const kDefaultFolder = "./Data/Pictures/";
// The screen's line for saved pictures.
const char* const kResultText = "resultSaveContour";

struct SaveParameters {
    std::string folder = kDefaultFolder;
    std::string countVariable;
};

// Only string parameters count; a later one of the same name wins; an empty
// folder means the default one.
SaveParameters ReadSaveParameters(const Function& function) {
    SaveParameters call;
    using Field = std::string SaveParameters::*;
    static const std::map<std::string, Field> kNames = {
        {"Folder", &SaveParameters::folder},
        {"CountVariable", &SaveParameters::countVariable},
    };
    for (const auto& parameter : function.parameters()) {
        const auto field = kNames.find(parameter.name());
        if (parameter.value_case() == Function::Parameter::kStringValue && field != kNames.end()) {
            call.*(field->second) = parameter.string_value();
        }
    }
    if (call.folder.empty()) {
        call.folder = kDefaultFolder;
    }
    return call;
}

} // namespace

void OcelixApp::SavePictureFunction(const robotcontrolapp::AppFunction& function) {
    const SaveParameters call = ReadSaveParameters(function);
    try {
        std::string fileName;
        std::string error;
        int count = 0;
        if (!m_task.SaveNextPicture(call.folder, fileName, count, error)) {
            std::cerr << "Save_picture failed: " << error << std::endl;
            SendFunctionFailed(function.call_id(), error);
            return;
        }
        std::cout << "Picture saved: " << fileName << " (" << count << " pictures in " << call.folder << ")"
                  << std::endl;
        SetText(kResultText, "Picture saved: " + fileName);
        if (!call.countVariable.empty()) {
            SetNumberVariable(call.countVariable, count);
        }
    } catch (const std::exception& e) {
        std::cerr << "Save_picture failed: " << e.what() << std::endl;
        SendFunctionFailed(function.call_id(), e.what());
        return;
    }
    SendFunctionDone(function.call_id());
}
