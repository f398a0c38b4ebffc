#include "WebServer.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "SimOptions.h"
#include "TcpPose.h"
#include "UiUpdateRequest.h"
#include "WebAssets.h"

namespace RobotSim::Web {

namespace {

using nlohmann::json;

// Enough for the page's polling, its picture loads and a few extra tabs; an
// idle keep-alive connection holds a thread.
constexpr size_t kThreads = 16;
constexpr const char* kJson = "application/json";

struct ContentType {
    const char* extension;
    const char* type;
};

const ContentType kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
};

const char* ContentTypeOf(const std::string& name) {
    for (const auto& entry : kContentTypes) {
        const std::string extension = entry.extension;
        if (name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
            return entry.type;
        }
    }
    return "application/octet-stream";
}

// Texts the app sent need not be valid UTF-8; they are shown with replacement characters.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void Reply(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(Dump(body), kJson);
}

void Refuse(httplib::Response& response, int status, const std::string& error) {
    Reply(response, status, {{"error", error}});
}

/// The JSON object of a POST body, or nullopt after refusing the request.
std::optional<json> ReadObject(const httplib::Request& request, httplib::Response& response) {
    // A JSON content type cannot be sent by a plain cross-site form, so another
    // site open in the same browser cannot work the screen.
    if (request.get_header_value("Content-Type").rfind(kJson, 0) != 0) {
        Refuse(response, 415, "the body must be sent as application/json");
        return std::nullopt;
    }
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        Refuse(response, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

const char* StatusReason(int status) {
    switch (status) {
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 413:
        return "the request body is too large";
    default:
        return "the request cannot be handled";
    }
}

uint64_t ParseCount(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && text.find('-') == std::string::npos ? value : 0;
}

} // namespace

const ScreenDescription& ShippedScreen() {
    static const ScreenDescription screen = [] {
        const WebAsset* asset = FindWebAsset("screen.json");
        if (!asset) {
            throw std::runtime_error("screen description: not built into the program");
        }
        return ScreenDescription(std::string(reinterpret_cast<const char*>(asset->data), asset->size));
    }();
    return screen;
}

WebServer::WebServer(RobotControlSimulator& simulator, const ScreenDescription& screen, ScreenState& state,
                     const RecentLog& log, const Settings& settings)
    : m_simulator(simulator),
      m_screen(screen),
      m_state(state),
      m_log(log),
      m_callDefaults(settings.callDefaults),
      m_calls(simulator),
      m_tcp(settings.tcp) {
    m_server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    m_server.set_payload_max_length(kMaxBodyBytes);
    Routes();
}

WebServer::~WebServer() { Stop(); }

std::string WebServer::Start(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("web address '" + address + "' is not HOST:PORT");
    }
    std::string host = address.substr(0, colon);
    const int port = std::atoi(address.substr(colon + 1).c_str());
    // [::1] is written with brackets only to set it apart from the port.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const int bound = port == 0 ? m_server.bind_to_any_port(host) : (m_server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("cannot serve the web page on " + address + " (is the port in use?)");
    }
    if (IsLoopbackAddress(address)) {
        const std::string portText = ":" + std::to_string(bound);
        m_loopbackHosts = {"localhost" + portText, "127.0.0.1" + portText, "[::1]" + portText,
                           address.substr(0, colon) + portText};
    }
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    return address.substr(0, colon) + ":" + std::to_string(bound);
}

void WebServer::Stop() {
    m_server.stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// A page on loopback is only for this machine's own browser. Checking the Host
// header keeps a web site that rebinds its name to 127.0.0.1 from reading the
// page's state or working the screen.
bool WebServer::HostAllowed(const std::string& hostHeader) const {
    return m_loopbackHosts.empty() || m_loopbackHosts.count(hostHeader) > 0;
}

void WebServer::Routes() {
    m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (HostAllowed(request.get_header_value("Host"))) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        Refuse(response, 403, "this page answers only to localhost and 127.0.0.1");
        return httplib::Server::HandlerResponse::Handled;
    });
    m_server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        const WebAsset* page = FindWebAsset("index.html");
        response.set_content(reinterpret_cast<const char*>(page->data), page->size, ContentTypeOf("index.html"));
    });
    m_server.Get(R"(/([a-z]+\.[a-z]+))", [](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1];
        const WebAsset* asset = FindWebAsset(name.c_str());
        if (!asset) {
            Refuse(response, 404, "no file '" + name + "'");
            return;
        }
        response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, ContentTypeOf(name));
    });
    m_server.Get("/api/state", [this](const httplib::Request& request, httplib::Response& response) {
        GetState(request, response);
    });
    m_server.Get("/api/image", [this](const httplib::Request&, httplib::Response& response) { GetImage(response); });
    m_server.Post("/api/ui", [this](const httplib::Request& request, httplib::Response& response) {
        PostUi(request, response);
    });
    m_server.Post("/api/tcp", [this](const httplib::Request& request, httplib::Response& response) {
        PostTcp(request, response);
    });
    m_server.Post("/api/call", [this](const httplib::Request& request, httplib::Response& response) {
        PostCall(request, response);
    });
    m_server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            Refuse(response, response.status, StatusReason(response.status));
        }
    });
    m_server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        Refuse(response, 500, "internal error: " + what);
    });
}

