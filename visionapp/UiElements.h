#pragma once

// Reading the screen's updates: what kind of element sent one and its value,
// shared by the group handlers of the settings screen.
#include <algorithm>
#include <string>

#include "OcelixApp.h"
#include "SafeNumbers.h"

namespace UiElements {

using Element = robotcontrolapp::AppUIElement;
using StateCase = robotcontrolapp::AppUIElement_AppUIState::StateCase;

inline bool IsButton(const Element& element) { return element.state().state_case() == StateCase::kButtonState; }
inline bool IsCheckbox(const Element& element) { return element.state().state_case() == StateCase::kCheckboxState; }
inline bool IsNumber(const Element& element) { return element.state().state_case() == StateCase::kNumberfieldState; }
inline bool IsText(const Element& element) { return element.state().state_case() == StateCase::kTextfieldState; }

inline bool Checked(const Element& element) { return element.state().checkbox_state() == robotcontrolapp::CHECKED; }
inline const std::string& Text(const Element& element) { return element.state().textfield_state().current_text(); }
inline float Number(const Element& element) {
    return SafeNumbers::ToFloat(element.state().numberfield_state().current_number());
}

inline bool IsOneOf(const std::string& name, const char* const* begin, const char* const* end) {
    return std::find(begin, end, name) != end;
}

// Where the app says why it refused or ignored a value the screen sent (or
// why a press did nothing), as "element: reason", beside its standard error line.
constexpr const char* kRefusalElement = "SettingRefused";

inline void SetDetectorParameter(VisionTask& task, const std::string& name, float value) {
    auto taskLock = task.Lock();
    if (task.m_detector) {
        task.m_detector->setDetectorParameter(name, value);
    }
}

} // namespace UiElements
