// How many millimetres off is the pose, anywhere in the picture? Renders
// scenes with exact ground truth through synthetic cameras (ideal; blur,
// noise and dimmed light; a 5 degree tilt; 3 % barrel distortion; a
// wide-angle lens with a sixth-order term), calibrates with the real mark
// search and the taught robot points, makes each camera's model with
// ocelix-camera-model from chessboards rendered through the same lens and
// held as a person holds them (the picture's corners left out), and runs the
// real pass on one part at 60 places and turns, without and with the model.
// Prints the errors per camera and the run time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "AccuracyScene.h"
#include "BenchSupport.h"
#include "CameraModel.h"
#include "VisionTask.h"

namespace {

using AccuracyScene::Part;
using AccuracyScene::Rig;
using Clock = std::chrono::steady_clock;

constexpr int kPlaces = 60;
constexpr int kBoards = 15;
// Nominal scale of every rig at the picture's centre.
constexpr double kMmPerPixel = 0.5;

using BenchSupport::QuietOutput;

struct Errors {
    std::vector<double> position;  // mm
    std::vector<double> angle;     // degrees, absolute
    std::vector<double> passMs;
    // Of the pass, the part that turns its result into a pose: the whole of
    // what the camera model adds to a call.
    std::vector<double> poseUs;
    int flips = 0;
    int missed = 0;
    // Why the calibration refused the marks; empty when it took them.
    std::string refused;
};

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    // The nearest-rank quantile.
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    const size_t index = std::min(values.size() - 1, rank > 0 ? rank - 1 : 0);
    return values[index];
}

double Max(const std::vector<double>& values) {
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

// The difference of two angles in (-range/2, range/2]: the 90 and 180
// degree ranges tell a part's turn only modulo their range.
double AngleDifference(double a, double b, double range) {
    double d = std::fmod(a - b, range);
    if (d > range / 2.0) {
        d -= range;
    } else if (d <= -range / 2.0) {
        d += range;
    }
    return d;
}

// The orientation range measured ("90", "180" or "360"), the second argument.
int g_angleRange = 360;

// The sweep: a 10 x 6 grid over the picture, each place moved by a fraction
// of a millimetre and each part turned by a different, uneven angle.
std::vector<Part> Sweep() {
    std::vector<Part> parts;
    cv::RNG rng(21);
    for (int i = 0; i < kPlaces; ++i) {
        const double x = -126.0 + 28.0 * (i % 10) + rng.uniform(-1.0, 1.0);
        const double y = -85.0 + 34.0 * (i / 10) + rng.uniform(-1.0, 1.0);
        parts.push_back(Part{{x, y}, std::fmod(i * 360.0 / kPlaces * 7.0 + 0.37 + rng.uniform(0.0, 5.0), 360.0)});
    }
    return parts;
}

bool Calibrate(VisionTask& task, const Rig& rig, cv::RNG& rng, std::string& reason) {
    cv::imwrite("Data/SimPicCalib.bmp", AccuracyScene::MarksPicture(rig, rng));
    task.BeginMarkSearch();
    task.determineCamCalibPoints();
    {
        auto lock = task.Lock();
        task.m_filter.setIsCamCalibration(false);
    }
    // In the wizard's order: the robot points, then the marks.
    std::vector<App::DataTypes::Vector3> robot;
    for (const cv::Point2d& mark : AccuracyScene::Marks()) {
        robot.push_back(AccuracyScene::RobotOf(mark));
    }
    return task.AdoptRobotPoints(robot, reason) && task.AdoptCameraPoints(reason) && task.FinishCalibration(reason);
}

Errors Measure(const Rig& rig, const std::vector<Part>& parts, cv::RNG& rng) {
    QuietOutput quietTask;  // outlives the task, whose destructor prints too
    Errors errors;
    VisionTask task;
    {
        QuietOutput quiet;
        cv::imwrite(AccuracyScene::WorkDir::PictureFile(), AccuracyScene::PartPicture(rig, parts.front(), rng));
        task.Init("Contour", "accuracy", 0, 0, true, AccuracyScene::WorkDir::PictureFile(), "rcapp.xml");
        if (!Calibrate(task, rig, rng, errors.refused)) {
            errors.missed = static_cast<int>(parts.size());
            return errors;
        }
        // The first pass teaches the reference from its stored picture.
        task.EvaluatePicture();
    }
    const float offsetAngle = task.getParameter("OffsetAngle");
    for (const Part& part : parts) {
        cv::imwrite(AccuracyScene::WorkDir::PictureFile(), AccuracyScene::PartPicture(rig, part, rng));
        QuietOutput quiet;
        const auto start = Clock::now();
        const int found = task.EvaluatePicture();
        const std::string refusal = task.ResultRefusal();
        const auto poseStart = Clock::now();
        const App::DataTypes::Vector3 target = task.GetResultTarget();
        const double angle = task.GetResultAngle() + offsetAngle;
        const auto end = Clock::now();
        errors.passMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        errors.poseUs.push_back(std::chrono::duration<double, std::micro>(end - poseStart).count());
        if (found != 1 || !refusal.empty()) {
            ++errors.missed;
            continue;
        }
        const App::DataTypes::Vector3 truth = AccuracyScene::RobotOf(part.AreaCentre());
        errors.position.push_back(std::hypot(target.x - truth.x, target.y - truth.y));
        // The robot's frame runs against the plane's y, so the turn does too.
        const double angleError = std::abs(AngleDifference(angle, -part.angle, g_angleRange));
        if (g_angleRange == 360 && angleError > 90.0) {
            ++errors.flips;
        } else {
            errors.angle.push_back(angleError);
        }
    }
    return errors;
}

// Makes the rig's model with the program an operator uses; false when it refuses.
bool MakeModel(const Rig& rig, cv::RNG& rng, std::string& summary) {
    const std::filesystem::path boards = "boards";
    std::filesystem::remove_all(boards);
    AccuracyScene::WriteChessboards(rig, kBoards, boards, rng);
    const std::string command = std::string(OCELIX_CAMERA_MODEL) + " --board 9x6 --square 15 " + boards.string() +
                                " > model.log 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream log("model.log");
    std::string line;
    while (std::getline(log, line)) {
        if (line.rfind("RMS", 0) == 0 || line.rfind("Coverage", 0) == 0 || line.rfind("Distortion terms", 0) == 0 ||
            line.rfind("No camera model", 0) == 0) {
            summary += (summary.empty() ? "" : ", ") + line;
        }
    }
    return status == 0 && std::filesystem::exists(CameraModel::kFileName);
}

void PrintRow(const std::string& rig, const std::string& model, const Errors& e) {
    if (!e.refused.empty()) {
        std::cout << "| " << rig << " | " << model << " | calibration refused: " << e.refused << " | | | "
                  << e.missed << " | | |" << std::endl;
        return;
    }
    std::ostringstream row;
    row << std::fixed << std::setprecision(2);
    row << "| " << rig << " | " << model << " | " << Quantile(e.position, 0.5) << " / " << Quantile(e.position, 0.95)
        << " / " << Max(e.position) << " mm (" << Quantile(e.position, 0.5) / kMmPerPixel << " / "
        << Quantile(e.position, 0.95) / kMmPerPixel << " / " << Max(e.position) / kMmPerPixel << " px) | "
        << Quantile(e.angle, 0.5) << "° / " << Max(e.angle) << "° | " << e.flips << " | " << e.missed << " | "
        << Quantile(e.passMs, 0.5) << " | " << Quantile(e.poseUs, 0.5) << " |";
    std::cout << row.str() << std::endl;
}

} // namespace

