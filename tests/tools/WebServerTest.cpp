/*
 * Tests the simulator's web server over real HTTP, from the page's requests to the app and back.
 * What the client posts goes through the server and the simulator to a RecordingApp; what the app
 * publishes comes back through the simulator's observers into the screen state, which the tests
 * read as JSON from /api/state. The app's messages arrive on other threads, so tests poll for
 * their effect with Eventually, while the effect of a finished POST on the state is read at once.
 * The picture and record tests also put files into a temporary working directory, where the server
 * looks for the app's configuration.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Eventually.h"
#include "AppClient.h"
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CaptureOutput.h"
#include "RecordFolder.h"
#include "UiUpdateRequest.h"
#include "TempWorkDir.h"
#include "RobotControlSimulator.h"
#include "WebServer.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using TestSupport::Eventually;

/// An app that keeps every UI update it receives and answers
/// "Object_detection" by writing a found flag and a pose, or by failing.
class RecordingApp : public App::AppClient {
public:
    explicit RecordingApp(const std::string& address) : App::AppClient("Ocelix", address) {}
    // Disconnects before the lists and their mutex are destroyed, because the handlers that fill
    // them run on the event reader.
    ~RecordingApp() override { Disconnect(); }

    // Hands out a copy made under the lock, so a test can take size() or back() of it while
    // further updates come in.
    std::vector<robotcontrolapp::AppUIElement> Updates() {
        std::scoped_lock lock(m_mutex);
        return m_updates;
    }

    using Parameters = std::vector<std::pair<std::string, std::string>>;
    /// The parameters of each "Object_detection" call, in the order sent.
    std::vector<Parameters> Calls() {
        std::scoped_lock lock(m_mutex);
        return m_calls;
    }

    // Switched by the test while the event reader may be in the handler, hence atomic. A call that
    // fails this way does not appear in Calls().
    std::atomic<bool> failCalls{false};

protected:
    void UiUpdateHandler(const App::UiElementMap& updates) override {
        std::scoped_lock lock(m_mutex);
        for (const auto& [name, element] : updates) {
            // Copies the element, so the list does not depend on how long the map's elements live.
            // An update that names several elements adds one entry for each.
            m_updates.push_back(*element);
        }
    }

    // Plays the app's side of a call on the thread that delivers it. The parameters are stored
    // first, then the variables are written, and the done report goes out last, so that the values
    // are in the simulator by the time the server finishes the call's history entry and reads
    // them. Count and score are written only if the call named a variable for them.
    void AppFunctionHandler(const robotcontrolapp::AppFunction& function) override {
        if (failCalls) {
            SendFunctionFailed(function.call_id(), "camera unplugged");
            return;
        }
        std::string target;
        std::string model;
        std::string countVariable;
        std::string scoreVariable;
        Parameters received;
        for (const auto& parameter : function.parameters()) {
            // Keeps each parameter in the order sent, also those the chain below does not look at,
            // such as "cam_name" or "Index", so a test can compare the whole list.
            received.emplace_back(parameter.name(), parameter.string_value());
            if (parameter.name() == "TargetPosition") {
                target = parameter.string_value();
            } else if (parameter.name() == "ModelClass") {
                model = parameter.string_value();
            } else if (parameter.name() == "CountVariable") {
                countVariable = parameter.string_value();
            } else if (parameter.name() == "ScoreVariable") {
                scoreVariable = parameter.string_value();
            }
        }
        {
            // Stored before the answer, so a test that sees the call finished finds it in Calls().
            // The lock is released before the variable writes, which go out to the simulator.
            std::scoped_lock lock(m_mutex);
            m_calls.push_back(received);
        }
        // In the app's order: count, score, pose, found last.
        if (!countVariable.empty()) {
            SetNumberVariable(countVariable, 12);
        }
        if (!scoreVariable.empty()) {
            // A power of two (1/16), which float and double both hold exactly, so the history can
            // be compared with it without a tolerance.
            SetNumberVariable(scoreVariable, 0.0625);
        }
        App::DataTypes::Matrix44 pose;
        pose.SetX(350);
        pose.SetY(-78);
        pose.SetZ(5);
        pose.SetA(30);
        SetNumberVariable(model, 1);
        SetPositionVariable(target, pose, 0, 0, 0);
        SendFunctionDone(function.call_id());
    }

private:
    // Guards the updates and calls, filled on the event reader and read by the test.
    std::mutex m_mutex;
    std::vector<robotcontrolapp::AppUIElement> m_updates;
    std::vector<Parameters> m_calls;
};

/// The simulator with its web server on OS-chosen loopback ports, fed the
/// same way as the program feeds it, and an HTTP client for the page's side.
class WebServerTest : public ::testing::Test {
protected:
    // The server is given the simulator, the state and the log, which exist by then because they
    // are declared before it. The last setting is the callback through which the server's own
    // lines reach the log that /api/state shows.
    WebServerTest()
        : state(RobotSim::Web::ShippedScreen()),
          web(sim, RobotSim::Web::ShippedScreen(), state, log,
              {{"Dosen Erkennung", "P1", "Found", {}},
               {300, 0, 400, 0, 180, 0},
               ".",
               [this](const std::string& line) { log.Add(line); }}) {
        // Both observers are in place before the server starts and before an app exists, so the
        // state misses none of the app's messages.
        sim.SetActionObserver([this](const robotcontrolapp::AppAction& action) { state.OnAction(action); });
        sim.SetVariableObserver([this](const robotcontrolapp::ProgramVariable& variable) { state.OnVariable(variable); });
        const std::string address = web.Start("127.0.0.1:0");
        port = std::stoi(address.substr(address.rfind(':') + 1));
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        // Bounds the wait for an answer, so a server that hangs fails the test instead of blocking
        // it.
        client->set_read_timeout(10s);
    }

    /// Connects the app and waits until the simulator has its stream.
    RecordingApp& ConnectApp() {
        // Assigning destroys an earlier app, which disconnects, before the new one connects.
        app = std::make_unique<RecordingApp>(sim.Address());
        app->Connect();
        // An open stream does not yet mean that the app's first message has reached the state, so
        // the wait also asks for the app's name there. A timeout is only recorded, since a
        // function that returns a reference cannot use ASSERT.
        EXPECT_TRUE(Eventually([&] { return sim.IsStreamOpen() && !State()["app"].get<std::string>().empty(); }));
        return *app;
    }

    // Sends one good button press and waits for it: with events delivered in
    // order, it must be the only update the app has seen.
    void ExpectOnlyUpdateIsAFollowingButton(RecordingApp& app) {
        const auto good = Post("/api/ui", R"({"element": "buttonSave", "kind": "button"})");
        ASSERT_TRUE(good);
        EXPECT_EQ(good->status, 200) << good->body;
        ASSERT_TRUE(Eventually([&] { return !app.Updates().empty(); }));
        const auto updates = app.Updates();
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].element_name(), "buttonSave");
    }

    // The result is empty when no answer came at all and holds a response for any HTTP status,
    // also an error. Tests therefore assert the result first and look at the status after that.
    httplib::Result Post(const std::string& path, const std::string& body) {
        return client->Post(path.c_str(), body, "application/json");
    }

    // Each call is a new request, so two calls in a row may show different states; take one copy
    // where values must belong together. A failed request gives a null value, and indexing that
    // gives null again, so a comparison such as State()["image"]["sequence"] == 1 is then simply
    // false.
    json State() {
        const auto result = client->Get("/api/state");
        return result && result->status == 200 ? json::parse(result->body) : json();
    }

    // The order of these members matters. The server uses sim, state and log and has to be
    // declared after them, so that it is destroyed before them. The app comes last, so it is
    // destroyed first and disconnects while the state still takes its messages.
    TestSupport::CaptureOutput output;
    RobotSim::RobotControlSimulator sim;
    RobotSim::Web::ScreenState state;
    RobotSim::Web::RecentLog log;
    RobotSim::Web::WebServer web;
    int port = 0;
    std::unique_ptr<httplib::Client> client;
    std::unique_ptr<RecordingApp> app;
};

// Every element the app addresses, with its kind, typed from the app's element list.
TEST(ScreenDescriptionTest, ShipsEveryElementOfTheAppWithItsKind) {
    using Kind = RobotSim::Web::ElementKind;
    const std::vector<std::pair<Kind, std::vector<std::string>>> catalogue = {
        {Kind::Text,
         {"USBCamID", "PortID", "Name", "DetectorType", "angleCombo", "color", "resultSaveContour", "picture",
          "DetectionSummary", "SimulationSource", "ModelPicturesSummary", "resultMakeCameraModel", "CameraModelTerms",
          "resultUseCameraModel", "CameraModelInUse"}},
        {Kind::Button,
         {"buttonSave", "buttonLoad", "buttonPlusContrast", "buttonMinusContrast", "buttonPlusBrightness",
          "buttonMinusBrightness", "buttonPlusGausBlur", "buttonMinusGausBlur", "buttonResetFilter", "buttonSaveContour",
          "buttonTurnLeft", "buttonTurnRight", "buttonAddColor", "buttonRemoveColor", "buttonResetColor",
          "buttonAddColorBackground", "buttonResetBackgroundColor", "buttonStartCalibration", "buttonPoint0",
          "buttonPoint1", "buttonPoint2", "buttonPoint3", "buttonAdoptRobotPoints", "buttonBackCalibrationRobot",
          "buttonNextCalibrationRobot", "buttonCancelCalibrationRobot", "buttonRestartCamCalibration",
          "buttonAdoptCalibrationPoints", "buttonCalibrationFinished", "buttonTakeModelPicture",
          "buttonClearModelPictures", "buttonMakeCameraModel", "buttonUseCameraModel", "buttonRemoveCameraModel"}},
        {Kind::Number,
         {"OffsetX", "OffsetY", "OffsetZ", "OffsetAngle", "ContrastValue", "BrightnessValue", "GausBlurValue",
          "ColorMinH", "ColorMaxH", "ColorMinS", "ColorMaxS", "ColorMinV", "ColorMaxV", "MaxContourMatchValue",
          "MinAreaValue", "MaxAreaValue", "MinThreshold", "MaxThreshold", "MinArea", "MaxArea", "StartX", "StartY",
          "WidthX", "WidthY", "PixelColorH", "PixelColorS", "PixelColorV", "PixelColorGrey", "PointNumberValue",
          "PointCoordinateX", "PointCoordinateY", "PointCoordinateZ", "AccuracyRobotValue", "AccuracyCameraValue",
          "BoardColumns", "BoardRows", "BoardSquareSize"}},
        {Kind::Checkbox,
         {"checkboxShowHSV", "checkboxTestContours", "checkBoxFilterObjectSizeContour", "checkboxLightDark",
          "checkBoxFilterObjectSize", "clickImageStart", "clickImageEnd", "clickRemoveBackground"}},
        {Kind::Image, {"shownImage", "ModelCoverageImage"}},
        {Kind::ShownOnly,
         {"ObjectShape", "ContourDetection", "GroupHSVValues", "BlobDetection", "ClickedImage", "PictureRotationText",
          "backgoundText", "clickedColorTextContour", "clickedH", "clickedS", "clickedV", "clickedColorTextBlob",
          "TextDescriptionRobotCalibration", "TextDescriptionRobotCalibration2", "TextDescriptionRobotCalibration3",
          "TextDescriptionCameraCalibration", "TextDescriptionCalibrationFinished",
          "TextDescriptionCalibrationSettings", "CurrentPoint", "TextAccuracyRobot", "TextAccuracyCamera"}},
    };
    const auto& screen = RobotSim::Web::ShippedScreen();
    // Counts the catalogue's names. Each of them is found on the screen, and a description cannot
    // hold a name twice, as the next test shows, so an equal number of elements means that both
    // sets are the same. An element added to the screen has to be added to the catalogue too.
    size_t count = 0;
    for (const auto& [kind, names] : catalogue) {
        for (const auto& name : names) {
            const auto* element = screen.Find(name);
            ASSERT_NE(element, nullptr) << name;
            EXPECT_EQ(element->kind, kind) << name;
            ++count;
        }
    }
    // Nothing the app does not know, either.
    EXPECT_EQ(screen.Elements().size(), count);

    const std::vector<std::pair<std::string, std::vector<std::string>>> dropDowns = {
        {"DetectorType", {"Blob", "Contour"}},
        {"angleCombo", {"no angle", "0-90 degrees", "0-180 degrees", "0-360 degrees"}},
        {"picture", {"overview", "filtered", "binaryDetectionFrame", "originalContour", "calibration"}},
        {"color",
         {"red", "orange", "yellow", "light green", "dark green", "cyan", "bluegreen", "blue", "purple", "magenta",
          "white", "grey", "black"}},
    };
    // Drop-downs are text elements with a list of options. The options are compared in order,
    // because the page offers them as listed. Find needs no null check here: the four names were
    // found in the loop above.
    for (const auto& [name, options] : dropDowns) {
        EXPECT_EQ(screen.Find(name)->options, options) << name;
    }
}

TEST(ScreenDescriptionTest, RefusesBrokenDescriptions) {
    // Each case pairs a description with a fragment of its error text, so the wording around the
    // fragment may change. The JSON library's parse error is not a std::runtime_error, so for the
    // first case the constructor has to turn it into one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "screen description"},
        {R"({"panels": [{"items": [{"name": "a", "kind": "slider"}]}]})", "'a' has an unknown kind"},
        {R"({"panels": [{"items": [{"name": "a", "kind": "text"}, {"name": "a", "kind": "text"}]}]})", "appears twice"},
        {R"({"panels": [{"items": [{"name": "a", "kind": "number", "options": ["x"]}]}]})", "not a text element"},
        {R"({"panels": []})", "no elements"},
    };
    for (const auto& [text, message] : cases) {
        try {
            RobotSim::Web::ScreenDescription description(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST_F(WebServerTest, MalformedAndUnknownUpdatesAreRefusedWithTheirReason) {
    ConnectApp();
    struct Case {
        std::string body;
        std::string error;
    };
    // Several cases sit just beyond a limit. 1e39 is a valid double but larger than the largest
    // float, about 3.4e38, and is refused like an infinite number. The name of 257 characters is
    // one byte too long. A click is given as fractions of the picture from 0 to 1, so 1.5 and -0.1
    // lie outside, and a click with only "x" is incomplete.
    const std::vector<Case> cases = {
        {"", "not valid JSON"},
        {"{\"element\": ", "not valid JSON"},
        {"\"buttonSave\"", "must be a JSON object"},
        {R"({"kind": "button"})", "\"element\" must be the name"},
        {R"({"element": 7, "kind": "button"})", "\"element\" must be the name"},
        {R"({"element": "buttonSave"})", "\"kind\" must be one of"},
        {R"({"element": "buttonFly", "kind": "button"})", "unknown element 'buttonFly'"},
        {R"({"element": "buttonSave", "kind": "checkbox", "value": true})", "is of kind button, not checkbox"},
        {R"({"element": "ContourDetection", "kind": "shown only"})", "is shown only and takes no input"},
        // Fields that only show the app's values take no input either.
        {R"({"element": "ContrastValue", "kind": "number", "value": 3})", "only shows the app's value"},
        {R"({"element": "AccuracyRobotValue", "kind": "number", "value": 1})", "only shows the app's value"},
        {R"({"element": "resultSaveContour", "kind": "text", "value": "ok"})", "only shows the app's value"},
        {R"({"element": "checkboxShowHSV", "kind": "checkbox", "value": 1})", "needs a value of true or false"},
        {R"({"element": "checkboxShowHSV", "kind": "checkbox"})", "needs a \"value\""},
        {R"({"element": "OffsetX", "kind": "number", "value": "12"})", "needs a finite number"},
        {R"({"element": "OffsetX", "kind": "number", "value": 1e39})", "needs a finite number"},
        // The JSON reader itself refuses a number beyond a double.
        {R"({"element": "OffsetX", "kind": "number", "value": 1e999})", "not valid JSON"},
        {R"({"element": "Name", "kind": "text", "value": null})", "needs a string value"},
        {R"({"element": "Name", "kind": "text", "value": ")" + std::string(257, 'x') + "\"}", "at most 256 bytes"},
        {R"({"element": "picture", "kind": "text", "value": "holiday"})", "'holiday' is not one of the options of 'picture'"},
        {R"({"element": "shownImage", "kind": "image", "value": {"x": 0.5}})", "needs a click"},
        {R"({"element": "shownImage", "kind": "image", "value": {"x": 1.5, "y": 0.5}})", "needs a click"},
        {R"({"element": "shownImage", "kind": "image", "value": {"x": -0.1, "y": 0.5}})", "needs a click"},
        {"{\"element\": \"Name\", \"kind\": \"text\", \"value\": \"\xff\xfe\"}", "not valid JSON"},
    };
    for (const auto& c : cases) {
        const auto result = Post("/api/ui", c.body);
        ASSERT_TRUE(result) << c.body;
        EXPECT_EQ(result->status, 400) << c.body;
        // With these arguments the parser returns a discarded value instead of throwing, so an
        // answer that is not JSON fails the next assertion with its body shown.
        const json answer = json::parse(result->body, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << result->body;
        EXPECT_NE(answer.value("error", "").find(c.error), std::string::npos) << c.body << " -> " << result->body;
    }
    // None of them reached the app, and the server still answers: a good
    // update sent after them is the first and only one the app receives
    // (events reach the app in order, so a refused one would come before it).
    ExpectOnlyUpdateIsAFollowingButton(*app);
    EXPECT_TRUE(State()["connected"].get<bool>());
}

TEST_F(WebServerTest, OtherRequestsAreCheckedToo) {
    ConnectApp();
    struct Case {
        std::string path;
        std::string body;
        std::string contentType;
        int status;
        std::string error;
    };
    // The first body would be a valid press, so its 415 comes from the content type alone. The
    // others check that an error names the first field that is missing, out of range or of the
    // wrong type, and that an unknown path is answered in JSON as well.
    const std::vector<Case> cases = {
        {"/api/ui", R"({"element": "buttonSave", "kind": "button"})", "text/plain", 415, "application/json"},
        {"/api/tcp", R"({"x": 1, "y": 2, "z": 3, "a": 0, "b": 0})", "application/json", 400, "\"c\" must be a number"},
        {"/api/tcp", R"({"x": 1e7, "y": 2, "z": 3, "a": 0, "b": 0, "c": 0})", "application/json", 400, "\"x\" must be"},
        {"/api/tcp", "[1, 2, 3, 4, 5, 6]", "application/json", 400, "must be a JSON object"},
        {"/api/call", R"({"cam_name": "a", "TargetPosition": "P1"})", "application/json", 400, "\"ModelClass\" must be"},
        {"/api/call", R"({"cam_name": 3, "TargetPosition": "P1", "ModelClass": "F"})", "application/json", 400,
         "\"cam_name\" must be"},
        {"/api/nothing", "{}", "application/json", 404, "not found"},
    };
    for (const auto& c : cases) {
        const auto result = client->Post(c.path.c_str(), c.body, c.contentType.c_str());
        ASSERT_TRUE(result) << c.path << " " << c.body;
        EXPECT_EQ(result->status, c.status) << c.body;
        EXPECT_NE(json::parse(result->body, nullptr, false).value("error", "").find(c.error), std::string::npos)
            << c.body << " -> " << result->body;
    }
}

TEST_F(WebServerTest, OversizeBodiesAreRefused) {
    ConnectApp();
    // The text alone has kMaxBodyBytes characters, so the JSON around it takes the body over the
    // limit. The three paths must refuse it before they look at the fields, since "Name" means
    // nothing to /api/call and /api/tcp.
    const std::string big = R"({"element": "Name", "kind": "text", "value": ")" +
                            std::string(RobotSim::Web::WebServer::kMaxBodyBytes, 'x') + "\"}";
    for (const std::string path : {"/api/ui", "/api/call", "/api/tcp"}) {
        const auto result = Post(path, big);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 413) << path;
    }
    EXPECT_TRUE(app->Updates().empty());
    // A body just within the limit is read and judged by its content.
    const auto within = Post("/api/ui", R"({"element": "Name", "kind": "text", "value": ")" +
                                            std::string(RobotSim::Web::WebServer::kMaxBodyBytes - 100, 'x') + "\"}");
    ASSERT_TRUE(within);
    EXPECT_EQ(within->status, 400);
}

TEST_F(WebServerTest, UpdatesReachTheAppAsTheElementsKind) {
    RecordingApp& app = ConnectApp();
    using State = robotcontrolapp::AppUIElement::AppUIState;
    // The check first asserts which state the element carries. Protobuf returns a default for a
    // oneof field that is not set, so comparing the value alone could hide a wrong kind. The
    // numbers used, -12.5, 0.25 and 1, are exact in binary and are compared without a tolerance.
    struct Case {
        std::string body;
        std::function<void(const robotcontrolapp::AppUIElement&)> check;
    };
    const std::vector<Case> cases = {
        {R"({"element": "buttonPlusContrast", "kind": "button"})",
         [](const auto& e) {
             ASSERT_EQ(e.state().state_case(), State::kButtonState);
             EXPECT_EQ(e.state().button_state(), robotcontrolapp::CLICKED);
         }},
        {R"({"element": "checkboxShowHSV", "kind": "checkbox", "value": true})",
         [](const auto& e) {
             ASSERT_EQ(e.state().state_case(), State::kCheckboxState);
             EXPECT_EQ(e.state().checkbox_state(), robotcontrolapp::CHECKED);
         }},
        {R"({"element": "OffsetX", "kind": "number", "value": -12.5})",
         [](const auto& e) {
             ASSERT_EQ(e.state().state_case(), State::kNumberfieldState);
             EXPECT_EQ(e.state().numberfield_state().current_number(), -12.5);
         }},
        // Drop-downs reach the app as text, which is what it reads.
        {R"({"element": "picture", "kind": "text", "value": "filtered"})",
         [](const auto& e) {
             ASSERT_EQ(e.state().state_case(), State::kTextfieldState);
             EXPECT_EQ(e.state().textfield_state().current_text(), "filtered");
         }},
        {R"({"element": "Name", "kind": "text", "value": "Dosen Erkennung 2"})",
         [](const auto& e) {
             ASSERT_EQ(e.state().state_case(), State::kTextfieldState);
             EXPECT_EQ(e.state().textfield_state().current_text(), "Dosen Erkennung 2");
         }},
        {R"({"element": "shownImage", "kind": "image", "value": {"x": 0.25, "y": 1}})",
         [](const auto& e) {
             ASSERT_EQ(e.state().state_case(), State::kImageState);
             ASSERT_TRUE(e.state().image_state().has_clicked_at());
             // A click travels in the same message type as a picture, so the test makes sure that
             // no picture data comes along.
             EXPECT_FALSE(e.state().image_state().has_image_data());
             EXPECT_EQ(e.state().image_state().clicked_at().is_clicked(), robotcontrolapp::CLICKED);
             EXPECT_EQ(e.state().image_state().clicked_at().x(), 0.25);
             EXPECT_EQ(e.state().image_state().clicked_at().y(), 1.0);
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto result = Post("/api/ui", cases[i].body);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
        // Waiting for i + 1 updates ties each case to the update it caused: after the third case
        // the app must hold three, and back() is the newest. An update sent twice would break the
        // count of the next case.
        ASSERT_TRUE(Eventually([&] { return app.Updates().size() == i + 1; })) << cases[i].body;
        const auto update = app.Updates().back();
        SCOPED_TRACE(cases[i].body);
        EXPECT_EQ(update.element_name(), json::parse(cases[i].body)["element"].get<std::string>());
        // Input from the page changes a value and must leave the element's visibility unset.
        EXPECT_FALSE(update.has_is_visible());
        cases[i].check(update);
    }
}

TEST_F(WebServerTest, WithoutAnAppInputIsRefusedNotKeptForLater) {
    // The press refused here and the one sent after connecting name the same button, so only the
    // number of updates can tell them apart. Had the first been kept, the app would receive two.
    const auto update = Post("/api/ui", R"({"element": "buttonSave", "kind": "button"})");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->status, 409);
    EXPECT_NE(update->body.find("no app is connected"), std::string::npos);
    const auto call = Post("/api/call", R"({"cam_name": "a", "TargetPosition": "P1", "ModelClass": "F"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 409);

    RecordingApp& app = ConnectApp();
    ExpectOnlyUpdateIsAFollowingButton(app);
}

TEST_F(WebServerTest, AnswersOnlyToTheLoopbackNames) {
    // The cases are a foreign name, an empty one, and the loopback address with a port that is not
    // the server's. The Host header has to match in name and port. The request below sets none, so
    // the client fills in the address it connects to.
    for (const char* host : {"evil.example:80", "", "127.0.0.1:1"}) {
        httplib::Headers headers = {{"Host", host}};
        const auto page = client->Get("/api/state", headers);
        ASSERT_TRUE(page) << host;
        EXPECT_EQ(page->status, 403) << host;
    }
    const auto own = client->Get("/api/state");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
}

TEST_F(WebServerTest, StateShowsWhatTheAppPublished) {
    RecordingApp& app = ConnectApp();
    // The length is given explicitly: 4 + 22 + 2 = 28 bytes. The bytes need not be a decodable
    // picture, because the server hands them out as the app sent them.
    const std::string jpeg("\xff\xd8\xff\xe0 not really a picture \xff\xd9", 28);
    app.SetNumber("ContrastValue", 1.2f);
    app.SetText("Name", "Dosen Erkennung");
    app.SetCheckboxState("checkboxTestContours", true);
    app.SetUIVisibility({{"GroupHSVValues", false}, {"ContourDetection", true}});
    app.SetNumber("NotOnTheScreen", 3);
    app.SetImage("shownImage", 640, 480, reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
    // The picture is sent last and the app's messages arrive in order, so once it is counted the
    // values sent before it are in the state, and a single copy serves the checks below.
    ASSERT_TRUE(Eventually([&] { return State()["image"]["sequence"] == 1; }));

    const json state = State();
    const json& elements = state["elements"];
    // The app sends a float and the JSON holds a double. 1.2f widens to about 1.20000005, so a
    // comparison with 1.2 would fail.
    EXPECT_EQ(elements["ContrastValue"]["value"].get<double>(), static_cast<double>(1.2f));
    EXPECT_EQ(elements["Name"]["value"], "Dosen Erkennung");
    EXPECT_EQ(elements["checkboxTestContours"]["value"], true);
    EXPECT_EQ(elements["GroupHSVValues"]["visible"], false);
    EXPECT_EQ(elements["ContourDetection"]["visible"], true);
    // A value for an element the screen does not describe is dropped and not passed on to the
    // page.
    EXPECT_FALSE(elements.contains("NotOnTheScreen"));
    EXPECT_EQ(state["app"], "Ocelix");
    EXPECT_EQ(state["connected"], true);
    EXPECT_EQ(state["image"]["width"], 640);
    EXPECT_EQ(state["image"]["height"], 480);

    // Protobuf refuses such texts on the wire, but the state does not rely on
    // that: a text that is not UTF-8 still gives a readable state.
    robotcontrolapp::AppAction action;
    auto* change = action.add_ui_changes();
    change->set_element_name("resultSaveContour");
    change->mutable_state()->mutable_textfield_state()->set_current_text("bad \xff byte");
    // The local JSON value hides the member of the same name, hence this->. The call goes past the
    // app and the wire, so the state has changed when it returns and needs no wait.
    this->state.OnAction(action);
    // The single invalid byte is replaced by U+FFFD, which takes three bytes in UTF-8, and the
    // text around it is kept.
    EXPECT_EQ(State()["elements"]["resultSaveContour"]["value"], "bad \xEF\xBF\xBD byte");

    const auto image = client->Get("/api/image");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(image->body, jpeg);
}

// The live picture and the camera model's coverage drawing each keep their
// own newest picture and count; neither replaces the other on the page.
TEST_F(WebServerTest, EachImageElementKeepsItsOwnPicture) {
    RecordingApp& app = ConnectApp();
    const auto send = [&app](const char* element, const std::string& bytes) {
        app.SetImage(element, 320, 240, reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size()));
    };
    send("shownImage", "live");
    send("ModelCoverageImage", "coverage 1");
    // The first coverage picture is awaited before the second is sent. Sent back to back, the
    // count could go from 0 to 2 between two polls, and the wait for 1 would time out.
    ASSERT_TRUE(Eventually([&] { return State()["images"]["ModelCoverageImage"]["sequence"] == 1; }));
    send("ModelCoverageImage", "coverage 2");
    ASSERT_TRUE(Eventually([&] { return State()["images"]["ModelCoverageImage"]["sequence"] == 2; }));
    const json state = State();
    // "image" follows shownImage alone: it stays at 1 although three pictures have arrived in all.
    EXPECT_EQ(state["image"]["sequence"], 1);
    EXPECT_EQ(state["images"]["shownImage"]["sequence"], 1);
    EXPECT_EQ(state["images"]["ModelCoverageImage"]["width"], 320);

    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    // Without a name the live picture is served. "Name" is on the screen but is no image element,
    // and it gets the same 404 as a name that does not exist.
    const std::vector<Case> cases = {
        {"/api/image", 200, "live"},
        {"/api/image?element=shownImage", 200, "live"},
        {"/api/image?element=ModelCoverageImage", 200, "coverage 2"},
        {"/api/image?element=Name", 404, ""},
        {"/api/image?element=NoSuchElement", 404, ""},
    };
    for (const Case& c : cases) {
        const auto answer = client->Get(c.path);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(answer->body, c.body) << c.path;
        }
    }
}

TEST_F(WebServerTest, ToolPoseAndObjectDetectionCalls) {
    RecordingApp& app = ConnectApp();
    const auto set = Post("/api/tcp", R"({"x": 310, "y": -20, "z": 150.5, "a": 90, "b": 0, "c": 0})");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200) << set->body;
    // Asked for right after the POST has returned, so the new pose must be in force by then. The
    // pose travels as a matrix and its angle is computed back from that, hence the tolerance.
    const auto tcp = app.GetTcp();
    EXPECT_NEAR(tcp.GetX(), 310, 1e-9);
    EXPECT_NEAR(tcp.GetY(), -20, 1e-9);
    EXPECT_NEAR(tcp.GetZ(), 150.5, 1e-9);
    EXPECT_NEAR(tcp.GetA(), 90, 1e-9);
    // The state keeps the six numbers as typed and does not derive them from the matrix, so they
    // are compared exactly.
    EXPECT_EQ(State()["tcp"], json::parse("[310, -20, 150.5, 90, 0, 0]"));
    ASSERT_EQ(State()["log"].size(), 1u);
    EXPECT_EQ(State()["log"][0]["line"], "page: tool pose set to X 310 Y -20 Z 150.5 A 90 B 0 C 0");

    const auto call = Post("/api/call", R"({"cam_name": "Dosen Erkennung", "TargetPosition": "P7", "ModelClass": "Seen"})");
    ASSERT_TRUE(call);
    // 202 says that the call was started, not that it is finished. Its result is polled from the
    // history, where index 0 is the newest call.
    ASSERT_EQ(call->status, 202) << call->body;
    const int64_t id = json::parse(call->body)["id"];
    json done;
    // The entry is copied inside the poll, so the checks below look at the very copy whose status
    // was no longer "pending".
    ASSERT_TRUE(Eventually([&] {
        done = State()["calls"][0];
        return done["status"] != "pending";
    }));
    EXPECT_EQ(done["id"], id);
    EXPECT_EQ(done["status"], "done");
    // The history gives each result twice: as the text that describes the variable, and as a plain
    // number or coordinates that the page can use without parsing text.
    EXPECT_EQ(done["found"], "\"Seen\" = 1");
    EXPECT_EQ(done["foundValue"], 1.0);
    EXPECT_NE(done["pose"].get<std::string>().find("\"P7\" = X 350 Y -78 Z 5 A 30"), std::string::npos) << done;
    EXPECT_NEAR(done["position"]["x"].get<double>(), 350, 1e-9);
    EXPECT_NEAR(done["position"]["y"].get<double>(), -78, 1e-9);
    EXPECT_NEAR(done["position"]["z"].get<double>(), 5, 1e-9);
    EXPECT_NEAR(done["position"]["a"].get<double>(), 30, 1e-9);
    EXPECT_EQ(done["source"], "page");
    EXPECT_GE(done["durationMs"].get<double>(), 0.0);
    EXPECT_GT(done["time"].get<int64_t>(), 0);
    EXPECT_NE(State()["variables"]["P7"].get<std::string>().find("X 350"), std::string::npos);

    app.failCalls = true;
    const auto failing = Post("/api/call", R"({"cam_name": "x", "TargetPosition": "P7", "ModelClass": "Seen"})");
    ASSERT_TRUE(failing);
    ASSERT_EQ(failing->status, 202);
    // The earlier call ended as "done", so "failed" at index 0 can only be the new call, and the
    // wait cannot be met by the old entry.
    ASSERT_TRUE(Eventually([&] { return State()["calls"][0]["status"] == "failed"; }));
    EXPECT_EQ(State()["calls"][0]["reason"], "camera unplugged");
    // P7 still holds the pose of the first call. A failed call must not show it as its own, so the
    // text is empty and the position null.
    EXPECT_EQ(State()["calls"][0]["pose"], "");
    EXPECT_EQ(State()["calls"][0]["position"], nullptr);

    // Calls made elsewhere (the program's timer) join the same history.
    web.History().Started(999, "every 3 s", "Dosen Erkennung", "P1", "Found");
    // A missing outcome means that the app did not answer in time. It is shown as "no answer",
    // apart from "failed", with the reason given by the caller. Both history calls are made
    // directly, so no wait is needed.
    web.History().Finished(999, std::nullopt, "no answer within 30 s", sim);
    const json automatic = State()["calls"][0];
    EXPECT_EQ(automatic["id"], 999);
    EXPECT_EQ(automatic["source"], "every 3 s");
    EXPECT_EQ(automatic["status"], "no answer");
    EXPECT_EQ(automatic["reason"], "no answer within 30 s");
}

TEST_F(WebServerTest, ServesThePageAndTheLogSinceALine) {
    const auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("screen.js"), std::string::npos);
    const auto description = client->Get("/screen.json");
    ASSERT_TRUE(description);
    EXPECT_EQ(description->get_header_value("Content-Type"), "application/json");
    // The served description is loaded by the same class that checks it for the server, so the
    // page gets a description that passes those checks.
    EXPECT_NO_THROW(RobotSim::Web::ScreenDescription{description->body});
    const auto missing = client->Get("/nothing.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // No app has sent a picture in this test, so there is nothing to serve yet.
    const auto noImage = client->Get("/api/image");
    ASSERT_TRUE(noImage);
    EXPECT_EQ(noImage->status, 404);

    for (int i = 1; i <= 5; ++i) {
        log.Add("line " + std::to_string(i));
    }
    const auto since = client->Get("/api/state?log=3");
    ASSERT_TRUE(since);
    const json lines = json::parse(since->body)["log"];
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i]["n"], 4 + i);
        EXPECT_EQ(lines[i]["line"], "line " + std::to_string(4 + i));
        // Written just now, by the system clock the page shows times in.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_LE(lines[i]["at"].get<int64_t>(), now);
        // The line may be up to ten minutes old (600000 ms). That is wide enough for a slow run
        // and still catches a time in the wrong unit or from another clock.
        EXPECT_GT(lines[i]["at"].get<int64_t>(), now - 600000);
    }
    EXPECT_EQ(State()["log"].size(), 5u);
    const auto bogus = client->Get("/api/state?log=-2");
    ASSERT_TRUE(bogus);
    // A number that cannot be a line is treated as if none was given, so the whole log comes back.
    EXPECT_EQ(json::parse(bogus->body)["log"].size(), 5u);
}

// A page follows the state as server-sent events: each change arrives on its
// own, pictures included, without the page asking again.
TEST_F(WebServerTest, EventsPushEachChangeAsItHappens) {
    RecordingApp& app = ConnectApp();
    std::mutex mutex;
    std::string received;
    std::atomic<bool> done{false};
    // The event request stays open until its receiver returns false, so it gets its own client and
    // its own thread, and the fixture's client stays free for other requests.
    httplib::Client events("127.0.0.1", port);
    std::thread reader([&] {
        events.Get("/api/events", [&](const char* data, size_t length) {
            std::scoped_lock lock(mutex);
            received.append(data, length);
            // Returning false makes the client end the request. This is looked at only when data
            // arrives.
            return !done.load();
        });
    });
    // Every "state" event, parsed.
    const auto states = [&] {
        std::scoped_lock lock(mutex);
        std::vector<json> parsed;
        const std::string marker = "event: state\ndata: ";
        for (auto at = received.find(marker); at != std::string::npos; at = received.find(marker, at + 1)) {
            // An event ends with a blank line. Data arrives in pieces cut anywhere, so the last
            // event may still be incomplete; it is left for the next call, which parses the whole
            // text again from the start.
            const auto end = received.find("\n\n", at);
            if (end == std::string::npos) {
                break;
            }
            parsed.push_back(json::parse(received.substr(at + marker.size(), end - at - marker.size())));
        }
        return parsed;
    };
    // Makes sure the stream is running before the changes begin. The waits below call back() on
    // the list, which needs at least one event.
    ASSERT_TRUE(Eventually([&] { return !states().empty(); }));
    const std::string jpeg("\xff\xd8\xff\xd9", 4);
    for (int i = 0; i < 3; ++i) {
        app.SetImage("shownImage", 640, 480, reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
        // The next picture is sent only after this one was pushed, so the three pictures cannot be
        // merged into one event: the sequence must read 1, 2 and 3 in turn.
        ASSERT_TRUE(Eventually([&] { return states().back()["image"]["sequence"] == i + 1; })) << i;
    }
    app.SetNumber("ContrastValue", 1.4f);
    ASSERT_TRUE(Eventually([&] { return states().back()["elements"]["ContrastValue"]["value"] == static_cast<double>(1.4f); }));
    log.Add("a line for the page");
    // The entry goes in after the log line, and the wait is for the entry, so the line is expected
    // to have been sent when the events are counted.
    web.History().Started(5, "page", "a", "P1", "Found");
    ASSERT_TRUE(Eventually([&] { return !states().back()["calls"].empty(); }));
    // Each log line is sent once.
    int lines = 0;
    for (const auto& state : states()) {
        // Adds up the log lines over the events received so far. If each event carried the whole
        // log, the sum would exceed 1.
        lines += static_cast<int>(state["log"].size());
    }
    EXPECT_EQ(lines, 1);
    done = true;
    // The reader ends once the next event or idle comment arrives.
    reader.join();
}

// What the page sent is kept as the robot control's screen keeps it, the
// defaults of the screen count as set, and a value nobody set is absent (the
// page shows it as unknown). A new app starts from the defaults again.
TEST_F(WebServerTest, StateHoldsTheChosenValuesAndForgetsAGoneAppsValues) {
    RecordingApp& app = ConnectApp();
    // "picture" has a default on the screen and shows it before anyone sets it. "angleCombo" and
    // "color" have none and are absent, not empty.
    EXPECT_EQ(State()["elements"]["picture"]["value"], "overview");
    EXPECT_FALSE(State()["elements"].contains("angleCombo"));
    EXPECT_FALSE(State()["elements"].contains("color"));
    ASSERT_EQ(Post("/api/ui", R"({"element": "picture", "kind": "text", "value": "filtered"})")->status, 200);
    ASSERT_EQ(Post("/api/ui", R"({"element": "color", "kind": "text", "value": "blue"})")->status, 200);
    // RecordingApp does not publish what it receives, so the value comes from the accepted POST
    // itself. It is in the state when the POST returns.
    EXPECT_EQ(State()["elements"]["picture"]["value"], "filtered");
    EXPECT_EQ(State()["elements"]["color"]["value"], "blue");
    // What the app publishes replaces what the page chose, here "filtered".
    app.SetText("picture", "calibration");
    app.SetNumber("ContrastValue", 2);
    ASSERT_TRUE(Eventually([&] { return State()["elements"]["picture"]["value"] == "calibration"; }));
    EXPECT_GT(State()["lastUpdate"].get<int64_t>(), 0);

    // Destroys the fixture's app, which disconnects. The local reference of the same name, which
    // makes this-> necessary, must not be used from here on.
    this->app.reset();
    ASSERT_TRUE(Eventually([&] { return !State()["connected"].get<bool>(); }));
    ConnectApp();
    // The stream may be open before the new app's first message has reset
    // the values.
    ASSERT_TRUE(Eventually([&] { return State()["elements"]["picture"]["value"] == "overview"; }));
    EXPECT_FALSE(State()["elements"].contains("ContrastValue"));
}

// The wizard's recorded points and what became of an adopt button, read from
// what the app publishes: only coordinates that answer a record press count,
// a press answered without them is a refused point, a recorded point drops the
// robot adoption's outcome, and the idle step ends the walk.
TEST_F(WebServerTest, WizardPointsAndAdoptionAreFollowed) {
    RecordingApp& app = ConnectApp();
    const auto wizard = [&] { return State()["wizard"]; };
    const auto press = [&](const std::string& button) {
        ASSERT_EQ(Post("/api/ui", R"({"element": ")" + button + R"(", "kind": "button"})")->status, 200);
    };
    // Sends the point's number first and Z last. The waits below rely on this order: when Z has
    // arrived, so have the other three.
    const auto showPoint = [&](int point, double x, double y, double z) {
        app.SetNumber("PointNumberValue", point);
        app.SetNumber("PointCoordinateX", x);
        app.SetNumber("PointCoordinateY", y);
        app.SetNumber("PointCoordinateZ", z);
    };
    // Entering a point step shows what the app holds for it. The app's
    // messages arrive in order, so once the last coordinate is seen no older
    // one can be taken for the answer to the next press.
    const auto enterStep = [&](int point) {
        showPoint(point, 0, 0, 0);
        return Eventually([&] {
            // Number and Z must both match. In step 2, "current" changes with the first message,
            // while Z still reads 150 from point 1 until the last one arrives. The copy is not
            // const because indexing adds null for a missing key, which is_object() then rejects.
            json state = State();
            const json& z = state["elements"]["PointCoordinateZ"];
            return state["wizard"]["current"] == point && z.is_object() && z.contains("value") && z.at("value") == 0;
        });
    };
    EXPECT_EQ(wizard()["adoption"], nullptr);
    // No record yet.
    ASSERT_TRUE(enterStep(1));
    // The zeros shown on entering the step follow no press, so they do not count as a recorded
    // point.
    EXPECT_EQ(wizard()["points"][1], nullptr);
    press("buttonPoint1");
    // Coordinates sent straight after the press are the record. The step is then shown again with
    // the same numbers, which must leave the point as it is. Compare point 2 below, where the
    // press is followed by the point's number first: that is a refusal.
    app.SetNumber("PointCoordinateX", 310);
    app.SetNumber("PointCoordinateY", -20);
    app.SetNumber("PointCoordinateZ", 150);
    showPoint(1, 310, -20, 150);
    ASSERT_TRUE(Eventually([&] { return wizard()["points"][1] == json::parse("[310, -20, 150]"); }));
    // Recording point 1 must not touch its neighbour; points are indexed from 0, like the buttons.
    EXPECT_EQ(wizard()["points"][0], nullptr);
    // A press the app answers with the step's old coordinates only: refused.
    ASSERT_TRUE(enterStep(2));
    press("buttonPoint2");
    showPoint(2, 0, 0, 0);
    ASSERT_TRUE(Eventually([&] { return wizard()["refusedPoints"][2] == true; }));
    EXPECT_EQ(wizard()["points"][2], nullptr);

    press("buttonAdoptRobotPoints");
    // The press alone opens the adoption as "pending", before the app has answered.
    EXPECT_EQ(wizard()["adoption"]["result"], "pending");
    EXPECT_EQ(wizard()["adoption"]["element"], "buttonAdoptRobotPoints");
    app.SetText("TextAccuracyRobot", "Robot points refused: accuracy 47.8, limit 4.0");
    // The button for the next step tells how the adoption ended. Here it stays hidden while the
    // adopt button is shown, which reads as refused; further down it is visible in the same
    // message and reads as adopted. The text sent before it becomes the reason shown with the
    // refusal.
    app.SetUIVisibility({{"buttonNextCalibrationRobot", false}, {"buttonAdoptRobotPoints", true}});
    ASSERT_TRUE(Eventually([&] { return wizard()["adoption"]["result"] == "refused"; }));
    EXPECT_EQ(wizard()["adoption"]["text"], "Robot points refused: accuracy 47.8, limit 4.0");
    // Recording the refused point again clears both the point's and the adoption's refusal.
    press("buttonPoint2");
    app.SetNumber("PointCoordinateX", 400);
    app.SetNumber("PointCoordinateY", 10);
    app.SetNumber("PointCoordinateZ", 150);
    ASSERT_TRUE(Eventually([&] { return wizard()["points"][2] == json::parse("[400, 10, 150]"); }));
    EXPECT_EQ(wizard()["refusedPoints"][2], false);
    EXPECT_EQ(wizard()["adoption"], nullptr);
    press("buttonAdoptRobotPoints");
    app.SetUIVisibility({{"buttonNextCalibrationRobot", true}, {"buttonAdoptRobotPoints", true}});
    ASSERT_TRUE(Eventually([&] { return wizard()["adoption"]["result"] == "adopted"; }));

    // Finished or cancelled: the idle step forgets the walk and its last point.
    app.SetUIVisibility({{"buttonStartCalibration", true}, {"buttonNextCalibrationRobot", false}});
    ASSERT_TRUE(Eventually([&] { return wizard()["points"][1] == nullptr; }));
    EXPECT_EQ(wizard()["adoption"], nullptr);
    EXPECT_EQ(wizard()["current"], -1);
    EXPECT_FALSE(State()["elements"].contains("PointCoordinateX"));
}

// A value the app refused stands beside its field, with the app's reason,
// until the page sends that field again; what the app cannot place is dropped.
TEST_F(WebServerTest, RefusalsStandUntilTheNextChangeOfTheirField) {
    RecordingApp& app = ConnectApp();
    // The server accepts this number because it is finite; the range of an offset is the app's to
    // judge. The test then sends the refusal itself, since RecordingApp does not check values.
    ASSERT_EQ(Post("/api/ui", R"({"element": "OffsetX", "kind": "number", "value": 1e9})")->status, 200);
    // The text is the element's name, a colon and the reason, split at the first colon. The reason
    // has a colon of its own after "refused", which must survive, as the check below shows.
    app.SetText("SettingRefused", "OffsetX: Offset OffsetX refused: 1e+09 is not finite or farther than 100000 mm");
    app.SetText("SettingRefused", "NoSuchField: refused");
    app.SetText("SettingRefused", "no element named");
    ASSERT_TRUE(Eventually([&] { return State()["refusals"].contains("OffsetX"); }));
    EXPECT_EQ(State()["refusals"]["OffsetX"]["reason"],
              "Offset OffsetX refused: 1e+09 is not finite or farther than 100000 mm");
    app.SetNumber("ContrastValue", 1);
    // This value serves as a marker. It was sent after the three refusals, so once it is seen the
    // two that cannot be placed have been handled, and a count of 1 is final.
    ASSERT_TRUE(Eventually([&] { return State()["elements"].contains("ContrastValue"); }));
    EXPECT_EQ(State()["refusals"].size(), 1u);
    ASSERT_EQ(Post("/api/ui", R"({"element": "OffsetX", "kind": "number", "value": 12})")->status, 200);
    EXPECT_TRUE(State()["refusals"].empty());
}

// The form's optional parameters go to the app as typed, after the three a
// call always has, and only when filled in; the history shows the count and
// score the call wrote into the variables it named.
TEST_F(WebServerTest, OptionalCallParametersReachTheAppAndTheHistoryShowsCountAndScore) {
    RecordingApp& app = ConnectApp();
    // Returns the newest history entry once it is finished. The number of calls is checked as
    // well, because right after the second POST the first call, long finished, could otherwise be
    // taken for the new one.
    const auto finished = [&](size_t calls) {
        json newest;
        EXPECT_TRUE(Eventually([&] {
            const json history = State()["calls"];
            newest = history.empty() ? json() : history[0];
            return history.size() == calls && newest["status"] != "pending";
        }));
        return newest;
    };

    const auto full = Post("/api/call", R"({"cam_name": "Dosen Erkennung", "TargetPosition": "P7", "ModelClass": "Seen",
        "Index": "3", "Order": "nearest", "CountVariable": "parts", "ScoreVariable": "match", "SamePicture": ""})");
    ASSERT_TRUE(full);
    ASSERT_EQ(full->status, 202) << full->body;
    json call = finished(1);
    ASSERT_EQ(app.Calls().size(), 1u);
    // Seven parameters from eight fields: "SamePicture" was sent empty and is left out, both here
    // and in the history's options. The comparison covers the order too.
    const RecordingApp::Parameters expected = {{"cam_name", "Dosen Erkennung"}, {"TargetPosition", "P7"},
                                               {"ModelClass", "Seen"},          {"Index", "3"},
                                               {"Order", "nearest"},            {"CountVariable", "parts"},
                                               {"ScoreVariable", "match"}};
    EXPECT_EQ(app.Calls()[0], expected);
    EXPECT_EQ(call["countValue"], 12.0);
    EXPECT_EQ(call["count"], "\"parts\" = 12");
    EXPECT_EQ(call["scoreValue"], 0.0625);
    EXPECT_EQ(call["options"], json::parse(R"({"Index": "3", "Order": "nearest", "CountVariable": "parts", "ScoreVariable": "match"})"));

    // A call that names no variables shows none, although the robot still holds the earlier ones.
    ASSERT_EQ(Post("/api/call", R"({"cam_name": "Dosen Erkennung", "TargetPosition": "P7", "ModelClass": "Seen"})")->status, 202);
    call = finished(2);
    ASSERT_EQ(app.Calls().size(), 2u);
    // Fields that are absent are not sent as empty parameters either: three fields give three
    // parameters.
    EXPECT_EQ(app.Calls()[1].size(), 3u);
    EXPECT_EQ(call["countValue"], nullptr);
    EXPECT_EQ(call["scoreValue"], nullptr);
    EXPECT_EQ(call["count"], "");

    struct Case {
        std::string field;
        // Put into the body unquoted, so a case can use a wrong JSON type: Index gets the number
        // 3, not the text "3". The text for Order is one byte over the limit.
        std::string value;  // JSON
    };
    const Case refused[] = {
        {"Index", "3"},
        {"Order", "\"" + std::string(RobotSim::Web::kMaxTextBytes + 1, 'x') + "\""},
        {"CountVariable", "null"},
        {"ScoreVariable", "[\"match\"]"},
        {"SamePicture", "true"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.field);
        const auto result = Post("/api/call", R"({"cam_name": "a", "TargetPosition": "P1", "ModelClass": "F", ")" +
                                                  c.field + "\": " + c.value + "}");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        EXPECT_EQ(json::parse(result->body)["error"],
                  "\"" + c.field + "\" must be a text of at most " + std::to_string(RobotSim::Web::kMaxTextBytes) + " bytes");
    }
    // A refused call is neither sent to the app nor entered in the history, so both still hold the
    // two earlier ones.
    EXPECT_EQ(State()["calls"].size(), 2u);
    EXPECT_EQ(app.Calls().size(), 2u);
}

// A picture loaded on the page becomes the app's simulation picture; anything
// else is refused with its reason and leaves the old picture in place.
TEST_F(WebServerTest, ALoadedPictureBecomesTheSimulationPicture) {
    TestSupport::TempWorkDir dir;
    const std::string config = R"(<?xml version="1.0"?><App><cam1><camera Simulation="1" SimulationImageFile="./Data/SimPic.bmp"/></cam1></App>)";
    // The size is given as rows, then columns, so this is the 160x120 picture of the messages
    // below. Colours are in the order blue, green, red, which makes the rectangle's 220 red.
    cv::Mat drawn(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::rectangle(drawn, {40, 30}, {100, 80}, cv::Scalar(0, 0, 220), cv::FILLED);
    std::vector<uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", drawn, png));
    const std::string pngBytes(png.begin(), png.end());
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", drawn, jpeg));
    // A header that claims 100000 x 100000 pixels.
    std::string huge = pngBytes;
    // A PNG holds its width and height as two big-endian 4-byte numbers from byte 16 on, and
    // 0x000186A0 is 100000. The expected 413, and not the 400 of a picture that cannot be decoded,
    // means that the size is judged from the header before any decoding.
    huge.replace(16, 8, std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8));

    struct Case {
        std::string what;
        std::string contentType;
        std::string body;
        std::string config;
        int status;
        std::string message;
    };
    // The order matters for the log checks after the loop, which pick lines by index. An empty
    // configuration means that no file is written. The broken PNG keeps its first 60 bytes, so it
    // still starts like a PNG and fails only when it is decoded.
    const Case cases[] = {
        {"a text file", "text/plain", "hello", config, 415, "only BMP, PNG or JPEG"},
        {"a PNG that is not one", "image/png", "not a picture at all, really", config, 400, "not a PNG picture"},
        {"a PNG sent as JPEG", "image/jpeg", pngBytes, config, 400, "not a JPEG picture"},
        {"a broken PNG", "image/png", pngBytes.substr(0, 60), config, 400, "cannot be decoded"},
        {"a huge picture", "image/png", huge, config, 413, "at most 4096"},
        {"no configuration", "image/png", pngBytes, "", 409, "cannot read"},
        {"a camera app", "image/png", pngBytes,
         R"(<App><cam1><camera Simulation="0" SimulationImageFile="./Data/SimPic.bmp"/></cam1></App>)", 409,
         "does not run in simulation"},
        {"a PNG", "image/png", pngBytes, config, 200, "the app uses it from its next pass"},
        {"a JPEG", "image/jpeg", std::string(jpeg.begin(), jpeg.end()), config, 200, "160x120 picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same files: its own configuration or none, and "old" as the
        // stored picture. A configuration or picture left by the case before would blur the
        // result.
        std::filesystem::remove(dir.Path() / "rcapp.xml");
        if (!c.config.empty()) {
            dir.WriteFile("rcapp.xml", c.config);
        }
        dir.WriteFile("Data/SimPic.bmp", "old");
        const auto result = client->Post("/api/picture", c.body, c.contentType.c_str());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << result->body;
        const json answer = json::parse(result->body);
        EXPECT_NE(answer.value(c.status == 200 ? "message" : "error", "").find(c.message), std::string::npos)
            << result->body;
        // "old" is no picture, so after a refusal this is an empty matrix. It is used only after
        // the check of the status below.
        const cv::Mat stored = cv::imread((dir.Path() / "Data/SimPic.bmp").string(), cv::IMREAD_COLOR);
        if (c.status != 200) {
            EXPECT_EQ(dir.ReadFile("Data/SimPic.bmp"), "old");
            continue;
        }
        ASSERT_EQ(stored.size(), drawn.size());
        // Red inside the rectangle, grey outside (JPEG allows small differences).
        EXPECT_GT(stored.at<cv::Vec3b>(55, 70)[2], 180);
        EXPECT_LT(stored.at<cv::Vec3b>(5, 5)[2], 120);
        // A finished upload must leave no second file beside the picture.
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Data/.upload-SimPic.bmp"));
    }
    // Each upload is logged once, with what became of it.
    const json lines = State()["log"];
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[0]["line"], "page: picture refused: only BMP, PNG or JPEG pictures can be used, not 'text/plain'");
    // rfind with position 0 looks only at the start of the line, so this is a test for a prefix.
    // Index 8 is the ninth and last case, the JPEG.
    EXPECT_EQ(lines[8]["line"].get<std::string>().rfind("page: the 160x120 picture", 0), 0u) << lines[8];
    // The stored calibration, for marking a pose on the picture.
    dir.WriteFile("rcapp.xml", R"(<App><cam1><CamCalibrationPoints P0x="120" P0y="100" P1x="520" P1y="100" P2x="120" P2y="380" CalibRotation="0"/>)"
                               R"(<RobCalibrationPoints P0x="330" P0y="-100" P1x="330" P1y="100" P2x="470" P2y="-100"/></cam1></App>)");
    const auto calibration = client->Get("/api/calibration");
    ASSERT_TRUE(calibration);
    // Each pair such as P0x and P0y becomes one [x, y] point, in the order P0, P1, P2. A
    // CalibRotation of 0 is reported as not turned.
    EXPECT_EQ(json::parse(calibration->body),
              json::parse(R"({"camera": [[120, 100], [520, 100], [120, 380]], "robot": [[330, -100], [330, 100], [470, -100]], "turned": false})"));
    std::filesystem::remove(dir.Path() / "rcapp.xml");
    EXPECT_TRUE(json::parse(client->Get("/api/calibration")->body).contains("error"));

    // JSON requests stay bounded although a picture may be large.
    const auto big = Post("/api/tcp", std::string(RobotSim::Web::WebServer::kMaxBodyBytes + 1, ' '));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
}

// The app's record, from the folder its configuration names: complete
// entries newest first, their files only by an entry's name and suffix, and an
// entry's picture as the simulation picture.
TEST_F(WebServerTest, TheRecordIsListedNewestFirstAndServedOnlyByEntryName) {
    TestSupport::TempWorkDir dir;
    EXPECT_EQ(client->Get("/api/record")->status, 409);  // no rcapp.xml: no record to name
    dir.WriteFile("rcapp.xml", R"(<App><cam1><camera Simulation="1" SimulationImageFile="./Data/SimPic.bmp"/>)"
                               R"(<Record Mode="all" Folder="./Rec/"/></cam1></App>)");
    dir.WriteFile("Data/SimPic.bmp", "old");
    cv::Mat frame(60, 80, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::rectangle(frame, {10, 10}, {30, 40}, cv::Scalar(0, 0, 220), cv::FILLED);
    std::vector<uint8_t> png;
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".png", frame, png));
    ASSERT_TRUE(cv::imencode(".jpg", frame, jpeg));
    // A name is date, time, milliseconds and a running number: 20250102-030405-006 belongs to
    // 2025-01-02T03:04:05.006Z. Sorting by name therefore sorts by time.
    const std::string older = "20250102-030405-006-000001";
    const std::string failed = "20250102-030406-100-000002";
    const std::string writing = "20250103-000000-000-000003";
    dir.WriteFile("Rec/" + older + ".png", std::string(png.begin(), png.end()));
    dir.WriteFile("Rec/" + older + ".result.jpg", std::string(jpeg.begin(), jpeg.end()));
    dir.WriteFile("Rec/" + older + ".json", R"({"call": 1, "time": "2025-01-02T03:04:05.006Z", "outcome": "done",
        "reason": "", "found": 1, "count": 2, "pose": {"x": 350.5, "y": -78, "z": 5, "a": 30}})");
    dir.WriteFile("Rec/" + failed + ".json", R"({"call": 2, "time": "2025-01-02T03:04:06.100Z", "outcome": "failed",
        "reason": "not calibrated", "found": 0, "count": -1, "pose": null, "picture": null})");
    // By its name this entry is the newest, but without its JSON it is not complete, so it must
    // not be listed or counted.
    dir.WriteFile("Rec/" + writing + ".png", "its JSON is not written yet");
    dir.WriteFile("Rec/notes.txt", "not the app's");
    // Lies outside the record folder but has a suffix that entries may have, so the paths below
    // that climb up to it must be refused for something other than their suffix.
    dir.WriteFile("rcapp.json", "{}");

    const auto list = client->Get("/api/record");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    const json record = json::parse(list->body);
    // The picture without JSON and the text file are left out, which leaves two entries.
    EXPECT_EQ(record["total"], 2);
    ASSERT_EQ(record["entries"].size(), 2u);
    const json& newest = record["entries"][0];
    EXPECT_EQ(newest["entry"], failed);
    EXPECT_EQ(newest["outcome"], "failed");
    EXPECT_EQ(newest["reason"], "not calibrated");
    EXPECT_EQ(newest["pose"], nullptr);
    EXPECT_EQ(newest["picture"], false);
    const json& oldest = record["entries"][1];
    EXPECT_EQ(oldest["entry"], older);
    EXPECT_EQ(oldest["time"], "2025-01-02T03:04:05.006Z");
    EXPECT_EQ(oldest["found"], 1);
    EXPECT_EQ(oldest["count"], 2);
    EXPECT_EQ(oldest["pose"]["x"], 350.5);
    // The two flags tell which files exist beside the JSON: the .png is the picture, the
    // .result.jpg the drawing. The failed entry has neither file.
    EXPECT_EQ(oldest["picture"], true);
    EXPECT_EQ(oldest["drawing"], true);
    // The list is bounded; the total still counts them all.
    const json bounded = RobotSim::Web::RecordFolder::List(".", 1);
    ASSERT_EQ(bounded["entries"].size(), 1u);
    EXPECT_EQ(bounded["entries"][0]["entry"], failed);
    EXPECT_EQ(bounded["total"], 2);

    struct Case {
        std::string path;
        int status;
        std::string contentType;
    };
    // A well-formed name without a file gives 404, a name of any other form 400. %2E and %2F are
    // an encoded dot and slash, so encoded paths must be refused like plain ones. The entry ending
    // in "00000x" has a letter among the digits. A thumbnail can be asked for a picture, not for
    // the JSON.
    const Case files[] = {
        {older + ".png", 200, "image/png"},
        {older + ".result.jpg", 200, "image/jpeg"},
        {older + ".json", 200, "application/json"},
        {failed + ".png", 404, ""},
        {"../rcapp.xml", 400, ""},
        {"%2E%2E%2Frcapp.xml", 400, ""},
        {"..%2Frcapp.json", 400, ""},
        {older + "%2F..%2F..%2Frcapp.json", 400, ""},
        {older + ".png%2F..%2F..%2Frcapp.json", 400, ""},
        {older + ".txt", 400, ""},
        {older + ".png.bak", 400, ""},
        {older, 400, ""},
        {"notes.txt", 400, ""},
        {"20250102-030405-006-00000x.json", 400, ""},
        {older + ".json?thumb=1", 400, ""},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.path);
        const auto file = client->Get(("/api/record/" + c.path).c_str());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, c.status) << file->body;
        if (c.status == 200) {
            EXPECT_EQ(file->get_header_value("Content-Type"), c.contentType);
            // The files are served byte for byte as they lie in the folder; a changed size is made
            // only for a thumbnail.
            EXPECT_EQ(file->body, dir.ReadFile("Rec/" + c.path));
        } else {
            EXPECT_TRUE(json::parse(file->body).contains("error")) << file->body;
        }
    }
    const auto thumbnail = client->Get(("/api/record/" + older + ".result.jpg?thumb=1").c_str());
    ASSERT_TRUE(thumbnail);
    ASSERT_EQ(thumbnail->status, 200);
    const cv::Mat small = cv::imdecode(std::vector<uint8_t>(thumbnail->body.begin(), thumbnail->body.end()),
                                       cv::IMREAD_COLOR);
    EXPECT_EQ(small.cols, RobotSim::Web::RecordFolder::kThumbnailWidth);
    // The thumbnail keeps the shape of the 80x60 frame: 72 rows belong to a width of 96, since 96
    // * 60 / 80 = 72.
    EXPECT_EQ(small.rows, 72);

    // Only an entry's picture becomes the simulation picture.
    for (const std::string& refused : {"\"" + failed + "\"", std::string(R"("../Data/SimPic")"), std::string("7")}) {
        SCOPED_TRACE(refused);
        const auto use = Post("/api/record/use", R"({"entry": )" + refused + "}");
        ASSERT_TRUE(use);
        EXPECT_TRUE(use->status == 400 || use->status == 404) << use->body;
        EXPECT_EQ(dir.ReadFile("Data/SimPic.bmp"), "old");
    }
    const auto use = Post("/api/record/use", R"({"entry": ")" + older + R"("})");
    ASSERT_TRUE(use);
    ASSERT_EQ(use->status, 200) << use->body;
    const cv::Mat stored = cv::imread((dir.Path() / "Data/SimPic.bmp").string(), cv::IMREAD_COLOR);
    ASSERT_EQ(stored.size(), frame.size());
    // The infinity norm is the largest difference of any channel value, so 0 means that the two
    // pictures are equal in each pixel.
    EXPECT_EQ(cv::norm(stored, frame, cv::NORM_INF), 0.0);  // lossless all the way
    EXPECT_EQ(State()["log"].back()["line"].get<std::string>().rfind("page: recorded picture " + older + ": the 80x60", 0),
              0u);

    // An app that plays a folder has no picture to replace.
    dir.WriteFile("rcapp.xml", R"(<App><cam1><camera Simulation="1" SimulationImageFile="./Rec/"/>)"
                               R"(<Record Folder="./Rec/"/></cam1></App>)");
    // The same entry was accepted a moment ago. Only the configuration has changed, so the server
    // has to read it again for each request.
    const auto folder = Post("/api/record/use", R"({"entry": ")" + older + R"("})");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->status, 409);
    EXPECT_NE(folder->body.find("plays the folder"), std::string::npos) << folder->body;
    // Without a Record element the app's default folder is listed.
    dir.WriteFile("rcapp.xml", R"(<App><cam1><camera Simulation="1" SimulationImageFile="./Data/SimPic.bmp"/></cam1></App>)");
    // Data/Record does not exist in this directory. The answer names the folder all the same.
    EXPECT_NE(json::parse(client->Get("/api/record")->body)["folder"].get<std::string>().find("Data/Record"),
              std::string::npos);
}

} // namespace
