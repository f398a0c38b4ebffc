#pragma once

#include <cstddef>
#include <string>

namespace RobotSim::Web {

struct PictureOutcome {
    /// 200 when the picture is in place; otherwise the HTTP status of the refusal.
    int status = 200;
    /// What happened, for the user.
    std::string message;
};

/// Pictures wider or taller than this are refused before they are decoded.
constexpr int kMaxPictureSide = 4096;

/// Makes `bytes`, a BMP, PNG or JPEG file of at most `maxBytes`, the
/// simulation picture of the app working in `appDir`: the file its rcapp.xml
/// names as SimulationImageFile, replaced atomically, so the app reads either
/// the old or the new picture on its next pass. Anything else is refused with
/// a reason: another type or a broken file (415 or 400), a picture too large
/// (413), an app that does not run in simulation (409).
PictureOutcome InstallSimulationPicture(const std::string& appDir, const std::string& contentType,
                                        const std::string& bytes, size_t maxBytes);

/// The calibration the app stored in `appDir`/rcapp.xml, for marking on the
/// page which part a pose came from: {"camera": [[x, y] of P0, P1, P2] in
/// pixels, "robot": [[x, y] of P0, P1, P2] in mm, "turned": whether the
/// picture or the stored points are turned}, or {"error": why there is none}.
std::string ReadStoredCalibration(const std::string& appDir);

} // namespace RobotSim::Web
