// The record of "Object_detection" calls: which calls it keeps, what an entry
// holds, and that a record that cannot be written changes no answer.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "AppHarness.h"
#include "DataTypes/Matrix44.h"
#include "CallRecorder.h"
#include "EntryFolder.h"
#include "TempWorkDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using RobotSim::FunctionOutcome;

std::vector<EntryFolder::Entry> Entries(const std::string& folder) {
    return EntryFolder::List(folder, CallRecorder::IsEntryName);
}

json JsonOf(const std::string& folder, const EntryFolder::Entry& entry) {
    std::ifstream file(fs::path(folder) / (entry.stem + ".json"));
    return json::parse(file, nullptr, false);
}

CallOutcome Outcome(bool failed, int found) {
    CallOutcome outcome;
    outcome.Count(found);
    if (failed) {
        outcome.Fail("not calibrated");
    }
    if (found == 1) {
        outcome.Found({1.0, 2.0, 3.0, 4.0});
    }
    return outcome;
}

TEST(CallRecorderTest, KeepsTheCallsItsModeAsksFor) {
    struct Case {
        RecordMode mode;
        std::vector<std::string> keptOutcomes;  // of: found, not found, failed
    };
    const Case cases[] = {
        {RecordMode::Off, {}},
        {RecordMode::Failed, {"not found", "failed"}},
        {RecordMode::All, {"found", "not found", "failed"}},
    };
    for (const Case& c : cases) {
        TestSupport::TempWorkDir dir;
        RecordSettings settings;
        settings.mode = c.mode;
        settings.folder = "Record";
        std::vector<std::string> kept;
        {
            CallRecorder recorder(settings);
            const std::pair<const char*, CallOutcome> calls[] = {
                {"found", Outcome(false, 1)}, {"not found", Outcome(false, 0)}, {"failed", Outcome(true, 0)}};
            auto time = std::chrono::system_clock::now();
            for (const auto& [what, outcome] : calls) {
                CallRecord record;
                record.time = time += 1s;
                record.parameters = {{"ModelClass", what}};
                record.outcome = outcome;
                recorder.Record(record);
            }
            ASSERT_TRUE(recorder.Flush(10s));
        }
        for (const auto& entry : Entries("Record")) {
            kept.push_back(JsonOf("Record", entry)["parameters"]["ModelClass"].get<std::string>());
        }
        EXPECT_EQ(kept, c.keptOutcomes) << RecordSettings::ModeName(c.mode);
    }
}

TEST(CallRecorderTest, AMissingElementRecordsFailedCallsWithTheDefaultLimits) {
    TestSupport::TempWorkDir dir;
    TestSupport::WriteShippedConfig({{"Record", "", ""}});
    TestSupport::CaptureOutput output;
    const RecordSettings settings = RecordSettings::Read("rcapp.xml");
    EXPECT_EQ(settings.mode, RecordMode::Failed);
    EXPECT_EQ(settings.folder, "./Data/Record/");
    EXPECT_EQ(settings.maxMegabytes, 500u);
    EXPECT_EQ(settings.maxCalls, 2000u);
    EXPECT_EQ(output.Out() + output.Err(), "");

    TestSupport::WriteShippedConfig({{"Record", "Mode", "sometimes"}, {"Record", "MaxCalls", "-3"}});
    const RecordSettings refused = RecordSettings::Read("rcapp.xml");
    EXPECT_EQ(refused.mode, RecordMode::Failed);
    EXPECT_EQ(refused.maxCalls, 2000u);
    EXPECT_EQ(output.Err(),
              "Record: Mode=\"sometimes\" is none of off, failed, all; recording failed calls\n"
              "Record: MaxCalls=\"-3\" is not a whole number from 1 to 10000000; using 2000\n");
}

