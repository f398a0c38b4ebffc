/*
 * Holds the start-up settings as globals whose initial values serve as defaults, then overlays
 * them from the file: readXML passes ReadCamera to ConfigFile::Read, which calls it with the
 * camera element.
 */
#include "StartupSettings.h"

#include <iostream>

#include "ConfigFile.h"

std::string xmlFileName = "rcapp.xml";
std::string typeOfDetector = "Contour";
std::string name = "Dosen Erkennung";
std::string simulationImageFile;
int camID = 0;
bool simulation = false;
int camPort = 0;

namespace {

// A missing or unreadable attribute keeps the setting's current value.
void ReadCamera(const tinyxml2::XMLElement& camera) {
    ConfigFile::QueryString(camera, "DetectorType", typeOfDetector);
    ConfigFile::QueryString(camera, "Name", name);
    ConfigFile::QueryString(camera, "SimulationImageFile", simulationImageFile);
    // The query writes its target only on success, so CamNumber="abc" leaves camID at 0.
    camera.QueryIntAttribute("CamNumber", &camID);
    camera.QueryBoolAttribute("Simulation", &simulation);
    camera.QueryIntAttribute("CamPort", &camPort);
}

} // namespace

void readXML(std::string fileName) {
    // Read has already printed the reason when it returns false, so this only skips the listing.
    if (!ConfigFile::Read(fileName, ConfigFile::CamMessage::Cam, {{"camera", "camera not found", ReadCamera}})) {
        return;
    }
    std::cout << "Detector Type:" << typeOfDetector << std::endl;
    std::cout << "Name:" << name << std::endl;
    std::cout << "USB Cam ID:" << camID << std::endl;
    std::cout << "Simulation:" << simulation << std::endl;
    std::cout << "PortID:" << camPort << std::endl;
}
