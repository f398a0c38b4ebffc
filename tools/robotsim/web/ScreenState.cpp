#include "ScreenState.h"

#include <cmath>

#include "VariableText.h"

namespace RobotSim::Web {

namespace {

using nlohmann::json;
using State = robotcontrolapp::AppUIElement::AppUIState;

bool IsHello(const robotcontrolapp::AppAction& action) {
    return action.set_variables().empty() && action.done_functions().empty() && action.failed_functions().empty() &&
           action.ui_changes().empty() && action.request_ui_state().empty();
}

// The value the page shows for a state the app set; null for states that carry no value.
json ValueOf(const State& state) {
    switch (state.state_case()) {
    case State::kCheckboxState:
        return {{"kind", "checkbox"}, {"value", state.checkbox_state() == robotcontrolapp::CHECKED}};
    case State::kDropdownState:
        // The app sends its selections as text; a drop-down state shows its selected option alike.
        return {{"kind", "text"}, {"value", state.dropdown_state().selected_option()}};
    case State::kTextfieldState:
        return {{"kind", "text"}, {"value", state.textfield_state().current_text()}};
    case State::kNumberfieldState:
        // JSON has no NaN or infinity; the page shows null as an empty field.
        return {{"kind", "number"}, {"value", state.numberfield_state().current_number()}};
    case State::kButtonState:
    case State::kImageState:
    case State::STATE_NOT_SET:
        break;
    }
    return nullptr;
}

json ImageJson(const ShownImage& image) {
    return {{"sequence", image.sequence},
            {"width", image.width},
            {"height", image.height},
            {"bytes", image.jpeg ? image.jpeg->size() : 0}};
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The adopt buttons of the wizard: the app shows Next once it has adopted the points.
const char* const kAdoptButtons[] = {"buttonAdoptRobotPoints", "buttonAdoptCalibrationPoints"};
constexpr const char* kNextButton = "buttonNextCalibrationRobot";

// Where the app shows a recorded robot point: its number, then its coordinates.
constexpr const char* kPointNumber = "PointNumberValue";
const char* const kPointCoordinates[] = {"PointCoordinateX", "PointCoordinateY", "PointCoordinateZ"};
const char* const kRecordButtons[] = {"buttonPoint0", "buttonPoint1", "buttonPoint2", "buttonPoint3"};
// Shown only in the wizard's idle step: the walk is over (finished or cancelled).
constexpr const char* kStartButton = "buttonStartCalibration";
constexpr const char* kRestartCameraSearch = "buttonRestartCamCalibration";

// The text the app puts beside each adopt button's outcome, with the measure and its limit.
struct AdoptionText {
    const char* button;
    const char* text;
};
const AdoptionText kAdoptionTexts[] = {
    {"buttonAdoptRobotPoints", "TextAccuracyRobot"},
    {"buttonAdoptCalibrationPoints", "TextDescriptionCalibrationSettings"},
};

// The app names a value it refused or ignored here, as "element: reason". No
// robot control's screen needs to know it: one that does not just ignores it.
constexpr const char* kRefusalElement = "SettingRefused";

} // namespace

ScreenState::ScreenState(const ScreenDescription& screen) : m_screen(screen) { ResetValues(); }

void ScreenState::ResetValues() {
    m_values.clear();
    m_visible.clear();
    for (const auto& [name, element] : m_screen.Elements()) {
        if (element.defaultText) {
            m_values[name] = {{"kind", "text"}, {"value", *element.defaultText}};
        }
    }
    m_refusals.clear();
    ResetWizard();
}

void ScreenState::ResetWizard() {
    m_wizardPoint = -1;
    m_wizardPoints = {};
    m_recordPending = -1;
    m_refusedPoints = {};
    m_adoption = nullptr;
    // What the last walk showed of its last point is no longer true.
    m_values.erase(kPointNumber);
    for (const char* coordinate : kPointCoordinates) {
        m_values.erase(coordinate);
    }
}

void ScreenState::OnAction(const robotcontrolapp::AppAction& action) {
    std::scoped_lock lock(m_mutex);
    m_lastUpdateMs = NowMs();
    if (IsHello(action)) {
        // A new app (or the same one started again) has shown nothing yet:
        // what the last one published is no longer true.
        m_appName = action.app_name();
        ResetValues();
        Changed();
        return;
    }
    for (const auto& element : action.ui_changes()) {
        OnUiChange(element);
    }
    Changed();
}

void ScreenState::OnInput(const robotcontrolapp::AppUIElement& element) {
    std::scoped_lock lock(m_mutex);
    json value = ValueOf(element.state());
    if (!value.is_null()) {
        m_values[element.element_name()] = std::move(value);
    }
    const std::string& name = element.element_name();
    // The reason stood for the value sent before; this one is the app's to judge again.
    m_refusals.erase(name);
    for (const char* adopt : kAdoptButtons) {
        if (name == adopt) {
            m_adoption = {{"element", adopt}, {"result", "pending"}, {"at", NowMs()}};
        }
    }
    for (const char* record : kRecordButtons) {
        if (name == record) {
            m_recordPending = m_wizardPoint;
        }
    }
    if (name == kRestartCameraSearch && m_adoption.is_object() && m_adoption["element"] == kAdoptButtons[1]) {
        m_adoption = nullptr;
    }
    Changed();
}

void ScreenState::Touch() {
    std::scoped_lock lock(m_mutex);
    Changed();
}

void ScreenState::Changed() {
    ++m_version;
    m_changed.notify_all();
}

uint64_t ScreenState::Version() const {
    std::scoped_lock lock(m_mutex);
    return m_version;
}

uint64_t ScreenState::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_version != seen; });
    return m_version;
}

