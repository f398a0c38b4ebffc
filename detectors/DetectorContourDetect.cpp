// Detection, shape matching and orientation of the contour detector.
#include "DetectorContour.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "AxisAngle.h"
#include "ContourSearch.h"
#include "EdgeCoverage.h"
#include "HalfTurn.h"
#include "PictureBuffer.h"
#include "PictureEdge.h"
#include "PictureFile.h"
#include "SafeNumbers.h"

namespace {

// Bounds the work on very noisy masks; the rest are drawn but not evaluated.
constexpr std::size_t kMostCandidates = 50;
const char* const kReferencePictureFile = "./Data/contourOrig.bmp";
// The vision task takes the last of the first ten result points as the object.
constexpr std::size_t kChosenAmong = 10;
const cv::Scalar kWhite(255, 255, 255);
// The gripping-point rotation has always used this value of pi; the markers
// stay where users have learnt to expect them.
constexpr double kPi = 3.1415;

// An angle brought into [0, period), fraction kept.
float Wrapped(double degrees, double period) {
    const double wrapped = std::fmod(degrees, period);
    const double positive = wrapped < 0.0 ? wrapped + period : wrapped;
    // A tiny negative input can round up to the period itself.
    return positive >= period ? 0.0f : static_cast<float>(positive);
}

} // namespace

int DetectorContour::Detect(cv::Mat frame, cv::Mat filtered, cv::Mat& overview, cv::Mat& mask, cv::Point2f offset) {
    const cv::Scalar lower(m_colorMinH, m_colorMinS, m_colorMinV);
    const cv::Scalar upper(m_colorMaxH, m_colorMaxS, m_colorMaxV);
    updateFilterParameter();
    ClearObjects();
    m_missingReference.clear();
    m_passSummary = "no picture searched";
    if (frame.empty() || filtered.empty() || filtered.type() != CV_8UC3) {
        std::cerr << "Contour detection: no 8-bit colour picture to search" << std::endl;
        PictureBuffer::CopyInto(frame, overview);
        mask = cv::Mat();
        return 0;
    }

    try {
        ContourSearch::ColourMask(filtered, lower, upper, m_hsv, mask);
        const ContourSearch::Contours contours = ContourSearch::FindContours(mask);
        PictureBuffer::CopyInto(frame, overview);
        PassCounts counts;
        counts.rightColour = contours.size();
        counts.matchLimit = m_maxContourMatchValue;
        Contours candidates = m_filterByArea ? ContourSearch::FilterByArea(contours, m_minArea, m_maxArea) : contours;
        if (m_filterByArea) {
            counts.withinSize = candidates.size();
        }
        // Before the shape test, which would count a cut part as misshapen
        // and take its outline's match value for the best one.
        const Contours cut = TakeCutCandidates(candidates, mask.size());
        counts.cutByEdge = cut.size();
        // Without a reference in memory at the start of this detection neither
        // the shape test nor the full-turn orientation can be trusted, even if
        // the matching step below teaches one from the stored picture. The
        // operator's TestContours setting is never switched off here: a
        // detection that cannot test the shape is reported, not silently
        // widened to any blob of the right colour.
        if ((m_testContours || m_angleRange == 360) && m_originalContours.empty()) {
            m_missingReference = kReferencePictureFile;
        }
        if (m_testContours) {
            candidates = MatchContours(candidates, counts);
        }
        m_passSummary = counts.Describe();

        ClearObjects();
        const cv::Point2f grip = GrippingOffset(offset);
        const std::size_t processed = std::min(candidates.size(), kMostCandidates);
        // Measured before the outlines are drawn into the filtered picture.
        std::vector<std::optional<cv::Moments>> coverage;
        std::vector<std::optional<LensPatch>> patches;
        coverage.reserve(processed);
        patches.reserve(processed);
        for (std::size_t i = 0; i < processed; ++i) {
            patches.push_back(PatchOver(candidates[i]));
            coverage.push_back(EdgeCoverage::Moments(filtered, mask, candidates[i], patches[i] ? &*patches[i] : nullptr));
        }
        DrawOutlines(overview, filtered, cut, kCutColour);
        DrawOutlines(overview, filtered, candidates, kResultColour);
        for (std::size_t i = 0; i < processed; ++i) {
            MarkCandidate(candidates, static_cast<int>(i), mask, grip, coverage[i], patches[i], overview, filtered);
        }
        if (candidates.size() > kMostCandidates) {
            std::cout << "To many contours, only the first 50 contours are shown" << std::endl;
        }
        AdoptChosenAngle();
        return static_cast<int>(std::min<std::size_t>(candidates.size(), INT_MAX));
    } catch (const cv::Exception& e) {
        std::cerr << "Contour detection failed: " << e.what() << std::endl;
        ClearObjects();
        return 0;
    }
}

