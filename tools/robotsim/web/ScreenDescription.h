#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace RobotSim::Web {

/// The kind of state a screen element carries.
enum class ElementKind { Button, Checkbox, Number, Text, Image, ShownOnly };

/// The word the screen description and the HTTP requests use for a kind.
const char* KindName(ElementKind kind);
std::optional<ElementKind> KindFromName(const std::string& name);

struct ScreenElement {
    std::string name;
    ElementKind kind = ElementKind::ShownOnly;
    /// For a text element shown as a drop-down: the texts it offers; empty otherwise.
    std::vector<std::string> options;
    /// The app only shows its value here; the screen takes no input into it.
    bool readOnly = false;
    /// What the robot control's screen shows before anyone sets a value.
    std::optional<std::string> defaultText;
};

/// The elements of the screen description (the JSON the page is built from),
/// by name. The description is shipped with the program, so a broken one is
/// a build fault and refused as a whole.
class ScreenDescription {
public:
    /// Throws std::runtime_error naming the fault when the text is not a
    /// usable description.
    explicit ScreenDescription(const std::string& json);

    const ScreenElement* Find(const std::string& name) const;
    const std::map<std::string, ScreenElement>& Elements() const { return m_elements; }

private:
    std::map<std::string, ScreenElement> m_elements;
};

} // namespace RobotSim::Web