void ScreenState::NoteWizard(const robotcontrolapp::AppUIElement& element) {
    const std::string& name = element.element_name();
    if (name == kStartButton && element.has_is_visible() && element.is_visible()) {
        ResetWizard();
        return;
    }
    if (name == kNextButton && element.has_is_visible() && m_adoption.is_object()) {
        m_adoption["result"] = element.is_visible() ? "adopted" : "refused";
    }
    if (element.state().has_textfield_state() && m_adoption.is_object()) {
        for (const auto& adoption : kAdoptionTexts) {
            if (m_adoption["element"] == adoption.button && name == adoption.text) {
                m_adoption["text"] = element.state().textfield_state().current_text();
            }
        }
    }
    if (element.state().has_numberfield_state()) {
        NoteRecordedPoint(name, element.state().numberfield_state().current_number());
    }
}

// After a record press the app either publishes the new coordinates, or,
// when it refused the tool pose, only the step's point number and the
// coordinates it already had.
void ScreenState::NoteRecordedPoint(const std::string& name, double number) {
    if (name == kPointNumber) {
        if (m_recordPending >= 0) {
            m_refusedPoints[static_cast<size_t>(m_recordPending)] = true;
            m_recordPending = -1;
        }
        m_wizardPoint = std::isfinite(number) && number >= 0 && number < 4 ? static_cast<int>(number) : -1;
        return;
    }
    if (m_recordPending < 0) {
        return;
    }
    const auto slot = static_cast<size_t>(m_recordPending);
    for (size_t axis = 0; axis < 3; ++axis) {
        if (name != kPointCoordinates[axis]) {
            continue;
        }
        auto& point = m_wizardPoints[slot];
        if (axis == 0 || !point) {
            point = std::array<double, 3>{};
        }
        (*point)[axis] = number;
        m_refusedPoints[slot] = false;
        // The robot points are no longer those an adoption was refused for.
        if (m_adoption.is_object() && m_adoption["element"] == kAdoptButtons[0]) {
            m_adoption = nullptr;
        }
        if (axis == 2) {
            m_recordPending = -1;
        }
    }
}

void ScreenState::NoteRefusal(const robotcontrolapp::AppUIElement& element) {
    if (!element.state().has_textfield_state()) {
        return;
    }
    const std::string& text = element.state().textfield_state().current_text();
    const auto colon = text.find(": ");
    if (colon == std::string::npos || !m_screen.Find(text.substr(0, colon))) {
        return;
    }
    m_refusals[text.substr(0, colon)] = {{"reason", text.substr(colon + 2)}, {"at", NowMs()}};
}

void ScreenState::OnUiChange(const robotcontrolapp::AppUIElement& element) {
    if (element.element_name() == kRefusalElement) {
        NoteRefusal(element);
        return;
    }
    if (!m_screen.Find(element.element_name())) {
        return;
    }
    const auto& state = element.state();
    if (state.has_image_state() && state.image_state().has_image_data()) {
        const auto& data = state.image_state().image_data();
        ShownImage& image = m_images[element.element_name()];
        image.sequence += 1;
        image.width = data.width();
        image.height = data.height();
        image.jpeg = std::make_shared<const std::string>(data.data());
    }
    json value = ValueOf(state);
    if (!value.is_null()) {
        m_values[element.element_name()] = std::move(value);
    }
    if (element.has_is_visible()) {
        m_visible[element.element_name()] = element.is_visible();
    }
    NoteWizard(element);
}

void ScreenState::OnVariable(const robotcontrolapp::ProgramVariable& variable) {
    std::scoped_lock lock(m_mutex);
    if (m_variables.size() >= kMaxVariables && m_variables.count(variable.name()) == 0) {
        return;
    }
    m_variables[variable.name()] = DescribeVariable(variable);
    Changed();
}

json ScreenState::ToJson() const {
    std::scoped_lock lock(m_mutex);
    json elements = json::object();
    for (const auto& [name, value] : m_values) {
        elements[name]["value"] = value.at("value");
    }
    for (const auto& [name, visible] : m_visible) {
        elements[name]["visible"] = visible;
    }
    json points = json::array();
    for (const auto& point : m_wizardPoints) {
        points.push_back(point ? json(*point) : json(nullptr));
    }
    json refusals = json::object();
    for (const auto& [name, refusal] : m_refusals) {
        refusals[name] = refusal;
    }
    json variables = json::object();
    for (const auto& [name, text] : m_variables) {
        variables[name] = text;
    }
    json images = json::object();
    for (const auto& [name, image] : m_images) {
        images[name] = ImageJson(image);
    }
    const auto shown = m_images.find(kShownImage);
    return {{"app", m_appName},
            {"elements", std::move(elements)},
            {"image", ImageJson(shown == m_images.end() ? ShownImage() : shown->second)},
            {"images", std::move(images)},
            {"variables", std::move(variables)},
            {"lastUpdate", m_lastUpdateMs},
            {"wizard",
             {{"points", points},
              {"current", m_wizardPoint},
              {"refusedPoints", m_refusedPoints},
              {"adoption", m_adoption}}},
            {"refusals", std::move(refusals)}};
}

ShownImage ScreenState::Image(const std::string& element) const {
    std::scoped_lock lock(m_mutex);
    const auto image = m_images.find(element);
    return image == m_images.end() ? ShownImage() : image->second;
}

} // namespace RobotSim::Web
