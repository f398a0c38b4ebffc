// The outgoing side of the screen: the shown image, the settings values and the
// visibility of the settings groups and of the calibration wizard.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "OcelixApp.h"

namespace {

// The screen's image element always takes the picture as 640 x 480, whatever
// the image's own size.
constexpr uint32_t kShownWidth = 640;
constexpr uint32_t kShownHeight = 480;
// Values go out with the 5th image, so a freshly connected screen fills soon,
// and then with every 40th.
constexpr long long kFirstValuesAt = 5;
constexpr long long kValuesEvery = 40;

const char* const kOverview = "overview";
const char* const kFiltered = "filtered";

// What decides the visibility of a settings element.
struct ScreenState {
    bool blob;
    bool contour;
    bool showHSV;
    std::string shown;
};

struct VisibilityRule {
    std::vector<const char*> elements;
    std::function<bool(const ScreenState&)> visible;
};

const std::vector<VisibilityRule>& SettingsVisibility() {
    static const std::vector<VisibilityRule> kRules = {
        {{"USBCamID", "ObjectShape"}, [](const ScreenState&) { return false; }},
        {{"BlobDetection"}, [](const ScreenState& s) { return s.blob; }},
        {{"ContourDetection", "checkboxShowHSV"}, [](const ScreenState& s) { return s.contour; }},
        {{"GroupHSVValues"}, [](const ScreenState& s) { return s.contour && s.showHSV; }},
        {{"ClickedImage", "clickImageStart", "clickImageEnd", "PictureRotationText", "buttonTurnRight",
          "buttonTurnLeft"},
         [](const ScreenState& s) { return s.shown == kOverview; }},
        {{"StartX", "StartY", "WidthX", "WidthY"},
         [](const ScreenState& s) { return s.shown == kOverview || s.shown == kFiltered; }},
        {{"buttonAddColor", "buttonRemoveColor", "buttonResetColor"},
         [](const ScreenState& s) { return s.shown == kFiltered; }},
        {{"clickedColorTextBlob", "PixelColorGrey"}, [](const ScreenState& s) { return s.shown == kFiltered && s.blob; }},
        {{"buttonAddColorBackground", "backgoundText", "clickRemoveBackground", "buttonResetBackgroundColor",
          "clickedColorTextContour", "clickedH", "PixelColorH", "clickedS", "PixelColorS", "clickedV", "PixelColorV"},
         [](const ScreenState& s) { return s.shown == kFiltered && s.contour; }},
    };
    return kRules;
}

const std::vector<const char*>& WizardElements() {
    static const std::vector<const char*> kElements = {
        "buttonStartCalibration",       "TextDescriptionRobotCalibration",
        "TextDescriptionRobotCalibration2", "TextDescriptionCameraCalibration",
        "PointNumberValue",             "buttonPoint0",
        "buttonPoint1",                 "buttonPoint2",
        "buttonPoint3",                 "CurrentPoint",
        "TextAccuracyRobot",            "AccuracyRobotValue",
        "buttonAdoptRobotPoints",       "TextDescriptionRobotCalibration3",
        "buttonBackCalibrationRobot",   "buttonNextCalibrationRobot",
        "buttonCancelCalibrationRobot", "buttonRestartCamCalibration",
        "TextAccuracyCamera",           "AccuracyCameraValue",
        "buttonAdoptCalibrationPoints", "TextDescriptionCalibrationFinished",
        "TextDescriptionCalibrationSettings", "buttonCalibrationFinished",
    };
    return kElements;
}

const char* const kBack = "buttonBackCalibrationRobot";
const char* const kNext = "buttonNextCalibrationRobot";
const char* const kCancel = "buttonCancelCalibrationRobot";
const char* const kAlwaysHint = "TextDescriptionRobotCalibration3";

// The wizard elements shown in a step; Next of the two adoption steps comes
// only once the points were adopted.
struct WizardStep {
    std::vector<std::string> shown;
    bool nextOnceAdopted = false;
};

const std::map<int, WizardStep>& WizardSteps() {
    static const std::map<int, WizardStep> kSteps = [] {
        std::map<int, WizardStep> steps = {
            {0, {{"buttonStartCalibration"}}},
            {1, {{"TextDescriptionRobotCalibration", kAlwaysHint, kBack, kNext, kCancel}}},
            {6,
             {{"TextAccuracyRobot", "AccuracyRobotValue", kAlwaysHint, "buttonAdoptRobotPoints", kBack, kCancel},
              true}},
            {7, {{"TextDescriptionCameraCalibration", kAlwaysHint, kBack, kNext, kCancel}}},
            {8,
             {{"buttonRestartCamCalibration", "TextAccuracyCamera", "AccuracyCameraValue",
               "buttonAdoptCalibrationPoints", "TextDescriptionCalibrationSettings", kAlwaysHint, kBack, kCancel},
              true}},
            {9, {{"TextDescriptionCalibrationFinished", "buttonCalibrationFinished", kAlwaysHint, kBack}}},
        };
        // Steps 2 to 5 teach robot point 0 to 3; each shows its own point button.
        for (int point = 0; point < 4; ++point) {
            steps[point + 2] = {{"TextDescriptionRobotCalibration2", "PointNumberValue",
                                 "buttonPoint" + std::to_string(point), kAlwaysHint, "CurrentPoint", kBack, kNext,
                                 kCancel}};
        }
        return steps;
    }();
    return kSteps;
}

const std::map<int, std::string>& AngleRangeTexts() {
    static const std::map<int, std::string> kTexts = {
        {0, "no angle"}, {90, "0-90 degrees"}, {180, "0-180 degrees"}, {360, "0-360 degrees"}};
    return kTexts;
}

// The angle range as the selection shows it; a value that is no whole angle
// of the list (or no number at all) shows nothing.
std::string AngleRangeText(float range) {
    if (!std::isfinite(range) || range <= static_cast<float>(std::numeric_limits<int>::min()) ||
        range >= static_cast<float>(std::numeric_limits<int>::max())) {
        return "";
    }
    const auto text = AngleRangeTexts().find(static_cast<int>(range));
    return text == AngleRangeTexts().end() ? "" : text->second;
}

using NamedValues = std::vector<std::pair<const char*, double>>;

// Everything setUIValues publishes, read under one task lock so the screen
// gets one consistent picture of the settings.
struct SettingsSnapshot {
    std::string mode;
    NamedValues common;
    NamedValues blob;
    NamedValues contour;
    NamedValues region;
    bool blobFilterByArea = false;
    bool invertPicture = false;
    bool testContours = false;
    bool contourFilterByArea = false;
    bool removeBackground = false;
    int cameraNumber = 0;
    int cameraPort = 0;
};

SettingsSnapshot ReadSettings(VisionTask& task) {
    auto taskLock = task.Lock();
    const Detector* detector = task.m_detector.get();
    // The task always has a detector once initialised; before that every
    // detector value is the neutral -1.
    const auto parameter = [detector](const char* name) {
        return detector != nullptr ? detector->getDetectorParameter(name) : -1.0f;
    };
    const Filter& filter = task.m_filter;

    SettingsSnapshot s;
    s.mode = task.GetDetectionMode();
    s.common = {{"ContrastValue", filter.getContrast()},
                {"BrightnessValue", filter.getBrightness()},
                {"OffsetX", task.getParameter("OffsetX")},
                {"OffsetY", task.getParameter("OffsetY")},
                {"OffsetZ", task.getParameter("OffsetZ")}};
    s.blob = {{"MinThreshold", parameter("MinThreshold")},
              {"MaxThreshold", parameter("MaxThreshold")},
              {"MinArea", parameter("MinArea")},
              {"MaxArea", parameter("MaxArea")}};
    s.contour = {{"ColorMinH", parameter("ColorMinH")},
                 {"ColorMaxH", parameter("ColorMaxH")},
                 {"ColorMinS", parameter("ColorMinS")},
                 {"ColorMaxS", parameter("ColorMaxS")},
                 {"ColorMinV", parameter("ColorMinV")},
                 {"ColorMaxV", parameter("ColorMaxV")},
                 {"MaxContourMatchValue", parameter("MaxContourMatchValue")},
                 {"MinAreaValue", parameter("MinArea")},
                 {"MaxAreaValue", parameter("MaxArea")},
                 {"OffsetAngle", task.getParameter("OffsetAngle")}};
    s.region = {{"GausBlurValue", filter.getGausBlurFactor()},
                {"StartX", filter.getStartX()},
                {"StartY", filter.getStartY()},
                {"WidthX", filter.getWidthX()},
                {"WidthY", filter.getWidthY()}};
    s.blobFilterByArea = parameter("FilterByArea") != 0.0f;
    s.invertPicture = filter.getInvertPicture();
    s.testContours = parameter("TestContours") != 0.0f;
    s.contourFilterByArea = parameter("FilterByArea") != 0.0f;
    s.removeBackground = filter.getFilterParameter("RemoveBackground") != 0.0f;
    s.cameraNumber = task.getCameraNumber();
    s.cameraPort = task.getCameraPort();
    return s;
}

} // namespace

