#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DataTypes/Vector3.h"

/// What a call answered, or what it would answer now.
struct CallAnswer {
    struct Pose {
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        double a = 0.0;
    };

    int found = 0;
    /// Parts in the picture; -1 when no picture was evaluated.
    int count = -1;
    std::optional<Pose> pose;
    /// "done", or "failed: " and the reason.
    std::string outcome;
};

/// What a record says of one call ("<entry>.json" beside its picture). A
/// field that is missing or of another kind counts as not recorded, so a
/// damaged or older record still replays as far as it can.
struct RecordEntry {
    CallAnswer answer;
    /// The texts of the call's "Index", "Order" and "SamePicture", where given.
    std::optional<std::string> index;
    std::optional<std::string> order;
    std::optional<std::string> samePicture;
    /// The number of the pass the call was answered from.
    std::optional<std::uint64_t> pass;
    /// The robot's tool position an order by distance chose with.
    std::optional<App::DataTypes::Vector3> tool;

    /// Nullopt when the file is missing or holds no recorded answer.
    static std::optional<RecordEntry> Read(const std::string& path);
};
