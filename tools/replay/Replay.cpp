#include "Replay.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "DataTypes/Matrix44.h"
#include "FolderFrameSource.h"
#include "Locator.h"
#include "PartChoice.h"
#include "RecordEntry.h"
#include "StartupSettings.h"
#include "VisionTask.h"

namespace {

namespace fs = std::filesystem;

using Pose = CallAnswer::Pose;
using Result = CallAnswer;

struct Row {
    std::string picture;
    Result result;
    std::optional<Result> recorded;
    std::string change;  // empty when the same (or nothing recorded)
    // Why the call cannot be answered again from what the record holds; such
    // a row is not compared.
    std::string notReplayable;
};

// The file a pass reads its picture from: a link the replay points at each
// entry's picture in turn, so that it alone decides which picture a pass sees.
const char* const kPlayedPicture = "replayed-picture";
// What the link shows before the first call: the task needs a picture to
// start on, and the record's first one may be damaged.
const char* const kStartPicture = "replay-start.png";

/// A temporary copy of the configuration and the files of its Data/ (not its
/// subfolders: a record can be large), removed again at the end.
class Workshop {
public:
    Workshop(const fs::path& config) {
        std::string pattern = (fs::temp_directory_path() / "ocelix-replay-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        m_dir = pattern;
        fs::copy_file(config, m_dir / "rcapp.xml");
        const fs::path data = config.parent_path() / "Data";
        fs::create_directories(m_dir / "Data");
        std::error_code error;
        for (fs::directory_iterator it(data, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            if (it->is_regular_file()) {
                fs::copy_file(it->path(), m_dir / "Data" / it->path().filename());
            }
        }
        if (!cv::imwrite((m_dir / kStartPicture).string(), cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(128)))) {
            throw std::runtime_error("cannot write " + (m_dir / kStartPicture).string());
        }
        Play(m_dir / kStartPicture);
        m_previous = fs::current_path();
        fs::current_path(m_dir);
    }
    /// The next pass reads `picture`.
    void Play(const fs::path& picture) const {
        std::error_code error;
        fs::remove(m_dir / kPlayedPicture, error);
        fs::create_symlink(picture, m_dir / kPlayedPicture);
    }
    fs::path Played() const { return m_dir / kPlayedPicture; }
    ~Workshop() {
        std::error_code error;
        fs::current_path(m_previous, error);
        fs::remove_all(m_dir, error);
    }

private:
    fs::path m_dir;
    fs::path m_previous;
};

/// The library's progress lines are no part of the table: standard output is
/// silenced while the task works.
class QuietStdout {
public:
    QuietStdout() : m_previous(std::cout.rdbuf(m_sink.rdbuf())) {}
    ~QuietStdout() { std::cout.rdbuf(m_previous); }

private:
    std::ostringstream m_sink;
    std::streambuf* m_previous;
};

// The parts of a pass, the choice and the pose, as the app function answers
// a call from them: a refusal, nothing found, or the pose. `notReplayable`
// is set when the record lacks what the choice needs.
Result Answer(const PassResult& pass, const PartChoice::Request& request, const std::optional<RecordEntry>& entry,
              const VisionTask& task, std::string& notReplayable) {
    Result result;
    const std::string choiceRefusal = PartChoice::Refusal(request, pass.detector);
    if (!choiceRefusal.empty()) {
        result.outcome = "failed: " + choiceRefusal;
        return result;
    }
    const auto settings = task.CurrentSettings();
    const Locator::Located located = Locator::Locate(pass, *task.CurrentCalibration(), *settings);
    result.count = static_cast<int>(located.parts.size());
    if (!located.refusal.empty()) {
        result.outcome = "failed: " + located.refusal;
        return result;
    }
    App::DataTypes::Vector3 tool;
    if (!located.parts.empty() && PartChoice::NeedsTool(request)) {
        if (!entry || !entry->tool) {
            notReplayable = "the record holds no tool position for Order nearest";
            result.outcome = "not replayable: " + notReplayable;
            return result;
        }
        tool = *entry->tool;
    }
    const std::optional<size_t> chosen = PartChoice::Choose(request, located.parts, tool);
    result.outcome = "done";
    if (!chosen) {
        return result;
    }
    const auto pose = Locator::PoseOf(located.parts[*chosen], pass, *settings);
    if (!pose) {
        result.outcome = "failed: pose not finite or out of range";
        return result;
    }
    result.found = 1;
    result.pose = Pose{pose->GetX(), pose->GetY(), pose->GetZ(), pose->GetA()};
    return result;
}

// The recorded call beside a record's picture ("<entry>.json").
std::optional<RecordEntry> Recorded(const fs::path& folder, const std::string& picture) {
    return RecordEntry::Read((folder / (picture.substr(0, picture.find('.')) + ".json")).string());
}

/// Plays the pictures one call after another, as the app answered them: a
/// SamePicture call answers from the pass of the call before it.
class Player {
public:
    Player(const Workshop& workshop, VisionTask& task) : m_workshop(workshop), m_task(task) {}

