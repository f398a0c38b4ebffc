#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

#include "robotcontrolapp.pb.h"

namespace App {

/// The actions waiting for the actions writer, in the order they were queued,
/// with superseded images left out: a robot control that reads slowly (or not
/// at all) must not make the app grow by one picture per pass. Of the images
/// queued for one element only the newest waits, at the position of its
/// queuing; every other action (values, visibility, function answers) is kept
/// and keeps its order.
///
/// Not synchronised: the client guards it with its queue mutex.
class ActionQueue {
public:
    void Push(robotcontrolapp::AppAction action);
    /// Takes the oldest action; false when none waits.
    bool Pop(robotcontrolapp::AppAction& action);
    void Clear();
    size_t size() const { return m_actions.size(); }
    bool empty() const { return m_actions.empty(); }

private:
    struct Entry {
        robotcontrolapp::AppAction action;
        /// The element whose image the action replaces, empty for any other action.
        std::string imageElement;
    };
    using Entries = std::list<Entry>;

    static std::string ImageElement(const robotcontrolapp::AppAction& action);

    Entries m_actions;
    // The waiting image action of each element, pointing into m_actions.
    std::unordered_map<std::string, Entries::iterator> m_pendingImages;
};

} // namespace App
