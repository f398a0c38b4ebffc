#include "OcelixApp.h"
#include "SafeNumbers.h"
#include "UiElements.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <string>

using SafeNumbers::ClampToInt;
using SafeNumbers::ToFloat;

namespace {

using namespace UiElements;

/// The text's leading decimal integer, as the screen's camera fields give it:
/// leading white space and one sign are skipped, digits are read up to the
/// first other character, no digits give 0. Numbers beyond int are held at
/// its ends.
int LeadingInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Saturates one past int's range, so ten times it still fits.
    constexpr long long kBeyondInt = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long magnitude = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), kBeyondInt);
    }
    return ClampToInt(negative ? -magnitude : magnitude);
}

// --- general settings: text fields by name ---
using TextSetting = void (*)(OcelixApp&, const std::string&);
const std::map<std::string, TextSetting> kGeneralTexts = {
    // The task only keeps the camera number; nothing is written to the file.
    {"USBCamID", [](OcelixApp& app, const std::string& text) { app.m_task.setCameraNumber(LeadingInteger(text)); }},
    // A port where no camera opens is refused; the screen shows the port in use again.
    {"PortID",
     [](OcelixApp& app, const std::string& text) {
         if (!app.m_task.ChangeCameraPort(LeadingInteger(text))) {
             app.SetText("PortID", std::to_string(app.m_task.getCameraPort()));
         }
     }},
    {"Name", [](OcelixApp& app, const std::string& text) { app.m_task.SetParameter("Name", text); }},
};
// "buttonSave" and "buttonLoad" are recognised and do nothing: every setting
// is already written to the configuration file as it changes.

// --- image filter buttons ---
void StepContrast(OcelixApp& app, double step) {
    float contrast = 0.0f;
    {
        auto taskLock = app.m_task.Lock();
        // The step is taken in double and stored as float, so five steps of
        // 0.2 down from 1 land near 0 rather than exactly on it.
        contrast = static_cast<float>(static_cast<double>(app.m_task.m_filter.getContrast()) + step);
        app.m_task.m_filter.setContrast(contrast);
    }
    app.SetNumber("ContrastValue", contrast);
}

void StepBrightness(OcelixApp& app, float step) {
    float brightness = 0.0f;
    {
        auto taskLock = app.m_task.Lock();
        brightness = app.m_task.m_filter.getBrightness() + step;
        app.m_task.m_filter.setBrightness(brightness);
    }
    app.SetNumber("BrightnessValue", brightness);
}

// The blur factor moves in steps of two so that an odd kernel size stays odd.
void RaiseBlur(OcelixApp& app) {
    int factor = 0;
    {
        auto taskLock = app.m_task.Lock();
        const long long raised = static_cast<long long>(app.m_task.m_filter.getGausBlurFactor()) + 2;
        factor = static_cast<int>(std::min<long long>(raised, std::numeric_limits<int>::max()));
        app.m_task.m_filter.setGausBlurFactor(factor);
    }
    app.SetNumber("GausBlurValue", factor);
}

void LowerBlur(OcelixApp& app) {
    int factor = 0;
    bool lowered = false;
    {
        auto taskLock = app.m_task.Lock();
        factor = app.m_task.m_filter.getGausBlurFactor();
        lowered = factor > 2;
        if (lowered) {
            factor -= 2;
            app.m_task.m_filter.setGausBlurFactor(factor);
        }
    }
    if (!lowered) {
        std::cout << "GausBlur Out of Reach" << std::endl;
        return;
    }
    app.SetNumber("GausBlurValue", factor);
}

void ResetFilter(OcelixApp& app) {
    Filter& filter = app.m_task.m_filter;
    {
        auto taskLock = app.m_task.Lock();
        filter.setContrast(1.0f);
    }
    app.SetNumber("ContrastValue", 1);
    {
        auto taskLock = app.m_task.Lock();
        filter.setBrightness(1.0f);
    }
    app.SetNumber("BrightnessValue", 1);
    {
        auto taskLock = app.m_task.Lock();
        filter.setGausBlurFactor(1);
    }
    app.SetNumber("GausBlurValue", 1);
    app.setUIValues(app.m_task);
}

using ButtonAction = void (*)(OcelixApp&);
const std::map<std::string, ButtonAction> kFilterButtons = {
    {"buttonMinusContrast", [](OcelixApp& app) { StepContrast(app, -0.2); }},
    {"buttonPlusContrast", [](OcelixApp& app) { StepContrast(app, 0.2); }},
    {"buttonPlusBrightness", [](OcelixApp& app) { StepBrightness(app, 2.0f); }},
    {"buttonMinusBrightness", [](OcelixApp& app) { StepBrightness(app, -2.0f); }},
    {"buttonPlusGausBlur", RaiseBlur},
    {"buttonMinusGausBlur", LowerBlur},
    {"buttonResetFilter", ResetFilter},
};

