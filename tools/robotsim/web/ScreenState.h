#pragma once

#include <cstdint>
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
/// read by the web server's threads.
class ScreenState {
public:
    explicit ScreenState(const ScreenDescription& screen);

    void OnAction(const robotcontrolapp::AppAction& action);
    void OnVariable(const robotcontrolapp::ProgramVariable& variable);

    /// {"app": name, "elements": {name: {"value": ..., "visible": ...}},
    ///  "image": {"sequence", "width", "height", "bytes"}, "variables": {name: text}}
    nlohmann::json ToJson() const;
    ShownImage Image() const;

    /// Names the app writes beyond this many are not kept, so an app cannot grow the page without bound.
    static constexpr size_t kMaxVariables = 256;

private:
    void OnUiChange(const robotcontrolapp::AppUIElement& element);

    const ScreenDescription& m_screen;

    // Guards everything below.
    mutable std::mutex m_mutex;
    std::string m_appName;
    /// Only elements of the screen description are kept: per name the value
    /// the app set ({"kind", "value"}) and its visibility.
    std::map<std::string, nlohmann::json> m_values;
    std::map<std::string, bool> m_visible;
    ShownImage m_image;
    std::map<std::string, std::string> m_variables;
};

} // namespace RobotSim::Web
