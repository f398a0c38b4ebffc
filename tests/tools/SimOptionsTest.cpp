/*
 * Checks the simulator's command line without starting it: the defaults, accepted and refused
 * arguments, the help texts and the test for local addresses. Most of it is tables whose rows are
 * passed to ParseArguments, which returns options, an error text and a help flag together. Good
 * rows are compared as whole option sets built by With, so a change to an option the row did not
 * mention also fails. Bad rows are compared by their exact error text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SimOptions.h"

using RobotSim::IsLoopbackAddress;
using RobotSim::ParseArguments;
using RobotSim::SimOptions;

namespace {

// EXPECT lets one run report every differing field. A new option needs its own line here, or a
// wrong value in it would pass unnoticed.
void ExpectSameOptions(const SimOptions& actual, const SimOptions& expected) {
    EXPECT_EQ(actual.listen, expected.listen);
    EXPECT_EQ(actual.tcp, expected.tcp);
    EXPECT_EQ(actual.callEverySeconds, expected.callEverySeconds);
    EXPECT_EQ(actual.camName, expected.camName);
    EXPECT_EQ(actual.target, expected.target);
    EXPECT_EQ(actual.model, expected.model);
    EXPECT_EQ(actual.web, expected.web);
    EXPECT_EQ(actual.appDir, expected.appDir);
}

// Starts from the defaults, so a row states only what its arguments change. The parameter is a
// plain function pointer, which a lambda converts to only when it captures nothing.
SimOptions With(void (*change)(SimOptions&)) {
    SimOptions options;
    change(options);
    return options;
}

TEST(SimOptionsTest, DefaultsServeLoopbackAndMakeNoCalls) {
    const SimOptions defaults;
    EXPECT_EQ(defaults.listen, "127.0.0.1:5000");
    // 0 stands for no calls and comes only from the default: a typed "--call-every 0" is refused
    // below.
    EXPECT_EQ(defaults.callEverySeconds, 0.0);
    EXPECT_EQ(defaults.camName, "Dosen Erkennung");
    EXPECT_EQ(defaults.target, "P1");
    EXPECT_EQ(defaults.model, "Found");
}

TEST(SimOptionsTest, GoodArgumentsAreRead) {
    struct Case {
        std::vector<std::string> arguments;
        SimOptions expected;
        bool help;
    };
    // Values may follow as the next argument or after "=", and only the first "=" splits, so
    // "--cam-name=a=b" gives "a=b". Numbers may have an exponent: 3e2 is read as 300. When an
    // option is repeated the last value counts, here 3 and not 1. A request for help does not
    // discard the options given beside it.
    const Case cases[] = {
        {{}, SimOptions{}, false},
        {{"--listen", "0.0.0.0:6000"}, With([](SimOptions& o) { o.listen = "0.0.0.0:6000"; }), false},
        {{"--listen=[::1]:0"}, With([](SimOptions& o) { o.listen = "[::1]:0"; }), false},
        {{"--web", "127.0.0.1:8080"}, With([](SimOptions& o) { o.web = "127.0.0.1:8080"; }), false},
        {{"--app-dir", "run"}, With([](SimOptions& o) { o.appDir = "run"; }), false},
        {{"--tcp", "1,-2.5,3e2,90,0,-180"}, With([](SimOptions& o) { o.tcp = {1, -2.5, 300, 90, 0, -180}; }), false},
        {{"--call-every", "2.5", "--cam-name", "Kamera 2", "--target=P9", "--model", "Seen"},
         With([](SimOptions& o) {
             o.callEverySeconds = 2.5;
             o.camName = "Kamera 2";
             o.target = "P9";
             o.model = "Seen";
         }),
         false},
        // An empty name is passed on: the app decides what it makes of it.
        {{"--cam-name=", "--model", ""}, With([](SimOptions& o) { o.camName = o.model = ""; }), false},
        {{"--cam-name=a=b"}, With([](SimOptions& o) { o.camName = "a=b"; }), false},
        {{"--call-every", "1", "--call-every", "3"}, With([](SimOptions& o) { o.callEverySeconds = 3; }), false},
        {{"--help"}, SimOptions{}, true},
        {{"-h"}, SimOptions{}, true},
        {{"--listen", "localhost:1", "--help"}, With([](SimOptions& o) { o.listen = "localhost:1"; }), true},
    };
    for (const auto& c : cases) {
        // Names the row in each failure message; otherwise failures inside ExpectSameOptions would
        // show only the line in that helper.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto parsed = ParseArguments(c.arguments);
        EXPECT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.showHelp, c.help);
        ExpectSameOptions(parsed.options, c.expected);
    }
}

TEST(SimOptionsTest, BadArgumentsGiveOneClearError) {
    // These beginnings stop after the opening quote; each row adds the refused value and the
    // closing quote.
    const std::string listen = "--listen needs HOST:PORT with a port from 0 to 65535, got '";
    const std::string tcp = "--tcp needs six numbers X,Y,Z,A,B,C, got '";
    const std::string every = "--call-every needs a number of seconds from 0.1 to 86400, got '";
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // Many rows lie just outside a limit: port 65536 is one too high, 0.05 seconds is below 0.1,
    // and five or seven numbers miss the six of --tcp. Others hold text that a lenient number
    // parser might accept in part, such as "5x", "2s" or " 6" with its blank. "1e999" is too large
    // for a double, and "nan" and "inf" are refused although common parsers read them as numbers.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"127.0.0.1:5000"}, "unexpected argument '127.0.0.1:5000'"},
        {{""}, "unexpected argument ''"},
        {{"--listen"}, "option --listen needs a value HOST:PORT"},
        {{"--target"}, "option --target needs a value NAME"},
        {{"--listen", "5000"}, listen + "5000'"},
        {{"--listen", ":5000"}, listen + ":5000'"},
        {{"--listen", "host:"}, listen + "host:'"},
        {{"--listen", "host:65536"}, listen + "host:65536'"},
        {{"--listen", "host:123456"}, listen + "host:123456'"},
        {{"--listen", "host:5x"}, listen + "host:5x'"},
        {{"--listen", "host:-1"}, listen + "host:-1'"},
        {{"--listen", "a b:1"}, listen + "a b:1'"},
        {{"--web", "8080"}, "--web needs HOST:PORT with a port from 0 to 65535, got '8080'"},
        {{"--app-dir="}, "--app-dir needs a folder"},
        {{"--tcp", "1,2,3,4,5"}, tcp + "1,2,3,4,5'"},
        {{"--tcp", "1,2,3,4,5,6,7"}, tcp + "1,2,3,4,5,6,7'"},
        {{"--tcp", "1,2,3,4,5,"}, tcp + "1,2,3,4,5,'"},
        {{"--tcp", "1,,3,4,5,6"}, tcp + "1,,3,4,5,6'"},
        {{"--tcp", "1,2,3,4,5,nan"}, tcp + "1,2,3,4,5,nan'"},
        {{"--tcp", "1,2,3,4,5,1e999"}, tcp + "1,2,3,4,5,1e999'"},
        {{"--tcp", "1,2,3,4,5, 6"}, tcp + "1,2,3,4,5, 6'"},
        {{"--call-every", "0"}, every + "0'"},
        {{"--call-every", "-1"}, every + "-1'"},
        {{"--call-every", "0.05"}, every + "0.05'"},
        {{"--call-every", "100000"}, every + "100000'"},
        {{"--call-every", "2s"}, every + "2s'"},
        {{"--call-every", "inf"}, every + "inf'"},
        {{"--call-every="}, every + "'"},
        {{"--help=yes"}, "option --help takes no value"},
        // The first error counts, and an error wins over a request for help.
        {{"--help", "--call-every", "soon", "--bogus"}, every + "soon'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto parsed = ParseArguments(c.arguments);
        EXPECT_EQ(parsed.error, c.error);
        // Holds for the row that begins with --help as well: the later error clears the request.
        EXPECT_FALSE(parsed.showHelp);
    }
}

TEST(SimOptionsTest, UsageNamesEveryOption) {
    EXPECT_EQ(RobotSim::UsageLine(),
              "usage: ocelix-robot-sim [--listen HOST:PORT] [--tcp X,Y,Z,A,B,C] [--call-every SECONDS] "
              "[--cam-name NAME] [--target NAME] [--model NAME] [--web HOST:PORT] [--app-dir DIR] [--help]");
    // The help text must open with the usage line and a line break, so the two cannot drift apart.
    EXPECT_EQ(RobotSim::HelpText().rfind(RobotSim::UsageLine() + "\n", 0), 0u);
}

TEST(SimOptionsTest, OnlyLoopbackAddressesCountAsLocal) {
    struct Case {
        const char* address;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:5000", true},  {"127.0.0.53:0", true},        {"localhost:5000", true},
        {"[::1]:5000", true},      {"0.0.0.0:5000", false},       {"192.168.0.10:5000", false},
        {"[::]:5000", false},      {"127.example.com:5000", false}, {"robot:5000", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
    }
}

} // namespace
