// The default the run command starts: the shipped configuration and sample
// pictures, as the program reads them from its working directory.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "StartupSettings.h"
#include "TempWorkDir.h"
#include "VisionTask.h"

namespace {

TEST(ShippedDefaultTest, FindsTheThreeRedPartsOfTheSamplePictureAndNotTheBlueOne) {
    TestSupport::TempWorkDir dir;
    const std::filesystem::path source(OCELIX_SOURCE_DIR);
    std::filesystem::copy_file(source / "rcapp.xml", "rcapp.xml");
    std::filesystem::copy(source / "Data", "Data", std::filesystem::copy_options::recursive);

    readXML(xmlFileName);
    ASSERT_TRUE(simulation);
    VisionTask task;
    task.Init(typeOfDetector, name, camID, camPort, simulation, simulationImageFile, xmlFileName);
    ASSERT_EQ(task.EvaluatePicture(), 3);

    // The centres the sample pictures were drawn with; the blue part lies at (130, 370).
    const std::vector<cv::Point2f> redParts = {{170, 140}, {450, 170}, {330, 350}};
    std::vector<cv::Point2f> found;
    {
        auto lock = task.Lock();
        found = task.m_detector->getAllKeypoints();
    }
    ASSERT_EQ(found.size(), 3u);
    for (const auto& part : redParts) {
        int near = 0;
        for (const auto& point : found) {
            near += cv::norm(cv::Point2f(point) - part) < 12.0 ? 1 : 0;
        }
        EXPECT_EQ(near, 1) << "part at " << part;
    }
}

} // namespace
