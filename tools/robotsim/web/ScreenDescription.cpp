/*
 * Parses the screen's JSON once, in the constructor, into a map from element name to its kind and
 * settings. Collect walks the nested panels depth first and hands each named node to ReadElement,
 * which checks it. The first fault ends the parse with an exception, so no half-filled description
 * exists. Find then only looks names up.
 */
#include "ScreenDescription.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace RobotSim::Web {

namespace {

using nlohmann::json;

struct KindWord {
    ElementKind kind;
    const char* word;
};

// Read in both directions, by KindName and KindFromName, so the words must stay distinct.
const KindWord kKindWords[] = {
    {ElementKind::Button, "button"}, {ElementKind::Checkbox, "checkbox"}, {ElementKind::Number, "number"},
    {ElementKind::Text, "text"},     {ElementKind::Image, "image"},       {ElementKind::ShownOnly, "shown only"},
};

std::runtime_error Fault(const std::string& what) { return std::runtime_error("screen description: " + what); }

ScreenElement ReadElement(const json& node) {
    ScreenElement element;
    // at throws when the key is missing and get when the type is wrong; the constructor turns both
    // into a Fault.
    element.name = node.at("name").get<std::string>();
    if (element.name.empty()) {
        throw Fault("an element has an empty name");
    }
    const auto kind = KindFromName(node.at("kind").get<std::string>());
    if (!kind) {
        throw Fault("element '" + element.name + "' has an unknown kind");
    }
    element.kind = *kind;
    if (node.contains("options")) {
        if (element.kind != ElementKind::Text) {
            throw Fault("element '" + element.name + "' has options but is not a text element");
        }
        element.options = node.at("options").get<std::vector<std::string>>();
    }
    element.readOnly = node.value("readonly", false);
    if (node.contains("default")) {
        element.defaultText = node.at("default").get<std::string>();
    }
    return element;
}

// Panels, groups and layout rows nest; every node that has a name is an element.
void Collect(const json& node, std::map<std::string, ScreenElement>& elements) {
    if (!node.is_object()) {
        throw Fault("a panel or item is not an object");
    }
    if (node.contains("name")) {
        ScreenElement element = ReadElement(node);
        // Copied first because the element is moved into emplace, while the message for a
        // duplicate still needs its name.
        const std::string name = element.name;
        if (!elements.emplace(name, std::move(element)).second) {
            throw Fault("element '" + name + "' appears twice");
        }
    }
    if (node.contains("items")) {
        for (const auto& item : node.at("items")) {
            Collect(item, elements);
        }
    }
}

} // namespace

const char* KindName(ElementKind kind) {
    for (const auto& entry : kKindWords) {
        if (entry.kind == kind) {
            return entry.word;
        }
    }
    return "unknown";
}

std::optional<ElementKind> KindFromName(const std::string& name) {
    for (const auto& entry : kKindWords) {
        if (name == entry.word) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

ScreenDescription::ScreenDescription(const std::string& text) {
    // Only the JSON library's exceptions are caught; a Fault thrown by Collect is a runtime_error
    // and passes through without getting the prefix twice.
    try {
        const json description = json::parse(text);
        for (const auto& panel : description.at("panels")) {
            Collect(panel, m_elements);
        }
    } catch (const json::exception& e) {
        throw Fault(e.what());
    }
    if (m_elements.empty()) {
        throw Fault("no elements");
    }
}

const ScreenElement* ScreenDescription::Find(const std::string& name) const {
    // The pointer refers into the map, so it is valid only while this description exists.
    const auto found = m_elements.find(name);
    return found == m_elements.end() ? nullptr : &found->second;
}

} // namespace RobotSim::Web
