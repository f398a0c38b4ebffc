// The record the real program keeps, played back by ocelix-replay: the same
// settings give the same answers exactly; a changed setting shows.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "EntryFolder.h"
#include "ProgramFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RobotSim::FunctionOutcome;

size_t RecordedCalls() {
    size_t complete = 0;
    for (const auto& entry : EntryFolder::List("Data/Record", [](const std::string&) { return true; })) {
        complete += fs::exists("Data/Record/" + entry.stem + ".json") ? 1 : 0;
    }
    return complete;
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
    const auto deadline = std::chrono::steady_clock::now() + E2e::kCallTimeout;
    while (RecordedCalls() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(RecordedCalls(), 3u) << m_app->Err();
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

} // namespace