// The app with a main loop of its own, in blob mode: a plain grey picture
// holds nothing, the calibration picture's four disks are four objects.
class RecordedCallsTest : public AppTests::AppHarness {
protected:
    void TearDown() override {
        m_stop = true;
        if (m_loop.joinable()) {
            m_loop.join();
        }
    }
    void Start(const std::string& folder) {
        fs::create_directories("Data");
        cv::imwrite("Data/Sim.bmp", VisionTests::PictureWithRedParts({}));
        StartApp({{"Record", "Mode", "all"}, {"Record", "Folder", folder}}, "Blob");
        m_loop = std::thread([this] {
            while (!m_stop) {
                app->m_task.PauseBeforePass(20ms);
                app->m_task.EvaluatePicture();
            }
        });
    }
    std::optional<FunctionOutcome> Call(const std::vector<robotcontrolapp::AppFunction_Parameter>& extra = {}) {
        std::vector<robotcontrolapp::AppFunction_Parameter> parameters = {
            RobotSim::StringParameter("cam_name", "Dosen Erkennung"), RobotSim::StringParameter("TargetPosition", "P1"),
            RobotSim::StringParameter("ModelClass", "Found")};
        parameters.insert(parameters.end(), extra.begin(), extra.end());
        const auto id = sim.CallFunction("Object_detection", parameters);
        return id ? sim.WaitForFunctionOutcome(*id, 30s) : std::nullopt;
    }
    double Found() { return sim.GetStoredVariable("Found")->number(); }
    // The pose the robot program holds now, as the record writes one.
    json Written() {
        const App::DataTypes::Matrix44 pose(sim.GetStoredVariable("P1")->position().cartesian());
        return {{"x", pose.GetX()}, {"y", pose.GetY()}, {"z", pose.GetZ()}, {"a", pose.GetA()}};
    }
    // Every entry once the calls so far are written, in call order.
    std::vector<json> Recorded() {
        // The record is handed over after the answer: once the event reader
        // has moved on to the next event, it has been.
        Settle();
        EXPECT_TRUE(app->FlushRecord(10s));
        std::vector<json> records;
        for (const auto& entry : Entries("Record")) {
            records.push_back(JsonOf("Record", entry));
        }
        return records;
    }

    std::atomic<bool> m_stop{false};
    std::thread m_loop;
};

TEST_F(RecordedCallsTest, AnEntryHoldsTheRawPictureTheDrawingAndTheAnswer) {
    Start("Record/");
    const auto nothing = Call();
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->result, FunctionOutcome::Result::Done) << nothing->reason;
    EXPECT_EQ(Found(), 0.0);

    const cv::Mat disks = VisionTests::CalibrationPicture({{100, 100}, {500, 100}, {100, 400}, {180, 160}});
    TestSupport::WritePicture("Data/Sim.bmp", disks);
    const auto four = Call();
    ASSERT_TRUE(four);
    EXPECT_EQ(four->result, FunctionOutcome::Result::Done) << four->reason;
    EXPECT_EQ(Found(), 1.0);
    const auto pose = sim.GetStoredVariable("P1");
    ASSERT_TRUE(pose && pose->position().has_cartesian());

    // The record is handed over after the answer: once the event reader has
    // moved on to the next event, it has been.
    Settle();
    ASSERT_TRUE(app->FlushRecord(10s));
    const auto entries = Entries("Record");
    ASSERT_EQ(entries.size(), 2u);
    const json first = JsonOf("Record", entries[0]);
    const json second = JsonOf("Record", entries[1]);
    EXPECT_EQ(first["outcome"], "done");
    EXPECT_EQ(first["found"], 0);
    EXPECT_EQ(first["count"], 0);
    EXPECT_EQ(first["chosen"], -1);
    EXPECT_TRUE(first["pose"].is_null());
    EXPECT_EQ(second["found"], 1);
    EXPECT_EQ(second["count"], 4);
    EXPECT_EQ(second["parameters"]["TargetPosition"], "P1");
    EXPECT_EQ(second["settings"]["detector"], "Blob");
    EXPECT_EQ(second["settings"]["filter"]["GausBlur"], "1");
    EXPECT_EQ(second["settings"]["configHash"].get<std::string>().size(), 16u);
    const App::DataTypes::Matrix44 written(pose->position().cartesian());
    EXPECT_DOUBLE_EQ(second["pose"]["x"].get<double>(), written.GetX());
    EXPECT_DOUBLE_EQ(second["pose"]["y"].get<double>(), written.GetY());
    EXPECT_DOUBLE_EQ(second["pose"]["a"].get<double>(), written.GetA());
    EXPECT_GE(second["timings"]["passMs"].get<double>(), 0.0);

    // The picture before the filter (which blurs): exactly what the camera gave.
    const cv::Mat raw = cv::imread("Record/" + second["picture"].get<std::string>(), cv::IMREAD_COLOR);
    ASSERT_EQ(raw.size(), disks.size());
    EXPECT_EQ(cv::norm(raw, disks, cv::NORM_INF), 0.0);
    const cv::Mat drawing = cv::imread("Record/" + second["drawing"].get<std::string>(), cv::IMREAD_COLOR);
    EXPECT_EQ(drawing.size(), disks.size());
}

