/*
 * Puts a picture sent as bytes in place of the one the app's rcapp.xml names for simulation, and
 * reads the calibration points stored in that same XML. Installing goes from cheap checks to
 * costly ones: content type, byte count, the size stated in the header, and only then decoding and
 * the search for the target. Nothing is written until all of these pass, and each refusal returns
 * at once with its HTTP status and a text. No state is kept between calls; rcapp.xml is loaded
 * anew each time.
 */
#include "SimulationPicture.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <tinyxml2.h>

namespace RobotSim::Web {

namespace {

namespace fs = std::filesystem;

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The caller must have checked that at + bytes lies within b, and bytes may be at most 4. The
// bytes 01 02 give 0x0102 = 258. The cast to uint8_t matters where char is signed: 0xFF would
// otherwise be widened to a negative number and set all the higher bits.
uint32_t BigEndian(const std::string& b, size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
        value = (value << 8) | static_cast<uint8_t>(b[at + i]);
    }
    return value;
}

// Same preconditions as BigEndian, but it walks from the last byte to the first, so 01 02 gives
// 0x0201 = 513.
uint32_t LittleEndian(const std::string& b, size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = bytes; i-- > 0;) {
        value = (value << 8) | static_cast<uint8_t>(b[at + i]);
    }
    return value;
}

// The size each format states in its header, read before anything is decoded,
// so a small file that claims a huge picture is refused without allocating it.
std::optional<Size> PngSize(const std::string& b) {
    // 24 bytes reach just to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
    // type, then width at 16 and height at 20.
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    return Size{BigEndian(b, 16, 4), BigEndian(b, 20, 4)};
}

std::optional<Size> BmpSize(const std::string& b) {
    if (b.size() < 26 || b.compare(0, 2, "BM") != 0) {
        return std::nullopt;
    }
    // The height is negative for pictures stored top-down.
    const auto height = static_cast<int32_t>(LittleEndian(b, 22, 4));
    // A stored height of -480 becomes 480. It is widened to 64 bits before the sign is turned,
    // because the smallest int32_t has no positive counterpart in 32 bits. A negative width is not
    // turned: read as unsigned it is huge, so the side limit refuses it.
    return Size{LittleEndian(b, 18, 4), static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height)};
}

// Walks the segments from the start of the file until a frame header states the size. Data that
// ends first, or has no 0xFF where a marker is due, gives no size.
std::optional<Size> JpegSize(const std::string& b) {
    if (b.size() < 4 || static_cast<uint8_t>(b[0]) != 0xFF || static_cast<uint8_t>(b[1]) != 0xD8) {
        return std::nullopt;
    }
    size_t at = 2;
    // The furthest byte read below is at + 8, so this bound covers both the frame header and the
    // segment length.
    while (at + 9 < b.size()) {
        if (static_cast<uint8_t>(b[at]) != 0xFF) {
            return std::nullopt;
        }
        const uint8_t marker = static_cast<uint8_t>(b[at + 1]);
        // Start-of-frame markers, leaving out DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // After the marker come two bytes of length and one of sample precision, then the
            // height at + 5 and the width at + 7, so the height is stored first.
            return Size{BigEndian(b, at + 7, 2), BigEndian(b, at + 5, 2)};
        }
        // The stored length counts its own two bytes but not the marker's two: a segment at 2 with
        // length 16 is followed by one at 20. Even a length of 0 moves on by 2, so the loop ends.
        at += 2 + BigEndian(b, at + 2, 2);
    }
    return std::nullopt;
}

// One accepted picture type. The size function doubles as the check that the bytes are of that
// type: it returns nothing when the header does not fit.
struct Format {
    const char* contentType;
    const char* name;
    std::optional<Size> (*size)(const std::string&);
};

const Format kFormats[] = {
    {"image/bmp", "BMP", BmpSize},
    {"image/png", "PNG", PngSize},
    {"image/jpeg", "JPEG", JpegSize},
};

// The match is exact, so a content type with parameters behind it, such as "image/png; x=1", finds
// no format.
const Format* FormatOf(const std::string& contentType) {
    for (const auto& format : kFormats) {
        if (contentType == format.contentType) {
            return &format;
        }
    }
    return nullptr;
}

// The returned element belongs to the document, which must outlive it. Null stands for an empty
// document as well as for a missing section.
const tinyxml2::XMLElement* CamSection(const tinyxml2::XMLDocument& document) {
    const tinyxml2::XMLElement* root = document.RootElement();
    return root ? root->FirstChildElement("cam1") : nullptr;
}

// Either path is set, or error says why there is none.
struct SimulationFile {
    std::optional<fs::path> path;
    std::string error;
};

