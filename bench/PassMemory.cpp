// Resident memory of the vision task over many passes: prints the resident
// set size after 100 passes and after the given number (10 000 by default),
// on the shipped sample or a drawn picture, in contour or blob mode.
//
//   ocelix_pass_memory [passes] [Contour|Blob] [sample|WIDTHxHEIGHT/PARTS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "BenchScene.h"
#include "VisionTask.h"

namespace {

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    const long passes = argc > 1 ? std::max(100L, std::atol(argv[1])) : 10000;
    const std::string mode = argc > 2 ? argv[2] : "Contour";
    const std::string sceneText = argc > 3 ? argv[3] : "sample";
    BenchScene::Scene scene{sceneText, cv::Size(), 0};
    int width = 0;
    int height = 0;
    int parts = 0;
    if (std::sscanf(sceneText.c_str(), "%dx%d/%d", &width, &height, &parts) == 3) {
        scene.size = cv::Size(width, height);
        scene.parts = parts;
    }

    BenchScene::WorkDir dir(scene, mode);
    std::streambuf* const console = std::cout.rdbuf(nullptr);
    long after100 = 0;
    long last = 0;
    {
        VisionTask task;
        task.Init(mode, "memory", 0, 0, true, BenchScene::WorkDir::PictureFile(), "rcapp.xml");
        for (long pass = 1; pass <= passes; ++pass) {
            task.EvaluatePicture();
            const ImageMap images = task.CopyImages();
            if (pass == 100) {
                after100 = ResidentKilobytes();
            }
        }
        last = ResidentKilobytes();
    }
    std::cout.clear();
    std::cout.rdbuf(console);
    std::printf("%s %s: resident %ld kB after 100 passes, %ld kB after %ld passes (%+ld kB)\n", mode.c_str(),
                sceneText.c_str(), after100, last, passes, last - after100);
    return 0;
}