void OcelixApp::setImages(ImageMap images) {
    std::scoped_lock lock(m_appMutex);
    m_images.clear();
    m_images = std::move(images);
}

void OcelixApp::TakeImages() {
    // Copied under the app lock, so that a change of the shown image cannot
    // fall between the copy and its use.
    std::scoped_lock lock(m_appMutex);
    m_images = m_task.CopyImages();
}

void OcelixApp::ShowImage(const std::string& name) {
    std::scoped_lock lock(m_appMutex);
    m_shownImageName = name;
    auto image = m_task.SetShownImage(name);
    if (image) {
        m_images[name] = std::move(*image);
    }
}

void OcelixApp::UpdateUI() {
    std::scoped_lock lock(m_appMutex);
    // Image publications since the program started; guarded by the app lock,
    // since the main loop and a click into the image both publish. Wide enough
    // never to overflow in a controller's lifetime.
    static long long counter = 0;

    const auto image = m_images.find(m_shownImageName);
    if (image == m_images.end()) {
        return;
    }
    const std::vector<unsigned char>& bytes = image->second;
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        return;
    }
    SetImage("shownImage", kShownWidth, kShownHeight, bytes.data(), static_cast<uint32_t>(bytes.size()));

    ++counter;
    if (counter % kValuesEvery == 0 || counter == kFirstValuesAt) {
        setUIValues(m_task);
        // Beside the settings, not among them: setUIValues's own order ends
        // with the visibility sets.
        m_cameraModel.Publish(*m_task.CurrentCalibration());
    }

    PublishMissingReference();
    PublishPassSummary();
    PublishSimulationSource();

    // While calibrating, each pass shows the camera points' accuracy, or -1
    // until a search has found the marks.
    const std::optional<double> accuracy = m_task.TakeCameraAccuracy();
    if (accuracy) {
        SetNumber("AccuracyCameraValue", *accuracy);
    }
}

