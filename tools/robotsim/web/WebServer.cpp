/*
 * Serves the simulator's web page and turns its requests into reads of the simulator's state or
 * into input for the app. The constructor registers the handlers, Start binds the port and listens
 * on a thread of its own, and Stop ends the event streams and joins that thread. A request first
 * passes the Host and size check, then its handler. Reads put together m_state, the call history,
 * the log and the tool pose into JSON, while posts are checked in full before anything goes on to
 * the simulator, m_calls or the picture installer. Handlers run on several threads at once, so the
 * pose has a mutex and the stop flag and stream count are atomic.
 */
#include "WebServer.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "RecordFolder.h"
#include "SimOptions.h"
#include "SimulationPicture.h"
#include "TcpPose.h"
#include "UiUpdateRequest.h"
#include "WebAssets.h"

namespace RobotSim::Web {

namespace {

using nlohmann::json;

// Enough for the pages' event streams, their picture loads and requests; an
// idle keep-alive connection holds a thread.
constexpr size_t kThreads = 16;
// An event stream looks at the state at least this often, so a closed page or
// a stopping server frees its thread and the connection state is never older.
constexpr auto kEventIdle = std::chrono::milliseconds(250);
// Used both for the route and for the exemption from the small body limit in the pre-routing
// check, so the two cannot drift apart.
constexpr const char* kPicturePath = "/api/picture";
// Also the prefix a request's Content-Type must start with, so "application/json; charset=utf-8"
// is accepted too. Adding a charset here would refuse requests that send the bare type.
constexpr const char* kJson = "application/json";

struct ContentType {
    const char* extension;
    const char* type;
};

// The order does not matter: the dot is part of each suffix, so "screen.json", which ends in
// "son", does not match ".js".
const ContentType kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
};

// The size is compared first because a name shorter than the extension would make the unsigned
// subtraction wrap around.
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

// Gives the response a body, which is how the error handler in Routes knows that a reason is
// already there and leaves it alone.
void Refuse(httplib::Response& response, int status, const std::string& error) {
    Reply(response, status, {{"error", error}});
}

/// The JSON object of a POST body, or nullopt after refusing the request.
std::optional<json> ReadObject(const httplib::Request& request, httplib::Response& response) {
    // Needed in addition to the pre-routing check, which sees only the declared length: a chunked
    // body declares none and is measured here, once it has been read.
    if (request.body.size() > WebServer::kMaxBodyBytes) {
        Refuse(response, 413, "the request body is too large");
        return std::nullopt;
    }
    // A JSON content type cannot be sent by a plain cross-site form, so another
    // site open in the same browser cannot work the screen.
    if (request.get_header_value("Content-Type").rfind(kJson, 0) != 0) {
        Refuse(response, 415, "the body must be sent as application/json");
        return std::nullopt;
    }
    // With exceptions switched off, broken JSON comes back as a discarded value and gets a 400; a
    // throw would end in the exception handler as a 500.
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

json NumberOrNull(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// Found, count and score go out twice, as text and as a value that is null when there is none. The
// keys are present in either case, so the page can tell "no value" from zero.
json CallJson(const CallRecord& call) {
    // Starts as an object so that a call without options gives {} and not null.
    json options = json::object();
    for (const auto& [name, value] : call.options) {
        options[name] = value;
    }
    const auto startedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(call.started.time_since_epoch()).count();
    json position = nullptr;
    if (call.pose) {
        position = {{"x", (*call.pose)[0]}, {"y", (*call.pose)[1]}, {"z", (*call.pose)[2]}, {"a", (*call.pose)[3]}};
    }
    return {{"id", call.id},
            {"source", call.source},
            {"cam_name", call.camName},
            {"TargetPosition", call.target},
            {"ModelClass", call.model},
            {"time", startedMs},
            {"durationMs", call.durationMs ? json(*call.durationMs) : json(nullptr)},
            {"status", call.status},
            {"reason", call.reason},
            {"found", call.foundText},
            {"foundValue", call.found ? json(*call.found) : json(nullptr)},
            {"pose", call.poseText},
            {"position", position},
            {"options", options},
            {"count", call.count.text},
            {"countValue", NumberOrNull(call.count.value)},
            {"score", call.score.text},
            {"scoreValue", NumberOrNull(call.score.value)}};
}

// Accepts only a whole unsigned number and gives 0 for anything else: "42" is 42, while "", "42x"
// and "-1" are 0. The minus sign needs its own test because strtoull accepts it and wraps the
// value. A number too large becomes the largest possible one, so an absurd Content-Length still
// exceeds the body limit.
uint64_t ParseCount(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && text.find('-') == std::string::npos ? value : 0;
}

} // namespace

// The description is parsed on the first call, and the language makes that safe when several
// threads arrive together. If parsing throws, nothing is kept and the next call tries again. The
// returned reference stays valid until the program ends.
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

// The simulator, screen, state and log are held by reference and must outlive the server. m_calls
// is handed m_history, so m_history has to stay declared before it in the class, since members are
// built in the order of declaration.
WebServer::WebServer(RobotControlSimulator& simulator, const ScreenDescription& screen, ScreenState& state,
                     const RecentLog& log, const Settings& settings)
    : m_simulator(simulator),
      m_screen(screen),
      m_state(state),
      m_log(log),
      m_callDefaults(settings.callDefaults),
      m_appDir(settings.appDir),
      m_note(settings.note),
      m_calls(simulator, m_history),
      m_tcp(settings.tcp) {
    // Calls are kept outside m_state, so a change in the history has to touch it to wake the event
    // streams waiting there.
    m_history.SetListener([this] { m_state.Touch(); });
    // The server takes ownership of the pool. With at most 8 event streams holding a thread each,
    // 8 of the 16 remain for pictures and other requests.
    m_server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    // Only a picture may be this large; the pre-routing check keeps other bodies small.
    m_server.set_payload_max_length(kMaxPictureBytes);
    Routes();
}

// The thread must be joined before the members its handlers use are destroyed; destroying a
// std::thread that is still joinable would also end the program.
WebServer::~WebServer() { Stop(); }

std::string WebServer::Start(const std::string& address) {
    // The last colon is the one before the port; an IPv6 host such as "[::1]" has colons of its
    // own.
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
    // Brings both ways of binding to one result, the port in use or a value that is not positive.
    // Binding here, not on the thread, lets a failure reach the caller as an exception.
    const int bound = port == 0 ? m_server.bind_to_any_port(host) : (m_server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("cannot serve the web page on " + address + " (is the port in use?)");
    }
    if (IsLoopbackAddress(address)) {
        // Built from the bound port, not the requested one, which may have been 0. The Host header
        // carries the port, so on port 8080 the page answers to "localhost:8080".
        const std::string portText = ":" + std::to_string(bound);
        m_loopbackHosts = {"localhost" + portText, "127.0.0.1" + portText, "[::1]" + portText,
                           address.substr(0, colon) + portText};
    }
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    return address.substr(0, colon) + ":" + std::to_string(bound);
}

// The flag is set first so that event streams end by themselves; each looks at it around a wait of
// at most 250 ms, and the join waits for them. A second call finds nothing to join, so the
// destructor may follow an explicit Stop.
void WebServer::Stop() {
    m_stopping = true;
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

// Called once from the constructor, so the handlers are all in place before the first request can
// arrive.
void WebServer::Routes() {
    m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        // Returning Handled ends the request with the refusal already written, and no route runs.
        if (!HostAllowed(request.get_header_value("Host"))) {
            Refuse(response, 403, "this page answers only to localhost and 127.0.0.1");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Refused before the body is read.
        const uint64_t length = ParseCount(request.get_header_value("Content-Length"));
        // The limit is inclusive: 16384 bytes pass and 16385 are refused. A missing length counts
        // as 0 and passes, which leaves the decision to the handlers' own size checks. Pictures
        // are bounded by the server-wide limit set in the constructor.
        if (request.path != kPicturePath && length > kMaxBodyBytes) {
            Refuse(response, 413, "the request body is too large");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        const WebAsset* page = FindWebAsset("index.html");
        response.set_content(reinterpret_cast<const char*>(page->data), page->size, ContentTypeOf("index.html"));
    });
    // Matches a single lower-case name with one dot and no further slash, so the /api/ paths never
    // land here. The name is looked up among the assets built into the program, not on the disk.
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
    m_server.Get("/api/events", [this](const httplib::Request& request, httplib::Response& response) {
        GetEvents(request, response);
    });
    m_server.Get("/api/calibration", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        // The text is sent as it is; passing it through Reply would turn it into a quoted JSON
        // string.
        response.set_content(ReadStoredCalibration(m_appDir), kJson);
    });
    m_server.Post(kPicturePath, [this](const httplib::Request& request, httplib::Response& response) {
        PostPicture(request, response);
    });
    m_server.Get("/api/image", [this](const httplib::Request& request, httplib::Response& response) {
        GetImage(request, response);
    });
    m_server.Post("/api/ui", [this](const httplib::Request& request, httplib::Response& response) {
        PostUi(request, response);
    });
    m_server.Post("/api/tcp", [this](const httplib::Request& request, httplib::Response& response) {
        PostTcp(request, response);
    });
    m_server.Post("/api/call", [this](const httplib::Request& request, httplib::Response& response) {
        PostCall(request, response);
    });
    m_server.Get("/api/record", [this](const httplib::Request&, httplib::Response& response) {
        // The list reports a failure through an "error" key, which has the same shape as a
        // refusal, so it is sent unchanged with status 409.
        const json list = RecordFolder::List(m_appDir);
        Reply(response, list.contains("error") ? 409 : 200, list);
    });
    m_server.Get(R"(/api/record/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
        GetRecordFile(request, response);
    });
    m_server.Post("/api/record/use", [this](const httplib::Request& request, httplib::Response& response) {
        PostRecordUse(request, response);
    });
    // Also runs for error statuses set by the handlers above, so only a response without a body,
    // such as the 404 for an unknown path, gets a general reason.
    m_server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            Refuse(response, response.status, StatusReason(response.status));
        }
    });
    // Rethrowing is the way to get at the exception's text; something thrown that is not a
    // std::exception keeps "unknown error".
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

