// The record the real program keeps, played back by ocelix-replay: the same
// settings give the same answers exactly; a changed setting shows.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tinyxml2.h>

#include "DataTypes/Matrix44.h"
#include "EntryFolder.h"
#include "ProgramFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RobotSim::FunctionOutcome;

// The entries whose record is complete, in call order.
std::vector<std::string> RecordedCalls() {
    std::vector<std::string> complete;
    for (const auto& entry : EntryFolder::List("Data/Record", [](const std::string&) { return true; })) {
        if (fs::exists("Data/Record/" + entry.stem + ".json")) {
            complete.push_back(entry.stem);
        }
    }
    return complete;
}

// The record is written after the answer, off the call's path.
bool WaitForRecordedCalls(size_t calls) {
    const auto deadline = std::chrono::steady_clock::now() + E2e::kCallTimeout;
    while (RecordedCalls().size() < calls && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    return RecordedCalls().size() == calls;
}

struct ReplayRun {
    int status = -1;
    std::string out;
};

ReplayRun Replay(const std::string& arguments) {
    const std::string command = std::string(OCELIX_REPLAY_EXECUTABLE) + " " + arguments + " > replay.out 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream file("replay.out");
    std::stringstream out;
    out << file.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out.str()};
}

void SetOffsetX(const std::string& value) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile("rcapp.xml"), tinyxml2::XML_SUCCESS);
    doc.FirstChildElement("App")->FirstChildElement("cam1")->FirstChildElement("OffsetValues")->SetAttribute(
        "OffsetX", value.c_str());
    ASSERT_EQ(doc.SaveFile("rcapp.xml"), tinyxml2::XML_SUCCESS);
}

class ReplayTest : public E2e::ProgramTest {};

TEST_F(ReplayTest, TheRecordOfTheProgramReplaysExactlyAndAChangedSettingShows) {
    WriteFixture({{{250, 200}, 30.0}}, {{"Record", "Mode", "all"}});
    StartAndWaitForImages();
    for (int call = 0; call < 2; ++call) {
        const auto outcome = CallDetection();
        ASSERT_TRUE(outcome) << m_app->Err();
        EXPECT_EQ(outcome->result, FunctionOutcome::Result::Done) << outcome->reason;
        EXPECT_EQ(m_sim.GetStoredVariable("Found")->number(), 1.0);
    }
    E2e::WritePicture("Data/Sim.bmp", E2e::SceneWithParts({}));
    ASSERT_TRUE(WaitForImages(2));
    const auto nothing = CallDetection();
    ASSERT_TRUE(nothing);
    EXPECT_EQ(m_sim.GetStoredVariable("Found")->number(), 0.0);
    ASSERT_TRUE(WaitForRecordedCalls(3)) << m_app->Err();
    FinishApp();

    const ReplayRun same = Replay("--config rcapp.xml --expect-same --tolerance 0 --angle-tolerance 0 --csv table.csv "
                            "Data/Record");
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_NE(same.out.find("3 pictures: 2 found, 1 not found, 0 failed\n"), std::string::npos) << same.out;
    EXPECT_NE(same.out.find("Compared with the record: 0 of 3 changed\n"), std::string::npos) << same.out;
    std::ifstream csv("table.csv");
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header.rfind("picture,found,count,x,y,z,angle,outcome,", 0), 0u) << header;

    // The parts now lie 5 mm farther along their own axis: the two found ones moved.
    SetOffsetX("5");
    const ReplayRun moved = Replay("--config rcapp.xml --expect-same Data/Record");
    EXPECT_EQ(moved.status, 1) << moved.out;
    EXPECT_NE(moved.out.find("Compared with the record: 2 of 3 changed\n"), std::string::npos) << moved.out;
    EXPECT_NE(moved.out.find(": moved 5.000 mm\n"), std::string::npos) << moved.out;
    // Without --expect-same the check only reports.
    EXPECT_EQ(Replay("--config rcapp.xml Data/Record").status, 0);
}

// Calls that ask for one part of several, by index, order and the previous
// call's picture: the replay chooses as the program did, so each answer comes
// back the same; an answer changed in the record by hand shows.
TEST_F(ReplayTest, CallsThatChooseAPartReplayTheSameAndAnEditedAnswerShows) {
    WriteFixture({{{130, 110}, 20.0}, {{470, 140}, 65.0}, {{210, 370}, 110.0}, {{520, 350}, 160.0}},
                 {{"Record", "Mode", "all"}});
    StartAndWaitForImages();
    App::DataTypes::Matrix44 tool;
    tool.SetX(400);
    tool.SetY(-60);
    tool.SetZ(200);
    m_sim.SetTcp(tool.ToGrpc());
    const std::vector<std::vector<std::pair<std::string, std::string>>> choices = {
        {{"Order", "x"}, {"Index", "2"}},
        {{"Order", "y"}, {"Index", "3"}, {"SamePicture", "1"}},
        {{"Order", "nearest"}, {"SamePicture", "1"}},
        {{"Order", "area"}, {"Index", "4"}},
        {{"Index", "5"}, {"SamePicture", "1"}},
    };
    for (const auto& choice : choices) {
        auto parameters = E2e::DetectionParameters();
        for (const auto& [name, value] : choice) {
            parameters.push_back(RobotSim::StringParameter(name, value));
        }
        const auto outcome = Call("Object_detection", parameters);
        ASSERT_TRUE(outcome) << m_app->Err();
        EXPECT_EQ(outcome->result, FunctionOutcome::Result::Done) << outcome->reason;
        // One entry at a time: the record drops the oldest of more than it queues.
        ASSERT_TRUE(WaitForRecordedCalls(&choice - choices.data() + 1)) << m_app->Err();
    }
    FinishApp();

    const ReplayRun same = Replay("--config rcapp.xml --expect-same --tolerance 0 --angle-tolerance 0 Data/Record");
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_NE(same.out.find("5 pictures: 4 found, 1 not found, 0 failed\n"), std::string::npos) << same.out;
    EXPECT_NE(same.out.find("Compared with the record: 0 of 5 changed\n"), std::string::npos) << same.out;

    // The first call's answer, as if the program had given a part 3 mm farther along X.
    const std::string first = "Data/Record/" + RecordedCalls().front() + ".json";
    nlohmann::json record = nlohmann::json::parse(std::ifstream(first));
    record["pose"]["x"] = record["pose"]["x"].get<double>() + 3.0;
    std::ofstream(first) << record.dump(2);
    const ReplayRun edited = Replay("--config rcapp.xml --expect-same Data/Record");
    EXPECT_EQ(edited.status, 1) << edited.out;
    EXPECT_NE(edited.out.find("Compared with the record: 1 of 5 changed\n  " + RecordedCalls().front() +
                              ".png: moved 3.000 mm\n"),
              std::string::npos)
        << edited.out;
}

} // namespace
