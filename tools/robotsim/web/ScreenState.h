#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "ScreenDescription.h"
#include "robotcontrolapp.pb.h"

namespace RobotSim::Web {

/// The latest picture the app put into an image element.
struct ShownImage {
    /// Counts the pictures received; 0 while there is none.
    uint64_t sequence = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    /// Shared, so a request can send it while the next one arrives.
    std::shared_ptr<const std::string> jpeg;
};

/// What the robot control shows of the app: the values and visibility the app
/// gave the screen's elements, its latest picture, its name, and the program
/// variables it wrote. Fed from the simulator's observers on gRPC threads,
/// read by the web server's threads. Input the page sent is kept too, as the
/// robot control's screen keeps what its user chose until the app sets another value.
class ScreenState {
public:
    explicit ScreenState(const ScreenDescription& screen);

    void OnAction(const robotcontrolapp::AppAction& action);
    void OnVariable(const robotcontrolapp::ProgramVariable& variable);
    /// An update the page sent to the app.
    void OnInput(const robotcontrolapp::AppUIElement& element);
    /// Marks a change made elsewhere (calls, log, connection) so waiting pages look again.
    void Touch();

    /// {"app": name, "elements": {name: {"value": ..., "visible": ...}},
    ///  "image": {"sequence", "width", "height", "bytes"} of "shownImage",
    ///  "images": {element: the same} of every image element, "variables": {name: text},
    ///  "lastUpdate": ms since 1970 of the app's last action (0: none yet),
    ///  "wizard": {"points": [[x, y, z] or null] * 4, "current": point number or -1,
    ///             "refusedPoints": [bool] * 4, "adoption": {"element", "result", "at", "text"?} or null},
    ///  "refusals": {element: {"reason", "at"}}}
    /// A value is only there once the app or the page has set it, or the
    /// screen has a default for it; the page shows the others as unknown.
    nlohmann::json ToJson() const;
    /// The latest picture of an image element; none (sequence 0) before the first.
    ShownImage Image(const std::string& element = kShownImage) const;

    /// The image element of the app's live picture.
    static constexpr const char* kShownImage = "shownImage";

    /// Counts every change; WaitForChange returns once it differs from `seen`
    /// or the timeout passes, with the count then.
    uint64_t Version() const;
    uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const;

    /// Names the app writes beyond this many are not kept, so an app cannot grow the page without bound.
    static constexpr size_t kMaxVariables = 256;

private:
    void OnUiChange(const robotcontrolapp::AppUIElement& element);
    void NoteWizard(const robotcontrolapp::AppUIElement& element);
    void NoteRecordedPoint(const std::string& name, double number);
    void NoteRefusal(const robotcontrolapp::AppUIElement& element);
    void ResetWizard();
    void Changed();
    void ResetValues();

    const ScreenDescription& m_screen;

    // Guards everything below; m_changed is signalled under it on every change.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    uint64_t m_version = 0;
    int64_t m_lastUpdateMs = 0;
    std::string m_appName;
    /// Only elements of the screen description are kept: per name the value
    /// the app set ({"kind", "value"}) and its visibility.
    std::map<std::string, nlohmann::json> m_values;
    std::map<std::string, bool> m_visible;
    /// Per image element, each counted on its own.
    std::map<std::string, ShownImage> m_images;
    std::map<std::string, std::string> m_variables;

    /// The wizard's robot points recorded in this walk, by the point number the
    /// app showed: only coordinates the app published in answer to a record
    /// press count, never the ones it shows for a point it has no record of.
    int m_wizardPoint = -1;
    std::array<std::optional<std::array<double, 3>>, 4> m_wizardPoints;
    /// The point a record press waits for (-1: none), and the points whose
    /// last press the app answered without coordinates.
    int m_recordPending = -1;
    std::array<bool, 4> m_refusedPoints{};
    /// Per element, the reason the app gave for refusing or ignoring the
    /// value the page sent last; dropped when the page sends the next one.
    std::map<std::string, nlohmann::json> m_refusals;
    /// The last adopt button the page pressed and what the app's wizard made of it:
    /// pending until it publishes Next's visibility, then adopted or refused.
    nlohmann::json m_adoption;
};

} // namespace RobotSim::Web