// The parts are read one after the other, not as one snapshot, so a change in between may show in
// one part and not yet in another. Only log lines after logAfter are included; the rest is
// complete each time.
json WebServer::StateJson(uint64_t logAfter) {
    json state = m_state.ToJson();
    state["connected"] = m_simulator.IsStreamOpen();
    state["connections"] = m_simulator.StreamsOpened();
    {
        // Held just for the copy, so that building the calls and the log does not hold up PostTcp.
        std::scoped_lock lock(m_tcpMutex);
        state["tcp"] = m_tcp;
    }
    json calls = json::array();
    for (const auto& call : m_history.Records()) {
        calls.push_back(CallJson(call));
    }
    state["calls"] = std::move(calls);
    state["callDefaults"] = {{"cam_name", m_callDefaults.camName},
                             {"TargetPosition", m_callDefaults.target},
                             {"ModelClass", m_callDefaults.model}};
    json lines = json::array();
    for (const auto& line : m_log.Since(logAfter)) {
        lines.push_back({{"n", line.number}, {"at", line.atMs}, {"line", line.text}});
    }
    state["log"] = std::move(lines);
    state["serverTime"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return state;
}

// Without a "log" parameter the count is 0, so the log is asked for from its beginning.
void WebServer::GetState(const httplib::Request& request, httplib::Response& response) {
    Reply(response, 200, StateJson(ParseCount(request.get_param_value("log"))));
}

// Server-sent events: a "state" event with the whole state whenever it changed
// (a picture arriving counts), carrying only the log lines not sent yet; a
// comment line when nothing changed, so a page that went away is noticed.
void WebServer::GetEvents(const httplib::Request& request, httplib::Response& response) {
    // Counting before comparing keeps two requests arriving together from both taking the last
    // place. With 8 streams open the count goes to 9, is taken back, and the request is refused.
    if (++m_eventStreams > kMaxEventStreams) {
        --m_eventStreams;
        Refuse(response, 503, "too many pages follow the simulator; close one");
        return;
    }
    // Frees the stream's place when the last copy of the provider goes, however the stream ends.
    struct Cursor {
        explicit Cursor(std::atomic<int>& streams) : streams(streams) {}
        ~Cursor() { --streams; }
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;
        std::atomic<int>& streams;
        uint64_t version = ~uint64_t{0};
        uint64_t log = 0;
        // Empty at the start, which no dumped state is, so the first pass sends the whole state
        // whatever the wait returned.
        std::string lastSent;
    };
    // Shared because the provider is stored in a copyable std::function while the Cursor cannot be
    // copied; all copies stand for the one place counted above.
    auto cursor = std::make_shared<Cursor>(m_eventStreams);
    cursor->log = ParseCount(request.get_param_value("log"));
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor](size_t, httplib::DataSink& sink) {
            if (m_stopping) {
                return false;
            }
            // Returns after the idle time even without a change. The state is then built and
            // compared as text, which also catches what does not go through m_state, such as the
            // connection or a new tool pose.
            const uint64_t version = m_state.WaitForChange(cursor->version, kEventIdle);
            cursor->version = version;
            json state = StateJson(cursor->log);
            if (!state["log"].empty()) {
                cursor->log = state["log"].back()["n"].get<uint64_t>();
            }
            // The server's clock moves on its own; compare without it.
            const json clock = state["serverTime"];
            state.erase("serverTime");
            std::string text = Dump(state);
            std::string event = ": idle\n\n";
            if (text != cursor->lastSent) {
                cursor->lastSent = text;
                state["serverTime"] = clock;
                event = "event: state\ndata: " + Dump(state) + "\n\n";
            }
            // The flag is read again because the server may have begun to stop during the wait. A
            // failed write means the page has gone, and returning false ends the stream.
            return !m_stopping && sink.write(event.data(), event.size());
        });
}