// The object angle shown and written is that of the object whose position is
// used, never of another candidate; without an angle mode there is no angle.
void DetectorContour::AdoptChosenAngle() {
    if (m_angleRange == 360 && m_missingReference.empty()) {
        for (const float angle : m_objectAngles) {
            if (angle < 0.0f) {
                m_missingReference = kUprightObjectFile;
                break;
            }
        }
    }
    if (!m_objectAngles.empty()) {
        m_objectAngle = m_objectAngles[std::min(m_objectAngles.size(), kChosenAmong) - 1];
    } else if (m_angleRange <= 0) {
        m_objectAngle = 0.0f;
    }
}

cv::Point2f DetectorContour::GrippingOffset(cv::Point2f offset) const {
    // The offset was converted into the camera under the calibration's
    // rotation; a quarter turn since then flips its direction.
    const long long turns = static_cast<long long>(m_calibRotation) - m_rotation;
    return turns % 2 != 0 ? -offset : offset;
}

DetectorContour::Contours DetectorContour::TakeCutCandidates(Contours& candidates, cv::Size searched) {
    Contours whole;
    Contours cut;
    for (Contour& candidate : candidates) {
        (PictureEdge::Touches(candidate, searched) ? cut : whole).push_back(std::move(candidate));
    }
    candidates = std::move(whole);
    return cut;
}

void DetectorContour::DrawOutlines(cv::Mat& overview, cv::Mat& filtered, const Contours& outlines,
                                   const cv::Scalar& colour) const {
    if (outlines.empty()) {
        return;
    }
    // Drawn once before the markers, so that no outline covers a marker or an
    // angle text of another object.
    cv::drawContours(overview, outlines, -1, colour, 3, cv::LINE_8, cv::noArray(), INT_MAX,
                     cv::Point(m_startX, m_startY));
    cv::drawContours(filtered, outlines, -1, colour, 3, cv::LINE_8);
}

std::optional<LensPatch> DetectorContour::PatchOver(const Contour& candidate) const {
    if (!m_lens || candidate.empty()) {
        return std::nullopt;
    }
    const cv::Rect box = cv::boundingRect(candidate);
    const cv::Point2d origin(m_startX, m_startY);
    const cv::Point2d middle(box.x + box.width / 2.0, box.y + box.height / 2.0);
    LensPatch patch = LensPatch::Around(*m_lens, origin + middle, origin, std::max(box.width, box.height) / 2.0);
    if (!patch.Finite()) {
        return std::nullopt;
    }
    return patch;
}

void DetectorContour::MarkCandidate(const Contours& candidates, int index, const cv::Mat& mask, cv::Point2f grip,
                                    const std::optional<cv::Moments>& coverage, const std::optional<LensPatch>& patch,
                                    cv::Mat& overview, cv::Mat& filtered) {
    const Contour& contour = candidates[static_cast<std::size_t>(index)];
    const cv::Moments outline = cv::moments(contour);
    // A contour without area (a line of pixels) has no centre: no result point,
    // no angle, no marker.
    if (outline.m00 == 0.0) {
        return;
    }
    // Through a lens the part is measured in the lens's frame, its outline
    // and coverage carried there by the patch, and the results carried back.
    std::optional<Measured> measured;
    if (patch) {
        measured.emplace();
        measured->outline.reserve(contour.size());
        for (const cv::Point& p : contour) {
            const cv::Point2d m = patch->Map(p.x, p.y);
            measured->outline.emplace_back(static_cast<float>(m.x), static_cast<float>(m.y));
        }
        measured->moments = coverage ? *coverage : cv::moments(measured->outline);
    }
    const cv::Moments& moments = measured ? measured->moments : coverage ? *coverage : outline;
    // The result keeps the centre's fractions; only the drawings use whole pixels.
    cv::Point2d exactCentre(moments.m10 / moments.m00, moments.m01 / moments.m00);
    cv::Vec3d spread(moments.mu20 / moments.m00, moments.mu11 / moments.m00, moments.mu02 / moments.m00);
    if (measured) {
        exactCentre = m_lens->ToPicture({exactCentre})[0] - cv::Point2d(m_startX, m_startY);
        // Directions go back through the map's derivative at the centre. The
        // turn is whole in the measuring frame, so no spread is handed on to
        // correct it for the picture's shear.
        measured->back = patch->JacobianAt(exactCentre.x, exactCentre.y).inv();
        spread = cv::Vec3d(NAN, NAN, NAN);
    }
    const cv::Point centre(SafeNumbers::TruncToCoordinate(exactCentre.x),
                           SafeNumbers::TruncToCoordinate(exactCentre.y));
    m_objectPoints.emplace_back(SafeNumbers::ToFloat(m_startX + exactCentre.x),
                                SafeNumbers::ToFloat(m_startY + exactCentre.y));

    float angle = 0.0f;
    // The angle also turns the gripping point, so an offset needs it even
    // when no angle is asked for.
    if (m_angleRange > 0 || m_offsetX != 0.0f || m_offsetY != 0.0f) {
        angle = calculateAngle(candidates, index, mask, coverage, measured ? &*measured : nullptr);
        if (m_angleRange > 0) {
            DrawAngleText(overview, angle, centre);
        }
        // The turn was measured, and taken from the reference, where the plane
        // has its true shape; handed on as the picture's direction that
        // carries it there, since the pose is found by carrying it back.
        if (measured && angle != -1.0f && std::isfinite(angle)) {
            const double a = angle * CV_PI / 180.0;
            const cv::Vec2d inPicture = measured->back * cv::Vec2d(std::cos(a), std::sin(a));
            angle = static_cast<float>(angle + std::remainder(std::atan2(inPicture[1], inPicture[0]) - a, 2.0 * CV_PI) *
                                                   180.0 / CV_PI);
            // A full turn stays within 0 to 360: below 0 means "no upright reference".
            if (m_angleRange == 360) {
                angle = Wrapped(angle, 360.0);
            }
        }
    }
    m_objectAngles.push_back(angle);
    m_objectAreas.push_back(static_cast<float>(outline.m00));
    m_objectSpreads.push_back(spread);
    // The same measure the shape test compares with its limit; none without a reference.
    m_objectScores.push_back(m_originalContours.empty() ? -1.0f : static_cast<float>(ShapeDistance(contour)));
    DrawGrippingPoint(overview, filtered, centre, angle, grip);
}

