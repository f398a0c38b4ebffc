#pragma once

#include <string>

/// Whether the configuration holds a calibration the program can start from.
enum class CalibrationState {
    /// Both point groups are in the file.
    Stored,
    /// A point group has no points at all: a new installation, or a wizard
    /// left before it stored the robot points. The program runs and answers
    /// calls failed with "not calibrated" until the wizard stores them.
    NotYet,
};

/// Checks, before anything is started, that the configuration file can be
/// read and holds every element the program needs. Throws std::runtime_error
/// with a message that names the file, what is wrong with it and what to do:
/// the program must not run on built-in defaults, answering every call with
/// "nothing found".
///
/// A calibration point group is either empty (not calibrated yet, which the
/// calibration wizard mends on the screen) or complete with finite numbers; a
/// group with some points missing or not numbers is a damaged file and is
/// refused like one.
///
/// The contour detector's AngleRange must be one of 0, 90, 180, 360, as the
/// screen sets it: with any other value every part would be answered with the
/// angle 0, whichever way it lies.
CalibrationState CheckConfiguration(const std::string& fileName);