// Four disks, asked for one by one in an order of their own: each entry marks
// the part its call answered with, not the one a call without a choice gets.
TEST_F(RecordedCallsTest, AnEntryMarksThePartItsCallAnsweredWith) {
    using RobotSim::BoolParameter;
    using RobotSim::DoubleParameter;
    using RobotSim::Int64Parameter;
    using RobotSim::StringParameter;
    Start("Record/");
    TestSupport::WritePicture("Data/Sim.bmp",
                              VisionTests::CalibrationPicture({{100, 100}, {500, 100}, {100, 400}, {180, 160}}));
    App::DataTypes::Matrix44 tcp;
    tcp.SetX(480);
    tcp.SetY(90);
    tcp.SetZ(250);
    sim.SetTcp(tcp.ToGrpc());
    const std::vector<std::vector<robotcontrolapp::AppFunction_Parameter>> calls = {
        {},
        // A robot program's loop counter comes as a number of either kind.
        {StringParameter("Order", "x"), Int64Parameter("Index", 1), StringParameter("SamePicture", "1")},
        {StringParameter("Order", "x"), Int64Parameter("Index", 2), BoolParameter("SamePicture", true)},
        {StringParameter("Order", "x"), DoubleParameter("Index", 3.0), StringParameter("SamePicture", "1")},
        {StringParameter("Order", "x"), StringParameter("Index", "4"), StringParameter("SamePicture", "1")},
        {StringParameter("Order", "nearest"), StringParameter("SamePicture", "1")},
        {StringParameter("Order", "x"), StringParameter("Index", "5"), StringParameter("SamePicture", "1")},
        {StringParameter("Order", "diagonal")},
    };
    std::vector<json> written;
    std::vector<json> records;
    for (const auto& extra : calls) {
        const auto outcome = Call(extra);
        ASSERT_TRUE(outcome);
        written.push_back(Found() == 1.0 ? Written() : json(nullptr));
        // One at a time: the record drops the oldest of more calls than it queues.
        records = Recorded();
    }
    ASSERT_EQ(records.size(), calls.size());
    for (size_t k = 0; k < calls.size(); ++k) {
        EXPECT_EQ(records[k]["pose"], written[k]) << "call " << k;
    }

    // Without a choice: the last of the first ten.
    EXPECT_EQ(records[0]["chosen"], 3);
    // Index 1 to 4 by x: every part once, each marked where its pose came from.
    std::set<int> byX;
    for (size_t k = 1; k <= 4; ++k) {
        const int chosen = records[k]["chosen"].get<int>();
        byX.insert(chosen);
        if (chosen == 3) {
            EXPECT_EQ(records[k]["pose"], records[0]["pose"]) << "call " << k;
        }
    }
    EXPECT_EQ(byX, (std::set<int>{0, 1, 2, 3}));
    for (size_t k = 1; k <= 4; ++k) {
        for (size_t j = 1; j <= 4; ++j) {
            if (records[k]["chosen"] == records[j]["chosen"]) {
                EXPECT_EQ(records[k]["pose"], records[j]["pose"]) << "calls " << k << " and " << j;
            }
        }
    }
    // The nearest part to the tool, which the entry keeps.
    EXPECT_EQ(records[5]["tool"], json({{"x", 480.0}, {"y", 90.0}, {"z", 250.0}}));
    EXPECT_TRUE(records[1]["tool"].is_null());
    const int nearest = records[5]["chosen"].get<int>();
    for (size_t k = 1; k <= 4; ++k) {
        if (records[k]["chosen"] == nearest) {
            EXPECT_EQ(records[k]["pose"], records[5]["pose"]);
        }
    }
    // Fewer parts than asked for, and a refused call: no part.
    EXPECT_EQ(records[6]["found"], 0);
    EXPECT_EQ(records[6]["count"], 4);
    EXPECT_EQ(records[6]["chosen"], -1);
    EXPECT_EQ(records[7]["outcome"], "failed");
    EXPECT_EQ(records[7]["chosen"], -1);
    EXPECT_TRUE(records[7]["pass"].is_null());

    // The SamePicture calls name the pass of the first call, which they reused.
    ASSERT_TRUE(records[0]["pass"].is_number());
    for (size_t k = 1; k <= 6; ++k) {
        EXPECT_EQ(records[k]["pass"], records[0]["pass"]) << "call " << k;
    }
    // Numbers as the texts that mean the same; a bool as a bool reads.
    EXPECT_EQ(records[1]["parameters"]["Index"], "1");
    EXPECT_EQ(records[2]["parameters"]["Index"], "2");
    EXPECT_EQ(records[2]["parameters"]["SamePicture"], "true");
    EXPECT_EQ(records[3]["parameters"]["Index"], "3");
}

