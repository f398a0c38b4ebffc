#include "ActionQueue.h"

#include <utility>

namespace App {

// Only an action that carries nothing but one element's image may be replaced
// by a later one: anything else in it would be lost with it.
std::string ActionQueue::ImageElement(const robotcontrolapp::AppAction& action) {
    if (action.ui_changes_size() != 1 || action.set_variables_size() != 0 || action.done_functions_size() != 0 ||
        action.failed_functions_size() != 0 || action.request_ui_state_size() != 0) {
        return {};
    }
    const auto& change = action.ui_changes(0);
    if (change.has_is_visible() || !change.state().has_image_state()) {
        return {};
    }
    const auto& image = change.state().image_state();
    if (!image.has_image_data() || image.has_clicked_at()) {
        return {};
    }
    return change.element_name();
}

void ActionQueue::Push(robotcontrolapp::AppAction action) {
    std::string element = ImageElement(action);
    if (element.empty()) {
        m_actions.push_back(Entry{std::move(action), {}});
        return;
    }
    // The older image is superseded: the new one takes the end of the queue,
    // so what is sent stays in the order it was queued.
    const auto pending = m_pendingImages.find(element);
    if (pending != m_pendingImages.end()) {
        m_actions.erase(pending->second);
        m_pendingImages.erase(pending);
    }
    m_actions.push_back(Entry{std::move(action), element});
    m_pendingImages.emplace(std::move(element), std::prev(m_actions.end()));
}

bool ActionQueue::Pop(robotcontrolapp::AppAction& action) {
    if (m_actions.empty()) {
        return false;
    }
    Entry& front = m_actions.front();
    if (!front.imageElement.empty()) {
        m_pendingImages.erase(front.imageElement);
    }
    action = std::move(front.action);
    m_actions.pop_front();
    return true;
}

void ActionQueue::Clear() {
    m_pendingImages.clear();
    m_actions.clear();
}

} // namespace App
