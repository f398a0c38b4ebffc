// The record of "Object_detection" calls: which calls it keeps, what an entry
// holds, and that a record that cannot be written changes no answer.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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
    std::optional<FunctionOutcome> Call() {
        const auto id = sim.CallFunction("Object_detection", {RobotSim::StringParameter("cam_name", "Dosen Erkennung"),
                                                              RobotSim::StringParameter("TargetPosition", "P1"),
                                                              RobotSim::StringParameter("ModelClass", "Found")});
        return id ? sim.WaitForFunctionOutcome(*id, 30s) : std::nullopt;
    }
    double Found() { return sim.GetStoredVariable("Found")->number(); }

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
