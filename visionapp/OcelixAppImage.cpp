#include "OcelixApp.h"
#include "SafeNumbers.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <string>

using SafeNumbers::ClampToInt;
using SafeNumbers::TruncToInt;

namespace {

using Element = robotcontrolapp::AppUIElement;
using StateCase = robotcontrolapp::AppUIElement_AppUIState::StateCase;

/// Asks the detector and the filter to reset their colour sets: no channel
/// ever reaches 400.
const cv::Vec3i kResetColour(400, 400, 400);

/// Quarter turns from `rotation` by `by`, always 0 to 3, also for a rotation
/// outside that range read from a hand-edited file.
int TurnedBy(int rotation, int by) {
    return static_cast<int>(((static_cast<long long>(rotation) + by) % 4 + 4) % 4);
}

// --- buttons: what each does with the task ---
struct ImageButton {
    void (*action)(VisionTask&);
    /// The detector's colour set changed, so the screen's values are sent again.
    bool publishValues;
};

// The offset drawn in the picture follows the turn with the next pass.
void Turn(VisionTask& task, int by) {
    auto taskLock = task.Lock();
    task.m_filter.setRotation(TurnedBy(task.m_filter.getRotation(), by));
}

void ChangeDetectorColours(VisionTask& task, bool add, bool reset) {
    auto taskLock = task.Lock();
    if (!task.m_detector) {
        return;
    }
    const cv::Vec3i colour = reset ? kResetColour : task.m_filter.getColor();
    if (add) {
        task.m_detector->addColorToDetector(colour);
    } else {
        task.m_detector->removeColorFromDetector(colour);
    }
}

void ChangeBackground(VisionTask& task, bool reset) {
    auto taskLock = task.Lock();
    task.m_filter.addColorToBackground(reset ? kResetColour : task.m_filter.getColor());
}

const std::map<std::string, ImageButton> kImageButtons = {
    {"buttonTurnLeft", {[](VisionTask& task) { Turn(task, 3); }, false}},
    {"buttonTurnRight", {[](VisionTask& task) { Turn(task, 1); }, false}},
    {"buttonAddColor", {[](VisionTask& task) { ChangeDetectorColours(task, true, false); }, true}},
    {"buttonRemoveColor", {[](VisionTask& task) { ChangeDetectorColours(task, false, false); }, true}},
    {"buttonResetColor", {[](VisionTask& task) { ChangeDetectorColours(task, false, true); }, true}},
    {"buttonAddColorBackground", {[](VisionTask& task) { ChangeBackground(task, false); }, false}},
    {"buttonResetBackgroundColor", {[](VisionTask& task) { ChangeBackground(task, true); }, false}},
};

// --- region fields: the filter's setters by name ---
const std::map<std::string, void (Filter::*)(int)> kRegionNumbers = {
    {"StartX", &Filter::setStartX},
    {"StartY", &Filter::setStartY},
    {"WidthX", &Filter::setWidthX},
    {"WidthY", &Filter::setWidthY},
};

/// Width of the region on one axis from its start to a clicked end corner;
/// an end at or before the start asks for start + 1, which the filter cuts.
int RegionWidth(int clicked, int start) {
    return clicked > start ? ClampToInt(static_cast<long long>(clicked) - start)
                           : ClampToInt(static_cast<long long>(start) + 1);
}

} // namespace

void OcelixApp::GroupImageClicked(const App::UiElementMap& updates) {
    for (const auto& [name, element] : updates) {
        const auto& state = element->state();
        const StateCase kind = state.state_case();
        if (kind == StateCase::kButtonState) {
            const auto button = kImageButtons.find(name);
            if (button != kImageButtons.end()) {
                button->second.action(m_task);
                if (button->second.publishValues) {
                    setUIValues(m_task);
                }
            }
        }
        if (kind == StateCase::kNumberfieldState) {
            const auto setter = kRegionNumbers.find(name);
            if (setter != kRegionNumbers.end()) {
                auto taskLock = m_task.Lock();
                (m_task.m_filter.*(setter->second))(TruncToInt(state.numberfield_state().current_number()));
            }
        }
        if (kind == StateCase::kCheckboxState) {
            const bool checked = state.checkbox_state() == robotcontrolapp::CHECKED;
            // The two corner checkboxes act as a pair of radio buttons.
            if (name == "clickImageStart") {
                m_clickImageStart = checked;
                m_clickImageEnd = !checked;
                SetCheckboxState("clickImageEnd", m_clickImageEnd);
            }
            if (name == "clickImageEnd") {
                m_clickImageEnd = checked;
                m_clickImageStart = !checked;
                SetCheckboxState("clickImageStart", m_clickImageStart);
            }
            if (name == "clickRemoveBackground") {
                auto taskLock = m_task.Lock();
                m_task.m_filter.setFilterParameter("RemoveBackground", checked ? 1.0f : 0.0f);
            }
        }
        if (kind == StateCase::kTextfieldState && name == "picture") {
            ShowImage(state.textfield_state().current_text());
            // Ends with both visibility sets, so the chosen image's elements appear.
            setUIValues(m_task);
        }
    }
}

