#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "ActionLog.h"
#include "ConsoleLog.h"
#include "RobotControlSimulator.h"
#include "SimOptions.h"
#include "SimulatorLoop.h"
#include "StopSignal.h"
#include "TcpPose.h"
#include "VariableText.h"
#include "WebServer.h"

int main(int argc, char** argv) {
    using namespace RobotSim;
    const ParsedArguments parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::cerr << "ocelix-robot-sim: " << parsed.error << "\n" << UsageLine() << std::endl;
        return 2;
    }
    if (parsed.showHelp) {
        std::cout << HelpText() << std::flush;
        return 0;
    }
    const SimOptions& options = parsed.options;

    // Before the simulator starts gRPC's threads, so they inherit the blocked signals.
    StopSignal stop;
    ConsoleLog log;
    ActionLog actionLog;
    // The page shows the last lines of the log.
    Web::RecentLog recentLog;
    try {
        // Fed by the simulator's observers, so it outlives the simulator.
        Web::ScreenState screenState(Web::ShippedScreen());
        // A page following the events sees each new line at once.
        log.SetListener([&](const std::string& line) {
            recentLog.Add(line);
            screenState.Touch();
        });
        // The log outlives the screen state: lines written after it is gone only go to the page's log.
        struct ListenerReset {
            ConsoleLog& log;
            Web::RecentLog& recent;
            ~ListenerReset() {
                log.SetListener([&recent = recent](const std::string& line) { recent.Add(line); });
            }
        } listenerReset{log, recentLog};
        RobotControlSimulator simulator(options.listen);
        // Images arrive many times a second for as long as the program runs.
        simulator.SetRecording(false);
        simulator.SetTcp(TcpPose(options.tcp));
        simulator.SetActionObserver([&](const robotcontrolapp::AppAction& action) {
            screenState.OnAction(action);
            for (const auto& line : actionLog.Describe(action)) {
                log.Out(line);
            }
        });
        simulator.SetVariableObserver([&](const robotcontrolapp::ProgramVariable& variable) {
            screenState.OnVariable(variable);
            log.Out("robot: variable " + DescribeVariable(variable));
        });

        log.Out("ocelix-robot-sim listening on " + simulator.Address());
        if (!IsLoopbackAddress(options.listen)) {
            log.Err("warning: " + options.listen +
                    " accepts connections from other machines; the app protocol has no authentication");
        }
        Web::WebServer web(simulator, Web::ShippedScreen(), screenState, recentLog,
                           {{options.camName, options.target, options.model},
                            options.tcp,
                            options.appDir,
                            [&log](const std::string& line) { log.Out(line); }});
        if (!options.web.empty()) {
            log.Out("web page on http://" + web.Start(options.web) + "/");
            if (!IsLoopbackAddress(options.web)) {
                log.Err("warning: " + options.web +
                        " lets other machines work the app's screen and call its function; the page has no authentication");
            }
        }
        SimulatorLoop loop(simulator, options, log, stop);
        loop.SetHistory(&web.History());
        loop.Run();
        log.Out("ocelix-robot-sim stopping");
    } catch (const std::exception& e) {
        log.Err(std::string("ocelix-robot-sim: ") + e.what());
        return 1;
    }
    log.Out("ocelix-robot-sim stopped");
    return 0;
}
