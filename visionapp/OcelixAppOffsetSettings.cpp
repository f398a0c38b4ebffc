// The offsets group of the settings screen: the four offsets and the
// contour detector's angle range.
#include <iostream>
#include <iterator>
#include <string>

#include "OcelixApp.h"
#include "UiElements.h"

using namespace UiElements;

namespace {

// --- offsets ---
const char* const kOffsetNames[] = {"OffsetX", "OffsetY", "OffsetZ", "OffsetAngle"};

/// "angleCombo" texts to the contour detector's angle range, in the screen's order.
struct AngleRange {
    const char* text;
    float range;
};
const AngleRange kAngleRanges[] = {
    {"no angle", 0.0f},
    {"0-90 degrees", 90.0f},
    {"0-180 degrees", 180.0f},
    {"0-360 degrees", 360.0f},
};
const char* const kAngleRangeTexts = "no angle, 0-90 degrees, 0-180 degrees, 0-360 degrees";
const char* const kNoAngleInBlobMode = "ignored: the blob detector finds no orientation; choose the Contour detector";

const AngleRange* AngleRangeOf(const std::string& text) {
    for (const AngleRange& known : kAngleRanges) {
        if (text == known.text) {
            return &known;
        }
    }
    return nullptr;
}

/// The selection's text for the detector's range in use; none for a range the
/// screen has no text for.
std::string AngleRangeInUse(VisionTask& task) {
    float range = -1.0f;
    {
        auto taskLock = task.Lock();
        if (task.m_detector) {
            range = task.m_detector->getDetectorParameter("AngleRange");
        }
    }
    for (const AngleRange& known : kAngleRanges) {
        if (range == known.range) {
            return known.text;
        }
    }
    return "";
}

} // namespace

void OcelixApp::GroupOffsetSettings(const App::UiElementMap& updates) {
    for (const auto& [name, element] : updates) {
        if (IsNumber(*element) && IsOneOf(name, std::begin(kOffsetNames), std::end(kOffsetNames))) {
            const std::string refusal = VisionTask::RefusalOf(name, Number(*element));
            m_task.SetParameter(name, Number(*element));
            if (!refusal.empty()) {
                SetText(kRefusalElement, name + ": " + refusal);
                SetNumber(name, m_task.getParameter(name));
            }
        }
        if (name == "angleCombo" && m_task.GetDetectionMode() == "Blob") {
            // The blob detector has no angle range; the selection stays empty.
            SetText(kRefusalElement, name + ": " + kNoAngleInBlobMode);
            SetText(name, "");
        } else if (name == "angleCombo") {
            // Whatever widget sends it, only a text selects a range.
            const std::string text = IsText(*element) ? Text(*element) : std::string();
            const AngleRange* range = AngleRangeOf(text);
            if (range != nullptr) {
                SetDetectorParameter(m_task, "AngleRange", range->range);
            } else {
                // A text the screen does not offer is no range anybody chose:
                // the one in use stays, and the selection shows it again.
                const std::string refusal = "Angle range refused: '" + text + "' is none of " + kAngleRangeTexts;
                std::cerr << refusal << std::endl;
                SetText(kRefusalElement, name + ": " + refusal);
                SetText(name, AngleRangeInUse(m_task));
            }
        }
    }
}
