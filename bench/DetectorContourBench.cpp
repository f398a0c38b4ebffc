// Time per frame of the contour detector alone on the pass benchmark's
// 640 x 480 belt with six parts, with the shape test and the 0-360 degree
// orientation of the shipped settings.
#include <iostream>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "BenchScene.h"
#include "DetectorContour.h"

namespace {

void BM_DetectorContourDetect(benchmark::State& state) {
    const BenchScene::Scene scene{"640x480, 6 parts", {640, 480}, 6};
    const BenchScene::WorkDir workDir(scene, "Contour");
    DetectorContour detector;
    // The teaching's progress lines would run into the results table.
    std::streambuf* const console = std::cout.rdbuf(nullptr);
    detector.Init("rcapp.xml");
    const bool taught = detector.createOriginalContoures(cv::imread("Data/contourOrig.bmp"));
    std::cout.rdbuf(console);
    if (!taught) {
        state.SkipWithError("the reference contour could not be taught");
        return;
    }

    const cv::Mat frame = BenchScene::BeltPicture(scene.size, scene.parts);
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
