/*
 * Connects a test to a running app through the simulator and turns the app's recorded actions into
 * plain values that are easy to compare. StartApp comes first; after it, events assembled by the
 * element builders go through Handle, which returns once the app has answered a call queued behind
 * them. Mark and ChangesSince cut out the actions that followed a point in time, and the list
 * helpers reduce these to numbers, texts, names or visibility. Accessors of TestApp take the app
 * lock, because the handlers run on the client's threads.
 */
#include "AppHarness.h"

#include <filesystem>

#include <opencv2/imgcodecs.hpp>

namespace AppTests {

// Only the start time moves, not the clock: with `ago` at two seconds, the app at once measures
// two seconds since its start, without the test sleeping.
void TestApp::SetStartedAgo(std::chrono::milliseconds ago) {
    std::scoped_lock lock(m_appMutex);
    m_startTime = std::chrono::steady_clock::now() - ago;
}

// Read returns a copy made under the lock, so the value stays valid after the lock is released but
// may be outdated if handlers are still running. Settle first for a stable answer.
int TestApp::CalibrationStep() { return Read(m_calibrationStep); }

void TestApp::SetCalibrationStep(int step) {
    std::scoped_lock lock(m_appMutex);
    m_calibrationStep = step;
}

bool TestApp::CalibrationPointsOk() { return Read(m_calibrationPointsOk); }
std::vector<Vector3> TestApp::RobotPoints() { return Read(m_robotCalibrationPoints); }
std::string TestApp::ShownImage() { return Read(m_shownImageName); }
bool TestApp::ClickImageStart() { return Read(m_clickImageStart); }
bool TestApp::ClickImageEnd() { return Read(m_clickImageEnd); }
bool TestApp::ShowHSV() { return Read(m_showHSV); }

namespace {

// Leaves the state unset. The builders below add it through mutable_state, which creates the
// message on first use, and choosing a field inside it selects what kind of element this is.
robotcontrolapp::AppUIElement Named(const std::string& name) {
    robotcontrolapp::AppUIElement element;
    element.set_element_name(name);
    return element;
}

} // namespace

robotcontrolapp::AppUIElement Button(const std::string& name, robotcontrolapp::ButtonState state) {
    auto element = Named(name);
    element.mutable_state()->set_button_state(state);
    return element;
}

robotcontrolapp::AppUIElement Checkbox(const std::string& name, bool checked) {
    auto element = Named(name);
    element.mutable_state()->set_checkbox_state(checked ? robotcontrolapp::CHECKED : robotcontrolapp::UNCHECKED);
    return element;
}

robotcontrolapp::AppUIElement Number(const std::string& name, double value) {
    auto element = Named(name);
    element.mutable_state()->mutable_numberfield_state()->set_current_number(value);
    return element;
}

robotcontrolapp::AppUIElement Text(const std::string& name, const std::string& text) {
    auto element = Named(name);
    element.mutable_state()->mutable_textfield_state()->set_current_text(text);
    return element;
}

robotcontrolapp::AppUIElement Dropdown(const std::string& name, const std::string& option) {
    auto element = Named(name);
    element.mutable_state()->mutable_dropdown_state()->set_selected_option(option);
    return element;
}

robotcontrolapp::AppUIElement Click(const std::string& name, double x, double y) {
    auto element = Named(name);
    auto* clicked = element.mutable_state()->mutable_image_state()->mutable_clicked_at();
    clicked->set_is_clicked(robotcontrolapp::CLICKED);
    clicked->set_x(x);
    clicked->set_y(y);
    return element;
}

// Gives an element with a name but no state at all, for handling updates that carry no value.
robotcontrolapp::AppUIElement NoState(const std::string& name) { return Named(name); }

// Copies the elements into the event in the given order, so the arguments may be temporaries. An
// empty list gives an event without updates.
robotcontrolapp::Event UiEvent(const std::vector<robotcontrolapp::AppUIElement>& elements) {
    robotcontrolapp::Event event;
    for (const auto& element : elements) {
        *event.add_ui_updates() = element;
    }
    return event;
}

// The map stores pointers into the event and copies nothing. If a name occurs twice, the later
// element replaces the earlier one.
App::UiElementMap MapOf(const robotcontrolapp::Event& event) {
    App::UiElementMap map;
    for (const auto& element : event.ui_updates()) {
        map[element.element_name()] = &element;
    }
    return map;
}

std::vector<ScreenChange> ScreenChanges(const std::vector<robotcontrolapp::AppAction>& actions) {
    using StateCase = robotcontrolapp::AppUIElement_AppUIState::StateCase;
    std::vector<ScreenChange> changes;
    for (const auto& action : actions) {
        // The number of elements decides how an action is read. Three elements become one
        // VisibilitySet entry holding three names, a single element becomes one entry of its own
        // kind, and an action without UI changes adds nothing. Inside a set only visibility is
        // kept; values carried by its elements are not read.
        const bool visibilitySet = action.ui_changes_size() > 1;
        if (visibilitySet) {
            ScreenChange set;
            set.kind = ScreenChange::Kind::VisibilitySet;
            set.name = "set";
            for (const auto& element : action.ui_changes()) {
                set.visibility[element.element_name()] = element.is_visible();
            }
            changes.push_back(set);
            continue;
        }
        for (const auto& element : action.ui_changes()) {
            ScreenChange change;
            change.name = element.element_name();
            switch (element.state().state_case()) {
            case StateCase::kNumberfieldState:
                change.kind = ScreenChange::Kind::Number;
                change.number = element.state().numberfield_state().current_number();
                break;
            case StateCase::kTextfieldState:
                change.kind = ScreenChange::Kind::Text;
                change.text = element.state().textfield_state().current_text();
                break;
            case StateCase::kCheckboxState:
                change.kind = ScreenChange::Kind::Checkbox;
                // Any checkbox state other than CHECKED counts as false.
                change.flag = element.state().checkbox_state() == robotcontrolapp::CHECKED;
                break;
            case StateCase::kImageState:
                // Only the name and kind of an image are recorded, not its data.
                change.kind = ScreenChange::Kind::Image;
                break;
            // An element without a state, or with one not listed above, is taken as a change of
            // visibility.
            default:
                change.kind = ScreenChange::Kind::Visible;
                change.flag = element.is_visible();
                break;
            }
            changes.push_back(change);
        }
    }
    return changes;
}

std::vector<double> NumbersSent(const std::vector<ScreenChange>& changes, const std::string& name) {
    std::vector<double> numbers;
    for (const auto& change : changes) {
        // Kind and name must both match, so a visibility change of the same element is left out.
        // The result is empty if nothing was sent.
        if (change.kind == ScreenChange::Kind::Number && change.name == name) {
            numbers.push_back(change.number);
        }
    }
    return numbers;
}

std::vector<std::string> TextsSent(const std::vector<ScreenChange>& changes, const std::string& name) {
    std::vector<std::string> texts;
    for (const auto& change : changes) {
        if (change.kind == ScreenChange::Kind::Text && change.name == name) {
            texts.push_back(change.text);
        }
    }
    return texts;
}

// Replays the changes so that the last word on each name wins. A set with a shown and b hidden,
// followed by a single change hiding a, ends with both hidden. Names whose visibility was never
// sent are absent from the result, which is different from being false.
std::map<std::string, bool> VisibilityAfter(const std::vector<ScreenChange>& changes) {
    std::map<std::string, bool> shown;
    for (const auto& change : changes) {
        if (change.kind == ScreenChange::Kind::VisibilitySet) {
            for (const auto& [name, visible] : change.visibility) {
                shown[name] = visible;
            }
        } else if (change.kind == ScreenChange::Kind::Visible) {
            shown[change.name] = change.flag;
        }
    }
    return shown;
}

std::vector<std::string> ChangeNames(const std::vector<ScreenChange>& changes) {
    std::vector<std::string> names;
    for (const auto& change : changes) {
        // Streamed images are skipped because they would mix with the changes a test compares.
        if (change.kind != ScreenChange::Kind::Image) {
            names.push_back(change.name);
        }
    }
    return names;
}

void AppHarness::StartApp(const std::vector<VisionTests::Setting>& changes, const std::string& mode, bool gateOpen,
                          std::unique_ptr<FrameSource> camera) {
    std::filesystem::create_directories("Data");
    // A picture the test has already written is kept; the default one contains no parts.
    if (!std::filesystem::exists("Data/Sim.bmp")) {
        cv::imwrite("Data/Sim.bmp", VisionTests::PictureWithRedParts({}));
    }
    VisionTests::WriteShippedConfig(changes);
    app = std::make_unique<TestApp>(sim.Address());
    // Decided before the camera is moved away, since the pointer is null afterwards and would then
    // look like simulation.
    const bool simulation = camera == nullptr;
    if (camera) {
        app->m_task.SetFrameSource(std::move(camera));
    }
    app->m_task.Init(mode, "Dosen Erkennung", 0, 0, simulation, simulationSource, "rcapp.xml");
    // The start time is moved back before Connect, so no event from the client can be handled with
    // the gate still closed.
    if (gateOpen) {
        app->SetStartedAgo(std::chrono::seconds(2));
    }
    app->Connect();
    // A failed assertion leaves only this function, not the calling test, which would carry on.
    ASSERT_TRUE(sim.WaitForActionCount(1));
}

// PushEvent alone does not wait for the handlers, so Settle makes their effects visible to the
// next line of the test.
void AppHarness::Handle(const robotcontrolapp::Event& event) {
    sim.PushEvent(event);
    Settle();
}

void AppHarness::Settle() {
    // Calls are answered in turn with the events, so an outcome for this one means that everything
    // pushed earlier is done. The id is checked before it is dereferenced, and a missing answer
    // fails after 20 seconds instead of hanging.
    const auto callId = sim.CallFunction("Settle", {});
    ASSERT_TRUE(callId.has_value());
    ASSERT_TRUE(sim.WaitForFunctionOutcome(*callId, std::chrono::seconds(20)).has_value());
}

size_t AppHarness::Mark() {
    // The done notice travels behind everything queued before it.
    Settle();
    // The count doubles as the index of the next action: with 7 recorded, the first new one is at
    // index 7.
    return sim.Actions().size();
}

std::vector<ScreenChange> AppHarness::ChangesSince(size_t mark) const {
    const auto actions = sim.Actions();
    // Covers the case where nothing new arrived and keeps the start iterator within the list. With
    // a mark of 5 and 8 actions, those at 5, 6 and 7 are read. This method does not wait, so call
    // it after Handle or Settle.
    if (mark >= actions.size()) {
        return {};
    }
    return ScreenChanges(std::vector<robotcontrolapp::AppAction>(actions.begin() + static_cast<long>(mark),
                                                                 actions.end()));
}

} // namespace AppTests
