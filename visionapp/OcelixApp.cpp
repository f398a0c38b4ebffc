#include "OcelixApp.h"

#include <iostream>

#include "StartupSettings.h"

const std::string OcelixApp::APP_NAME = "Ocelix";

OcelixApp::OcelixApp(const std::string& serverAddress)
    : AppClient(APP_NAME, serverAddress),
      m_robotCalibrationPoints(4, App::DataTypes::Vector3()),
      m_recorder(RecordSettings::Read(xmlFileName)),
      m_cameraModel(*this, xmlFileName) {
    std::cout << "OcelixApp initialisiert" << std::endl;
    m_startTime = std::chrono::steady_clock::now();
    m_uiEventsEnabled = false;
}

// The client's threads run this object's handlers: they are stopped before
// any member goes away.
OcelixApp::~OcelixApp() { Disconnect(); }

// A call waiting for a fresh picture would wait for a pass that never comes.
void OcelixApp::OnStopping() { m_task.Stop(); }
