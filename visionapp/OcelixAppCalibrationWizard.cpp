#include "OcelixApp.h"

void OcelixApp::GroupCalibrationClicked(const App::UiElementMap&) {}
