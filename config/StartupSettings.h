#pragma once

#include <string>

// Start-up settings of the program, filled from the `camera` element of the
// configuration file before the app object is built.
extern std::string xmlFileName;
extern std::string typeOfDetector;
extern std::string name;
extern std::string simulationImageFile;
extern int camID;
extern bool simulation;
extern int camPort;

/// Reads the `camera` element of `fileName` into the start-up settings and
/// prints them. A missing file or element leaves every setting at its value.
void readXML(std::string fileName);
