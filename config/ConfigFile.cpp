/*
 * Reads and changes the sections below App/cam1 of an XML settings file. Each read or write
 * operation takes the one mutex, parses the file into a document of its own and hands the wanted
 * elements to the caller's callbacks. Nothing is kept between calls, so a write starts from what
 * is on disk. Writes change only the document in memory, print it whole and leave replacing the
 * file to AtomicFile. Callbacks run with the mutex held, so they must not call these operations
 * again.
 */
#include "ConfigFile.h"

#include <cstdio>
#include <iostream>

#include "AtomicFile.h"

// Held from load to save, so that two threads changing different sections cannot overwrite each
// other's change. It is shared by all file names, but covers this process only.
std::mutex ConfigFile::s_mutex;

// The result belongs to `doc` and is valid only as long as `doc` is. Takes no lock itself: the
// callers already hold s_mutex.
tinyxml2::XMLElement* ConfigFile::LoadCam(tinyxml2::XMLDocument& doc, const std::string& fileName,
                                          CamMessage camMessage) {
    // Without this probe a file that cannot be opened would be reported as one lacking its App
    // element, since the result of LoadFile is not looked at.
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
        // `camMessage` selects the wording only; the element looked up is cam1 either way.
        std::cout << (camMessage == CamMessage::Cam ? "cam not found" : "cam1 not found");
        return nullptr;
    }
    return cam;
}

// Sections are read in the given order and the first missing one ends the read. The callbacks
// before it have already run, so after false some targets may hold new values.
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

// Changes `doc` only and saves nothing. The caller holds s_mutex and decides how the document
// reaches the disk. On false, `set` has not run.
bool ConfigFile::LoadAndSet(tinyxml2::XMLDocument& doc, const std::string& fileName, CamMessage camMessage,
                            const char* element, const std::string& missingMessage,
                            const std::function<void(tinyxml2::XMLElement&)>& set) {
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
    return true;
}

bool ConfigFile::Write(const std::string& fileName, CamMessage camMessage, const char* element,
                       const std::string& missingMessage, const std::function<void(tinyxml2::XMLElement&)>& set) {
    std::scoped_lock lock(s_mutex);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    return LoadAndSet(doc, fileName, camMessage, element, missingMessage, set) && SaveReplacing(doc, fileName);
}

// Unlike Write, creates the section when it is missing, so `set` may get an element without
// attributes. App and cam1 must still exist.
bool ConfigFile::WriteAdding(const std::string& fileName, const char* element,
                             const std::function<void(tinyxml2::XMLElement&)>& set) {
    std::scoped_lock lock(s_mutex);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* cam = LoadCam(doc, fileName, CamMessage::Cam1);
    if (cam == nullptr) {
        return false;
    }
    tinyxml2::XMLElement* section = cam->FirstChildElement(element);
    if (section == nullptr) {
        // After the last section, on a line of its own, as a person would add it.
        section = doc.NewElement(element);
        // The new element is not linked into the tree yet, so this is the last of the old
        // sections, or null when cam1 has none.
        tinyxml2::XMLElement* last = cam->LastChildElement();
        if (last == nullptr) {
            cam->InsertEndChild(section);
        } else {
            cam->InsertAfterChild(last, section);
            // Repeats the text that precedes the last section. Inserted after `last` once the new
            // section is in place, it lands between the two: text, last becomes text, last, text,
            // section.
            const tinyxml2::XMLNode* before = last->PreviousSibling();
            if (before != nullptr && before->ToText() != nullptr) {
                cam->InsertAfterChild(last, doc.NewText(before->Value()));
            }
        }
    }
    set(*section);
    return SaveReplacing(doc, fileName);
}

bool ConfigFile::WriteTogether(const std::string& fileName, CamMessage camMessage, const char* element,
                               const std::string& missingMessage,
                               const std::function<void(tinyxml2::XMLElement&)>& set,
                               const std::vector<AtomicFile::Content>& companions, Order order,
                               std::string& failedFile, std::string& error) {
    std::scoped_lock lock(s_mutex);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!LoadAndSet(doc, fileName, camMessage, element, missingMessage, set)) {
        failedFile = fileName;
        error = std::string("its ") + element + " element could not be read";
        return false;
    }
    // Content holds a bare pointer, so this string must live until ReplaceAll returns, as must the
    // data of the companions.
    const std::string settings = Printed(doc);
    const AtomicFile::Content settingsFile{fileName, settings.data(), settings.size()};
    std::vector<AtomicFile::Content> files;
    files.reserve(companions.size() + 1);
    // ReplaceAll renames in list order and stops at the first failure. With the settings last, a
    // companion that fails leaves the old settings; with them first, failing settings leave all
    // companions old.
    if (order == Order::SettingsFirst) {
        files.push_back(settingsFile);
    }
    files.insert(files.end(), companions.begin(), companions.end());
    if (order == Order::SettingsLast) {
        files.push_back(settingsFile);
    }
    return AtomicFile::ReplaceAll(files, failedFile, error);
}

