// Pictures for the camera model: the camera's next frame, as taken, saved
// under a time-stamped name while the service holds the camera.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <system_error>

#include "ChessboardCalibration.h"
#include "PictureFile.h"
#include "VisionTask.h"

namespace {

// "Picture_20240501_101502_123.png": sorts by time, unique to the millisecond.
std::string TimeStampedName() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    std::ostringstream name;
    name << "Picture_" << std::put_time(&local, "%Y%m%d_%H%M%S") << '_' << std::setw(3) << std::setfill('0')
         << millis;
    return name.str();
}

} // namespace

bool VisionTask::SaveNextPicture(const std::string& folder, std::string& fileName, int& count, std::string& error) {
    // The pass this waits for started after the request; every pass keeps
    // its frame as taken, before the filter turns it.
    const auto pass = WaitForPass();
    const cv::Mat frame = pass->placeholder ? cv::Mat() : pass->raw;
    if (frame.empty()) {
        error = "no camera picture";
        return false;
    }
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed) {
        error = "cannot create folder " + folder + ": " + failed.message();
        return false;
    }
    const std::filesystem::path base = std::filesystem::path(folder) / TimeStampedName();
    std::filesystem::path path = base.string() + ".png";
    for (int n = 2; std::filesystem::exists(path, failed); ++n) {
        path = base.string() + "_" + std::to_string(n) + ".png";
    }
    if (!PictureFile::Write(path.string(), frame)) {
        error = "could not write " + path.string();
        return false;
    }
    fileName = path.string();
    count = static_cast<int>(ChessboardCalibration::PicturesIn(folder).size());
    return true;
}