void WebServer::GetState(const httplib::Request& request, httplib::Response& response) {
    json state = m_state.ToJson();
    state["connected"] = m_simulator.IsStreamOpen();
    state["connections"] = m_simulator.StreamsOpened();
    {
        std::scoped_lock lock(m_tcpMutex);
        state["tcp"] = m_tcp;
    }
    state["calls"] = m_calls.ToJson();
    state["callDefaults"] = {{"cam_name", m_callDefaults.camName},
                             {"TargetPosition", m_callDefaults.target},
                             {"ModelClass", m_callDefaults.model}};
    json lines = json::array();
    for (const auto& [number, line] : m_log.Since(ParseCount(request.get_param_value("log")))) {
        lines.push_back({{"n", number}, {"line", line}});
    }
    state["log"] = std::move(lines);
    Reply(response, 200, state);
}

void WebServer::GetImage(httplib::Response& response) {
    const ShownImage image = m_state.Image();
    if (!image.jpeg) {
        Refuse(response, 404, "the app has sent no picture yet");
        return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Image-Sequence", std::to_string(image.sequence));
    response.set_content(*image.jpeg, "image/jpeg");
}

void WebServer::PostUi(const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("Content-Type").rfind(kJson, 0) != 0) {
        Refuse(response, 415, "the body must be sent as application/json");
        return;
    }
    const UiUpdateRequest update = ParseUiUpdate(m_screen, request.body);
    if (!update.element) {
        Refuse(response, 400, update.error);
        return;
    }
    // An update for a later app would act on a screen its user never saw.
    if (!m_simulator.IsStreamOpen()) {
        Refuse(response, 409, "no app is connected");
        return;
    }
    robotcontrolapp::Event event;
    *event.add_ui_updates() = *update.element;
    m_simulator.PushEvent(event);
    Reply(response, 200, {{"sent", update.element->element_name()}});
}

void WebServer::PostTcp(const httplib::Request& request, httplib::Response& response) {
    const auto body = ReadObject(request, response);
    if (!body) {
        return;
    }
    static const char* const kAxes[] = {"x", "y", "z", "a", "b", "c"};
    std::array<double, 6> pose{};
    for (size_t i = 0; i < pose.size(); ++i) {
        const auto value = body->find(kAxes[i]);
        if (value == body->end() || !value->is_number() || !std::isfinite(value->get<double>()) ||
            std::fabs(value->get<double>()) > kMaxTcpValue) {
            Refuse(response, 400,
                   std::string("\"") + kAxes[i] + "\" must be a number from -1e6 to 1e6 (x, y, z in mm, a, b, c in degrees)");
            return;
        }
        pose[i] = value->get<double>();
    }
    {
        std::scoped_lock lock(m_tcpMutex);
        m_tcp = pose;
        m_simulator.SetTcp(TcpPose(pose));
    }
    Reply(response, 200, {{"tcp", pose}});
}

void WebServer::PostCall(const httplib::Request& request, httplib::Response& response) {
    const auto body = ReadObject(request, response);
    if (!body) {
        return;
    }
    std::array<std::string, 3> values;
    static const char* const kNames[] = {"cam_name", "TargetPosition", "ModelClass"};
    for (size_t i = 0; i < values.size(); ++i) {
        const auto value = body->find(kNames[i]);
        if (value == body->end() || !value->is_string() || value->get<std::string>().size() > kMaxTextBytes) {
            Refuse(response, 400,
                   std::string("\"") + kNames[i] + "\" must be a text of at most " + std::to_string(kMaxTextBytes) +
                       " bytes");
            return;
        }
        values[i] = value->get<std::string>();
    }
    const auto call = m_calls.Call({values[0], values[1], values[2]});
    if (!call.id) {
        Refuse(response, 409, call.error);
        return;
    }
    Reply(response, 202, {{"id", *call.id}});
}

} // namespace RobotSim::Web