// An argument runs only the cameras whose name contains it ("tilted", "blur").
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (argc > 2) {
        g_angleRange = std::atoi(argv[2]);
    }
    const auto started = Clock::now();
    AccuracyScene::WorkDir dir(g_angleRange);
    const std::vector<Part> parts = Sweep();
    std::cout << "One part (arrow 50 x 22 mm) at " << kPlaces
              << " places and turns over a 640 x 480 picture, 0.5 mm per pixel at the centre, contour mode 0-"
              << g_angleRange << " degrees.\n\n";
    std::cout << "| Camera | Model | Position error median / p95 / max | Angle error median / max | 180° flips | "
                 "not found | pass ms (median) | pose µs (median) |\n";
    std::cout << "|---|---|---|---|---|---|---|---|" << std::endl;
    std::vector<std::string> notes;
    for (const Rig& rig : AccuracyScene::Rigs()) {
        if (rig.name.find(only) == std::string::npos) {
            continue;
        }
        cv::RNG rng(7);
        std::filesystem::remove(CameraModel::kFileName);
        PrintRow(rig.name, "none (four-mark map)", Measure(rig, parts, rng));
        std::string summary;
        if (!MakeModel(rig, rng, summary)) {
            std::cout << "| " << rig.name << " | refused | " << summary << " | | | | | |" << std::endl;
            continue;
        }
        notes.push_back(rig.name + ": " + summary);
        PrintRow(rig.name, "CameraModel.yml", Measure(rig, parts, rng));
    }
    std::cout << "\nModels made by ocelix-camera-model from " << kBoards
              << " chessboard pictures each, held as a person holds them:\n";
    for (const std::string& note : notes) {
        std::cout << "- " << note << "\n";
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "\nRun time: " << std::fixed << std::setprecision(1) << seconds << " s" << std::endl;
    return 0;
}
