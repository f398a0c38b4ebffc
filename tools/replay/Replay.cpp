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

#include <nlohmann/json.hpp>

#include "DataTypes/Matrix44.h"
#include "FolderFrameSource.h"
#include "StartupSettings.h"
#include "VisionTask.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Pose {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double a = 0.0;
};

/// What a call would answer on one picture (or what one answered).
struct Result {
    int found = 0;
    int count = 0;
    std::optional<Pose> pose;
    std::string outcome;
};

struct Row {
    std::string picture;
    Result result;
    std::optional<Result> recorded;
    std::string change;  // empty when the same (or nothing recorded)
};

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
        m_previous = fs::current_path();
        fs::current_path(m_dir);
    }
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

// As the app function answers: a refusal, nothing found, or the pose.
Result Evaluate(VisionTask& task) {
    Result result;
    task.EvaluatePicture();
    result.count = task.ResultCount();
    const std::string refusal = task.ResultRefusal();
    if (!refusal.empty()) {
        result.outcome = "failed: " + refusal;
        return result;
    }
    if (result.count < 1) {
        result.outcome = "done";
        return result;
    }
    const App::DataTypes::Vector3 target = task.GetResultTarget();
    const float angle = task.GetResultAngle() + task.getParameter("OffsetAngle");
    if (!VisionTask::IsPlausible(target) || !VisionTask::IsPlausible(angle)) {
        result.outcome = "failed: pose not finite or out of range";
        return result;
    }
    App::DataTypes::Matrix44 pose;
    pose.SetX(target.x);
    pose.SetY(target.y);
    pose.SetZ(target.z);
    pose.SetA(angle);
    result.found = 1;
    result.pose = Pose{pose.GetX(), pose.GetY(), pose.GetZ(), pose.GetA()};
    result.outcome = "done";
    return result;
}

// The recorded answer beside a record's picture ("<entry>.json").
std::optional<Result> Recorded(const fs::path& folder, const std::string& picture) {
    const fs::path file = folder / (picture.substr(0, picture.find('.')) + ".json");
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    const json record = json::parse(in, nullptr, false);
    if (!record.is_object() || !record.contains("found")) {
        return std::nullopt;
    }
    Result result;
    result.found = record.value("found", 0);
    result.count = record.value("count", -1);
    const std::string outcome = record.value("outcome", std::string());
    const std::string reason = record.value("reason", std::string());
    result.outcome = reason.empty() ? outcome : outcome + ": " + reason;
    const json& pose = record["pose"];
    if (pose.is_object()) {
        result.pose = Pose{pose.value("x", 0.0), pose.value("y", 0.0), pose.value("z", 0.0), pose.value("a", 0.0)};
    }
    return result;
}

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
        if (row.recorded) {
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
        VisionTask task;
        task.Init(typeOfDetector, name, camID, camPort, true, folder.string(), "rcapp.xml");
        // The folder plays in the same name order, one picture per pass.
        for (const std::string& picture : pictures) {
            Row row{picture, Evaluate(task), Recorded(folder, picture), ""};
            if (row.recorded) {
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
    std::vector<const Row*> changed;
    for (const Row& row : rows) {
        found += row.result.found;
        failed += row.result.outcome.rfind("failed", 0) == 0 ? 1 : 0;
        compared += row.recorded ? 1 : 0;
        if (!row.change.empty()) {
            changed.push_back(&row);
        }
    }
    PrintTable(rows, compared > 0, out);
    out << "\n" << rows.size() << " pictures: " << found << " found, " << rows.size() - found - failed
        << " not found, " << failed << " failed\n";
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
