/*
 * Turns the JSON record of one call into a RecordEntry, which the replay uses to repeat the call's
 * choice and to compare answers. Read parses the file, insists on an integer "found", and gathers
 * the rest through small helpers that give nullopt for a field that is missing or of the wrong
 * kind. Damage in one optional field therefore costs that field and not the whole entry.
 */
#include "RecordEntry.h"

#include <fstream>
#include <map>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "SafeNumbers.h"

namespace {

using nlohmann::json;

// json::value throws on a field of another kind; a record edited by hand or
// cut short must not end the replay.
template <typename T>
std::optional<T> Field(const json& object, const char* name) {
    const auto field = object.find(name);
    if (field == object.end()) {
        return std::nullopt;
    }
    // The kind of T decides at compile time which JSON kinds are accepted, so each instance holds
    // just one of these branches.
    if constexpr (std::is_same_v<T, std::string>) {
        if (field->is_string()) {
            return field->get<std::string>();
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        // Whole numbers count too: a coordinate written as 12 reads as 12.0.
        if (field->is_number()) {
            return field->get<T>();
        }
    } else {
        // Stricter than the branch above: 3.0 is stored as a floating-point number and counts as
        // not recorded, and so does true.
        if (field->is_number_integer()) {
            return field->get<T>();
        }
    }
    return std::nullopt;
}

// A parameter as its text; a whole number written by hand means its digits.
std::optional<std::string> ParameterText(const json& parameters, const char* name) {
    // Text wins as it stands. Otherwise 2 becomes "2", while 2.5 or a JSON true gives nullopt.
    if (const auto text = Field<std::string>(parameters, name)) {
        return text;
    }
    if (const auto number = Field<std::int64_t>(parameters, name)) {
        return std::to_string(*number);
    }
    return std::nullopt;
}

// All or nothing: with one of the four numbers missing there is no pose, rather than one with a
// made-up 0 that would show up as a movement in the comparison.
std::optional<CallAnswer::Pose> PoseOf(const json& record) {
    const auto field = record.find("pose");
    if (field == record.end() || !field->is_object()) {
        return std::nullopt;
    }
    const auto x = Field<double>(*field, "x");
    const auto y = Field<double>(*field, "y");
    const auto z = Field<double>(*field, "z");
    const auto a = Field<double>(*field, "a");
    if (!x || !y || !z || !a) {
        return std::nullopt;
    }
    return CallAnswer::Pose{*x, *y, *z, *a};
}

// All three coordinates are needed, as in PoseOf. Without a tool position the replay marks a call
// that needs one as not replayable.
std::optional<App::DataTypes::Vector3> ToolOf(const json& record) {
    const auto field = record.find("tool");
    if (field == record.end() || !field->is_object()) {
        return std::nullopt;
    }
    const auto x = Field<double>(*field, "x");
    const auto y = Field<double>(*field, "y");
    const auto z = Field<double>(*field, "z");
    if (!x || !y || !z) {
        return std::nullopt;
    }
    return App::DataTypes::Vector3(SafeNumbers::ToFloat(*x), SafeNumbers::ToFloat(*y), SafeNumbers::ToFloat(*z));
}

} // namespace

std::optional<RecordEntry> RecordEntry::Read(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    // The false turns exceptions off. Broken JSON gives a discarded value, which is no object, so
    // the next step ends in nullopt.
    const json record = json::parse(in, nullptr, false);
    const auto found = record.is_object() ? Field<int>(record, "found") : std::nullopt;
    if (!found) {
        return std::nullopt;
    }
    RecordEntry entry;
    entry.answer.found = *found;
    // -1 is also CallAnswer's own default and stands for no evaluated picture.
    entry.answer.count = Field<int>(record, "count").value_or(-1);
    const std::string outcome = Field<std::string>(record, "outcome").value_or("");
    const std::string reason = Field<std::string>(record, "reason").value_or("");
    // Builds the same form the replay gives its own outcomes: "failed" with the reason "no
    // picture" becomes "failed: no picture".
    entry.answer.outcome = reason.empty() ? outcome : outcome + ": " + reason;
    entry.answer.pose = PoseOf(record);
    const auto parameters = record.find("parameters");
    if (parameters != record.end() && parameters->is_object()) {
        entry.index = ParameterText(*parameters, "Index");
        entry.order = ParameterText(*parameters, "Order");
        entry.samePicture = ParameterText(*parameters, "SamePicture");
    }
    // The record writes a bool as true or false; SamePicture takes a bool as
    // 1 or 0. A text "true" never reaches a record with a picture: the call
    // refuses it before it takes one.
    static const std::map<std::string, std::string> kBoolTexts = {{"true", "1"}, {"false", "0"}};
    if (entry.samePicture) {
        // Texts other than "true" and "false" are left as they are, so a recorded 1 stays "1".
        const auto text = kBoolTexts.find(*entry.samePicture);
        if (text != kBoolTexts.end()) {
            entry.samePicture = text->second;
        }
    }
    // Left unset when absent. The replay then cannot match this entry to the pass before it and
    // evaluates the entry's own picture.
    entry.pass = Field<std::uint64_t>(record, "pass");
    entry.tool = ToolOf(record);
    return entry;
}