// The file the app reads in simulation, from its own configuration.
SimulationFile FindSimulationFile(const fs::path& appDir) {
    const fs::path config = appDir / "rcapp.xml";
    tinyxml2::XMLDocument document;
    if (document.LoadFile(config.string().c_str()) != tinyxml2::XML_SUCCESS) {
        return {std::nullopt, "cannot read " + config.string() + ": is the simulator's --app-dir the app's working folder?"};
    }
    const tinyxml2::XMLElement* cam = CamSection(document);
    const tinyxml2::XMLElement* camera = cam ? cam->FirstChildElement("camera") : nullptr;
    // A missing Simulation attribute counts as false, so an app is refused unless its
    // configuration turns simulation on.
    if (!camera || !camera->BoolAttribute("Simulation", false)) {
        return {std::nullopt, "the app does not run in simulation (Simulation=\"1\" in " + config.string() +
                                  "), so it would not use the picture"};
    }
    const char* file = camera->Attribute("SimulationImageFile");
    if (!file || std::string(file).empty()) {
        return {std::nullopt, config.string() + " names no SimulationImageFile"};
    }
    // A relative name is taken from the app's folder; an absolute one replaces appDir altogether,
    // as the path operator does.
    const fs::path path = appDir / file;
    // A played folder or video is no file a picture can be written over.
    std::error_code error;
    // With an error code a path that does not exist is simply no directory, so a picture that is
    // yet to be created passes.
    if (fs::is_directory(path, error)) {
        return {std::nullopt, "the app plays the folder " + path.string() +
                                  "; name a picture as SimulationImageFile in " + config.string() + " to use one"};
    }
    // OpenCV judges by the file name's extension here, the same way imwrite later picks its
    // encoder.
    if (!cv::haveImageWriter(path.string())) {
        return {std::nullopt, "the app plays " + path.string() + ", which is no picture; name a picture as "
                              "SimulationImageFile in " + config.string() + " to use one"};
    }
    return {path, ""};
}

} // namespace

std::string ReadStoredCalibration(const std::string& appDir) {
    using nlohmann::json;
    const fs::path config = fs::path(appDir) / "rcapp.xml";
    tinyxml2::XMLDocument document;
    if (document.LoadFile(config.string().c_str()) != tinyxml2::XML_SUCCESS) {
        return json{{"error", "cannot read " + config.string()}}.dump();
    }
    const tinyxml2::XMLElement* cam = CamSection(document);
    const tinyxml2::XMLElement* camera = cam ? cam->FirstChildElement("CamCalibrationPoints") : nullptr;
    const tinyxml2::XMLElement* robot = cam ? cam->FirstChildElement("RobCalibrationPoints") : nullptr;
    const tinyxml2::XMLElement* filter = cam ? cam->FirstChildElement("FilterConfiguration") : nullptr;
    if (!camera || !robot) {
        return json{{"error", config.string() + " holds no calibration"}}.dump();
    }
    json result = {{"camera", json::array()}, {"robot", json::array()}};
    // Builds the attribute names P0x, P0y and so on. Both lists are filled in the same pass, so
    // equal indexes mean the same mark; an absent attribute reads as 0.
    for (const char* mark : {"P0", "P1", "P2"}) {
        const std::string x = std::string(mark) + "x";
        const std::string y = std::string(mark) + "y";
        result["camera"].push_back({camera->DoubleAttribute(x.c_str()), camera->DoubleAttribute(y.c_str())});
        result["robot"].push_back({robot->DoubleAttribute(x.c_str()), robot->DoubleAttribute(y.c_str())});
    }
    // Either rotation alone is enough. The filter section may be missing, which counts as not
    // turned, whereas the two point sections are required above.
    result["turned"] = camera->IntAttribute("CalibRotation", 0) != 0 || (filter && filter->IntAttribute("Rotation", 0) != 0);
    return result.dump(-1, ' ', false, json::error_handler_t::replace);
}

PictureOutcome InstallSimulationPicture(const std::string& appDir, const std::string& contentType,
                                        const std::string& bytes, size_t maxBytes) {
    const Format* format = FormatOf(contentType);
    if (!format) {
        return {415, "only BMP, PNG or JPEG pictures can be used, not '" + contentType + "'"};
    }
    if (bytes.size() > maxBytes) {
        return {413, "the picture is larger than " + std::to_string(maxBytes / (1024 * 1024)) + " MB"};
    }
    const auto size = format->size(bytes);
    if (!size) {
        return {400, std::string("the file is not a ") + format->name + " picture"};
    }
    // Has to come before imdecode, which allocates the whole picture. Zero sides share the refusal
    // with sides above the limit.
    if (size->width == 0 || size->height == 0 || size->width > kMaxPictureSide || size->height > kMaxPictureSide) {
        return {413, "the picture is " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                         " pixels; at most " + std::to_string(kMaxPictureSide) + " on each side can be used"};
    }
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    const cv::Mat picture = cv::imdecode(data, cv::IMREAD_COLOR);
    if (picture.empty()) {
        return {400, std::string("the ") + format->name + " picture cannot be decoded"};
    }
    const SimulationFile target = FindSimulationFile(appDir);
    if (!target.path) {
        return {409, target.error};
    }
    // Written beside the target and renamed over it, so the app never reads half a picture.
    const fs::path temporary = target.path->parent_path() / (".upload-" + target.path->filename().string());
    std::error_code error;
    // A failure here is not examined, because the write below then fails and is reported.
    fs::create_directories(target.path->parent_path(), error);
    bool written = false;
    try {
        // The temporary name keeps the target's extension (.upload-part.png for part.png), so the
        // picture is encoded in the target's format whatever type was sent: a JPEG sent for a .png
        // target is stored as PNG.
        written = cv::imwrite(temporary.string(), picture);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written) {
        fs::remove(temporary, error);
        return {500, "cannot write " + temporary.string()};
    }
    // Both names are in one folder, so the rename does not have to cross file systems. If it
    // fails, the old picture stays and the temporary file is removed.
    fs::rename(temporary, *target.path, error);
    if (error) {
        fs::remove(temporary, error);
        return {500, "cannot replace " + target.path->string()};
    }
    return {200, "the " + std::to_string(picture.cols) + "x" + std::to_string(picture.rows) +
                     " picture is now " + target.path->string() + "; the app uses it from its next pass"};
}

} // namespace RobotSim::Web