// "Save_picture" runs a pass of its own between two calls; the second call
// reuses the first call's picture, and its entry holds that picture.
TEST_F(RecordedCallsTest, APictureSavedBetweenCallsLeavesTheCallsTheirOwnPicture) {
    Start("Record/");
    const cv::Mat disks = VisionTests::CalibrationPicture({{100, 100}, {500, 100}, {100, 400}, {180, 160}});
    TestSupport::WritePicture("Data/Sim.bmp", disks);
    const auto first = Call();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->result, FunctionOutcome::Result::Done) << first->reason;
    TestSupport::WritePicture("Data/Sim.bmp", VisionTests::PictureWithRedParts({}));
    const auto id = sim.CallFunction("Save_picture", {});
    const auto saved = id ? sim.WaitForFunctionOutcome(*id, 30s) : std::nullopt;
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->result, FunctionOutcome::Result::Done) << saved->reason;
    const auto again = Call({RobotSim::StringParameter("SamePicture", "1")});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result, FunctionOutcome::Result::Done) << again->reason;
    EXPECT_EQ(Found(), 1.0);

    const std::vector<json> records = Recorded();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["pass"], records[0]["pass"]);
    EXPECT_EQ(records[1]["count"], 4);
    for (const json& record : records) {
        const cv::Mat raw = cv::imread("Record/" + record["picture"].get<std::string>(), cv::IMREAD_COLOR);
        ASSERT_EQ(raw.size(), disks.size());
        EXPECT_EQ(cv::norm(raw, disks, cv::NORM_INF), 0.0) << record["picture"];
    }
}

TEST_F(RecordedCallsTest, ARecordThatCannotBeWrittenLeavesTheAnswersAsTheyWere) {
    // A file where the folder should be: refused even to root.
    dir.WriteFile("blocker", "");
    Start("blocker/Record/");
    for (int call = 0; call < 2; ++call) {
        const auto outcome = Call();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->result, FunctionOutcome::Result::Done) << outcome->reason;
        EXPECT_EQ(Found(), 0.0);
    }
    // The record is handed over after the answer: once the event reader has
    // moved on to the next event, it has been.
    Settle();
    ASSERT_TRUE(app->FlushRecord(10s));
    const std::string err = output.Err();
    const auto line = err.find("Record: cannot write blocker/Record/: ");
    EXPECT_NE(line, std::string::npos) << err;
    EXPECT_EQ(err.find("Record: cannot write", line + 1), std::string::npos) << err;
}

} // namespace
