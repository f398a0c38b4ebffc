// Queued actions of AppClient: function results, UI state requests and UI
// changes. Each builds one AppAction and leaves app_name to the writer.

#include "AppClient.h"

namespace App {

using robotcontrolapp::AppAction;
using robotcontrolapp::AppUIElement;

namespace {
// Only the name is set; visibility and state stay absent until the caller fills one in. The queue
// reads that presence to tell a pure image change from any other.
AppUIElement NamedElement(const std::string& elementName) {
    AppUIElement element;
    element.set_element_name(elementName);
    return element;
}
} // namespace

// Wraps exactly one change in its own action. ActionQueue lets a newer image replace a waiting one
// only if the action holds a single UI change and nothing else, so batching changes here would end
// that.
void AppClient::SendUiChange(const AppUIElement& change) {
    AppAction action;
    *action.add_ui_changes() = change;
    SendAction(action);
}

// A handler may still call this after a stop has begun: the writer waits for a running handler
// until the drain deadline, and SendAction drops the answer only once m_stopped is set.
void AppClient::SendFunctionDone(int64_t callId) {
    AppAction action;
    action.add_done_functions(callId);
    SendAction(action);
}

void AppClient::SendFunctionFailed(int64_t callId, const std::string& reason) {
    AppAction action;
    auto* failed = action.add_failed_functions();
    failed->set_call_id(callId);
    failed->set_reason(reason);
    SendAction(action);
}

void AppClient::RequestUIElementState(const std::string& elementName) {
    AppAction action;
    action.add_request_ui_state(elementName);
    SendAction(action);
}

// All names travel in one action, in the set's unspecified order. An empty set still queues an
// action, which then carries just the app name.
void AppClient::RequestUIElementStates(const std::unordered_set<std::string>& elementNames) {
    AppAction action;
    for (const auto& name : elementNames) {
        action.add_request_ui_state(name);
    }
    SendAction(action);
}

void AppClient::SetUIVisibility(const std::string& elementName, bool visible) {
    AppUIElement element = NamedElement(elementName);
    element.set_is_visible(visible);
    SendUiChange(element);
}

// One action holds the whole map, so the changes arrive together. It is never superseded in the
// queue: two entries fail the single-change test, and one entry fails because is_visible is set.
void AppClient::SetUIVisibility(const std::unordered_map<std::string, bool>& visibility) {
    AppAction action;
    for (const auto& [name, visible] : visibility) {
        AppUIElement* element = action.add_ui_changes();
        element->set_element_name(name);
        element->set_is_visible(visible);
    }
    SendAction(action);
}

void AppClient::SetCheckboxState(const std::string& elementName, bool checked) {
    AppUIElement element = NamedElement(elementName);
    element.mutable_state()->set_checkbox_state(checked ? robotcontrolapp::CHECKED : robotcontrolapp::UNCHECKED);
    SendUiChange(element);
}

void AppClient::SetDropDownState(const std::string& elementName, const std::string& selectedOption) {
    // The robot control selects a drop-down option from a plain text state.
    SetText(elementName, selectedOption);
}

// Options keep the order of the vector. Nothing checks that selectedOption is among them.
void AppClient::SetDropDownState(const std::string& elementName, const std::string& selectedOption,
                                 const std::vector<std::string>& options) {
    AppUIElement element = NamedElement(elementName);
    auto* dropdown = element.mutable_state()->mutable_dropdown_state();
    dropdown->set_selected_option(selectedOption);
    for (const auto& option : options) {
        dropdown->add_options(option);
    }
    SendUiChange(element);
}

// Texts are not merged in the queue: two calls for one element send two messages, in call order.
void AppClient::SetText(const std::string& elementName, const std::string& text) {
    AppUIElement element = NamedElement(elementName);
    element.mutable_state()->mutable_textfield_state()->set_current_text(text);
    SendUiChange(element);
}

void AppClient::SetNumber(const std::string& elementName, double number) {
    AppUIElement element = NamedElement(elementName);
    element.mutable_state()->mutable_numberfield_state()->set_current_number(number);
    SendUiChange(element);
}

// If three images for one element are queued before the writer takes any, only the third is sent,
// at its own place in the queue. An empty element name turns this off, because the queue uses the
// empty string to mark actions that are not replaceable.
void AppClient::SetImage(const std::string& elementName, uint32_t width, uint32_t height, const uint8_t* data,
                         uint32_t size, robotcontrolapp::ImageState_ImageData_ImageEncoding encoding) {
    AppUIElement element = NamedElement(elementName);
    // Creating image_data marks it as present even when no bytes follow, so an empty image also
    // replaces a waiting one.
    auto* image = element.mutable_state()->mutable_image_state()->mutable_image_data();
    image->set_height(height);
    image->set_width(width);
    image->set_encoding(encoding);
    // A missing buffer is sent as an empty image rather than read through.
    if (data != nullptr) {
        image->set_data(data, size);
    }
    SendUiChange(element);
}

} // namespace App
