#include "ScreenState.h"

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

} // namespace

ScreenState::ScreenState(const ScreenDescription& screen) : m_screen(screen) {}

void ScreenState::OnAction(const robotcontrolapp::AppAction& action) {
    std::scoped_lock lock(m_mutex);
    if (IsHello(action)) {
        m_appName = action.app_name();
        return;
    }
    for (const auto& element : action.ui_changes()) {
        OnUiChange(element);
    }
}

void ScreenState::OnUiChange(const robotcontrolapp::AppUIElement& element) {
    if (!m_screen.Find(element.element_name())) {
        return;
    }
    const auto& state = element.state();
    if (state.has_image_state() && state.image_state().has_image_data()) {
        const auto& data = state.image_state().image_data();
        m_image.sequence += 1;
        m_image.width = data.width();
        m_image.height = data.height();
        m_image.jpeg = std::make_shared<const std::string>(data.data());
    }
    json value = ValueOf(state);
    if (!value.is_null()) {
        m_values[element.element_name()] = std::move(value);
    }
    if (element.has_is_visible()) {
        m_visible[element.element_name()] = element.is_visible();
    }
}

void ScreenState::OnVariable(const robotcontrolapp::ProgramVariable& variable) {
    std::scoped_lock lock(m_mutex);
    if (m_variables.size() >= kMaxVariables && m_variables.count(variable.name()) == 0) {
        return;
    }
    m_variables[variable.name()] = DescribeVariable(variable);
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
    json variables = json::object();
    for (const auto& [name, text] : m_variables) {
        variables[name] = text;
    }
    return {{"app", m_appName},
            {"elements", std::move(elements)},
            {"image",
             {{"sequence", m_image.sequence},
              {"width", m_image.width},
              {"height", m_image.height},
              {"bytes", m_image.jpeg ? m_image.jpeg->size() : 0}}},
            {"variables", std::move(variables)}};
}

ShownImage ScreenState::Image() const {
    std::scoped_lock lock(m_mutex);
    return m_image;
}

} // namespace RobotSim::Web
