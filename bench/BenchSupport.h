#pragma once

#include <iostream>
#include <stdexcept>
#include <string>

#include <tinyxml2.h>

// What every benchmark needs around the task: a quiet console and a changed
// copy of the shipped settings.
namespace BenchSupport {

// The task and detectors print progress lines; they would run into the table.
class QuietOutput {
public:
    QuietOutput() : m_console(std::cout.rdbuf(nullptr)) {}
    ~QuietOutput() {
        std::cout.clear();
        std::cout.rdbuf(m_console);
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    std::streambuf* m_console;
};

/// Sets an attribute of an element of the camera's settings in a copy of the
/// shipped rcapp.xml; an element the file lacks ends the benchmark.
inline void SetAttribute(tinyxml2::XMLDocument& document, const char* element, const char* attribute,
                         const std::string& value) {
    tinyxml2::XMLElement* cam = document.FirstChildElement("App")->FirstChildElement("cam1");
    tinyxml2::XMLElement* child = cam->FirstChildElement(element);
    if (child == nullptr) {
        throw std::runtime_error(std::string("shipped rcapp.xml has no ") + element);
    }
    child->SetAttribute(attribute, value.c_str());
}

} // namespace BenchSupport
