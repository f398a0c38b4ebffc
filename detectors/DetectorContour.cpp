/*
 * Keeps a colour contour detector's settings in step with its configuration file and turns presets
 * and picked colours into limits on hue, saturation and value. Init loads the sections and
 * remembers the path, so it has to run before a setter, since the setters write back to that path.
 * Presets, added colours and removed colours end in setDetectorParameter, which hands a colour
 * limit to SetColorLimit to be checked against the opposite end and then stored. Because of that
 * check, the order in which minima and maxima are set decides the result. The table from Channels
 * drives the loops over the three channels.
 */
#include "DetectorContour.h"

#include <cmath>
#include <iostream>

#include <tinyxml2.h>

#include "ConfigFile.h"
#include "SafeNumbers.h"

namespace {

// Init reads the section of this name and the setters write to it, so one constant keeps both on
// the same element.
const char* const kContourSettingsElement = "ContourDetectorSettings";

// The centre of a named colour, not its limits; setColorValue spreads the tolerances around it.
struct ColorPreset {
    const char* name;
    int h;
    int s;
    int v;
};

// Hue in OpenCV's half degrees. "bluegreen" is the common blue-green of about
// 192 degrees on the hue circle, between cyan and blue.
const ColorPreset kColorPresets[] = {
    {"red", 0, 255, 255},         {"orange", 15, 255, 255},  {"yellow", 30, 255, 255},
    {"light green", 60, 255, 255}, {"dark green", 60, 255, 127}, {"cyan", 90, 255, 255},
    {"bluegreen", 96, 255, 255},  {"blue", 120, 255, 255},   {"purple", 135, 255, 255},
    {"magenta", 150, 255, 255},   {"white", 0, 0, 255},      {"grey", 0, 0, 127},
    {"black", 0, 0, 0},
};

// The match is exact, including case and spaces. The pointer leads into the constant table, so it
// stays valid; null tells setDetectorParameter that the name may be an ordinary setting.
const ColorPreset* FindPreset(const std::string& name) {
    for (const ColorPreset& preset : kColorPresets) {
        if (name == preset.name) {
            return &preset;
        }
    }
    return nullptr;
}

// The reset range accepts almost nothing and tells the first picked colour
// that no colour has been chosen yet.
const double kResetMin[] = {178, 254, 254};
// Both arrays are indexed together with Channels(), so their order has to stay hue, saturation,
// value.
const double kResetMax[] = {179, 255, 255};

} // namespace

// Member pointers let one loop body serve all three channels. The order has to match the
// components of the picked colours and of the reset arrays, which are read by the same index. Hue
// ends at 179 because OpenCV stores it in half degrees for 8-bit pictures; the other two use the
// full byte.
const std::array<DetectorContour::Channel, 3>& DetectorContour::Channels() {
    static const std::array<Channel, 3> channels = {{
        {"ColorMinH", "ColorMaxH", &DetectorContour::m_colorMinH, &DetectorContour::m_colorMaxH, 179},
        {"ColorMinS", "ColorMaxS", &DetectorContour::m_colorMinS, &DetectorContour::m_colorMaxS, 255},
        {"ColorMinV", "ColorMaxV", &DetectorContour::m_colorMinV, &DetectorContour::m_colorMaxV, 255},
    }};
    return channels;
}

// The path is stored before the read because updateFilterParameter and every later WriteToConfig
// use the stored copy.
void DetectorContour::Init(std::string configFile) {
    m_configFile = configFile;
    const bool complete = ConfigFile::Read(
        m_configFile, ConfigFile::CamMessage::Cam1,
        {
            {kContourSettingsElement, "ContourDetector Settings not found",
             [this](const tinyxml2::XMLElement& e) { ReadDetectionSettings(e); }},
            {"FilterConfiguration", "FilterConfiguration not found",
             [this](const tinyxml2::XMLElement& e) { ReadFilterGeometry(e); }},
            {"OriginalContourSettings", "OriginalContourSettings not found",
             [this](const tinyxml2::XMLElement& e) { ReadReferenceSettings(e); }},
            {"OffsetValues", "OffsetValues not found", [this](const tinyxml2::XMLElement& e) { ReadOffsets(e); }},
        });
    // An incomplete read ends here, so neither the calibration rotation nor the reference contour
    // is renewed from half-read settings.
    if (!complete) {
        return;
    }
    updateFilterParameter();
    // Comes last, once the reference settings and the rotations have been read.
    createOriginalContoures(cv::Mat());
}