void DetectorContour::DrawAngleText(cv::Mat& overview, float angle, cv::Point centre) const {
    // The text shows whole degrees; the result keeps the fraction.
    const std::string text = angle == -1.0f ? std::string(" No original frame saved.")
                                            : "angle: " + std::to_string(SafeNumbers::TruncToInt(angle)) + " degree";
    int x = SafeNumbers::ClampCoordinate(static_cast<long long>(m_startX) + centre.x + 20);
    int y = SafeNumbers::ClampCoordinate(static_cast<long long>(m_startY) + centre.y + 20);
    // Keep the whole text inside the picture.
    if (x >= overview.cols - 299) {
        x = overview.cols - 300;
    }
    if (y >= overview.rows - 49) {
        y = overview.rows - 50;
    }
    cv::putText(overview, text, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, 0.8, kWhite, 1, cv::LINE_8);
}

void DetectorContour::DrawGrippingPoint(cv::Mat& overview, cv::Mat& filtered, cv::Point centre, float angle,
                                        cv::Point2f grip) const {
    // The offset is given for the reference orientation; it turns with the object.
    const double theta = (360.0 - angle) * kPi / 180.0;
    const double ox = grip.x;
    const double oy = grip.y;
    const int dx = SafeNumbers::TruncToCoordinate(centre.x + ox * std::cos(theta) + oy * std::sin(theta));
    const int dy = SafeNumbers::TruncToCoordinate(centre.y + oy * std::cos(theta) - ox * std::sin(theta));
    cv::drawMarker(overview,
                   cv::Point(SafeNumbers::ClampCoordinate(static_cast<long long>(m_startX) + dx),
                             SafeNumbers::ClampCoordinate(static_cast<long long>(m_startY) + dy)),
                   kResultColour, cv::MARKER_TILTED_CROSS, 10, 5, cv::LINE_4);
    cv::drawMarker(filtered, cv::Point(dx, dy), kResultColour, cv::MARKER_TILTED_CROSS, 10, 5, cv::LINE_4);
}

// Hu-moment distance: independent of position, size and rotation. Through a
// lens the candidate's true shape is compared: toward a wide-angle picture's
// corners the lens bends an outline more than the shape test allows.
double DetectorContour::ShapeDistance(const Contour& candidate) const {
    const std::optional<LensPatch> patch = PatchOver(candidate);
    if (!patch) {
        return cv::matchShapes(m_originalContours.front(), candidate, cv::CONTOURS_MATCH_I1, 0);
    }
    std::vector<cv::Point2f> measured;
    measured.reserve(candidate.size());
    for (const cv::Point& p : candidate) {
        const cv::Point2d m = patch->Map(p.x, p.y);
        measured.emplace_back(static_cast<float>(m.x), static_cast<float>(m.y));
    }
    return cv::matchShapes(m_originalContours.front(), measured, cv::CONTOURS_MATCH_I1, 0);
}

