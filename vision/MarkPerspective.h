#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "DataTypes/Vector3.h"

/// The plane of the four calibration marks as a camera without lens
/// distortion sees it: a perspective map (homography), which the four marks
/// fix exactly. Picture points go onto the plane through the taught R0, R1
/// and R2, in robot x, y and z; a tilted camera is followed over the whole
/// picture, where the three-mark affine map is off by millimetres away from
/// the marks. Lens distortion it cannot follow: a camera model does
/// (MarkPlane).
///
/// On the plane P3 is where the pattern has it, a fifth along both arms; its
/// taught robot point stays the check of the robot points it always was. The
/// perspective rests on P3 alone, seen close to P0: a hand-taught R3 (or R0)
/// a millimetre off would read as a perspective that moves the far side of
/// the picture by 5 to 12 mm, while the marks of a printed sheet lie where
/// the pattern has them to a tenth of a millimetre.
///
/// A value: built whole by `Build`, never changed afterwards.
class MarkPerspective {
public:
    using Vector3 = App::DataTypes::Vector3;

    /// A point of the plane seen more than this many times as far from the
    /// camera as the corner mark P0 is none of the table in view: its
    /// perspective denominator is tiny or of the other sign (at or beyond the
    /// horizon), and it maps to no point.
    static constexpr double kFarthest = 10.0;
    /// The most perspective (see `Perspective`) marks seen without a camera
    /// model may show: a camera tilted by 20 degrees, with marks that fill a
    /// normal lens's view, shows about 19 %; 5 degrees about 4 %.
    static constexpr double kPerspectiveLimit = 20.0;

    /// Builds the map from P0 to P3 in the picture (x, y) and the robot
    /// points of P0 to P2 (a fourth is not used). False with the reason in
    /// `error` when they give none; the map is kept only on success.
    bool Build(const std::vector<Vector3>& camera, const std::vector<Vector3>& robot, std::string& error);
    bool IsBuilt() const { return m_built; }

    /// The robot point of the picture point (x, y); z is a distance along the
    /// picture's normal that goes along the plane's, as the affine map carries
    /// it. False at or beyond the horizon.
    bool ToRobot(const cv::Point3d& picture, cv::Point3d& robot) const;
    /// The picture point (x, y, and z as above) of a robot point, off the
    /// plane carried along its normal. False at or beyond the horizon.
    bool ToPicture(const cv::Point3d& robot, cv::Point3d& picture) const;

    /// How much perspective the marks show, in percent: how much farther from
    /// the camera the farthest mark is than the nearest. The picture's scale
    /// changes by as much across them; 0 for marks where the affine map puts
    /// them.
    double Perspective() const;

    /// The perspective of camera points P0 to P3; beyond every limit for
    /// points that give no map.
    static double Of(const std::vector<Vector3>& camera);
    static bool Passes(double perspective);
    /// "Camera points adopted: perspective 4.4 %, limit 20.0 %".
    static std::string Adopted(double perspective);
    /// "Camera points not adopted: perspective 31.2 %, limit 20.0 %; ...",
    /// which says that the marks look like lens distortion.
    static std::string Refusal(double perspective);

    /// Empty when the marks' perspective is one a tilted camera without lens
    /// distortion shows, or too little to matter; otherwise why not, as
    /// "the marks look like lens distortion, not a tilt (...)". `picture` is
    /// the picture's size in the marks' own turn. See `Pinhole`.
    std::string LensDistortion(cv::Size picture) const;
    /// "Camera points adopted: perspective 3.7 %, limit 20.0 %; <distortion>:
    /// the affine map of P0, P1 and P2 is used; ...", pointing to the camera
    /// model, which follows the lens.
    static std::string AdoptedAffine(double perspective, const std::string& distortion);
    /// The same for camera points P0 to P3 and robot points R0 to R2.
    static std::string LensDistortion(const std::vector<Vector3>& camera, const std::vector<Vector3>& robot,
                                      cv::Size picture);

private:
    // The picture's denominator at `picture`: 1 at P0, the corner mark's
    // distance from the camera over the point's.
    double Denominator(const cv::Point2d& picture) const;

    bool m_built = false;
    // Picture (x, y, 1) to the plane's affine coordinates (a, b, 1) along
    // R1 - R0 and R2 - R0, up to the denominator; and back.
    cv::Matx33d m_toPlane;
    cv::Matx33d m_toPicture;
    cv::Vec3d m_origin;
    // The robot frame's columns: R1 - R0, R2 - R0 and their cross product;
    // and its inverse.
    cv::Matx33d m_frame;
    cv::Matx33d m_frameInverse;
    // The picture arms' cross product: a picture z of this size is one plane
    // normal's length, as the affine map has it.
    double m_pictureNormal = 1.0;
    std::vector<cv::Point2d> m_marks;
};