void OcelixApp::DetectionImageClicked(float x, float y) {
    int rotation = 0;
    {
        auto taskLock = m_task.Lock();
        rotation = m_task.m_filter.getRotation();
    }
    const float sizeX = static_cast<float>(m_task.GetPicSizeX());
    const float sizeY = static_cast<float>(m_task.GetPicSizeY());

    float px = 0.0f;
    float py = 0.0f;
    if (rotation == 1 || rotation == 3) {
        // The turned overview is Py wide and Px high and fills the element's
        // height, so the element's width spans Px·Px/Py picture pixels.
        px = (sizeX * x) * sizeX / sizeY;
        py = y * sizeX;
    } else {
        px = x * sizeX;
        py = y * sizeY;
    }
    px = std::round(px);
    py = std::round(py);
    if (!std::isfinite(px) || !std::isfinite(py)) {
        std::cerr << "Image click at x = " << x << ", y = " << y << " lies in no picture" << std::endl;
        return;
    }
    const int cornerX = TruncToInt(px);
    const int cornerY = TruncToInt(py);

    if (m_clickImageStart) {
        int startX = 0;
        int startY = 0;
        {
            auto taskLock = m_task.Lock();
            m_task.m_filter.setStartX(cornerX);
            m_task.m_filter.setStartY(cornerY);
            startX = m_task.m_filter.getStartX();
            startY = m_task.m_filter.getStartY();
        }
        SetNumber("StartX", startX);
        SetNumber("StartY", startY);
        m_clickImageStart = false;
    } else {
        int widthX = 0;
        int widthY = 0;
        {
            auto taskLock = m_task.Lock();
            Filter& filter = m_task.m_filter;
            filter.setWidthX(RegionWidth(cornerX, filter.getStartX()));
            filter.setWidthY(RegionWidth(cornerY, filter.getStartY()));
            widthX = filter.getWidthX();
            widthY = filter.getWidthY();
        }
        m_clickImageStart = true;
        SetNumber("WidthX", widthX);
        SetNumber("WidthY", widthY);
    }
    SetCheckboxState("clickImageStart", m_clickImageStart);
    SetCheckboxState("clickImageEnd", !m_clickImageStart);
}

void OcelixApp::FilteredImageClicked(float x, float y) {
    float regionX = 0.0f;
    float regionY = 0.0f;
    {
        auto taskLock = m_task.Lock();
        // The picture shown is the one searched: the region, or the whole
        // frame when the region did not fit.
        const cv::Size searched = m_task.m_filter.GetSearchedSize();
        regionX = static_cast<float>(searched.empty() ? m_task.m_filter.getWidthX() : searched.width);
        regionY = static_cast<float>(searched.empty() ? m_task.m_filter.getWidthY() : searched.height);
    }
    const float sizeX = static_cast<float>(m_task.GetPicSizeX());
    const float sizeY = static_cast<float>(m_task.GetPicSizeY());
    const float elementAspect = sizeX / sizeY;
    const float imageAspect = regionX / regionY;

    // The filtered image is drawn scaled to fit against the top-left corner
    // of an element shaped like the camera picture.
    float px = x * regionX;
    float py = y * regionY;
    if (elementAspect > imageAspect) {
        px = elementAspect * (x * regionY);
        py = y * regionY;
    } else if (elementAspect < imageAspect) {
        py = (y * regionX) / elementAspect;
        px = x * regionX;
    }
    // A click into the free strip beside the fitted image (or outside the
    // element) has no pixel; nothing is picked then.
    if (!(px >= 0.0f && py >= 0.0f && px < regionX && py < regionY)) {
        std::cout << "Image filtered click outside the picture" << std::endl;
        return;
    }

    const std::string mode = m_task.GetDetectionMode();
    cv::Vec3i colour;
    {
        auto taskLock = m_task.Lock();
        colour = m_task.m_filter.getPixelColor(mode, static_cast<int>(px), static_cast<int>(py));
    }
    if (mode == "Contour") {
        SetNumber("PixelColorH", colour[0]);
        SetNumber("PixelColorS", colour[1]);
        SetNumber("PixelColorV", colour[2]);
    } else if (mode == "Blob") {
        SetNumber("PixelColorGrey", colour[0]);
    }
}
