// Time per frame of the contour detector on a camera-sized picture with a
// handful of objects, with the shape test and the half-turn angle mode on.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "DetectorContour.h"

namespace {

// The detector reads "rcapp.xml" and writes "./Data/" in the working
// directory, so the benchmark runs in a temporary one.
class BenchWorkDir {
public:
    BenchWorkDir() : m_previous(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "ocelix-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("could not create a temporary directory");
        }
        m_path = pattern;
        std::filesystem::current_path(m_path);
        std::filesystem::create_directories("Data");
        std::ofstream("rcapp.xml") << kConfig;
    }
    ~BenchWorkDir() {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    BenchWorkDir(const BenchWorkDir&) = delete;
    BenchWorkDir& operator=(const BenchWorkDir&) = delete;

private:
    static constexpr const char* kConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<App>
    <cam1>
        <FilterConfiguration StartX="0" StartY="0" Rotation="0"/>
        <CamCalibrationPoints CalibRotation="0"/>
        <OffsetValues OffsetX="0" OffsetY="0" OffsetZ="0" OffsetAngle="0"/>
        <ContourDetectorSettings ColorMinH="0" ColorMinS="195" ColorMinV="175" ColorMaxH="20" ColorMaxS="255" ColorMaxV="255" TestContours="1" MaxContourMatchValue="0.2" FilterByArea="1" MinArea="500" MaxArea="50000" AngleRange="180"/>
        <OriginalContourSettings ColorMinH="0" ColorMinS="195" ColorMinV="175" ColorMaxH="20" ColorMaxS="255" ColorMaxV="255" FilterByArea="1" MinArea="500" MaxArea="50000" ContourRotation="0"/>
    </cam1>
</App>
)";
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

void FillRotatedRect(cv::Mat& picture, cv::Point2f centre, float angle, const cv::Scalar& colour) {
    cv::Point2f corners[4];
    cv::RotatedRect(centre, cv::Size2f(90, 45), angle).points(corners);
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& corner : corners) {
        polygon.emplace_back(cvRound(corner.x), cvRound(corner.y));
    }
    cv::fillConvexPoly(picture, polygon, colour, cv::LINE_8);
}

// Six red parts and two blue ones on a grey, slightly noisy belt.
cv::Mat BeltPicture() {
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(90, 95, 100));
    cv::Mat noise(picture.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    picture += noise;
    const cv::Scalar red(20, 20, 230);
    const cv::Scalar blue(200, 60, 20);
    FillRotatedRect(picture, {110, 100}, 10, red);
    FillRotatedRect(picture, {320, 90}, 35, red);
    FillRotatedRect(picture, {520, 120}, 80, red);
    FillRotatedRect(picture, {130, 330}, 125, red);
    FillRotatedRect(picture, {330, 370}, 160, red);
    FillRotatedRect(picture, {530, 360}, 60, red);
    FillRotatedRect(picture, {230, 230}, 45, blue);
    FillRotatedRect(picture, {440, 240}, 100, blue);
    return picture;
}

void BM_DetectorContourDetect(benchmark::State& state) {
    BenchWorkDir workDir;
    DetectorContour detector;
    cv::Mat reference(480, 640, CV_8UC3, cv::Scalar(90, 95, 100));
    FillRotatedRect(reference, {320, 240}, 0, cv::Scalar(20, 20, 230));
    // The teaching's progress lines would run into the results table.
    std::streambuf* const console = std::cout.rdbuf(nullptr);
    detector.Init("rcapp.xml");
    const bool taught = detector.createOriginalContoures(reference);
    std::cout.rdbuf(console);
    if (!taught) {
        state.SkipWithError("the reference contour could not be taught");
        return;
    }

    const cv::Mat frame = BeltPicture();
    cv::Mat filtered;
    cv::Mat overview;
    cv::Mat mask;
    int found = 0;
    for (auto _ : state) {
        // Detect draws into the filtered picture; each frame starts clean
        // (a plain copy, small beside the detection).
        frame.copyTo(filtered);
        found = detector.Detect(frame, filtered, overview, mask, cv::Point2f(0, 0));
        benchmark::DoNotOptimize(found);
    }
    state.counters["objects"] = found;
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_DetectorContourDetect)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