// --- contour detector: screen names to detector parameter names ---
const std::map<std::string, std::string> kContourNumbers = {
    {"ColorMinH", "ColorMinH"},
    {"ColorMaxH", "ColorMaxH"},
    {"ColorMinS", "ColorMinS"},
    {"ColorMaxS", "ColorMaxS"},
    {"ColorMinV", "ColorMinV"},
    {"ColorMaxV", "ColorMaxV"},
    {"MaxContourMatchValue", "MaxContourMatchValue"},
    {"MinAreaValue", "MinArea"},
    {"MaxAreaValue", "MaxArea"},
};
const std::map<std::string, std::string> kContourCheckboxes = {
    {"checkboxTestContours", "TestContours"},
    {"checkBoxFilterObjectSizeContour", "FilterByArea"},
};

// --- blob detector ---
const char* const kBlobNumbers[] = {"MinThreshold", "MaxThreshold", "MinArea", "MaxArea"};


void PrintImageClick(const char* header, const std::string& name, double x, double y) {
    std::cout << header << name << "': x = " << x << ", y = " << y << std::endl;
}

} // namespace

void OcelixApp::UiUpdateHandler(const App::UiElementMap& updates) {
    // The app lock is held across the whole handling so the main loop never
    // publishes half-changed state; blocking requests release it (WithoutUiLock).
    std::unique_lock<std::recursive_mutex> lock(m_appMutex);
    struct UiLockScope {
        std::unique_lock<std::recursive_mutex>*& slot;
        ~UiLockScope() { slot = nullptr; }
    } scope{m_uiUpdateLock};
    m_uiUpdateLock = &lock;

    if (m_uiEventsEnabled) {
        ExamplePrintUIEvents(updates);
        UIElementClicked(updates);
        return;
    }
    // The screen sends its whole state right after the app connects; those
    // first updates must not overwrite the stored settings.
    if (std::chrono::steady_clock::now() - m_startTime > std::chrono::seconds(1)) {
        ExamplePrintUIEvents(updates);
        UIElementClicked(updates);
        m_uiEventsEnabled = true;
    }
}

void OcelixApp::ExamplePrintUIEvents(const App::UiElementMap& updates) {
    std::cout << "............. UIUpdateHandler ......................" << std::endl;
    for (const auto& [name, element] : updates) {
        const auto& state = element->state();
        switch (state.state_case()) {
        case StateCase::kButtonState:
            std::cout << "Button '" << name
                      << "' changed: is clicked = " << (state.button_state() == robotcontrolapp::CLICKED ? 1 : 0)
                      << std::endl;
            break;
        case StateCase::kCheckboxState:
            std::cout << "Checkbox '" << name << "' changed: is checked = " << (Checked(*element) ? 1 : 0)
                      << std::endl;
            break;
        case StateCase::kDropdownState:
            std::cout << "Dropdown '" << name
                      << "' changed: selected option = " << state.dropdown_state().selected_option() << std::endl;
            std::cout << "Update Parameters" << std::endl;
            break;
        case StateCase::kTextfieldState:
            std::cout << "Text box '" << name << "' changed: text = " << Text(*element) << std::endl;
            break;
        case StateCase::kNumberfieldState:
            std::cout << "Number box '" << name
                      << "' changed: newValue = " << state.numberfield_state().current_number() << std::endl;
            break;
        case StateCase::kImageState: {
            if (!state.image_state().has_clicked_at() ||
                state.image_state().clicked_at().is_clicked() == robotcontrolapp::NOT_CLICKED) {
                break;
            }
            const double x = state.image_state().clicked_at().x();
            const double y = state.image_state().clicked_at().y();
            if (!std::isfinite(x) || !std::isfinite(y)) {
                std::cerr << "Got UI update for UI element '" << name << "' with a click that is not finite"
                          << std::endl;
                break;
            }
            if (m_shownImageName == "overview") {
                PrintImageClick("Image clicked '", name, x, y);
                DetectionImageClicked(ToFloat(x), ToFloat(y));
                UpdateUI();
            }
            if (m_shownImageName == "filtered") {
                PrintImageClick("Image filtered clicked '", name, x, y);
                std::cout << "Get m_color of Pixel" << std::endl;
                FilteredImageClicked(ToFloat(x), ToFloat(y));
                UpdateUI();
            }
            break;
        }
        default:
            std::cerr << "Got UI update for UI element '" << name << "' with unknown type" << std::endl;
            break;
        }
    }
}

