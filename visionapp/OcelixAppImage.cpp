#include "OcelixApp.h"

void OcelixApp::GroupImageClicked(const App::UiElementMap&) {}

void OcelixApp::DetectionImageClicked(float, float) {}

void OcelixApp::FilteredImageClicked(float, float) {}