// Reads only the geometry, the offsets and the calibration rotation, so it can be called by itself
// without replacing colour, area or match settings held in memory.
void DetectorContour::updateFilterParameter() {
    ConfigFile::Read(m_configFile, ConfigFile::CamMessage::Cam1,
                     {
                         {"FilterConfiguration", "FilterConfiguration not found",
                          [this](const tinyxml2::XMLElement& e) { ReadFilterGeometry(e); }},
                         {"OffsetValues", "OffsetValues not found",
                          [this](const tinyxml2::XMLElement& e) { ReadOffsets(e); }},
                         {"CamCalibrationPoints", "CamCalibrationPoints not found",
                          [this](const tinyxml2::XMLElement& e) {
                              QueryBoundedInt(e, "CalibRotation", m_calibRotation);
                          }},
                     });
}

// The tinyxml2 query calls leave their target untouched when an attribute is missing or malformed,
// so such a field keeps the value it had before.
void DetectorContour::ReadDetectionSettings(const tinyxml2::XMLElement& element) {
    element.QueryDoubleAttribute("ColorMinH", &m_colorMinH);
    element.QueryDoubleAttribute("ColorMinS", &m_colorMinS);
    element.QueryDoubleAttribute("ColorMinV", &m_colorMinV);
    element.QueryDoubleAttribute("ColorMaxH", &m_colorMaxH);
    element.QueryDoubleAttribute("ColorMaxS", &m_colorMaxS);
    element.QueryDoubleAttribute("ColorMaxV", &m_colorMaxV);
    element.QueryBoolAttribute("TestContours", &m_testContours);
    element.QueryFloatAttribute("MaxContourMatchValue", &m_maxContourMatchValue);
    element.QueryBoolAttribute("FilterByArea", &m_filterByArea);
    element.QueryFloatAttribute("MinArea", &m_minArea);
    element.QueryFloatAttribute("MaxArea", &m_maxArea);
    element.QueryIntAttribute("AngleRange", &m_angleRange);
}

// The attributes share their names with those of the detection settings but come from another
// element and fill separate fields, so the reference has its own colour range and area limits.
void DetectorContour::ReadReferenceSettings(const tinyxml2::XMLElement& element) {
    element.QueryDoubleAttribute("ColorMinH", &m_origColorMinH);
    element.QueryDoubleAttribute("ColorMinS", &m_origColorMinS);
    element.QueryDoubleAttribute("ColorMinV", &m_origColorMinV);
    element.QueryDoubleAttribute("ColorMaxH", &m_origColorMaxH);
    element.QueryDoubleAttribute("ColorMaxS", &m_origColorMaxS);
    element.QueryDoubleAttribute("ColorMaxV", &m_origColorMaxV);
    element.QueryBoolAttribute("FilterByArea", &m_origFilterByArea);
    element.QueryFloatAttribute("MinArea", &m_origMinArea);
    element.QueryFloatAttribute("MaxArea", &m_origMaxArea);
    QueryBoundedInt(element, "ContourRotation", m_contourRotation);
}

void DetectorContour::setDetectorParameter(std::string name, float value) {
    // A preset name is a command in itself and `value` is ignored. The call comes back here
    // through setColorValue with channel limit names, which are no presets, so the recursion ends.
    if (FindPreset(name) != nullptr) {
        setColor(name);
        return;
    }

    struct Setting {
        const char* name;
        void (*apply)(DetectorContour&, float);
    };
    // The lambdas capture nothing and so convert to plain function pointers; the object is passed
    // in, which lets one static table serve every instance.
    static const Setting kSettings[] = {
        {"TestContours",
         [](DetectorContour& d, float v) {
             d.m_testContours = v != 0.0f;
             d.WriteToConfig(d.m_configFile, kContourSettingsElement, "TestContours", v);
         }},
        {"MaxContourMatchValue",
         [](DetectorContour& d, float v) {
             d.m_maxContourMatchValue = v;
             d.WriteToConfig(d.m_configFile, kContourSettingsElement, "MaxContourMatchValue", v);
         }},
        {"FilterByArea",
         [](DetectorContour& d, float v) {
             d.m_filterByArea = v == 1.0f;
             d.WriteToConfig(d.m_configFile, kContourSettingsElement, "FilterByArea", v);
         }},
        // Area limits that would cross are ignored rather than repaired.
        {"MinArea",
         [](DetectorContour& d, float v) {
             // Raising both limits needs MaxArea first: going from 100..500 to 600..900, a minimum
             // of 600 is dropped without a message while the maximum is still 500.
             if (v > 0.0f && v < d.m_maxArea) {
                 d.m_minArea = v;
                 d.WriteToConfig(d.m_configFile, kContourSettingsElement, "MinArea", v);
             }
         }},
        {"MaxArea",
         [](DetectorContour& d, float v) {
             if (v > d.m_minArea) {
                 d.m_maxArea = v;
                 d.WriteToConfig(d.m_configFile, kContourSettingsElement, "MaxArea", v);
             }
         }},
        {"AngleRange",
         [](DetectorContour& d, float v) {
             d.m_angleRange = SafeNumbers::TruncToInt(v);
             // The whole number kept in memory is written, not the value passed in, so the file
             // and the field agree.
             d.WriteToConfig(d.m_configFile, kContourSettingsElement, "AngleRange", static_cast<float>(d.m_angleRange));
         }},
    };

    // Points into a static table, as `setting` does below, so both remain valid after their loops.
    const Channel* limitChannel = nullptr;
    bool isMinimum = false;
    for (const Channel& channel : Channels()) {
        if (name == channel.minName || name == channel.maxName) {
            limitChannel = &channel;
            isMinimum = name == channel.minName;
        }
    }
    const Setting* setting = nullptr;
    for (const Setting& candidate : kSettings) {
        if (name == candidate.name) {
            setting = &candidate;
        }
    }
    // An unknown name leaves before the finite check and therefore prints nothing.
    if (limitChannel == nullptr && setting == nullptr) {
        return;
    }
    // Infinities and NaN would be stored in the file and defeat every range check.
    if (!std::isfinite(value)) {
        std::cerr << "Ignored " << name << ": the value is not a finite number" << std::endl;
        return;
    }
    if (limitChannel != nullptr) {
        SetColorLimit(*limitChannel, isMinimum, value);
    } else {
        setting->apply(*this, value);
    }
}