// The body is the picture's bytes, not JSON, so ReadObject is not used. The installer judges type
// and size, and its status serves directly as the HTTP status.
void WebServer::PostPicture(const httplib::Request& request, httplib::Response& response) {
    const PictureOutcome outcome =
        InstallSimulationPicture(m_appDir, request.get_header_value("Content-Type"), request.body, kMaxPictureBytes);
    if (outcome.status != 200) {
        Note("page: picture refused: " + outcome.message);
        Refuse(response, outcome.status, outcome.message);
        return;
    }
    Note("page: " + outcome.message);
    Reply(response, 200, {{"message", outcome.message}});
}

void WebServer::Note(const std::string& line) const {
    // Calling an empty std::function would throw, and the setting may be left empty.
    if (m_note) {
        m_note(line);
    }
}

// The live picture, or with ?element= the picture of another image element.
void WebServer::GetImage(const httplib::Request& request, httplib::Response& response) {
    const std::string name =
        request.has_param("element") ? request.get_param_value("element") : std::string(ScreenState::kShownImage);
    // Checked against the description first, so a wrong name gets a different reason from an image
    // element that has no picture yet.
    const ScreenElement* element = m_screen.Find(name);
    if (element == nullptr || element->kind != ElementKind::Image) {
        Refuse(response, 404, "no image element '" + name + "' on the screen");
        return;
    }
    // Taken once, so the sequence number in the header belongs to the very bytes sent, even if a
    // new picture arrives meanwhile.
    const ShownImage image = m_state.Image(name);
    if (!image.jpeg) {
        Refuse(response, 404, "the app has sent no picture yet");
        return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Image-Sequence", std::to_string(image.sequence));
    response.set_content(*image.jpeg, "image/jpeg");
}

void WebServer::PostUi(const httplib::Request& request, httplib::Response& response) {
    // The size and type checks of ReadObject are repeated here because ParseUiUpdate takes the
    // body's text, not a parsed object.
    if (request.body.size() > kMaxBodyBytes) {
        Refuse(response, 413, "the request body is too large");
        return;
    }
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
    // Noted before it is sent: the app may refuse the value before this
    // thread runs again, and noting the input afterwards would drop that
    // refusal with the one it stood for.
    m_state.OnInput(*update.element);
    robotcontrolapp::Event event;
    *event.add_ui_updates() = *update.element;
    m_simulator.PushEvent(event);
    // "sent" means handed to the simulator; whether the app accepts the value shows later in the
    // state.
    Reply(response, 200, {{"sent", update.element->element_name()}});
}

// All six axes are required and checked before the pose is stored, so a refused request leaves the
// old pose whole.
void WebServer::PostTcp(const httplib::Request& request, httplib::Response& response) {
    const auto body = ReadObject(request, response);
    if (!body) {
        return;
    }
    static const char* const kAxes[] = {"x", "y", "z", "a", "b", "c"};
    std::array<double, 6> pose{};
    for (size_t i = 0; i < pose.size(); ++i) {
        const auto value = body->find(kAxes[i]);
        // The order of the tests matters: get<double> on a value that is not a number would throw
        // and turn a 400 into a 500. Exactly 1e6 and -1e6 are still accepted.
        if (value == body->end() || !value->is_number() || !std::isfinite(value->get<double>()) ||
            std::fabs(value->get<double>()) > kMaxTcpValue) {
            Refuse(response, 400,
                   std::string("\"") + kAxes[i] + "\" must be a number from -1e6 to 1e6 (x, y, z in mm, a, b, c in degrees)");
            return;
        }
        pose[i] = value->get<double>();
    }
    {
        // The simulator is updated under the same lock, so two posts at once cannot leave the page
        // showing one pose while GetTCP answers with the other.
        std::scoped_lock lock(m_tcpMutex);
        m_tcp = pose;
        m_simulator.SetTcp(TcpPose(pose));
    }
    std::ostringstream line;
    line << "page: tool pose set to X " << pose[0] << " Y " << pose[1] << " Z " << pose[2] << " A " << pose[3]
         << " B " << pose[4] << " C " << pose[5];
    Note(line.str());
    Reply(response, 200, {{"tcp", pose}});
}

// Answers 202 with the call's id as soon as the call is out. The result follows in the state's
// "calls" under that id, so the request does not hold its thread while the app works.
void WebServer::PostCall(const httplib::Request& request, httplib::Response& response) {
    const auto body = ReadObject(request, response);
    if (!body) {
        return;
    }
    const auto refuse = [&response](const char* name) {
        Refuse(response, 400,
               std::string("\"") + name + "\" must be a text of at most " + std::to_string(kMaxTextBytes) + " bytes");
    };
    // The length is counted in bytes, so a text with umlauts reaches the limit with fewer
    // characters. The type test comes first because reading a number as a string would throw.
    const auto text = [](const json& value) { return value.is_string() && value.get<std::string>().size() <= kMaxTextBytes; };
    std::array<std::string, 3> values;
    static const char* const kNames[] = {"cam_name", "TargetPosition", "ModelClass"};
    for (size_t i = 0; i < values.size(); ++i) {
        const auto value = body->find(kNames[i]);
        if (value == body->end() || !text(*value)) {
            refuse(kNames[i]);
            return;
        }
        values[i] = value->get<std::string>();
    }
    // The parameters a robot program may leave out: an empty one is not sent,
    // so the form calls as a program that does not name it. Their values go to
    // the app as typed; judging them is the app's business.
    static const char* const kOptionalNames[] = {"Index", "Order", "CountVariable", "ScoreVariable", "SamePicture"};
    // Filled in the order of kOptionalNames, whatever the order in the body. An absent name is
    // skipped, but one with a value that is not a text refuses the whole call.
    CallOptions options;
    for (const char* name : kOptionalNames) {
        const auto value = body->find(name);
        if (value == body->end()) {
            continue;
        }
        if (!text(*value)) {
            refuse(name);
            return;
        }
        if (!value->get<std::string>().empty()) {
            options.emplace_back(name, value->get<std::string>());
        }
    }
    const auto call = m_calls.Call({values[0], values[1], values[2], options});
    if (!call.id) {
        Refuse(response, 409, call.error);
        return;
    }
    Reply(response, 202, {{"id", *call.id}});
}

// The path after /api/record/ is passed on as the file name, and just the value "1" for thumb asks
// for the small picture; RecordFolder::Read decides on both and supplies the status.
void WebServer::GetRecordFile(const httplib::Request& request, httplib::Response& response) {
    const RecordFolder::File file =
        RecordFolder::Read(m_appDir, request.matches[1], request.get_param_value("thumb") == "1");
    if (file.status != 200) {
        Refuse(response, file.status, file.error);
        return;
    }
    // An entry's files never change once its JSON is there; only the app's pruning removes them.
    response.set_header("Cache-Control", "max-age=3600");
    response.set_content(file.bytes, file.contentType.c_str());
}

// Reads the entry's picture on the server and installs it as PostPicture does with an upload, so
// the image need not travel through the browser.
void WebServer::PostRecordUse(const httplib::Request& request, httplib::Response& response) {
    const auto body = ReadObject(request, response);
    if (!body) {
        return;
    }
    const auto entry = body->find("entry");
    if (entry == body->end() || !entry->is_string() || entry->get<std::string>().size() > kMaxTextBytes) {
        Refuse(response, 400, "\"entry\" must be the name of a record entry");
        return;
    }
    const std::string name = entry->get<std::string>();
    // Goes through the same Read as a download, so an entry that cannot be served cannot be used
    // here either, and its status and reason are passed on.
    const RecordFolder::File picture = RecordFolder::Read(m_appDir, name + ".png");
    if (picture.status != 200) {
        Note("page: recorded picture refused: " + picture.error);
        Refuse(response, picture.status, picture.error);
        return;
    }
    // The recorded frame is lossless and as large as the camera's, so it may
    // exceed what an upload may be.
    const PictureOutcome outcome =
        InstallSimulationPicture(m_appDir, picture.contentType, picture.bytes, RecordFolder::kMaxFileBytes);
    if (outcome.status != 200) {
        Note("page: recorded picture " + name + " refused: " + outcome.message);
        Refuse(response, outcome.status, outcome.message);
        return;
    }
    Note("page: recorded picture " + name + ": " + outcome.message);
    Reply(response, 200, {{"message", outcome.message}});
}

} // namespace RobotSim::Web