DetectorContour::Contours DetectorContour::MatchContours(Contours candidates, PassCounts& counts) {
    counts.shapeMatched = candidates.size();
    if (m_originalContours.empty()) {
        counts.noReference = true;
        m_loadOriginalFromFile = true;
        createOriginalContoures(cv::Mat());
        std::cout << "no original Frame saved, Original contour created" << std::endl;
        return candidates;
    }
    Contours matching;
    for (const Contour& candidate : candidates) {
        const double distance = ShapeDistance(candidate);
        if (!counts.bestMatch || distance < *counts.bestMatch) {
            counts.bestMatch = distance;
        }
        if (distance < m_maxContourMatchValue) {
            matching.push_back(candidate);
        }
    }
    counts.shapeMatched = matching.size();
    return matching;
}

float DetectorContour::calculateAngle(const Contours& candidates, int index, cv::Mat mask,
                                      const std::optional<cv::Moments>& coverage, const Measured* measured) {
    if (index < 0 || static_cast<std::size_t>(index) >= candidates.size() ||
        candidates[static_cast<std::size_t>(index)].empty()) {
        return 0.0f;
    }
    const Contour& contour = candidates[static_cast<std::size_t>(index)];
    cv::RotatedRect rect;
    if (measured) {
        rect = cv::minAreaRect(measured->outline);
        rect.angle = static_cast<float>(AxisAngle::Refined(measured->moments, rect));
    } else {
        rect = cv::minAreaRect(contour);
        rect.angle =
            static_cast<float>(coverage ? AxisAngle::Refined(*coverage, rect) : AxisAngle::Refined(contour, rect));
    }
    // The filter's quarter turns since the reference was taught turned every
    // part in the picture clockwise by as much, the taught one too. Angles are
    // measured in the teach's frame, where a part lies as it would have lain
    // in the picture the reference was taught from: its turn from the taught
    // part is then its own, whatever the picture's rotation now. (Modulo the
    // 90 and 180 degrees of those modes a quarter turn either way is the same.)
    const int turns = static_cast<int>((static_cast<long long>(m_rotation) - m_contourRotation + 4) % 4);
    const int sinceTeach = 90 * turns;
    double a = rect.angle - sinceTeach;
    const bool hasReference = !m_originalContours.empty();
    const double reference = hasReference ? m_originalAngle : 0.0;

    switch (m_angleRange) {
    case 90:
        return Wrapped(a - reference, 90.0);
    case 180:
        if (rect.size.height < rect.size.width) {
            a += 90;
        }
        return Wrapped(a - reference, 180.0);
    case 360:
        if (!hasReference) {
            return -1.0f;
        }
        return OrientWithReference(candidates, index, mask, rect, sinceTeach);
    default:
        return 0.0f;
    }
}

float DetectorContour::OrientWithReference(const Contours& candidates, int index, const cv::Mat& mask,
                                           const cv::RotatedRect& rect, int sinceTeach) {
    // The object is turned as it lies in the picture now.
    const int a0 = SafeNumbers::TruncToInt(rect.angle);
    const double inTeachFrame = rect.angle - sinceTeach;
    const double alongLongSide = rect.size.height < rect.size.width ? inTeachFrame + 90 : inTeachFrame;
    // The 0-180 orientation; the comparison with the upright reference below
    // decides whether the object is turned by another half turn.
    const float k = Wrapped(alongLongSide - m_originalAngle, 180.0);

    // The upright reference is read once and again only when a teach or a
    // hand edit replaces its file.
    m_uprightReference.Refresh();
    const cv::Mat& reference = m_uprightReference.Picture();
    // Without the upright reference the half turn cannot be decided; a guess
    // would be wrong for an asymmetric part half of the time.
    if (reference.empty()) {
        return -1.0f;
    }
    if (mask.empty() || mask.type() != CV_8UC1) {
        return k;
    }
    // The object was turned by a0 to stand like its rectangle, by a quarter
    // more to lie like the reference, by a half more when upside down; the
    // taught object was turned by m_uprightTurn to stand upright. The
    // difference tells which of the two half-turn answers is meant. (Reading
    // it from k and the rectangle's angle instead fails where the rectangle's
    // angle jumps between 0 and 90 for a part standing upright.) It is the
    // part's turn in the picture as turned now; k is in the teach's frame, and
    // so the estimate must be, or every quarter turn since the teach would
    // move it by 90 degrees toward the wrong half.
    const cv::Mat object = HalfTurn::TurnedObject(candidates, index, mask, a0);
    long long turn = a0;
    if (HalfTurn::LiesAcross(object, reference)) {
        turn += 90;
    }
    if (HalfTurn::UpsideDown(object, reference)) {
        turn += 180;
    }
    const long long estimate = turn - m_uprightTurn - sinceTeach;
    return Wrapped(HalfTurn::NearerHalf(k, static_cast<int>(estimate % 360)), 360.0);
}
