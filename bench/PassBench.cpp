// One Ocelix pass (the vision task's evaluation with its filter and detector
// on a simulation picture, and the app's copy of the encoded images) against
// a bare OpenCV pass doing the same work, in one process and one run. Prints
// the time of each and, at the end, the ratio per picture and mode.
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BarePass.h"
#include "BenchScene.h"
#include "BenchSupport.h"
#include "VisionTask.h"

namespace {

using BenchScene::Scene;

const std::vector<Scene>& Scenes() {
    static const std::vector<Scene> kScenes = {
        {"sample", cv::Size(), 4},
        {"640x480/1", cv::Size(640, 480), 1},
        {"640x480/10", cv::Size(640, 480), 10},
        {"1920x1080/10", cv::Size(1920, 1080), 10},
        {"1920x1080/50", cv::Size(1920, 1080), 50},
    };
    return kScenes;
}

const char* const kModes[] = {"Contour", "Blob"};

using BenchSupport::QuietOutput;

void OcelixPass(benchmark::State& state, const Scene& scene, const std::string& mode) {
    BenchScene::WorkDir dir(scene, mode);
    int found = 0;
    {
        QuietOutput quiet;
        VisionTask task;
        task.Init(mode, "bench", 0, 0, true, BenchScene::WorkDir::PictureFile(), "rcapp.xml");
        for (auto _ : state) {
            found = task.EvaluatePicture();
            // The main loop hands the encoded images to the app every pass.
            ImageMap images = task.CopyImages();
            benchmark::DoNotOptimize(images);
        }
    }
    state.counters["parts"] = found;
}

void BareOpenCvPass(benchmark::State& state, const Scene& scene, const std::string& mode) {
    BenchScene::WorkDir dir(scene, mode);
    BarePass pass(BenchScene::WorkDir::PictureFile(), mode == "Contour");
    int found = 0;
    for (auto _ : state) {
        found = pass.Run();
    }
    state.counters["parts"] = found;
}

// Keeps the console table and remembers each benchmark's CPU time (the median
// when repetitions are asked for) to print the ratios at the end. CPU time,
// not wall time: on a machine shared with other work the wall time mostly
// measures the neighbours.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const std::string name = run.run_name.function_name;
            if (median || (run.run_type == Run::RT_Iteration && m_medians.count(name) == 0)) {
                m_times[name] = run.GetAdjustedCPUTime();
            }
            if (median) {
                m_medians[name] = true;
            }
        }
    }

    void PrintRatios() const {
        std::cout << "\nOcelix / bare OpenCV, CPU time per pass" << (m_medians.empty() ? "" : " (medians)") << ":\n";
        for (const char* mode : kModes) {
            for (const Scene& scene : Scenes()) {
                const std::string suffix = std::string("/") + mode + "/" + scene.name;
                const auto ocelix = m_times.find("ocelix" + suffix);
                const auto bare = m_times.find("bare" + suffix);
                if (ocelix == m_times.end() || bare == m_times.end() || bare->second <= 0) {
                    continue;
                }
                std::printf("  %-8s %-14s bare %8.2f ms  ocelix %8.2f ms  ratio %5.2f\n", mode, scene.name.c_str(),
                            bare->second, ocelix->second, ocelix->second / bare->second);
            }
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, bool> m_medians;
};

} // namespace

int main(int argc, char** argv) {
    for (const char* mode : kModes) {
        for (const Scene& scene : Scenes()) {
            const std::string suffix = std::string("/") + mode + "/" + scene.name;
            // Pairs side by side, so both see the same load on a shared machine.
            benchmark::RegisterBenchmark(("bare" + suffix).c_str(), BareOpenCvPass, scene, std::string(mode))
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("ocelix" + suffix).c_str(), OcelixPass, scene, std::string(mode))
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