    Row Replay(const fs::path& folder, const std::string& picture) {
        Row row;
        row.picture = picture;
        const std::optional<RecordEntry> entry = Recorded(folder, picture);
        if (entry) {
            row.recorded = entry->answer;
        }
        std::string reason;
        const auto request = entry ? PartChoice::Parse(entry->index, entry->order, entry->samePicture, reason)
                                   : std::optional<PartChoice::Request>(PartChoice::Request{});
        if (!request) {
            // Refused before any picture was taken, as the app refuses it.
            row.result.outcome = "failed: " + reason;
            return row;
        }
        // The app answered a SamePicture call from the pass of the call
        // before; the entry names that pass. Where the call before was not
        // recorded, the entry's own picture is that pass's frame.
        std::shared_ptr<const PassResult> pass;
        if (request->samePicture && m_previous && entry && entry->pass && entry->pass == m_previousNumber) {
            pass = m_previous;
        } else {
            m_workshop.Play(folder / picture);
            m_task.EvaluatePicture();
            pass = m_task.NewestPass();
        }
        if (!pass) {
            row.result.outcome = "failed: no picture";
            return row;
        }
        m_previous = pass;
        m_previousNumber = entry ? entry->pass : std::nullopt;
        row.result = Answer(*pass, *request, entry, m_task, row.notReplayable);
        return row;
    }

private:
    const Workshop& m_workshop;
    VisionTask& m_task;
    // The pass of the call replayed last, and its number in the record.
    std::shared_ptr<const PassResult> m_previous;
    std::optional<std::uint64_t> m_previousNumber;
};

double AngleBetween(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

std::string Change(const Result& now, const Result& then, const ReplayOptions& options) {
    if (now.found != then.found) {
        return "found " + std::to_string(then.found) + " -> " + std::to_string(now.found);
    }
    if (!now.pose || !then.pose) {
        return std::string();
    }
    const double moved = std::sqrt(std::pow(now.pose->x - then.pose->x, 2) + std::pow(now.pose->y - then.pose->y, 2) +
                                   std::pow(now.pose->z - then.pose->z, 2));
    const double turned = AngleBetween(now.pose->a, then.pose->a);
    std::ostringstream text;
    text << std::fixed << std::setprecision(3);
    if (moved > options.tolerance) {
        text << "moved " << moved << " mm";
    }
    if (turned > options.angleTolerance) {
        text << (moved > options.tolerance ? ", " : "") << "turned " << turned << " degrees";
    }
    return text.str();
}

std::string Number(double value, int precision) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(precision) << value;
    return text.str();
}

std::string CsvText(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

void PrintTable(const std::vector<Row>& rows, bool compared, std::ostream& out) {
    out << std::left << std::setw(32) << "picture" << std::setw(6) << "found" << std::setw(6) << "count"
        << std::right << std::setw(11) << "x" << std::setw(11) << "y" << std::setw(11) << "z" << std::setw(9)
        << "angle" << "  " << "outcome" << (compared ? "  (against the record)" : "") << "\n";
    for (const Row& row : rows) {
        const Result& r = row.result;
        const auto field = [&](double Pose::*member, int width, int precision) {
            out << std::setw(width) << (r.pose ? Number((*r.pose).*member, precision) : std::string("-"));
        };
        out << std::left << std::setw(32) << row.picture << std::setw(6) << r.found << std::setw(6) << r.count
            << std::right;
        field(&Pose::x, 11, 3);
        field(&Pose::y, 11, 3);
        field(&Pose::z, 11, 3);
        field(&Pose::a, 9, 2);
        out << "  " << r.outcome;
        if (row.recorded && row.notReplayable.empty()) {
            out << (row.change.empty() ? "  (same)" : "  (CHANGED: " + row.change + ")");
        }
        out << "\n";
    }
}

bool WriteCsv(const std::vector<Row>& rows, const std::string& path) {
    std::ofstream csv(path);
    csv << "picture,found,count,x,y,z,angle,outcome,recorded found,recorded x,recorded y,recorded z,"
           "recorded angle,change\n";
    const auto pose = [&csv](const std::optional<Result>& result) {
        for (double Pose::*member : {&Pose::x, &Pose::y, &Pose::z, &Pose::a}) {
            csv << ',';
            if (result && result->pose) {
                csv << Number((*result->pose).*member, 6);
            }
        }
    };
    for (const Row& row : rows) {
        csv << CsvText(row.picture) << ',' << row.result.found << ',' << row.result.count;
        pose(row.result);
        csv << ',' << CsvText(row.result.outcome) << ',';
        if (row.recorded) {
            csv << row.recorded->found;
        }
        pose(row.recorded);
        csv << ',' << CsvText(row.change) << "\n";
    }
    return static_cast<bool>(csv);
}

} // namespace

int RunReplay(const ReplayOptions& options, std::ostream& out, std::ostream& err) {
    const fs::path folder = fs::absolute(options.folder);
    const fs::path config = fs::absolute(options.config);
    const std::vector<std::string> pictures = FolderFrameSource::PicturesIn(folder.string());
    if (pictures.empty()) {
        err << "ocelix-replay: no pictures in " << options.folder << "\n";
        return 2;
    }
    if (!fs::is_regular_file(config)) {
        err << "ocelix-replay: cannot read " << options.config << "\n";
        return 2;
    }
    std::vector<Row> rows;
    try {
        const Workshop workshop(config);
        const QuietStdout quiet;
        readXML("rcapp.xml");
        // Each call points its pass at its own picture; one that cannot be
        // read shows in its row.
        VisionTask task;
        task.Init(typeOfDetector, name, camID, camPort, true, workshop.Played().string(), "rcapp.xml");
        Player player(workshop, task);
        // In name order, which is the order of the calls.
        for (const std::string& picture : pictures) {
            Row row = player.Replay(folder, picture);
            if (row.recorded && row.notReplayable.empty()) {
                row.change = Change(row.result, *row.recorded, options);
            }
            rows.push_back(row);
        }
    } catch (const std::exception& e) {
        err << "ocelix-replay: " << e.what() << "\n";
        return 2;
    }

    int found = 0;
    int failed = 0;
    int compared = 0;
    int notReplayable = 0;
    std::vector<const Row*> changed;
    for (const Row& row : rows) {
        found += row.result.found;
        failed += row.result.outcome.rfind("failed", 0) == 0 ? 1 : 0;
        notReplayable += row.notReplayable.empty() ? 0 : 1;
        compared += row.recorded && row.notReplayable.empty() ? 1 : 0;
        if (!row.change.empty()) {
            changed.push_back(&row);
        }
    }
    PrintTable(rows, compared > 0, out);
    out << "\n" << rows.size() << " pictures: " << found << " found, "
        << rows.size() - found - failed - notReplayable << " not found, " << failed << " failed";
    if (notReplayable > 0) {
        out << ", " << notReplayable << " not replayable";
    }
    out << "\n";
    if (compared > 0) {
        out << "Compared with the record: " << changed.size() << " of " << compared << " changed\n";
        for (const Row* row : changed) {
            out << "  " << row->picture << ": " << row->change << "\n";
        }
    }
    if (!options.csv.empty() && !WriteCsv(rows, options.csv)) {
        err << "ocelix-replay: cannot write " << options.csv << "\n";
        return 2;
    }
    return options.expectSame && !changed.empty() ? 1 : 0;
}