void DetectorContour::SetColorLimit(const Channel& channel, bool isMinimum, float value) {
    // A rejected limit falls back to the end of its channel instead of keeping
    // its old value, so the range can never end up empty or inverted.
    const double v = value;
    double& limit = this->*(isMinimum ? channel.min : channel.max);
    const double other = this->*(isMinimum ? channel.max : channel.min);
    // With a hue range of 10 to 40, a minimum of 50 becomes 0 and a maximum of 200 becomes 179. A
    // limit equal to the opposite end is rejected too.
    if (isMinimum) {
        limit = (v >= 0.0 && v < other) ? v : 0.0;
    } else {
        limit = (v > other && v <= channel.top) ? v : channel.top;
    }
    // Writes the limit that was kept, which may differ from the one asked for.
    WriteToConfig(m_configFile, kContourSettingsElement, isMinimum ? channel.minName : channel.maxName,
                  static_cast<float>(limit));
}

// "AngleValue" can only be read: it reports the last object angle and has no entry among the
// settings.
float DetectorContour::getDetectorParameter(std::string name) const {
    struct Getter {
        const char* name;
        float (*get)(const DetectorContour&);
    };
    static const Getter kGetters[] = {
        {"ColorMinH", [](const DetectorContour& d) { return static_cast<float>(d.m_colorMinH); }},
        {"ColorMaxH", [](const DetectorContour& d) { return static_cast<float>(d.m_colorMaxH); }},
        {"ColorMinS", [](const DetectorContour& d) { return static_cast<float>(d.m_colorMinS); }},
        {"ColorMaxS", [](const DetectorContour& d) { return static_cast<float>(d.m_colorMaxS); }},
        {"ColorMinV", [](const DetectorContour& d) { return static_cast<float>(d.m_colorMinV); }},
        {"ColorMaxV", [](const DetectorContour& d) { return static_cast<float>(d.m_colorMaxV); }},
        {"MaxContourMatchValue", [](const DetectorContour& d) { return d.m_maxContourMatchValue; }},
        {"FilterByArea", [](const DetectorContour& d) { return d.m_filterByArea ? 1.0f : 0.0f; }},
        {"MinArea", [](const DetectorContour& d) { return d.m_minArea; }},
        {"MaxArea", [](const DetectorContour& d) { return d.m_maxArea; }},
        {"TestContours", [](const DetectorContour& d) { return d.m_testContours ? 1.0f : 0.0f; }},
        {"AngleValue", [](const DetectorContour& d) { return d.m_objectAngle; }},
        {"AngleRange", [](const DetectorContour& d) { return static_cast<float>(d.m_angleRange); }},
    };
    for (const Getter& getter : kGetters) {
        if (name == getter.name) {
            return getter.get(*this);
        }
    }
    return -1.0f;
}

void DetectorContour::setColor(std::string name) {
    const ColorPreset* preset = FindPreset(name);
    if (preset != nullptr) {
        setColorValue(preset->h, preset->s, preset->v);
    }
}

