// In simulation, SimulationImageFile may name a folder of pictures or a video,
// played one picture per pass and from the start again after the last.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "CaptureOutput.h"
#include "TaskFixture.h"

namespace {

using VisionTests::WriteShippedConfig;

const cv::Scalar kColours[] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}};

cv::Mat Flat(const cv::Scalar& colour) { return cv::Mat(480, 640, CV_8UC3, colour); }

std::unique_ptr<VisionTask> TaskOn(const std::string& source) {
    WriteShippedConfig({});
    auto task = std::make_unique<VisionTask>();
    task->Init("Contour", "Dosen Erkennung", 0, 0, true, source, "rcapp.xml");
    return task;
}

// The mean colour of each of `passes` passes' raw frames.
std::vector<cv::Scalar> PlayedColours(VisionTask& task, int passes, std::vector<std::string>* texts = nullptr) {
    std::vector<cv::Scalar> colours;
    for (int i = 0; i < passes; ++i) {
        task.EvaluatePicture();
        colours.push_back(cv::mean(task.LastPass().raw));
        if (texts) {
            texts->push_back(task.SimulationSourceText());
        }
    }
    return colours;
}

void ExpectColours(const std::vector<cv::Scalar>& played, const std::vector<int>& expected, double tolerance) {
    ASSERT_EQ(played.size(), expected.size());
    for (size_t i = 0; i < played.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(played[i][c], kColours[expected[i]][c], tolerance) << "pass " << i << ", channel " << c;
        }
    }
}

TEST(SimulationSourceTest, AFolderPlaysItsPicturesInNameOrderAndLoops) {
    TestSupport::TempWorkDir dir;
    TestSupport::CaptureOutput output;
    // Written out of name order; a record's result drawing and a hidden file are no camera pictures.
    TestSupport::WritePicture("Pictures/c.png", Flat(kColours[2]));
    TestSupport::WritePicture("Pictures/a.png", Flat(kColours[0]));
    TestSupport::WritePicture("Pictures/b.bmp", Flat(kColours[1]));
    TestSupport::WritePicture("Pictures/a.result.jpg", Flat({0, 0, 0}));
    TestSupport::WritePicture("Pictures/.upload-a.png", Flat({0, 0, 0}));
    dir.WriteFile("Pictures/notes.txt", "not a picture");
    auto task = TaskOn("Pictures");
    std::vector<std::string> texts;
    ExpectColours(PlayedColours(*task, 4, &texts), {0, 1, 2, 0}, 0.0);
    EXPECT_EQ(texts, (std::vector<std::string>{"picture 1 of 3: a.png in folder Pictures",
                                               "picture 2 of 3: b.bmp in folder Pictures",
                                               "picture 3 of 3: c.png in folder Pictures",
                                               "picture 1 of 3: a.png in folder Pictures"}));
}

// MJPG in an AVI container: OpenCV writes it with its own encoder, whatever
// libraries it was built with, and Debian's build reads it back.
TEST(SimulationSourceTest, AVideoPlaysOneFramePerPassAndLoops) {
    TestSupport::TempWorkDir dir;
    TestSupport::CaptureOutput output;
    {
        cv::VideoWriter writer("clip.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, cv::Size(640, 480));
        ASSERT_TRUE(writer.isOpened());
        for (const auto& colour : kColours) {
            writer.write(Flat(colour));
        }
    }
    auto task = TaskOn("clip.avi");
    std::vector<std::string> texts;
    // JPEG keeps flat colours within a few levels.
    ExpectColours(PlayedColours(*task, 4, &texts), {0, 1, 2, 0}, 6.0);
    EXPECT_EQ(texts[1], "frame 2 of 3 of video clip.avi");
    EXPECT_EQ(texts[3], "frame 1 of 3 of video clip.avi");
}

TEST(SimulationSourceTest, AnEmptyFolderOrABrokenVideoIsRefusedAtStart) {
    TestSupport::TempWorkDir dir;
    TestSupport::CaptureOutput output;
    dir.WriteFile("Empty/notes.txt", "no pictures here");
    dir.WriteFile("broken.avi", "not a video");
    for (const std::string source : {"Empty", "broken.avi", "missing.avi"}) {
        try {
            TaskOn(source);
            ADD_FAILURE() << source << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "VisionTask: Could not load simulation image file '" + source + "'");
        }
    }
}

} // namespace
