#pragma once

#include <string>

namespace RobotSim {

/// A text the app sent, made safe for one log line: control characters are
/// escaped and very long texts are cut, so an app cannot break or flood the log.
std::string Printable(const std::string& text);

/// Printable(text) in double quotes.
std::string Quoted(const std::string& text);

} // namespace RobotSim
