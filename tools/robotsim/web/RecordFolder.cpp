/*
 * Serves the app's record from disk in two ways: List summarises the newest entries from their
 * JSON, and Read returns one file or a small JPEG made from it. Both look up the folder in the
 * app's configuration on each call, so a changed setting takes effect without a restart. Nothing
 * is cached between calls. Expected failures such as an unreadable configuration come back as an
 * error text, in Read together with an HTTP status.
 */
#include "RecordFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include "CallRecorder.h"
#include "EntryFolder.h"
#include "RecordSettings.h"

namespace RobotSim::Web::RecordFolder {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The files of an entry, as the app's record writes them.
struct Suffix {
    const char* suffix;
    const char* contentType;
    bool picture;
};

const Suffix kSuffixes[] = {
    {".png", "image/png", true},
    {".result.jpg", "image/jpeg", true},
    {".json", "application/json", false},
};

// An entry's JSON is a few kilobytes; one far larger is not the app's.
constexpr std::uintmax_t kMaxJsonBytes = 1024 * 1024;
constexpr int kThumbnailQuality = 80;

// Holds either a path or, when the configuration cannot be read, the error to show.
struct Folder {
    std::optional<fs::path> path;
    std::string error;
};

// Where the app working in `appDir` keeps its record: the `Record` element's
// Folder, or the app's default for a configuration without one.
Folder RecordPath(const std::string& appDir) {
    const fs::path config = fs::path(appDir) / "rcapp.xml";
    tinyxml2::XMLDocument document;
    if (document.LoadFile(config.string().c_str()) != tinyxml2::XML_SUCCESS) {
        return {std::nullopt, "cannot read " + config.string() + ": is the simulator's --app-dir the app's working folder?"};
    }
    std::string folder = RecordSettings().folder;
    const tinyxml2::XMLElement* root = document.RootElement();
    // Each lookup passes a missing element on as null, so a configuration lacking one of them
    // keeps the default folder.
    const tinyxml2::XMLElement* cam = root ? root->FirstChildElement("cam1") : nullptr;
    const tinyxml2::XMLElement* record = cam ? cam->FirstChildElement("Record") : nullptr;
    const char* named = record ? record->Attribute("Folder") : nullptr;
    // The app takes an empty Folder as the default too.
    if (named != nullptr && *named != '\0') {
        folder = named;
    }
    // A relative folder is joined to appDir; an absolute one replaces it, as path's operator/
    // does.
    return {fs::path(appDir) / folder, ""};
}

std::optional<std::string> ReadWhole(const fs::path& path, std::uintmax_t maxBytes) {
    std::error_code error;
    // The size is checked before the buffer is allocated, so an oversized file costs no memory. A
    // file that shrinks before the read fails it and gives nullopt; an empty one gives an empty
    // string.
    const auto size = fs::file_size(path, error);
    if (error || size > maxBytes) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

bool Has(const EntryFolder::Entry& entry, const char* suffix) {
    for (const auto& file : entry.files) {
        if (file == entry.stem + suffix) {
            return true;
        }
    }
    return false;
}

json Describe(const fs::path& folder, const EntryFolder::Entry& entry) {
    json item = {{"entry", entry.stem}, {"picture", Has(entry, ".png")}, {"drawing", Has(entry, ".result.jpg")}};
    const auto text = ReadWhole(folder / (entry.stem + ".json"), kMaxJsonBytes);
    // With exceptions off, malformed text parses to a discarded value, so a missing, oversized or
    // malformed file ends in the same non-object check.
    const json record = text ? json::parse(*text, nullptr, false) : json();
    if (!record.is_object()) {
        item["error"] = "its JSON cannot be read";
        return item;
    }
    // A field the record lacks becomes null, so a readable entry still carries these keys.
    for (const char* field : {"call", "time", "outcome", "reason", "found", "count", "pose"}) {
        item[field] = record.value(field, json());
    }
    return item;
}

const Suffix* SuffixOf(const std::string& name, std::string& stem) {
    // Splitting at the first dot keeps a double suffix whole:
    // "20250102-030405-006-000007.result.jpg" gives the stem before it and ".result.jpg". The rest
    // must equal a suffix exactly, so ".png.bak" matches none.
    const auto dot = name.find('.');
    if (dot == std::string::npos) {
        return nullptr;
    }
    stem = name.substr(0, dot);
    if (!CallRecorder::IsEntryName(stem)) {
        return nullptr;
    }
    for (const auto& suffix : kSuffixes) {
        if (name.compare(dot, std::string::npos, suffix.suffix) == 0) {
            return &suffix;
        }
    }
    return nullptr;
}

std::optional<std::string> Thumbnail(const std::string& bytes) {
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    cv::Mat picture;
    try {
        picture = cv::imdecode(data, cv::IMREAD_COLOR);
        if (picture.empty()) {
            return std::nullopt;
        }
        // Keeps the proportions in whole pixels: 1920 x 1080 gives 1080 * 96 / 1920 = 54. A 2000 x
        // 10 picture would give 0, which resize rejects, so the height is at least 1.
        const int height = std::max(1, picture.rows * kThumbnailWidth / std::max(1, picture.cols));
        cv::Mat small;
        cv::resize(picture, small, {kThumbnailWidth, height}, 0, 0, cv::INTER_AREA);
        std::vector<uint8_t> jpeg;
        if (!cv::imencode(".jpg", small, jpeg, {cv::IMWRITE_JPEG_QUALITY, kThumbnailQuality})) {
            return std::nullopt;
        }
        return std::string(jpeg.begin(), jpeg.end());
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

} // namespace

json List(const std::string& appDir, size_t listed) {
    const Folder folder = RecordPath(appDir);
    if (!folder.path) {
        return {{"error", folder.error}};
    }
    const auto entries = EntryFolder::List(folder.path->string(), CallRecorder::IsEntryName);
    json items = json::array();
    size_t complete = 0;
    // Names sort by time, so the newest are at the end.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (!Has(*entry, ".json")) {
            continue;
        }
        // Counting goes on after the list is full: with 60 complete entries and a limit of 50,
        // total is 60 but only 50 of them are described.
        ++complete;
        if (items.size() < listed) {
            items.push_back(Describe(*folder.path, *entry));
        }
    }
    return {{"folder", folder.path->lexically_normal().string()}, {"total", complete}, {"entries", std::move(items)}};
}

File Read(const std::string& appDir, const std::string& name, bool thumbnail) {
    std::string stem;
    const Suffix* suffix = SuffixOf(name, stem);
    if (suffix == nullptr) {
        return {400, "", "",
                "'" + name + "' is not a record file: an entry name (YYYYMMDD-HHMMSS-mmm-NNNNNN) with .png, "
                ".result.jpg or .json"};
    }
    if (thumbnail && !suffix->picture) {
        return {400, "", "", "only pictures have thumbnails"};
    }
    const Folder folder = RecordPath(appDir);
    if (!folder.path) {
        return {409, "", "", folder.error};
    }
    const fs::path path = *folder.path / name;
    std::error_code error;
    // The error_code overload returns false on a failed lookup too, so that also ends in 404
    // instead of an exception.
    if (!fs::is_regular_file(path, error)) {
        return {404, "", "", "the record holds no file " + name};
    }
    auto bytes = ReadWhole(path, kMaxFileBytes);
    if (!bytes) {
        return {413, "", "", name + " cannot be read or is larger than " +
                                 std::to_string(kMaxFileBytes / (1024 * 1024)) + " MB"};
    }
    if (!thumbnail) {
        return {200, suffix->contentType, std::move(*bytes), ""};
    }
    auto small = Thumbnail(*bytes);
    if (!small) {
        return {415, "", "", name + " cannot be decoded"};
    }
    return {200, "image/jpeg", std::move(*small), ""};
}

} // namespace RobotSim::Web::RecordFolder
