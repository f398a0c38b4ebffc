#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

// The same work as one Ocelix pass on the shipped settings, written directly
// against OpenCV with every buffer kept between passes: the yardstick the
// program's own pass is measured against.
class BarePass {
public:
    /// Reads the picture file every pass, as the program does; the reference
    /// part is taught once from "./Data/contourOrig.bmp".
    BarePass(std::string pictureFile, bool contour);

    /// Load, contrast, blur, region, detection, drawing and the one JPEG the
    /// screen shows; returns the number of parts found.
    int Run();

private:
    using Contour = std::vector<cv::Point>;

    void Teach();
    void Filter();
    int DetectContours();
    int DetectBlobs();
    int Orientation(const Contour& contour, const cv::RotatedRect& rect);
    static void Turn(const cv::Mat& source, double angle, cv::Mat& destination);
    int Overlap(const cv::Mat& object);

    std::string m_pictureFile;
    bool m_contour;
    cv::Rect m_region;
    Contour m_reference;
    cv::Mat m_upright;
    float m_referenceAngle = 0.0f;
    cv::SimpleBlobDetector::Params m_blobParams;

    cv::Mat m_frame, m_blurred, m_filtered, m_overview, m_hsv, m_mask, m_grey, m_object, m_turned, m_scaled;
    std::vector<Contour> m_contours, m_candidates;
    std::vector<cv::KeyPoint> m_keyPoints;
    std::vector<unsigned char> m_jpeg;
};
