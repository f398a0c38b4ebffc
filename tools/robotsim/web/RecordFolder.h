#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace RobotSim::Web {

/// The app's record of "Object_detection" calls as the page shows it, read
/// from the folder the `Record` element of the app's rcapp.xml names
/// (relative to the app's working folder). Only files the app writes there
/// are ever read: an entry name ("20250102-030405-006-000007") with ".png",
/// ".result.jpg" or ".json".
namespace RecordFolder {

/// The newest entries the list holds; older ones stay on disk, unlisted.
constexpr size_t kListed = 50;
/// Files beyond this are not served (a picture of 4096 x 4096 pixels fits).
constexpr size_t kMaxFileBytes = 64 * 1024 * 1024;
/// A thumbnail is this wide.
constexpr int kThumbnailWidth = 96;

/// {"folder": where the record lies, "total": complete entries there,
///  "entries": [newest first, at most `listed`: {"entry", "call", "time",
///  "outcome", "reason", "found", "count", "pose": {x, y, z, a} or null,
///  "picture", "drawing": whether the files are there}]}, or {"error": why
/// there is no record to read}. Entries whose JSON (written last) is not
/// there yet are left out; one that cannot be read says so in "error".
nlohmann::json List(const std::string& appDir, size_t listed = kListed);

struct File {
    /// 200, or the HTTP status of the refusal.
    int status = 200;
    std::string contentType;
    std::string bytes;
    /// Why the file is not given.
    std::string error;
};

/// The record file `name` ("<entry>.png", "<entry>.result.jpg" or
/// "<entry>.json"); anything else is refused (400) without touching the
/// disk. A thumbnail is asked for pictures only: the picture scaled down to
/// kThumbnailWidth, as JPEG.
File Read(const std::string& appDir, const std::string& name, bool thumbnail = false);

} // namespace RecordFolder

} // namespace RobotSim::Web
