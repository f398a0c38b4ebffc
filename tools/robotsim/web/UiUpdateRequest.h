#pragma once

#include <optional>
#include <string>

#include "ScreenDescription.h"
#include "robotcontrolapp.pb.h"

namespace RobotSim::Web {

/// A user's input on the page, checked against the screen description.
struct UiUpdateRequest {
    /// Set when the request is usable: the element as the robot control
    /// sends it to the app in an event's ui_updates.
    std::optional<robotcontrolapp::AppUIElement> element;
    /// Why the request was refused; empty when it is usable.
    std::string error;
};

/// Reads a JSON body {"element": NAME, "kind": KIND, "value": VALUE}. The kind
/// must be the element's own: a button takes no value, a checkbox true or
/// false, a number a finite number a float can hold, a text a string (one of
/// its options for a drop-down), an image a click {"x": X, "y": Y} with both
/// fractions from 0 to 1. Shown-only elements take no input.
UiUpdateRequest ParseUiUpdate(const ScreenDescription& screen, const std::string& body);

/// Longest text a text element accepts from the page, in bytes.
constexpr size_t kMaxTextBytes = 256;

} // namespace RobotSim::Web
