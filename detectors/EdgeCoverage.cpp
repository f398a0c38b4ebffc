#include "EdgeCoverage.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace EdgeCoverage {

namespace {

// Half the width of the band in which pixels count by their coverage: wider
// than a blur of 1.5 px reaches (three standard deviations), and the part's
// colour is measured inside it.
constexpr int kBand = 5;
// The background's colour is measured in a ring this wide beyond the band.
constexpr int kRing = 4;
// Part and background closer than this (Euclidean, in 8-bit levels) leave
// the coverage mostly noise.
constexpr double kLeastContrast = 30.0;
// The colour's spread over the part or its background, relative to their
// difference, above which neither is of one colour (a printed part, a
// patterned belt, light falling off across it).
constexpr double kLargestSpread = 0.25;
// Pixels of the colour outside the part but near it: more than a few are
// another part, whose coverage would count as this one's.
constexpr int kMostForeignPixels = 4;

double Norm(const cv::Scalar& value) {
    return std::sqrt(value[0] * value[0] + value[1] * value[1] + value[2] * value[2]);
}

} // namespace

std::optional<cv::Moments> Moments(const cv::Mat& picture, const cv::Mat& mask, const Contour& contour,
                                   const LensPatch* lens) {
    if (contour.empty() || picture.type() != CV_8UC3 || mask.type() != CV_8UC1 || picture.size() != mask.size()) {
        return std::nullopt;
    }
    const int margin = kBand + kRing + 1;
    const cv::Rect bounds = cv::boundingRect(contour);
    const cv::Rect roi(bounds.x - margin, bounds.y - margin, bounds.width + 2 * margin, bounds.height + 2 * margin);
    if ((roi & cv::Rect(0, 0, picture.cols, picture.rows)) != roi) {
        return std::nullopt;
    }
    cv::Mat inside = cv::Mat::zeros(roi.size(), CV_8UC1);
    cv::drawContours(inside, std::vector<Contour>{contour}, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(),
                     INT_MAX, -roi.tl());
    // Square neighbourhoods, which OpenCV grows and shrinks a row and a
    // column at a time: the band reaches a little farther at its corners,
    // which only counts a few more pixels by their colour.
    const auto square = [](int radius) { return cv::Mat::ones(2 * radius + 1, 2 * radius + 1, CV_8UC1); };
    cv::Mat core;
    cv::Mat halo;
    cv::Mat outer;
    cv::erode(inside, core, square(kBand));
    cv::dilate(inside, halo, square(kBand));
    cv::dilate(halo, outer, square(kRing));
    const cv::Mat ring = outer & ~halo;
    if (cv::countNonZero(core) == 0 || cv::countNonZero(ring) == 0) {
        return std::nullopt;
    }
    const cv::Mat foreign = mask(roi) & outer & ~inside;
    if (cv::countNonZero(foreign) > kMostForeignPixels) {
        return std::nullopt;
    }

    const cv::Mat region = picture(roi);
    cv::Scalar part;
    cv::Scalar partSpread;
    cv::Scalar background;
    cv::Scalar backgroundSpread;
    cv::meanStdDev(region, part, partSpread, core);
    cv::meanStdDev(region, background, backgroundSpread, ring);
    const cv::Scalar difference = part - background;
    const double contrast = Norm(difference);
    if (contrast < kLeastContrast || Norm(partSpread) > kLargestSpread * contrast ||
        Norm(backgroundSpread) > kLargestSpread * contrast) {
        return std::nullopt;
    }

    // Coverage is not clipped to 0..1: noise then averages out instead of
    // adding a bias toward the band's own centre.
    const double scale = 1.0 / (contrast * contrast);
    double m00 = 0.0, m10 = 0.0, m01 = 0.0, m20 = 0.0, m11 = 0.0, m02 = 0.0;
    for (int row = 0; row < roi.height; ++row) {
        const auto* colours = region.ptr<cv::Vec3b>(row);
        const auto* inCore = core.ptr<uchar>(row);
        const auto* inHalo = halo.ptr<uchar>(row);
        const double y = roi.y + row;
        for (int col = 0; col < roi.width; ++col) {
            if (inHalo[col] == 0) {
                continue;
            }
            double covered = 1.0;
            if (inCore[col] == 0) {
                const cv::Vec3b& c = colours[col];
                covered = ((c[0] - background[0]) * difference[0] + (c[1] - background[1]) * difference[1] +
                           (c[2] - background[2]) * difference[2]) *
                          scale;
            }
            double x = roi.x + col;
            double yy = y;
            if (lens) {
                covered *= lens->AreaScale(x, y);
                const cv::Point2d measuring = lens->Map(x, y);
                x = measuring.x;
                yy = measuring.y;
            }
            m00 += covered;
            m10 += covered * x;
            m01 += covered * yy;
            m20 += covered * x * x;
            m11 += covered * x * yy;
            m02 += covered * yy * yy;
        }
    }
    // A coverage far from the outline's own area measured something else.
    const double area = cv::countNonZero(inside);
    if (!(m00 > 0.5 * area && m00 < 2.0 * area)) {
        return std::nullopt;
    }
    // Area, centre and the second central moments; nothing else is used.
    cv::Moments moments;
    moments.m00 = m00;
    moments.m10 = m10;
    moments.m01 = m01;
    const double cx = m10 / m00;
    const double cy = m01 / m00;
    moments.m20 = m20;
    moments.m11 = m11;
    moments.m02 = m02;
    moments.mu20 = m20 - cx * m10;
    moments.mu11 = m11 - cx * m01;
    moments.mu02 = m02 - cy * m01;
    return moments;
}