// For "dark green" (60, 255, 127) the raw limits are hue 40..80, saturation 195..335 and value
// 47..207; the checks below then bring 335 down to 255. For "red" the raw hue minimum of -20
// becomes 0.
void DetectorContour::setColorValue(int h, int s, int v) {
    // Saturation and value vary more than hue under changing light, hence the
    // wider and lopsided tolerances there.
    const double t = 20;
    m_colorMinH = h - t;
    m_colorMaxH = h + t;
    m_colorMinS = s - 3 * t;
    m_colorMaxS = s + 4 * t;
    m_colorMinV = v - 4 * t;
    m_colorMaxV = v + 4 * t;
    // Both ends are set before the first check, so each minimum is checked
    // against its new maximum.
    for (const Channel& channel : Channels()) {
        // Passing the field's own value back in looks redundant, but it is what applies the
        // channel bounds and writes the limit to the file.
        setDetectorParameter(channel.minName, static_cast<float>(this->*channel.min));
    }
    for (const Channel& channel : Channels()) {
        setDetectorParameter(channel.maxName, static_cast<float>(this->*channel.max));
    }
}

// Exact comparison works because these small whole numbers pass through float unchanged.
bool DetectorContour::IsResetRange() const {
    for (std::size_t k = 0; k < Channels().size(); ++k) {
        const Channel& channel = Channels()[k];
        if (this->*channel.min != kResetMin[k] || this->*channel.max != kResetMax[k]) {
            return false;
        }
    }
    return true;
}

void DetectorContour::addColorToDetector(cv::Vec3i color) {
    const double margin = 5;
    const auto& channels = Channels();
    if (IsResetRange()) {
        std::cout << "First Color after reset" << std::endl;
        // Minima first: a picked hue of 100 lowers the minimum from 178 to 95, after which the
        // maximum of 105 is accepted. The other way round, 105 would lie below 178 and fall back
        // to 179.
        for (std::size_t k = 0; k < channels.size(); ++k) {
            setDetectorParameter(channels[k].minName, static_cast<float>(color[static_cast<int>(k)] - margin));
        }
        for (std::size_t k = 0; k < channels.size(); ++k) {
            setDetectorParameter(channels[k].maxName, static_cast<float>(color[static_cast<int>(k)] + margin));
        }
    }
    // From here the range only grows. With hue 10..20, picking 30 leaves the minimum alone, since
    // 25 is above it, and the next loop raises the maximum to 35.
    for (std::size_t k = 0; k < channels.size(); ++k) {
        const double low = color[static_cast<int>(k)] - margin;
        if (this->*channels[k].min > low) {
            setDetectorParameter(channels[k].minName, static_cast<float>(low));
        }
    }
    for (std::size_t k = 0; k < channels.size(); ++k) {
        const double high = color[static_cast<int>(k)] + margin;
        if (this->*channels[k].max < high) {
            setDetectorParameter(channels[k].maxName, static_cast<float>(high));
        }
    }
}

void DetectorContour::removeColorFromDetector(cv::Vec3i color) {
    const auto& channels = Channels();
    // 400 lies above the top of every channel, so it cannot be mistaken for a picked colour.
    if (color[0] == 400) {
        std::cout << "REST COLOR " << std::endl;
        // Maxima first, so that each minimum is checked against its reset maximum.
        for (std::size_t k = 0; k < channels.size(); ++k) {
            setDetectorParameter(channels[k].maxName, static_cast<float>(kResetMax[k]));
        }
        for (std::size_t k = 0; k < channels.size(); ++k) {
            setDetectorParameter(channels[k].minName, static_cast<float>(kResetMin[k]));
        }
        return;
    }
    const double margin = 2;
    for (std::size_t k = 0; k < channels.size(); ++k) {
        const double c = color[static_cast<int>(k)];
        const double low = this->*channels[k].min;
        const double high = this->*channels[k].max;
        // A channel that already excludes the colour is left alone; the remaining channels are
        // still cut.
        if (c < low || c > high) {
            continue;
        }
        // Cut the colour off at the nearer end of the range; a tie cuts the upper end.
        const int dLow = SafeNumbers::TruncToInt(c - low);
        const int dHigh = SafeNumbers::TruncToInt(high - c);
        // In a hue range of 95 to 105, removing 97 gives distances 2 and 8, so the minimum becomes
        // 99. Removing 100 gives 5 and 5, so the maximum becomes 98. The margin takes the
        // neighbouring value out as well.
        if (dLow < dHigh) {
            setDetectorParameter(channels[k].minName, static_cast<float>(c + margin));
        } else {
            setDetectorParameter(channels[k].maxName, static_cast<float>(c - margin));
        }
    }
}
