#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include <opencv2/imgcodecs.hpp>

#include "CachedPicture.h"
#include "Detector.h"
#include "PassCounts.h"

namespace tinyxml2 {
class XMLElement;
}

/// Finds objects of one colour and one shape: every region of the filtered
/// frame whose HSV colour lies in the acceptance range is a candidate, and with
/// shape testing on it must match the taught reference contour. The centre of
/// each accepted candidate is a result point; its orientation relative to the
/// reference is the object angle.
class DetectorContour : public Detector {
public:
    /// The taught reference turned upright, binarised.
    static constexpr const char* kUprightObjectFile = "./Data/contourOrigBin.bmp";

    using Contour = std::vector<cv::Point>;
    using Contours = std::vector<Contour>;

    void Init(std::string configFile) override;
    int Detect(cv::Mat frame, cv::Mat filtered, cv::Mat& overview, cv::Mat& mask, cv::Point2f offset) override;
    void addColorToDetector(cv::Vec3i color) override;
    void removeColorFromDetector(cv::Vec3i color) override;
    void setDetectorParameter(std::string name, float value) override;
    float getDetectorParameter(std::string name) const override;
    bool createOriginalContoures(cv::Mat image) override;

    /// Re-reads the region start, rotation, offsets and calibration rotation.
    void updateFilterParameter();
    /// Stores the current detection settings as the reference settings.
    void SaveContourParameters();
    /// Applies a named colour preset; an unknown name changes nothing.
    void setColor(std::string name);
    /// Sets the range around one HSV colour.
    void setColorValue(int h, int s, int v);
    /// Turns a one-channel picture counter-clockwise by `angle` degrees without
    /// cutting it off, then crops it to its non-zero pixels.
    static void rotateImage(cv::Mat source, int angle, cv::Mat& destination);

    /// The candidates that pass the shape test, in their given order.
    /// The candidates that pass the shape test; notes the count and the best match in `counts`.
    Contours MatchContours(Contours candidates, PassCounts& counts);
    /// Orientation of candidate `index` in whole degrees; -1 in the 0-360 mode
    /// without a reference contour or its upright picture.
    /// `coverage`: the candidate's edge-coverage moments, when they could be
    /// measured; its outline's moments count otherwise.
    /// A candidate in the lens's measuring frame: its outline and moments,
    /// and the map from that frame back into the picture at its centre.
    struct Measured {
        std::vector<cv::Point2f> outline;
        cv::Moments moments;
        cv::Matx22d back;
    };
    /// `measured`: the candidate in the lens's frame; its angle is measured
    /// there and carried back into the picture.
    float calculateAngle(const Contours& candidates, int index, cv::Mat mask,
                         const std::optional<cv::Moments>& coverage = std::nullopt,
                         const Measured* measured = nullptr);

protected:
    double m_colorMinH = 0;
    double m_colorMinS = 0;
    double m_colorMinV = 0;
    double m_colorMaxH = 0;
    double m_colorMaxS = 0;
    double m_colorMaxV = 0;
    double m_origColorMinH = 0;
    double m_origColorMinS = 0;
    double m_origColorMinV = 0;
    double m_origColorMaxH = 0;
    double m_origColorMaxS = 0;
    double m_origColorMaxV = 0;
    bool m_testContours = false;
    float m_maxContourMatchValue = 0.0f;
    bool m_filterByArea = false;
    float m_minArea = 0.0f;
    float m_maxArea = 0.0f;
    bool m_origFilterByArea = false;
    float m_origMinArea = 0.0f;
    float m_origMaxArea = 0.0f;
    int m_angleRange = 0;
    int m_failedTeachCount = 0;
    int m_contourRotation = 0;
    int m_calibRotation = 0;
    std::string m_configFile;
    Contours m_originalContours;
    float m_originalAngle = 0.0f;
    // Whole degrees the taught object was turned to stand upright (the upright
    // reference picture).
    int m_uprightTurn = 0;
    bool m_loadOriginalFromFile = true;
    // The upright reference object of the 0-360 orientation, as last taught.
    CachedPicture m_uprightReference{kUprightObjectFile, cv::IMREAD_GRAYSCALE};
    // The filtered picture in HSV, kept between detections.
    cv::Mat m_hsv;

private:
    /// One HSV channel: its two limits and the top of its scale.
    struct Channel {
        const char* minName;
        const char* maxName;
        double DetectorContour::*min;
        double DetectorContour::*max;
        double top;
    };
    static const std::array<Channel, 3>& Channels();

    /// The colour range, area filter and rotation a reference is taught with.
    struct TeachSettings {
        cv::Scalar lower;
        cv::Scalar upper;
        bool filterByArea;
        float minArea;
        float maxArea;
        int rotation;
    };
    TeachSettings CurrentTeachSettings() const;
    TeachSettings ReferenceTeachSettings() const;
    void AdoptReferenceSettings(const TeachSettings& settings);
    bool TeachFrom(const cv::Mat& source, const cv::Mat& image, const TeachSettings& settings, bool fromStoredPicture);
    /// The reference settings as `OriginalContourSettings` holds them.
    static void SetReferenceSettings(tinyxml2::XMLElement& element, const TeachSettings& settings);
    /// Stores a teach's pictures as one, and with them, when given, the
    /// reference settings in one rewrite of the configuration file.
    bool StoreReference(const std::vector<std::pair<std::string, cv::Mat>>& pictures,
                        const std::optional<TeachSettings>& settings);
    bool FailTeach(std::size_t contourCount);

    void ReadDetectionSettings(const tinyxml2::XMLElement& element);
    void ReadReferenceSettings(const tinyxml2::XMLElement& element);
    void SetColorLimit(const Channel& channel, bool isMinimum, float value);
    bool IsResetRange() const;

    // Steps of one detection.
    cv::Point2f GrippingOffset(cv::Point2f offset) const;
    void AdoptChosenAngle();
    /// Removes the candidates whose outline touches the edge of the searched
    /// picture (`searched` its size) and returns them.
    static Contours TakeCutCandidates(Contours& candidates, cv::Size searched);
    void DrawOutlines(cv::Mat& overview, cv::Mat& filtered, const Contours& outlines, const cv::Scalar& colour) const;
    /// The lens's patch over a candidate (searched-picture coordinates); none without a lens.
    std::optional<LensPatch> PatchOver(const Contour& candidate) const;
    /// How far a candidate's shape is from the reference's (needs a reference).
    double ShapeDistance(const Contour& candidate) const;
    void MarkCandidate(const Contours& candidates, int index, const cv::Mat& mask, cv::Point2f grip,
                       const std::optional<cv::Moments>& coverage, const std::optional<LensPatch>& patch,
                       cv::Mat& overview, cv::Mat& filtered);
    void DrawAngleText(cv::Mat& overview, float angle, cv::Point centre) const;
    void DrawGrippingPoint(cv::Mat& overview, cv::Mat& filtered, cv::Point centre, float angle, cv::Point2f grip) const;
    /// The 0-360 orientation of a candidate whose rectangle is `rect`, in the
    /// teach's frame: `sinceTeach` degrees are the filter's quarter turns
    /// since the reference was taught.
    float OrientWithReference(const Contours& candidates, int index, const cv::Mat& mask, const cv::RotatedRect& rect,
                              int sinceTeach);
};
