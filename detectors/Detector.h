#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "PictureLens.h"

namespace tinyxml2 {
class XMLElement;
}

/// The abstract object detector. The vision task hands it every filtered frame
/// and reads back the found object positions (pixels of the full, turned
/// frame) and the object angle. The base class also carries the search for the
/// four calibration marks, which works the same for every kind of detector.
class Detector {
public:
    /// The colour results are drawn in (BGR).
    static inline const cv::Scalar kResultColour{0, 0, 255};
    /// The colour parts cut by the searched picture's edge are outlined in (BGR):
    /// found, but no result.
    static inline const cv::Scalar kCutColour{0, 255, 255};

    Detector() = default;
    // Virtual so that a detector may be dropped through any owner, including a
    // plain pointer or a unique pointer to the base class.
    virtual ~Detector() = default;
    Detector(const Detector&) = default;
    Detector& operator=(const Detector&) = default;

    /// Keeps the configuration file path and reads the detector's settings.
    virtual void Init(std::string configFile) = 0;
    /// Searches `filtered`, draws the result into it and into a new `overview`
    /// (a copy of `frame`), assigns the searched picture to `mask` and returns
    /// the number of objects found.
    virtual int Detect(cv::Mat frame, cv::Mat filtered, cv::Mat& overview, cv::Mat& mask, cv::Point2f offset) = 0;
    virtual void addColorToDetector(cv::Vec3i color) = 0;
    /// A colour whose component 0 is 400 resets the range.
    virtual void removeColorFromDetector(cv::Vec3i color) = 0;
    /// An unknown name is ignored.
    virtual void setDetectorParameter(std::string name, float value) = 0;
    /// -1 for an unknown name.
    virtual float getDetectorParameter(std::string name) const = 0;
    virtual bool createOriginalContoures(cv::Mat image) = 0;

    float getObjectAngle() const;
    /// The angle of result point `index`, measured on that same object; the
    /// last object angle for an index without its own.
    float getObjectAngleOf(std::size_t index) const;
    /// The area in pixels of the object of result point `index`; -1 out of range.
    float getObjectAreaOf(std::size_t index) const;
    /// How well the object of result point `index` matched: the contour
    /// detector's shape match value (lower is better), the blob detector's
    /// area; -1 where there is none.
    float getObjectScoreOf(std::size_t index) const;
    /// The spread of the object of result point `index` about its centre
    /// (second central moments over the area: xx, xy, yy, in pixels squared),
    /// which tells how a lens's shear turns its axis; none where the detector
    /// measures no axis.
    std::optional<cv::Vec3d> getObjectSpreadOf(std::size_t index) const;
    /// How the camera sees, for the next detections and mark searches: parts
    /// and marks are measured in its frame and their centres, angles and
    /// spreads carried back into the picture. None (the default) measures on
    /// the picture as taken.
    void SetLens(std::shared_ptr<const PictureLens> lens);
    /// The reference picture a detection lacked to give a trustworthy result
    /// (a shape test or a full-turn orientation without a taught reference);
    /// empty when nothing was missing.
    std::string getMissingReference() const;
    /// One line on what the last detection made of its candidates (how many
    /// had the colour, the size, the shape); empty before the first.
    std::string getPassSummary() const;
    /// The top-left corner, in the full picture, of the picture the filter
    /// actually handed on. Found positions are measured from it, whatever the
    /// file says the region start is.
    void SetSearchedOrigin(cv::Point origin);
    /// The found objects' centres, in pixels with their fractions.
    std::vector<cv::Point2f> getAllKeypoints() const;
    /// A default key point (angle -1, class id -1) for an index out of range.
    cv::KeyPoint GetKeyPoint(int index) const;
    void waitMillis(unsigned int milliseconds);

    // The calibration-mark search.
    void SetCalibrationParams(cv::SimpleBlobDetector::Params& params);
    bool getCalibrationPoints(cv::Mat& frame, cv::Mat& filtered, std::vector<cv::Point2f>& points);
    bool AssignPoints(std::vector<cv::Point2f>& found, std::vector<cv::Point2f>& points);
    int ShortestDistPoint(cv::Point2f p, std::vector<cv::Point2f> points);

    /// One load-set-save cycle of `App`/`cam1`/elementName, the value written as float.
    void WriteToConfig(std::string fileName, std::string elementName, const char* attributeName, float value);

protected:
    /// Printed when the element a setting is written to is missing.
    static constexpr const char* kMissingSectionMessage = " Detector Type not found";

    /// `StartX`, `StartY` and `Rotation` of `FilterConfiguration`.
    void ReadFilterGeometry(const tinyxml2::XMLElement& filterConfiguration);
    /// `OffsetX` and `OffsetY` of `OffsetValues`.
    void ReadOffsets(const tinyxml2::XMLElement& offsetValues);
    /// Reads an int attribute kept within the coordinate limit; a missing or
    /// malformed attribute leaves `target` unchanged.
    static void QueryBoundedInt(const tinyxml2::XMLElement& element, const char* attribute, int& target);

    /// Forgets the result points and what was measured on each.
    void ClearObjects();

    std::vector<cv::KeyPoint> m_keyPoints;
    std::vector<cv::Point2f> m_objectPoints;
    // One angle per result point, in the same order.
    std::vector<float> m_objectAngles;
    // One area and one match score per result point, in the same order.
    std::vector<float> m_objectAreas;
    std::vector<float> m_objectScores;
    // One spread per result point where the detector measures an axis.
    std::vector<cv::Vec3d> m_objectSpreads;
    std::shared_ptr<const PictureLens> m_lens;
    float m_objectAngle = 0.0f;
    std::string m_missingReference;
    std::string m_passSummary;
    bool m_hasSearchedOrigin = false;
    cv::Point m_searchedOrigin;
    int m_startX = 0;
    int m_startY = 0;
    int m_rotation = 0;
    float m_offsetX = 0.0f;
    float m_offsetY = 0.0f;

private:
    bool SearchMarks(cv::Mat& frame, const cv::Mat& inverted, std::vector<cv::Point2f>& points);
    void LabelCalibrationPoints(cv::Mat& frame, const std::vector<cv::Point2f>& points);
};
