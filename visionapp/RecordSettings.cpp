/*
 * Turns the Record element's attributes into settings, checking the mode and both limits before
 * they replace a default. Read starts from the struct's defaults and gives ConfigFile::Read a
 * callback that fills the fields, so a rejected mode or limit leaves its default standing. One
 * name table serves both directions: text to mode in Read, mode to text in ModeName.
 */
#include "RecordSettings.h"

#include <iostream>
#include <map>

#include "ConfigFile.h"

namespace {

const std::map<std::string, RecordMode>& Modes() {
    static const std::map<std::string, RecordMode> kModes = {
        {"off", RecordMode::Off}, {"failed", RecordMode::Failed}, {"all", RecordMode::All}};
    return kModes;
}

// Beyond any disk (and far from overflowing when turned into bytes).
constexpr std::uint64_t kLargestLimit = 10000000;

// A limit must be a whole number from 1 on; anything else keeps the default.
template <typename Number>
void ReadLimit(const tinyxml2::XMLElement& element, const char* attribute, Number& target) {
    const char* text = element.Attribute(attribute);
    if (text == nullptr) {
        return;
    }
    std::uint64_t value = 0;
    // The minus sign is looked for first because unsigned parsing can wrap a negative number into
    // range: "-18446744073709551615" would come out as 1.
    const bool negative = std::string(text).find('-') != std::string::npos;
    if (negative || element.QueryUnsigned64Attribute(attribute, &value) != tinyxml2::XML_SUCCESS || value < 1 ||
        value > kLargestLimit) {
        std::cerr << "Record: " << attribute << "=\"" << text << "\" is not a whole number from 1 to "
                  << kLargestLimit << "; using "
                  << target << std::endl;
        return;
    }
    // The cast loses nothing: the value is at most 10000000, which fits even a 32-bit size_t.
    target = static_cast<Number>(value);
}

} // namespace

const char* RecordSettings::ModeName(RecordMode mode) {
    for (const auto& [name, value] : Modes()) {
        if (value == mode) {
            return name.c_str();
        }
    }
    return "failed";
}

RecordSettings RecordSettings::Read(const std::string& fileName) {
    RecordSettings settings;
    const auto read = [&settings](const tinyxml2::XMLElement& record) {
        if (const char* mode = record.Attribute("Mode")) {
            // The match is exact and case-sensitive, so "All" is reported as unknown and the mode
            // stays Failed.
            const auto known = Modes().find(mode);
            if (known == Modes().end()) {
                std::cerr << "Record: Mode=\"" << mode << "\" is none of off, failed, all; recording failed calls"
                          << std::endl;
            } else {
                settings.mode = known->second;
            }
        }
        ConfigFile::QueryString(record, "Folder", settings.folder);
        // Folder="" brings back the default path, so the settings never carry an empty folder.
        if (settings.folder.empty()) {
            settings.folder = RecordSettings().folder;
        }
        ReadLimit(record, "MaxMB", settings.maxMegabytes);
        ReadLimit(record, "MaxCalls", settings.maxCalls);
    };
    // An empty message: a file from before the record has no element and
    // simply gets the defaults.
    ConfigFile::Read(fileName, ConfigFile::CamMessage::Cam1, {{"Record", "", read}});
    return settings;
}
