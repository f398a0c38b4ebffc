#include "OcelixApp.h"

void OcelixApp::UiUpdateHandler(const App::UiElementMap&) {}

void OcelixApp::ExamplePrintUIEvents(const App::UiElementMap&) {}

void OcelixApp::UIElementClicked(const App::UiElementMap&) {}

void OcelixApp::GroupGeneralSettings(const App::UiElementMap&) {}

void OcelixApp::GroupOffsetSettings(const App::UiElementMap&) {}

void OcelixApp::GroupImageFilterSettingsClicked(const App::UiElementMap&) {}

void OcelixApp::GroupDetectorSettingsClicked(const App::UiElementMap&) {}

void OcelixApp::GroupContourDetectorSettingsClicked(const App::UiElementMap&) {}

void OcelixApp::GroupBlobDetectorSettingsClicked(const App::UiElementMap&) {}
