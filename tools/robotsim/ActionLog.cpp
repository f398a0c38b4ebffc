/*
 * Turns one app action at a time into log lines, remembering what was last logged for each element
 * so that repeats stay silent. An action with nothing in it counts as a new connection and clears
 * that memory. Otherwise the lines come in a fixed order: variables, finished calls, failed calls,
 * UI changes, state requests. UI changes take two passes, the first gathering pure visibility
 * changes into summary lines, the second handling images, values and a lone new visibility. Text
 * from the app passes through Quoted or Printable before it enters a line.
 */
#include "ActionLog.h"

#include <sstream>

#include "Printable.h"

namespace RobotSim {

namespace {

using robotcontrolapp::AppUIElement;
using State = AppUIElement::AppUIState;

// Open enums may carry numbers this build has no name for.
std::string EnumText(const std::string& name, int value) { return name.empty() ? std::to_string(value) : name; }

// The result also serves as the comparison key in ValueChanged, so whatever is left out here goes
// unlogged when it changes. A dropdown gives only its selection and option count: swapping one
// option for another, with the same count and selection, yields the same text and no new line.
std::string ValueText(const State& state) {
    std::ostringstream out;
    switch (state.state_case()) {
    case State::kButtonState:
        out << "button " << EnumText(robotcontrolapp::ButtonState_Name(state.button_state()), state.button_state());
        break;
    case State::kCheckboxState:
        out << EnumText(robotcontrolapp::CheckboxState_Name(state.checkbox_state()), state.checkbox_state());
        break;
    case State::kDropdownState:
        out << Quoted(state.dropdown_state().selected_option()) << " of "
            << state.dropdown_state().options_size() << " options";
        break;
    case State::kTextfieldState:
        out << Quoted(state.textfield_state().current_text());
        break;
    case State::kNumberfieldState:
        out << state.numberfield_state().current_number();
        break;
    case State::kImageState:
        out << "an image state without image data";
        break;
    case State::STATE_NOT_SET:
        out << "no state";
        break;
    }
    return out.str();
}

// An image state without image data is not an image here; it falls through to ValueText and does
// not raise the image count.
bool IsImage(const AppUIElement& element) {
    return element.state().has_image_state() && element.state().image_state().has_image_data();
}

// An element carrying both a value and a visibility is not covered; DescribeUiChanges puts both on
// its value line.
bool IsVisibilityOnly(const AppUIElement& element) {
    return element.has_is_visible() && element.state().state_case() == State::STATE_NOT_SET;
}

std::string VisibilityText(bool visible) { return visible ? "shown" : "hidden"; }

// The app name plays no part: an action is a hello when all five of its lists are empty.
bool IsHello(const robotcontrolapp::AppAction& action) {
    return action.set_variables().empty() && action.done_functions().empty() && action.failed_functions().empty() &&
           action.ui_changes().empty() && action.request_ui_state().empty();
}

} // namespace

std::vector<std::string> ActionLog::Describe(const robotcontrolapp::AppAction& action) {
    std::vector<std::string> lines;
    if (IsHello(action)) {
        // Forgetting both maps makes the new app's first values and visibilities count as unseen.
        // The image count is kept, so it runs on across connections.
        m_values.clear();
        m_visible.clear();
        lines.push_back("app " + Quoted(action.app_name()) + " connected");
        return lines;
    }
    for (const auto& variable : action.set_variables()) {
        lines.push_back("action sets variable " + Quoted(variable.name()) + " (ignored: variables are written with SetProgramVariables)");
    }
    for (const int64_t callId : action.done_functions()) {
        lines.push_back("function call " + std::to_string(callId) + " done");
    }
    for (const auto& failed : action.failed_functions()) {
        lines.push_back("function call " + std::to_string(failed.call_id()) + " failed: " + Printable(failed.reason()));
    }
    DescribeUiChanges(action, lines);
    if (!action.request_ui_state().empty()) {
        std::string line = "ui: state requested for";
        for (const auto& name : action.request_ui_state()) {
            line += " " + Quoted(name);
        }
        lines.push_back(line);
    }
    return lines;
}

// Stores the line when it is new or different and returns true; an identical line returns false.
// The line includes any visibility text, so a value that stays the same while its element is
// hidden still counts as changed.
bool ActionLog::ValueChanged(const std::string& name, const std::string& line) {
    auto [entry, added] = m_values.emplace(name, line);
    if (!added && entry->second == line) {
        return false;
    }
    entry->second = line;
    return true;
}

void ActionLog::DescribeUiChanges(const robotcontrolapp::AppAction& action, std::vector<std::string>& lines) {
    int visibilityChanges = 0;
    int shown = 0;
    // Stays true only while each visibility-only element of this action is new to m_visible; one
    // known element switches the whole action to reporting differences.
    bool firstSet = true;
    std::string nowShown;
    std::string nowHidden;
    for (const auto& element : action.ui_changes()) {
        if (!IsVisibilityOnly(element)) {
            continue;
        }
        ++visibilityChanges;
        shown += element.is_visible() ? 1 : 0;
        // For a known element emplace leaves the old visibility in place, so it can be compared
        // below before it is overwritten.
        const auto [entry, added] = m_visible.emplace(element.element_name(), element.is_visible());
        firstSet = firstSet && added;
        if (!added && entry->second != element.is_visible()) {
            (element.is_visible() ? nowShown : nowHidden) += " " + Quoted(element.element_name());
        }
        entry->second = element.is_visible();
    }
    // A set seen for the first time gets one summary line; later only what changed.
    if (visibilityChanges > 1 && firstSet) {
        // Five new elements of which three are visible give "visibility set of 5 elements, 3
        // shown, 2 hidden".
        lines.push_back("ui: visibility set of " + std::to_string(visibilityChanges) + " elements, " +
                        std::to_string(shown) + " shown, " + std::to_string(visibilityChanges - shown) + " hidden");
    } else if (visibilityChanges > 1 || !firstSet) {
        if (!nowShown.empty()) {
            lines.push_back("ui: shown" + nowShown);
        }
        if (!nowHidden.empty()) {
            lines.push_back("ui: hidden" + nowHidden);
        }
    }
    for (const auto& element : action.ui_changes()) {
        const std::string name = Quoted(element.element_name());
        if (IsImage(element)) {
            const std::string line = DescribeImage(element);
            if (!line.empty()) {
                lines.push_back(line);
            }
        } else if (IsVisibilityOnly(element)) {
            // The first pass writes nothing for a single new element, so its line is made here. A
            // single known element was already handled there, and only if it changed.
            if (visibilityChanges == 1 && firstSet) {
                lines.push_back("ui: " + name + " " + VisibilityText(element.is_visible()));
            }
        } else {
            std::string line = "ui: " + name + " = " + ValueText(element.state());
            if (element.has_is_visible()) {
                line += ", " + VisibilityText(element.is_visible());
                // Keeps the visibility map current, so a later visibility-only change is compared
                // with what this line reported.
                m_visible[element.element_name()] = element.is_visible();
            }
            if (ValueChanged(element.element_name(), line)) {
                lines.push_back(line);
            }
        }
    }
}

std::string ActionLog::DescribeImage(const AppUIElement& element) {
    ++m_imagesSeen;
    // With kImagesPerLine at 100, images 1, 100, 200 and so on get a line; the rest return an
    // empty string, which the caller drops.
    if (m_imagesSeen != 1 && m_imagesSeen % kImagesPerLine != 0) {
        return "";
    }
    const auto& image = element.state().image_state().image_data();
    return "ui: image " + Quoted(element.element_name()) + " " + std::to_string(image.width()) + "x" +
           std::to_string(image.height()) + " " +
           EnumText(robotcontrolapp::ImageState_ImageData_ImageEncoding_Name(image.encoding()), image.encoding()) +
           " " +
           std::to_string(image.data().size()) + " bytes (images so far: " + std::to_string(m_imagesSeen) + ")";
}

} // namespace RobotSim
