/*
 * Runs the simulator program as a child process and judges it from outside, by its output, its
 * exit status and what a connected app sees. SimProcess starts the child and collects its output
 * in a reader thread, and the tests wait for pieces of that text before they go on. DetectingApp
 * is the other end of the connection and answers the simulator's calls. Because the child runs at
 * its own pace, a test must wait for a line before relying on what it reports, and the text is
 * complete only after WaitForExit or Stop has seen the child end.
 */
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AppClient.h"
#include "CaptureOutput.h"

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that the child gets
// the test's own environment.
extern char** environ;

using namespace std::chrono_literals;

namespace {

/// The real ocelix-robot-sim as a child process, its standard output and
/// error read into one text.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{OCELIX_ROBOT_SIM_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // posix_spawn wants writable pointers ending with a null. They point into the strings of
        // all, which must not be changed after this.
        std::vector<char*> argv;
        for (auto& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        int fds[2];
        // O_CLOEXEC closes both original pipe ends in the child. The copies made by dup2 do not
        // have the flag, so only standard output and standard error keep the pipe open there.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        // posix_spawn returns an error number instead of setting errno. After a failure the reader
        // still starts, but finds the end of the pipe at once.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "could not start " << argv[0];
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end, or the reader would never see the end of the
        // output and join would hang.
        close(fds[1]);
        m_reader = std::thread([this, fd = fds[0]] { ReadAll(fd); });
    }

    // Also cleans up when an ASSERT leaves a test early. The child is killed before the join
    // because the reader ends only when the pipe's last write end is closed.
    ~SimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
    }

    std::string Text() {
        std::scoped_lock lock(m_mutex);
        return m_text;
    }

    // Searches the whole text since the start, so a needle that arrived before the call succeeds
    // at once. To wait for a repeated line, the needle must include something that makes it new.
    bool WaitForText(const std::string& needle, std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_text.find(needle) != std::string::npos; });
    }

    /// Sends `signal` and returns the exit status, or -1 when the program
    /// neither exits normally nor within the time a clean stop takes.
    int Stop(int signal) {
        kill(m_pid, signal);
        return WaitForExit();
    }

    int WaitForExit() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child still runs, which allows a deadline. On a
        // timeout m_pid is kept, so the destructor still kills the child.
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        // The child has been reaped and its number may be given to another process, so the
        // destructor must not signal it.
        m_pid = -1;
        // Once the reader has ended, m_text holds the last output too, and exact comparisons of
        // Text() are possible.
        if (m_reader.joinable()) {
            m_reader.join();
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void ReadAll(int fd) {
        char buffer[4096];
        ssize_t count = 0;
        // The lock is taken after read returns, so a silent child does not block Text() or
        // WaitForText().
        while ((count = read(fd, buffer, sizeof buffer)) > 0) {
            std::scoped_lock lock(m_mutex);
            m_text.append(buffer, static_cast<size_t>(count));
            m_changed.notify_all();
        }
        close(fd);
    }

    pid_t m_pid = -1;
    std::thread m_reader;
    // Guards m_text: appended by the reader thread, read by the test.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
};

/// Answers the first "Object_detection" call as the vision app does when it
/// finds an object, and every later call with the failure for a wrong name.
class DetectingApp : public App::AppClient {
public:
    explicit DetectingApp(const std::string& address) : AppClient("Ocelix", address) {}
    // Disconnects while the override and m_calls still exist; by the time the base destructor runs
    // they are gone.
    ~DetectingApp() override { Disconnect(); }

protected:
    void AppFunctionHandler(const robotcontrolapp::AppFunction& function) override {
        if (++m_calls > 1) {
            SendFunctionFailed(function.call_id(), "Vision App has a different Name");
            return;
        }
        std::string target;
        std::string model;
        // Parameters are matched by name, so their order in the call does not matter.
        for (const auto& parameter : function.parameters()) {
            if (parameter.name() == "TargetPosition") {
                target = parameter.string_value();
            } else if (parameter.name() == "ModelClass") {
                model = parameter.string_value();
            }
        }
        App::DataTypes::Matrix44 pose;
        pose.SetX(100);
        pose.SetY(50);
        pose.SetA(45);
        // Both variables are sent before the call is reported done, the order in which the test
        // expects the simulator's lines.
        SetNumberVariable(model, 1);
        SetPositionVariable(target, pose, 0, 0, 0);
        SendFunctionDone(function.call_id());
    }

private:
    int m_calls = 0; // touched by the event reader only
};

std::string PortOf(const std::string& text) {
    const std::string prefix = "listening on 127.0.0.1:";
    const auto at = text.find(prefix);
    if (at == std::string::npos) {
        return "";
    }
    const auto start = at + prefix.size();
    return text.substr(start, text.find('\n', start) - start);
}