// While detections lack a taught reference contour, calls are refused; the
// teaching result text tells the operator what to do, once per change.
void OcelixApp::PublishMissingReference() {
    std::string missing;
    {
        auto taskLock = m_task.Lock();
        missing = m_task.m_detector ? m_task.m_detector->getMissingReference() : std::string();
    }
    if (missing == m_reportedMissingReference) {
        return;
    }
    m_reportedMissingReference = missing;
    if (!missing.empty()) {
        SetText("resultSaveContour", "No reference contour: teach one with Save Contour (" + missing + " missing)");
    }
}

// Beside the picture, so an operator who sees a part the detector missed can
// tell which step dropped it, and sees which parts lie beyond the camera
// model's boards. A screen without the element ignores it.
void OcelixApp::PublishPassSummary() {
    const std::string summary = m_task.PassSummary();
    if (summary.empty() || summary == m_publishedPassSummary) {
        return;
    }
    m_publishedPassSummary = summary;
    SetText("DetectionSummary", summary);
}

// Beside the simulation picture, so whoever replaces the picture or plays a
// folder sees which picture the last pass evaluated. Empty with a camera,
// which has nothing to say here.
void OcelixApp::PublishSimulationSource() {
    const std::string source = m_task.SimulationSourceText();
    if (source.empty() || source == m_publishedSimulationSource) {
        return;
    }
    m_publishedSimulationSource = source;
    SetText("SimulationSource", source);
}

void OcelixApp::SetUIVisability() {
    ScreenState state;
    {
        std::scoped_lock lock(m_appMutex);
        state.showHSV = m_showHSV;
        state.shown = m_shownImageName;
    }
    const std::string mode = m_task.GetDetectionMode();
    state.blob = mode == "Blob";
    state.contour = mode == "Contour";

    std::unordered_map<std::string, bool> visibility;
    for (const auto& rule : SettingsVisibility()) {
        const bool visible = rule.visible(state);
        for (const char* element : rule.elements) {
            visibility[element] = visible;
        }
    }
    SetUIVisibility(visibility);
}

void OcelixApp::setUIVisabilityRobCalibration() {
    int step = 0;
    bool pointsAdopted = false;
    {
        std::scoped_lock lock(m_appMutex);
        step = m_calibrationStep;
        pointsAdopted = m_calibrationPointsOk;
    }
    std::unordered_map<std::string, bool> visibility;
    for (const char* element : WizardElements()) {
        visibility[element] = false;
    }
    const auto current = WizardSteps().find(step);
    if (current != WizardSteps().end()) {
        for (const auto& element : current->second.shown) {
            visibility[element] = true;
        }
        if (current->second.nextOnceAdopted && pointsAdopted) {
            visibility[kNext] = true;
        }
    }
    SetUIVisibility(visibility);
}

void OcelixApp::setUIValues(VisionTask& task) {
    const SettingsSnapshot s = ReadSettings(task);
    const auto sendNumbers = [this](const NamedValues& values) {
        for (const auto& [element, value] : values) {
            SetNumber(element, value);
        }
    };

    sendNumbers(s.common);
    if (s.mode == "Blob") {
        sendNumbers(s.blob);
        SetCheckboxState("checkBoxFilterObjectSize", s.blobFilterByArea);
        SetCheckboxState("checkboxLightDark", s.invertPicture);
    }
    if (s.mode == "Contour") {
        SetCheckboxState("checkboxTestContours", s.testContours);
        SetCheckboxState("checkBoxFilterObjectSizeContour", s.contourFilterByArea);
        SetCheckboxState("clickRemoveBackground", s.removeBackground);
        sendNumbers(s.contour);
    }
    sendNumbers(s.region);
    SetText("USBCamID", std::to_string(s.cameraNumber));
    SetText("PortID", std::to_string(s.cameraPort));
    SetText("DetectorType", s.mode);

    // The angle range and the name come from the app's own task.
    float angleRange = -1.0f;
    {
        auto taskLock = m_task.Lock();
        if (m_task.m_detector) {
            angleRange = m_task.m_detector->getDetectorParameter("AngleRange");
        }
    }
    SetText("angleCombo", AngleRangeText(angleRange));
    SetText("Name", m_task.getName());

    SetUIVisability();
    setUIVisabilityRobCalibration();
}
