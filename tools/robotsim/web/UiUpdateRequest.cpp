/*
 * Turns the JSON text of one input on the page into the protobuf element meant for the app, or
 * into a reason for refusing it. ParseUiUpdate checks from the outside in: JSON form, known
 * element, matching kind, whether input is taken at all, and whether a value is present. The
 * kind's row in kRules then names the filler, which checks the value itself and writes it into the
 * state. The result holds either an element or an error, not both.
 */
#include "UiUpdateRequest.h"

#include <cfloat>
#include <cmath>

#include <nlohmann/json.hpp>

namespace RobotSim::Web {

namespace {

using nlohmann::json;
using State = robotcontrolapp::AppUIElement::AppUIState;

// Each filler reads the request's value into the state; it returns the
// refusal, or the empty text when the value fits.
using Filler = std::string (*)(const json& value, const ScreenElement& element, State& state);

// Ignores the value: a press carries no data, and ParseUiUpdate passes null here even if the page
// sent one.
std::string FillButton(const json&, const ScreenElement&, State& state) {
    state.set_button_state(robotcontrolapp::CLICKED);
    return "";
}

// Only JSON true and false pass; 1, 0 or "true" are refused rather than converted.
std::string FillCheckbox(const json& value, const ScreenElement& element, State& state) {
    if (!value.is_boolean()) {
        return "checkbox '" + element.name + "' needs a value of true or false";
    }
    state.set_checkbox_state(value.get<bool>() ? robotcontrolapp::CHECKED : robotcontrolapp::UNCHECKED);
    return "";
}

std::string FillNumber(const json& value, const ScreenElement& element, State& state) {
    // The app takes numbers as float; anything a float cannot hold is refused here.
    if (!value.is_number() || !std::isfinite(value.get<double>()) || std::fabs(value.get<double>()) > FLT_MAX) {
        return "number '" + element.name + "' needs a finite number within the range of a float";
    }
    state.mutable_numberfield_state()->set_current_number(value.get<double>());
    return "";
}

std::string FillText(const json& value, const ScreenElement& element, State& state) {
    if (!value.is_string()) {
        return "text '" + element.name + "' needs a string value";
    }
    const std::string text = value.get<std::string>();
    // Counts bytes, not characters: text made of two-byte UTF-8 letters is limited to 128 of them.
    if (text.size() > kMaxTextBytes) {
        return "text '" + element.name + "' takes at most " + std::to_string(kMaxTextBytes) + " bytes";
    }
    // Without options any text within the limit is accepted. With options the text must equal one
    // exactly, including upper and lower case.
    if (!element.options.empty()) {
        bool offered = false;
        for (const auto& option : element.options) {
            offered = offered || option == text;
        }
        if (!offered) {
            return "'" + text + "' is not one of the options of '" + element.name + "'";
        }
    }
    state.mutable_textfield_state()->set_current_text(text);
    return "";
}

// Both ends are allowed. The type is tested first because get<double> throws on a string or an
// object.
bool IsFraction(const json& value) {
    return value.is_number() && value.get<double>() >= 0.0 && value.get<double>() <= 1.0;
}

std::string FillImage(const json& value, const ScreenElement& element, State& state) {
    // The order matters: at() throws for a missing key, so the object and its two keys are checked
    // before the values are looked at.
    if (!value.is_object() || !value.contains("x") || !value.contains("y") || !IsFraction(value.at("x")) ||
        !IsFraction(value.at("y"))) {
        return "image '" + element.name + "' needs a click {\"x\": X, \"y\": Y} with fractions from 0 to 1";
    }
    auto* click = state.mutable_image_state()->mutable_clicked_at();
    click->set_is_clicked(robotcontrolapp::CLICKED);
    click->set_x(value.at("x").get<double>());
    click->set_y(value.at("y").get<double>());
    return "";
}

// How one kind takes input. With needsValue false the request may leave out "value", and the
// filler gets null.
struct KindRule {
    ElementKind kind;
    bool needsValue;
    Filler fill;
};

// A kind without a row here takes no input. A new input kind needs a row and a filler, and the
// list in ParseUiUpdate's message about "kind" is written by hand.
const KindRule kRules[] = {
    {ElementKind::Button, false, FillButton}, {ElementKind::Checkbox, true, FillCheckbox},
    {ElementKind::Number, true, FillNumber},  {ElementKind::Text, true, FillText},
    {ElementKind::Image, true, FillImage},
};

const KindRule* RuleFor(ElementKind kind) {
    for (const auto& rule : kRules) {
        if (rule.kind == kind) {
            return &rule;
        }
    }
    return nullptr;
}

// Leaves element unset, which is how the caller tells a refusal from a usable request.
UiUpdateRequest Refused(const std::string& error) {
    UiUpdateRequest request;
    request.error = error;
    return request;
}

} // namespace

UiUpdateRequest ParseUiUpdate(const ScreenDescription& screen, const std::string& body) {
    // Without exceptions: a body that is not JSON at all (or not valid UTF-8) gives a discarded value.
    const json request = json::parse(body, nullptr, false);
    if (request.is_discarded()) {
        return Refused("the body is not valid JSON");
    }
    if (!request.is_object()) {
        return Refused("the body must be a JSON object {\"element\": ..., \"kind\": ..., \"value\": ...}");
    }
    if (!request.contains("element") || !request.at("element").is_string()) {
        return Refused("\"element\" must be the name of a screen element");
    }
    if (!request.contains("kind") || !request.at("kind").is_string()) {
        return Refused("\"kind\" must be one of button, checkbox, number, text, image");
    }
    const std::string name = request.at("element").get<std::string>();
    const ScreenElement* element = screen.Find(name);
    if (!element) {
        return Refused("unknown element '" + name + "'");
    }
    const std::string kind = request.at("kind").get<std::string>();
    // The screen description decides the kind; the page's word is only compared with it. A request
    // saying "text" for a checkbox ends here, before a filler sees its value.
    if (kind != KindName(element->kind)) {
        return Refused("element '" + name + "' is of kind " + KindName(element->kind) + ", not " + kind);
    }
    const KindRule* rule = RuleFor(element->kind);
    if (element->readOnly) {
        return Refused("element '" + name + "' only shows the app's value and takes no input");
    }
    // Must stay ahead of the first use of rule, which is null for kinds that have no row.
    if (!rule) {
        return Refused("element '" + name + "' is shown only and takes no input");
    }
    // Tests only that the key is there. An explicit null gets past this and is refused by the
    // filler as the wrong type.
    if (rule->needsValue && !request.contains("value")) {
        return Refused("element '" + name + "' needs a \"value\"");
    }
    UiUpdateRequest parsed;
    robotcontrolapp::AppUIElement update;
    update.set_element_name(name);
    // The filler writes into a local message. It is moved into the result only when no error came
    // back, so a refused value does not reach the caller.
    parsed.error = rule->fill(rule->needsValue ? request.at("value") : json(), *element, *update.mutable_state());
    if (parsed.error.empty()) {
        parsed.element = std::move(update);
    }
    return parsed;
}

} // namespace RobotSim::Web
