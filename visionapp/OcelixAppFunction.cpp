#include "OcelixApp.h"

void OcelixApp::AppFunctionHandler(const robotcontrolapp::AppFunction& function) {
    SendFunctionDone(function.call_id());
}

void OcelixApp::ObjectDetectionFunction(const robotcontrolapp::AppFunction&) {}