TEST(RobotSimProgramTest, ServesTheAppLogsItAndCallsObjectDetectionUntilStopped) {
    TestSupport::CaptureOutput appOutput;
    // Port 0 lets the system pick a free port, so the real one has to be read from the output.
    SimProcess sim({"--listen", "127.0.0.1:0", "--call-every", "0.2", "--tcp", "10,20,30,90,0,0", "--cam-name",
                    "Kamera", "--target", "P7", "--model", "Seen"});
    ASSERT_TRUE(sim.WaitForText("listening on 127.0.0.1:")) << sim.Text();
    // One read may end in the middle of the line; without the newline the port could be cut short.
    ASSERT_TRUE(sim.WaitForText("\n"));
    const std::string port = PortOf(sim.Text());
    ASSERT_FALSE(port.empty()) << sim.Text();

    DetectingApp app("127.0.0.1:" + port);
    app.Connect();
    app.SetText("Name", "Kamera");
    app.SetUIVisibility({{"OffsetX", true}, {"ObjectShape", false}});
    const uint8_t jpeg[] = {0xff, 0xd8, 0xff};
    // The app keeps only the newest pending picture of an element, so each of
    // the hundred goes to an element of its own to be counted.
    for (int i = 0; i < 100; ++i) {
        app.SetImage("shownImage" + std::to_string(i), 640, 480, jpeg, sizeof jpeg);
    }
    const auto tcp = app.GetTcp();
    EXPECT_NEAR(tcp.GetX(), 10, 1e-9);
    EXPECT_NEAR(tcp.GetY(), 20, 1e-9);
    EXPECT_NEAR(tcp.GetZ(), 30, 1e-9);
    EXPECT_NEAR(tcp.GetA(), 90, 1e-9);

    ASSERT_TRUE(sim.WaitForText("function call 2 failed: Vision App has a different Name\n")) << sim.Text();
    ASSERT_TRUE(sim.WaitForText("(images so far: 100)\n")) << sim.Text();
    // A snapshot: calls go on every 0.2 seconds, and lines that arrive later must not change the
    // checks below.
    const std::string text = sim.Text();
    const std::string image = " 640x480 JPEG 3 bytes ";
    const std::vector<std::string> inOrder = {
        "ocelix-robot-sim listening on 127.0.0.1:" + port + "\n",
        "calling \"Object_detection\" cam_name \"Kamera\" TargetPosition \"P7\" ModelClass \"Seen\"\n",
        "robot: variable \"Seen\" = 1\n",
        "robot: variable \"P7\" = X 100 Y 50 Z 0 A 45, external 0 0 0\n",
        "function call 1 done\n",
        "calling \"Object_detection\" cam_name \"Kamera\" TargetPosition \"P7\" ModelClass \"Seen\"\n",
        "function call 2 failed: Vision App has a different Name\n",
    };
    // The search resumes behind each match, so the two equal "calling" lines need two separate
    // places in the text, one before each outcome.
    size_t from = 0;
    for (const auto& line : inOrder) {
        const auto at = text.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "in:\n" << text;
        from = at + line.size();
    }
    // These lines may fall anywhere between the calls, so they are counted instead of ordered.
    // Images 2 to 99 get no line.
    for (const std::string& line : std::vector<std::string>{"app \"Ocelix\" connected\n",
                                   "ui: \"Name\" = \"Kamera\"\n",
                                   "ui: visibility set of 2 elements, 1 shown, 1 hidden\n",
                                   "ui: image \"shownImage0\"" + image + "(images so far: 1)\n",
                                   "ui: image \"shownImage99\"" + image + "(images so far: 100)\n"}) {
        EXPECT_EQ(TestSupport::CountOf(text, line), 1) << line << "in:\n" << text;
    }
    EXPECT_EQ(TestSupport::CountOf(text, "ui: image"), 2);
    // Each outcome is said once, by the app's own notice.
    EXPECT_EQ(TestSupport::CountOf(text, "call 1: done"), 0) << text;

    app.Disconnect();
    ASSERT_TRUE(sim.WaitForText("app disconnected\n")) << sim.Text();

    // Ctrl-C with an app connected ends the program cleanly and closes the
    // app's stream.
    DetectingApp next("127.0.0.1:" + port);
    next.Connect();
    // The first app's connect line is already in the text, so the needle joins it to the
    // disconnect before it and matches only the second app.
    ASSERT_TRUE(sim.WaitForText("app disconnected\napp \"Ocelix\" connected\n")) << sim.Text();
    EXPECT_EQ(sim.Stop(SIGINT), 0) << sim.Text();
    const std::string all = sim.Text();
    EXPECT_EQ(all.substr(all.rfind("ocelix-robot-sim stopping")), "ocelix-robot-sim stopping\nocelix-robot-sim stopped\n");
    // The app notices the closed stream in its own time, so its state is polled instead of checked
    // once.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (next.IsConnected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(next.IsConnected());
}

TEST(RobotSimProgramTest, HelpAndBadArgumentsEndAtOnce) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string text;
    };
    const std::string usage =
        "usage: ocelix-robot-sim [--listen HOST:PORT] [--tcp X,Y,Z,A,B,C] [--call-every SECONDS] "
        "[--cam-name NAME] [--target NAME] [--model NAME] [--web HOST:PORT] [--app-dir DIR] [--help]\n";
    const Case cases[] = {
        {{"--call-every", "soon"},
         2,
         "ocelix-robot-sim: --call-every needs a number of seconds from 0.1 to 86400, got 'soon'\n" + usage},
        {{"--listen", "127.0.0.1"},
         2,
         "ocelix-robot-sim: --listen needs HOST:PORT with a port from 0 to 65535, got '127.0.0.1'\n" + usage},
        {{"--frobnicate"}, 2, "ocelix-robot-sim: unknown option '--frobnicate'\n" + usage},
    };
    for (const auto& c : cases) {
        SimProcess sim(c.arguments);
        EXPECT_EQ(sim.WaitForExit(), c.status) << c.text;
        // Compares the complete output, so anything printed besides the error and the usage fails
        // the case.
        EXPECT_EQ(sim.Text(), c.text);
    }
    SimProcess help({"--help"});
    EXPECT_EQ(help.WaitForExit(), 0);
    // rfind with position 0 can match only at the start, which makes this a "begins with" check.
    EXPECT_EQ(help.Text().rfind(usage, 0), 0u) << help.Text();
    EXPECT_NE(help.Text().find("  --call-every SECONDS"), std::string::npos) << help.Text();
}

} // namespace
