#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CameraModel.h"
#include "DataTypes/Matrix44.h"
#include "DataTypes/Vector3.h"
#include "MarkPerspective.h"
#include "MarkPlane.h"

/// The camera-to-robot calibration: the four marks as the camera saw them, the
/// robot points taught at them, the picture's turn and size they belong to,
/// the maps built from them (the four marks' perspective map, and the
/// three-mark affine map that gives the angles their zero) and, with a camera
/// model, the marks' plane.
///
/// A value: built whole by `Make`, never changed afterwards, and replaced
/// whole when a new calibration is put in use. A pass or a call that took one
/// computes every pose from that one, whatever the wizard does meanwhile.
class Calibration {
public:
    using Vector3 = App::DataTypes::Vector3;
    using Matrix44 = App::DataTypes::Matrix44;
    static constexpr size_t kMarkCount = 4;
    static constexpr const char* kNotCalibrated = "not calibrated";

    /// What the configuration file keeps of a calibration.
    struct Points {
        /// P0 to P3 in the picture as turned when they were found.
        std::vector<Vector3> camera;
        std::vector<Vector3> robot;
        /// The filter's rotation when the marks were found.
        int rotation = 0;
    };

    /// Not calibrated: no transforms, every pose refused.
    Calibration() = default;

    /// Builds the transforms (and the marks' plane with a model) from `points`.
    /// A set that gives none is kept as it is, not calibrated, with the lines
    /// that say why printed. `modelRefusal` is why a model file was refused.
    static Calibration Make(Points points, cv::Size pictureSize, std::optional<CameraModel> model,
                            std::string modelRefusal, std::uint64_t number);

    const Points& GetPoints() const { return m_points; }
    int Rotation() const { return m_points.rotation; }
    /// The camera's picture size the file names (`width`, `height`).
    cv::Size PictureSize() const { return m_pictureSize; }
    /// Counts up with every calibration put in use, so a late reader can tell.
    std::uint64_t Number() const { return m_number; }
    bool HasTransforms() const { return m_valid; }
    const std::optional<CameraModel>& Model() const { return m_model; }
    const MarkPlane& Plane() const { return m_plane; }
    /// Why the camera model file was refused; empty when it was not.
    const std::string& ModelRefusal() const { return m_modelRefusal; }
    /// Why no pose may come from this calibration; empty when one may.
    std::string Refusal() const;

    /// Picture to robot through the four marks' perspective map, and back;
    /// NaN for a point at or beyond the horizon. Not calibrated, the identity.
    Vector3 ToRobot(float x, float y, float z) const;
    Vector3 ToCamera(float x, float y, float z) const;
    /// Picture to robot through the affine map of P0, P1 and P2: the same
    /// everywhere, it gives the angles their zero (the direction of the
    /// picture's x axis) with and without a camera model.
    Vector3 ThreeMarkToRobot(float x, float y, float z) const;
    /// How much perspective the marks show (MarkPerspective::Perspective).
    double Perspective() const { return m_perspective.Perspective(); }
    /// The picture's size as turned by `rotation` (quarter turns).
    static cv::Size TurnedSize(cv::Size raw, int rotation);
    /// A point of the picture as turned by `rotation` in the camera's own picture.
    cv::Point2f ToRawPicture(cv::Point2f turned, int rotation) const;
    /// Quarter turns from `rotation` back to the calibration's, in 0..3.
    int QuarterTurnsTo(int rotation) const;
    /// Maps a point of the picture as turned by `rotation` into the picture as
    /// turned when the marks were found.
    cv::Point2f ToCalibrationTurn(cv::Point2f point, int rotation) const;
    /// Turns a point of the picture as turned by `rotationNow` by
    /// `quarterTurns` into the picture as turned by `rotationThen`.
    static cv::Point2f TurnBetween(cv::Point2f point, int quarterTurns, int rotationNow, int rotationThen,
                                   cv::Size pictureSize);

    /// The marks' plane of a model, marks found under `rotation` and robot
    /// points; false with `error` when they give no pose.
    static bool MakePlane(const CameraModel& model, cv::Size pictureSize, const std::vector<Vector3>& camera,
                          int rotation, const std::vector<Vector3>& robot, MarkPlane& plane, std::string& error);

private:
    bool BuildTransforms();
    bool BuildPerspective();
    void KeepPerspectiveOfTilt();
    void BuildPlane();

    Points m_points;
    cv::Size m_pictureSize;
    std::uint64_t m_number = 0;
    bool m_valid = false;
    Matrix44 m_cameraToRobot;
    Matrix44 m_robotToCamera;
    MarkPerspective m_perspective;
    std::optional<CameraModel> m_model;
    std::string m_modelRefusal;
    MarkPlane m_plane;
    std::string m_planeRefusal;
};
