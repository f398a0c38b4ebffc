#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "DataTypes/Vector3.h"
#include "EvaluatedPass.h"
#include "PassResult.h"

/// How an "Object_detection" call ended, as the robot program saw it. The
/// app function fills it in as the call goes.
struct CallOutcome {
    struct Pose {
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        double a = 0.0;
    };

    /// A picture was evaluated for the call (it got as far as counting).
    bool counted = false;
    int count = 0;
    bool failed = false;
    std::string reason;
    /// The found flag written: 1 only once the pose was written too.
    int found = 0;
    std::optional<Pose> pose;

    /// The pass the call was answered from, and the part it chose (-1 for none).
    std::shared_ptr<const PassResult> pass;
    int chosen = -1;
    /// The robot's tool position the choice was made with, where it needed one.
    std::optional<App::DataTypes::Vector3> tool;

    void Fail(const std::string& why) {
        failed = true;
        reason = why;
    }
    void Count(int objects, std::shared_ptr<const PassResult> from = nullptr) {
        counted = true;
        count = objects;
        pass = std::move(from);
    }
    void Found(const Pose& written) {
        found = 1;
        pose = written;
    }
};

/// Everything one record of a call holds.
struct CallRecord {
    std::chrono::system_clock::time_point time;
    /// The call's parameters as texts, in the order they came.
    std::vector<std::pair<std::string, std::string>> parameters;
    CallOutcome outcome;
    /// From the call's start to its answer.
    double answerMs = 0.0;
    /// The pass the call counted; empty pictures when it counted none.
    EvaluatedPass pass;
    /// Its number (from 1 in each run of the program), 0 for none: a
    /// "SamePicture" call shows the number of the pass it reused.
    std::uint64_t passNumber = 0;
    std::string detector;
    float angleRange = -1.0f;
    /// The configuration file as it was at the answer.
    std::string configuration;
};
