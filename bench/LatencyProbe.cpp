// "Object_detection" call-to-answer latency of the real ocelix program on the
// shipped sample: starts the loopback robot-control simulator in this process
// and ocelix as a child in a temporary working directory, makes the calls
// one after another (a random pause of up to 100 ms between them, so that
// they fall anywhere in the main loop's cycle) and prints the percentiles.
//
// The record of calls is set to the mode given (off, failed or all; the
// shipped "failed" keeps none of these calls, which all find their part).
//
//   ocelix_latency_probe [calls] [path of ocelix] [record mode]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RobotControlSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using RobotSim::FunctionOutcome;
using RobotSim::StringParameter;

double Percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(share * values.size())) - 1);
    return values[index];
}

pid_t StartOcelix(const std::string& executable, const std::string& address) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::freopen("ocelix.out", "w", stdout);
        std::freopen("ocelix.err", "w", stderr);
        ::execl(executable.c_str(), executable.c_str(), address.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    return child;
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const std::string executable = argc > 2 ? argv[2] : OCELIX_EXECUTABLE;
    const std::filesystem::path source = OCELIX_SOURCE_DIR;

    std::string pattern = (std::filesystem::temp_directory_path() / "ocelix-latency-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "could not create a temporary directory" << std::endl;
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::string record = argc > 3 ? argv[3] : "failed";
    {
        std::ifstream shipped(source / "rcapp.xml");
        std::string config((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
        const std::string shippedMode = "Mode=\"failed\"";
        const auto at = config.find(shippedMode);
        if (at != std::string::npos) {
            config.replace(at, shippedMode.size(), "Mode=\"" + record + "\"");
        }
        std::ofstream(dir / "rcapp.xml") << config;
    }
    std::filesystem::copy(source / "Data", dir / "Data", std::filesystem::copy_options::recursive);
    std::filesystem::current_path(dir);

    RobotSim::RobotControlSimulator sim("127.0.0.1:0");
    sim.SetRecording(false);
    const pid_t child = StartOcelix(executable, sim.Address());
    int status = 0;
    const auto stopChild = [&] {
        ::kill(child, SIGTERM);
        ::waitpid(child, &status, 0);
        std::error_code ignored;
        std::filesystem::current_path(source, ignored);
        std::filesystem::remove_all(dir, ignored);
    };

    const auto params = std::vector<robotcontrolapp::AppFunction_Parameter>{
        StringParameter("cam_name", "Dosen Erkennung"), StringParameter("TargetPosition", "P1"),
        StringParameter("ModelClass", "Found")};
    // The first call waits for the connection and the first passes; it is not counted.
    const auto call = [&]() -> double {
        const auto start = Clock::now();
        std::optional<int64_t> id;
        while (!(id = sim.CallFunction("Object_detection", params)) && Clock::now() - start < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto sent = Clock::now();
        if (!id) {
            return -1;
        }
        const auto outcome = sim.WaitForFunctionOutcome(*id, std::chrono::seconds(30));
        if (!outcome || outcome->result != FunctionOutcome::Result::Done) {
            return -1;
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    };
    if (call() < 0) {
        std::cerr << "ocelix did not answer the first call (see its output in " << dir << ")" << std::endl;
        stopChild();
        return 1;
    }

    std::mt19937 random(15);
    std::uniform_int_distribution<int> pause(0, 100);
    std::vector<double> latencies;
    int failed = 0;
    for (int i = 0; i < calls; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const double latency = call();
        if (latency < 0) {
            ++failed;
        } else {
            latencies.push_back(latency);
        }
    }
    stopChild();
    if (latencies.empty()) {
        std::cerr << "no call was answered" << std::endl;
        return 1;
    }
    std::printf("record %s: ", record.c_str());
    std::printf("\"Object_detection\" call to answer over %zu calls (%d failed): p50 %.0f ms, p90 %.0f ms, "
                "p99 %.0f ms, min %.0f ms, max %.0f ms\n",
                latencies.size(), failed, Percentile(latencies, 0.5), Percentile(latencies, 0.9),
                Percentile(latencies, 0.99), *std::min_element(latencies.begin(), latencies.end()),
                *std::max_element(latencies.begin(), latencies.end()));
    return failed == 0 ? 0 : 1;
}