cv::Point2f MarkCentre(const cv::Mat& bright, cv::Point2f estimate, float size, const PictureLens* lens,
                       cv::Point2d origin) {
    if (bright.type() != CV_8UC1 || !std::isfinite(estimate.x) || !std::isfinite(estimate.y) ||
        !(size > 0.0f && size < 0.5f * static_cast<float>(std::min(bright.cols, bright.rows)))) {
        return estimate;
    }
    // The mark, its band and the ring of card around it.
    const int reach = static_cast<int>(std::ceil(size / 2.0f)) + 2 * (kBand + kRing);
    const cv::Point centre(cvRound(estimate.x), cvRound(estimate.y));
    const cv::Rect window(centre.x - reach, centre.y - reach, 2 * reach + 1, 2 * reach + 1);
    if ((window & cv::Rect(0, 0, bright.cols, bright.rows)) != window) {
        return estimate;
    }
    const cv::Mat grey = bright(window);
    cv::Mat mask;
    cv::threshold(grey, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<Contour> outlines;
    cv::findContours(mask, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    const cv::Point2f local = estimate - cv::Point2f(static_cast<float>(window.x), static_cast<float>(window.y));
    for (const Contour& outline : outlines) {
        if (cv::pointPolygonTest(outline, local, false) < 0) {
            continue;
        }
        cv::Mat colour;
        cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
        const cv::Point2d windowOrigin = origin + cv::Point2d(window.x, window.y);
        std::optional<LensPatch> patch;
        if (lens) {
            patch = LensPatch::Around(*lens, windowOrigin + cv::Point2d(local), windowOrigin, size / 2.0);
            if (!patch->Finite()) {
                patch.reset();
            }
        }
        const auto moments = Moments(colour, mask, outline, patch ? &*patch : nullptr);
        if (!moments) {
            return estimate;
        }
        cv::Point2f refined(static_cast<float>(moments->m10 / moments->m00 + window.x),
                            static_cast<float>(moments->m01 / moments->m00 + window.y));
        if (patch) {
            const cv::Point2d measured(moments->m10 / moments->m00, moments->m01 / moments->m00);
            const cv::Point2d inPicture = lens->ToPicture({measured})[0] - origin;
            refined = cv::Point2f(static_cast<float>(inPicture.x), static_cast<float>(inPicture.y));
        }
        // A centre beyond the mark's own radius belongs to something else.
        return cv::norm(refined - estimate) <= size / 2.0f ? refined : estimate;
    }
    return estimate;
}

} // namespace EdgeCoverage
