#include "CallRecorder.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

namespace {

using nlohmann::json;

// "YYYYMMDD-HHMMSS-mmm-NNNNNN": sorts by time, then by call number.
constexpr std::size_t kEntryNameLength = 26;
const char* const kEntryPattern = "dddddddd-dddddd-ddd-dddddd";

// Enough waiting calls to ride out a slow card; the oldest is dropped beyond.
constexpr std::size_t kQueueLength = 4;
constexpr int kDrawingQuality = 90;

std::string UtcTime(std::chrono::system_clock::time_point time, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof(text), format, &parts);
    return text;
}

int MillisecondOf(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return static_cast<int>(((ms % 1000) + 1000) % 1000);
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
    char ms[8];
    std::snprintf(ms, sizeof(ms), ".%03dZ", MillisecondOf(time));
    return UtcTime(time, "%Y-%m-%dT%H:%M:%S") + ms;
}

// FNV-1a: enough to tell two configurations apart at a glance.
std::string HashOf(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
    return text;
}

json AttributesOf(const tinyxml2::XMLElement* element) {
    json attributes = json::object();
    for (const auto* a = element ? element->FirstAttribute() : nullptr; a != nullptr; a = a->Next()) {
        attributes[a->Name()] = a->Value();
    }
    return attributes;
}

// The sections that decide a detection, as the file held them at the answer.
json SettingsOf(const CallRecord& record) {
    tinyxml2::XMLDocument doc;
    doc.Parse(record.configuration.data(), record.configuration.size());
    const auto* app = doc.FirstChildElement("App");
    const auto* cam = app ? app->FirstChildElement("cam1") : nullptr;
    const auto section = [cam](const char* name) { return AttributesOf(cam ? cam->FirstChildElement(name) : nullptr); };
    const bool contour = record.detector == "Contour";
    return {{"detector", record.detector},
            {"angleRange", record.angleRange},
            {"configHash", HashOf(record.configuration)},
            {"filter", section("FilterConfiguration")},
            {"detectorSettings", section(contour ? "ContourDetectorSettings" : "BlobDetectorSettings")},
            {"offsets", section("OffsetValues")}};
}

json PoseOf(const std::optional<CallOutcome::Pose>& pose) {
    if (!pose) {
        return nullptr;
    }
    return {{"x", pose->x}, {"y", pose->y}, {"z", pose->z}, {"a", pose->a}};
}

json ToolOf(const std::optional<App::DataTypes::Vector3>& tool) {
    if (!tool) {
        return nullptr;
    }
    return {{"x", tool->x}, {"y", tool->y}, {"z", tool->z}};
}

/// The record's fields:
///   call, time (UTC, ISO 8601), parameters {name: text}, outcome ("done" or
///   "failed"), reason, found (the flag written, 1 or 0), count (result
///   points, -1 when no picture was evaluated), pose {x, y, z, a} or null,
///   picture and drawing (file names, or null), source (camera or the
///   simulation's picture), pass (its number in the program's run, or null),
///   points [[x, y]], chosen (index of the answered part or -1), tool {x, y,
///   z} (the robot's tool position an order by distance used) or null,
///   settings {detector, angleRange, configHash, filter, detectorSettings,
///   offsets}, timings {takeMs, filterMs, detectMs, encodeMs, passMs, answerMs}.
json JsonOf(const CallRecord& record, std::uint64_t number, const std::string& entry, bool pictures) {
    const CallOutcome& outcome = record.outcome;
    json parameters = json::object();
    for (const auto& [name, value] : record.parameters) {
        parameters[name] = value;
    }
    json points = json::array();
    for (const cv::Point2f& point : record.pass.points) {
        points.push_back({point.x, point.y});
    }
    const PassTimings& t = record.pass.timings;
    return {{"call", number},
            {"time", IsoTime(record.time)},
            {"parameters", parameters},
            {"outcome", outcome.failed ? "failed" : "done"},
            {"reason", outcome.reason},
            {"found", outcome.found},
            {"count", outcome.counted ? outcome.count : -1},
            {"pose", PoseOf(outcome.pose)},
            {"picture", pictures ? json(entry + ".png") : json(nullptr)},
            {"drawing", pictures ? json(entry + ".result.jpg") : json(nullptr)},
            {"source", outcome.counted ? record.pass.source : std::string()},
            {"pass", record.passNumber > 0 ? json(record.passNumber) : json(nullptr)},
            {"points", points},
            {"chosen", record.pass.chosen},
            {"tool", ToolOf(outcome.tool)},
            {"settings", SettingsOf(record)},
            {"timings",
             {{"takeMs", t.takeMs},
              {"filterMs", t.filterMs},
              {"detectMs", t.detectMs},
              {"encodeMs", t.encodeMs},
              {"passMs", t.totalMs},
              {"answerMs", record.answerMs}}}};
}

