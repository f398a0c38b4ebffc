/*
 * Makes text fit for a single log line by escaping control bytes and cutting long input.
 */
#include "Printable.h"

#include <cstdio>

namespace RobotSim {

namespace {
constexpr size_t kMaxShown = 200;
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size() && i < kMaxShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A newline becomes the four characters \x0a. Bytes from 0x80 up pass unchanged, and the
        // limit counts input bytes, not output.
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else {
            shown += text[i];
        }
    }
    if (text.size() > kMaxShown) {
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return shown;
}

std::string Quoted(const std::string& text) { return "\"" + Printable(text) + "\""; }

} // namespace RobotSim
