#include "ConfigFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::mutex ConfigFile::s_mutex;

tinyxml2::XMLElement* ConfigFile::LoadCam(tinyxml2::XMLDocument& doc, const std::string& fileName,
                                          CamMessage camMessage) {
    FILE* probe = std::fopen(fileName.c_str(), "r");
    if (probe == nullptr) {
        std::cout << "Quarvel: could not find file";
        return nullptr;
    }
    std::fclose(probe);
    // A file that does not parse is treated as one whose elements are missing.
    doc.LoadFile(fileName.c_str());
    tinyxml2::XMLElement* app = doc.FirstChildElement("App");
    if (app == nullptr) {
        std::cout << "Line App not found";
        return nullptr;
    }
    tinyxml2::XMLElement* cam = app->FirstChildElement("cam1");
    if (cam == nullptr) {
        std::cout << (camMessage == CamMessage::Cam ? "cam not found" : "cam1 not found");
        return nullptr;
    }
    return cam;
}

bool ConfigFile::Read(const std::string& fileName, CamMessage camMessage, std::initializer_list<Section> sections) {
    std::scoped_lock lock(s_mutex);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLElement* cam = LoadCam(doc, fileName, camMessage);
    if (cam == nullptr) {
        return false;
    }
    for (const Section& section : sections) {
        const tinyxml2::XMLElement* element = cam->FirstChildElement(section.element);
        if (element == nullptr) {
            std::cout << section.missingMessage;
            return false;
        }
        section.read(*element);
    }
    return true;
}

bool ConfigFile::Write(const std::string& fileName, CamMessage camMessage, const char* element,
                       const std::string& missingMessage, const std::function<void(tinyxml2::XMLElement&)>& set) {
    std::scoped_lock lock(s_mutex);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* cam = LoadCam(doc, fileName, camMessage);
    if (cam == nullptr) {
        return false;
    }
    tinyxml2::XMLElement* section = cam->FirstChildElement(element);
    if (section == nullptr) {
        std::cout << missingMessage;
        return false;
    }
    set(*section);
    return SaveReplacing(doc, fileName);
}

void ConfigFile::SetFloat(tinyxml2::XMLElement& element, const char* attribute, float value) {
    element.SetAttribute(attribute, value);
}

void ConfigFile::SetInt(tinyxml2::XMLElement& element, const char* attribute, int value) {
    element.SetAttribute(attribute, value);
}

void ConfigFile::SetString(tinyxml2::XMLElement& element, const char* attribute, const std::string& value) {
    element.SetAttribute(attribute, value.c_str());
}

void ConfigFile::QueryString(const tinyxml2::XMLElement& element, const char* attribute, std::string& target) {
    const char* value = element.Attribute(attribute);
    if (value != nullptr) {
        target = value;
    }
}

namespace {

void ReportFailedSave(const std::string& fileName, int error) {
    std::cerr << "Could not save " << fileName << ": " << std::strerror(error) << std::endl;
}

// After the rename the new directory entry must reach the disk too, or a power
// loss could bring back the old name pointing at nothing. A failure here is not
// worth reporting: the file itself is complete either way.
void SyncFolderOf(const std::string& fileName) {
    const auto slash = fileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : fileName.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// The settings must survive a save that is cut off (power loss on the
// controller): the new content goes to a temporary file in the same folder,
// which replaces the old file only once it is completely on disk. The
// temporary name is fixed; the process-wide lock keeps two saves apart.
bool ConfigFile::SaveReplacing(tinyxml2::XMLDocument& doc, const std::string& fileName) {
    const std::string tempName = fileName + ".tmp";
    struct stat original {};
    const bool haveMode = ::stat(fileName.c_str(), &original) == 0;
    FILE* out = std::fopen(tempName.c_str(), "w");
    if (out == nullptr) {
        ReportFailedSave(fileName, errno);
        return false;
    }
    // Buffered write errors (a full disk) only surface at the flush, the
    // error flag or the close, so all three are checked.
    errno = 0;
    bool written = doc.SaveFile(out, false) == tinyxml2::XML_SUCCESS && std::fflush(out) == 0 &&
                   std::ferror(out) == 0 && ::fsync(fileno(out)) == 0;
    int error = errno;
    if (std::fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && haveMode && ::chmod(tempName.c_str(), original.st_mode & 07777) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ReportFailedSave(fileName, error != 0 ? error : EIO);
        std::remove(tempName.c_str());
        return false;
    }
    if (std::rename(tempName.c_str(), fileName.c_str()) != 0) {
        ReportFailedSave(fileName, errno);
        std::remove(tempName.c_str());
        return false;
    }
    SyncFolderOf(fileName);
    return true;
}