bool Encode(const char* extension, const cv::Mat& picture, const std::vector<int>& parameters, std::string& bytes) {
    std::vector<unsigned char> buffer;
    if (picture.empty() || !cv::imencode(extension, picture, buffer, parameters)) {
        return false;
    }
    bytes.assign(buffer.begin(), buffer.end());
    return true;
}

// The detector's drawing, with every result point ringed and the one whose
// pose was given marked, so a wrong choice among several parts shows.
cv::Mat Drawing(const EvaluatedPass& pass) {
    cv::Mat drawing = pass.overview.clone();
    const cv::Scalar kOthers(255, 255, 0);
    const cv::Scalar kChosen(0, 255, 0);
    for (std::size_t i = 0; i < pass.points.size(); ++i) {
        const bool chosen = static_cast<int>(i) == pass.chosen;
        cv::circle(drawing, pass.points[i], chosen ? 18 : 10, chosen ? kChosen : kOthers, 2, cv::LINE_AA);
        if (chosen) {
            cv::drawMarker(drawing, pass.points[i], kChosen, cv::MARKER_CROSS, 30, 2, cv::LINE_AA);
        }
    }
    return drawing;
}

} // namespace

CallRecorder::CallRecorder(const RecordSettings& settings) : m_settings(settings) {
    if (m_settings.mode == RecordMode::Off) {
        return;
    }
    FileBatchWriter::Settings writer;
    writer.folder = m_settings.folder;
    writer.limits = {m_settings.maxMegabytes * 1024 * 1024, m_settings.maxCalls};
    writer.owned = IsEntryName;
    writer.queueLength = kQueueLength;
    writer.label = "Record";
    m_writer = std::make_unique<FileBatchWriter>(writer);
}

CallRecorder::~CallRecorder() = default;

bool CallRecorder::Keeps(const CallOutcome& outcome) const {
    switch (m_settings.mode) {
    case RecordMode::All:
        return true;
    case RecordMode::Failed:
        return outcome.failed || outcome.found == 0;
    case RecordMode::Off:
        break;
    }
    return false;
}

void CallRecorder::Record(CallRecord record) {
    ++m_calls;
    if (!m_writer || !Keeps(record.outcome)) {
        return;
    }
    const std::string entry = EntryName(record.time, m_calls);
    const bool pictures = record.outcome.counted && !record.pass.raw.empty();
    const auto shared = std::make_shared<const CallRecord>(std::move(record));
    const std::uint64_t number = m_calls;
    FileBatchWriter::Batch batch;
    if (pictures) {
        batch.push_back({entry + ".png", [shared](std::string& bytes) {
                             return Encode(".png", shared->pass.raw, {}, bytes);
                         }});
        batch.push_back({entry + ".result.jpg", [shared](std::string& bytes) {
                             return Encode(".jpg", Drawing(shared->pass), {cv::IMWRITE_JPEG_QUALITY, kDrawingQuality},
                                           bytes);
                         }});
    }
    batch.push_back({entry + ".json", [shared, number, entry, pictures](std::string& bytes) {
                         bytes = JsonOf(*shared, number, entry, pictures)
                                     .dump(2, ' ', false, json::error_handler_t::replace) +
                                 "\n";
                         return true;
                     }});
    m_writer->Submit(std::move(batch));
}

bool CallRecorder::Flush(std::chrono::milliseconds timeout) { return !m_writer || m_writer->Flush(timeout); }

bool CallRecorder::IsEntryName(const std::string& stem) {
    if (stem.size() != kEntryNameLength) {
        return false;
    }
    for (std::size_t i = 0; i < kEntryNameLength; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(stem[i])) != 0;
        if (kEntryPattern[i] == 'd' ? !digit : stem[i] != kEntryPattern[i]) {
            return false;
        }
    }
    return true;
}

std::string CallRecorder::EntryName(std::chrono::system_clock::time_point time, std::uint64_t number) {
    char tail[16];
    std::snprintf(tail, sizeof(tail), "-%03d-%06" PRIu64, MillisecondOf(time), number % 1000000);
    return UtcTime(time, "%Y%m%d-%H%M%S") + tail;
}