void OcelixApp::UIElementClicked(const App::UiElementMap& updates) {
    // A number that is not finite would be stored as a setting (and a NaN
    // turned into an int is undefined), so such an update is dropped here,
    // once for all groups.
    App::UiElementMap usable;
    for (const auto& [name, element] : updates) {
        if (IsNumber(*element) && !std::isfinite(element->state().numberfield_state().current_number())) {
            std::cerr << "Got UI update for UI element '" << name << "' with a number that is not finite" << std::endl;
            continue;
        }
        usable.emplace(name, element);
    }
    GroupGeneralSettings(usable);
    GroupImageFilterSettingsClicked(usable);
    GroupDetectorSettingsClicked(usable);
    GroupContourDetectorSettingsClicked(usable);
    GroupBlobDetectorSettingsClicked(usable);
    GroupCalibrationClicked(usable);
    GroupImageClicked(usable);
    GroupOffsetSettings(usable);
    GroupCameraModelClicked(usable);
}

void OcelixApp::GroupGeneralSettings(const App::UiElementMap& updates) {
    for (const auto& [name, element] : updates) {
        const auto setting = kGeneralTexts.find(name);
        if (setting == kGeneralTexts.end() || !IsText(*element)) {
            continue;
        }
        const std::string refusal = VisionTask::RefusalOf(name, Text(*element));
        setting->second(*this, Text(*element));
        if (!refusal.empty()) {
            // The field shows the name kept, not the one refused.
            SetText(kRefusalElement, name + ": " + refusal);
            SetText("Name", m_task.getName());
        }
    }
}

void OcelixApp::GroupImageFilterSettingsClicked(const App::UiElementMap& updates) {
    for (const auto& [name, element] : updates) {
        const auto button = kFilterButtons.find(name);
        if (button != kFilterButtons.end() && IsButton(*element)) {
            button->second(*this);
        }
    }
}

void OcelixApp::GroupDetectorSettingsClicked(const App::UiElementMap& updates) {
    for (const auto& [name, element] : updates) {
        if (name != "DetectorType" || !IsText(*element)) {
            continue;
        }
        std::cout << "_________Text box '" << name << "' changed: text = " << Text(*element) << std::endl;
        m_task.SetDetectionMode(Text(*element));
        setUIValues(m_task);
    }
}

void OcelixApp::GroupContourDetectorSettingsClicked(const App::UiElementMap& updates) {
    for (const auto& [name, element] : updates) {
        const bool checkbox = IsCheckbox(*element);
        if (IsButton(*element) && name == "buttonSaveContour") {
            std::cout << "Button Save contour" << std::endl;
            const bool saved = m_task.SaveAsOriginalContour(m_task.getCameraNumber()) != 0;
            SetText("resultSaveContour", saved ? "Contour saved" : "Save Contour FAILED");
        }
        if (checkbox && (name == "checkboxShowHSV" || name == "checkboxTestContours")) {
            SetUIVisability();
        }
        if (checkbox && name == "checkboxShowHSV") {
            SetUIVisibility("checkboxShowHSV", Checked(*element));
        }
        if (IsNumber(*element)) {
            const auto parameter = kContourNumbers.find(name);
            if (parameter != kContourNumbers.end()) {
                SetDetectorParameter(m_task, parameter->second, Number(*element));
            }
        }
        if (checkbox) {
            const auto parameter = kContourCheckboxes.find(name);
            if (parameter != kContourCheckboxes.end()) {
                SetDetectorParameter(m_task, parameter->second, Checked(*element) ? 1.0f : 0.0f);
            }
            if (name == "checkboxShowHSV") {
                m_showHSV = Checked(*element);
                SetUIVisability();
            }
        }
        // The colour name is itself the contour detector's preset name; the
        // blob detector has no colours.
        if (IsText(*element) && name == "color" && m_task.GetDetectionMode() == "Contour") {
            SetDetectorParameter(m_task, Text(*element), 0.0f);
            setUIValues(m_task);
        }
    }
}

void OcelixApp::GroupBlobDetectorSettingsClicked(const App::UiElementMap& updates) {
    for (const auto& [name, element] : updates) {
        if (IsNumber(*element) && IsOneOf(name, std::begin(kBlobNumbers), std::end(kBlobNumbers))) {
            SetDetectorParameter(m_task, name, Number(*element));
        }
        if (IsCheckbox(*element) && name == "checkboxLightDark") {
            auto taskLock = m_task.Lock();
            m_task.m_filter.setInvertPicture(Checked(*element));
        }
        if (IsCheckbox(*element) && name == "checkBoxFilterObjectSize" && m_task.GetDetectionMode() == "Blob") {
            SetDetectorParameter(m_task, "FilterByArea", Checked(*element) ? 1.0f : 0.0f);
        }
    }
}