// Saves all changes or none: if the third element is missing, the first two changes are dropped
// with the document.
bool ConfigFile::WriteAll(const std::string& fileName, CamMessage camMessage, std::initializer_list<Change> changes) {
    std::scoped_lock lock(s_mutex);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* cam = LoadCam(doc, fileName, camMessage);
    if (cam == nullptr) {
        return false;
    }
    for (const Change& change : changes) {
        tinyxml2::XMLElement* section = cam->FirstChildElement(change.element);
        if (section == nullptr) {
            std::cout << change.missingMessage;
            return false;
        }
        change.set(*section);
    }
    return SaveReplacing(doc, fileName);
}

void ConfigFile::SetFloat(tinyxml2::XMLElement& element, const char* attribute, float value) {
    element.SetAttribute(attribute, value);
}

void ConfigFile::SetInt(tinyxml2::XMLElement& element, const char* attribute, int value) {
    element.SetAttribute(attribute, value);
}

// A refused value leaves the attribute as it was. `set` callbacks return nothing, so a refusal
// does not by itself stop the save.
bool ConfigFile::SetString(tinyxml2::XMLElement& element, const char* attribute, const std::string& value) {
    if (!IsXmlText(value)) {
        return false;
    }
    element.SetAttribute(attribute, value.c_str());
    return true;
}

namespace {

// The characters XML 1.0 allows. The others cannot be written even as character references, so
// escaping would not help.
bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the UTF-8 sequence that starts with `lead`, its first payload
// bits and the smallest code point it may carry (shorter forms are invalid).
struct Utf8Lead {
    unsigned char mask;
    unsigned char value;
    int length;
    char32_t minimum;
};
// At most one row matches a byte. Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 match none
// and are refused as a lead.
const Utf8Lead kUtf8Leads[] = {
    {0x80, 0x00, 1, 0x0},
    {0xE0, 0xC0, 2, 0x80},
    {0xF0, 0xE0, 3, 0x800},
    {0xF8, 0xF0, 4, 0x10000},
};

} // namespace

// An empty text is accepted.
bool ConfigFile::IsXmlText(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const Utf8Lead* form = nullptr;
        for (const Utf8Lead& candidate : kUtf8Leads) {
            if ((lead & candidate.mask) == candidate.value) {
                form = &candidate;
                break;
            }
        }
        // Checked before the loop below, which would otherwise read past the end of a sequence cut
        // short.
        if (form == nullptr || i + static_cast<size_t>(form->length) > text.size()) {
            return false;
        }
        // Keeps the lead's payload bits. For C3 A9 the mask 0xE0 leaves 0x1F, so code starts as 3,
        // and the next byte makes it (3 << 6) | 0x29 = 0xE9.
        char32_t code = lead & static_cast<unsigned char>(~form->mask & 0x7F);
        for (int k = 1; k < form->length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses overlong forms, such as C0 80, which decodes to 0 although two bytes must carry
        // at least 0x80.
        if (code < form->minimum || !IsXmlChar(code)) {
            return false;
        }
        i += static_cast<size_t>(form->length);
    }
    return true;
}

// A missing attribute leaves `target` alone, so the caller's earlier value serves as the default;
// an empty one clears it.
void ConfigFile::QueryString(const tinyxml2::XMLElement& element, const char* attribute, std::string& target) {
    const char* value = element.Attribute(attribute);
    if (value != nullptr) {
        target = value;
    }
}

std::string ConfigFile::Printed(tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    // The printer's size counts the closing zero, which is not part of the file.
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

// The settings must survive a save that is cut off (power loss on the
// controller), so the whole document is replaced atomically.
bool ConfigFile::SaveReplacing(tinyxml2::XMLDocument& doc, const std::string& fileName) {
    const std::string printed = Printed(doc);
    std::string error;
    if (!AtomicFile::Replace(fileName, printed.data(), printed.size(), error)) {
        std::cerr << "Could not save " << fileName << ": " << error << std::endl;
        return false;
    }
    return true;
}
