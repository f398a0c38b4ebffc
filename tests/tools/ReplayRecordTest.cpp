// ocelix-replay over a record written by hand: calls that choose a part, a
// SamePicture call, and entries the record holds too little or damaged data
// for. Every row says what became of its entry; none ends the replay.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureOutput.h"
#include "Replay.h"
#include "TaskFixture.h"
#include "TempWorkDir.h"

namespace {

// The table row of `picture`, split at its blanks.
std::vector<std::string> RowOf(const std::string& table, const std::string& picture) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(picture, 0) == 0) {
            std::istringstream words(line);
            std::vector<std::string> row;
            for (std::string word; words >> word;) {
                row.push_back(word);
            }
            return row;
        }
    }
    return {};
}

std::string Joined(const std::vector<std::string>& words, size_t from) {
    std::string text;
    for (size_t k = from; k < words.size(); ++k) {
        text += (text.empty() ? "" : " ") + words[k];
    }
    return text;
}

TEST(ReplayRecordTest, EachEntryIsAnsweredAsItsCallWasOrSaysWhyNot) {
    TestSupport::TempWorkDir dir;
    TestSupport::CaptureOutput output;
    TestSupport::WriteShippedConfig({{"camera", "DetectorType", "Blob"}});
    const cv::Mat disks = VisionTests::CalibrationPicture({{100, 100}, {500, 100}, {100, 400}, {180, 160}});
    const cv::Mat empty = VisionTests::PictureWithRedParts({});
    struct Entry {
        std::string name;
        const cv::Mat* picture;  // null: bytes that are no picture
        std::string record;
        // What the row then shows: found, count and what follows the pose.
        std::string found;
        std::string count;
        std::string outcome;
    };
    const Entry entries[] = {
        // The first picture may be damaged too; without its record it is only played.
        {"e00", nullptr, "", "0", "0", "failed: no camera picture"},
        {"e01", &disks, R"({"found": 1, "pass": 7, "parameters": {"Order": "x", "Index": "2"}})", "1", "4",
         "done (same)"},
        // The program answered from e01's pass, whatever lies in its own picture.
        {"e02", &empty, R"({"found": 1, "pass": 7, "parameters": {"Order": "x", "Index": "3", "SamePicture": "true"}})",
         "1", "4", "done (same)"},
        // Another pass than the one before: its own picture is the one it reused.
        {"e03", &empty, R"({"found": 0, "pass": 9, "parameters": {"SamePicture": "1"}})", "0", "0", "done (same)"},
        {"e04", &disks, R"({"found": 1, "pass": 10, "parameters": {"Order": "nearest"}})", "0", "4",
         "not replayable: the record holds no tool position for Order nearest"},
        {"e05", &disks,
         R"({"found": 1, "pass": 11, "parameters": {"Order": "nearest"}, "tool": {"x": 400, "y": 0, "z": 0}})", "1",
         "4", "done (same)"},
        {"e06", nullptr, R"({"found": 0})", "0", "0", "failed: no camera picture (same)"},
        // Not a record of an answer: replayed as a call without a choice, not compared.
        {"e07", &disks, R"({"found": "yes", "parameters": [1], "pose": "x", "tool": {"x": "a"}, "pass": -1})", "1",
         "4", "done"},
        {"e08", &disks, R"({"found": 1, "count": "four", "parameters": {"Index": 2}, "pose": {"x": "a"}, "pass": "7"})",
         "1", "4", "done (same)"},
        {"e09", &disks, R"({"found": 0, "parameters": {"Index": "0"}})", "0", "-1",
         "failed: Index must be a whole number from 1, not '0' (same)"},
        {"e10", &disks, "{", "1", "4", "done"},
    };
    for (const Entry& entry : entries) {
        const std::string picture = "Record/2025-" + entry.name + ".png";
        if (entry.picture != nullptr) {
            TestSupport::WritePicture(picture, *entry.picture);
        } else {
            dir.WriteFile(picture, "no picture");
        }
        if (!entry.record.empty()) {
            dir.WriteFile("Record/2025-" + entry.name + ".json", entry.record);
        }
    }

    ReplayOptions options;
    options.folder = "Record";
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunReplay(options, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    for (const Entry& entry : entries) {
        const auto row = RowOf(out.str(), "2025-" + entry.name + ".png");
        ASSERT_GE(row.size(), 8u) << entry.name << "\n" << out.str();
        EXPECT_EQ(row[1], entry.found) << entry.name;
        EXPECT_EQ(row[2], entry.count) << entry.name;
        EXPECT_EQ(Joined(row, 7), entry.outcome) << entry.name;
    }
    EXPECT_NE(out.str().find("\n11 pictures: 6 found, 1 not found, 3 failed, 1 not replayable\n"
                             "Compared with the record: 0 of 7 changed\n"),
              std::string::npos)
        << out.str();
}

} // namespace
