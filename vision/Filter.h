#pragma once

#include <string>

#include <opencv2/core.hpp>

/// Prepares every frame before detection: quarter turns, contrast and
/// brightness, blur, inversion, region of interest and background removal.
/// Every setting lives in the `FilterConfiguration` element of the
/// configuration file; each setter stores its value there at once.
///
/// The filter has no lock of its own: its owner runs every call under the lock
/// that also covers the frame evaluation.
class Filter {
public:
    void Init(const std::string& xmlFileName);
    void DoFilter(cv::Mat& frame, cv::Mat& output);
    void RemoveBackground(cv::Mat& image);

    void setFilterParameter(const std::string& name, float value);
    float getFilterParameter(const std::string& name) const;

    void setContrast(float contrast);
    void setBrightness(float brightness);
    void setGausBlurFactor(int factor);
    void setRotation(int rotation);
    void setStartX(int x);
    void setStartY(int y);
    void setWidthX(int width);
    void setWidthY(int height);
    void setInvertPicture(bool invert);
    void setIsCamCalibration(bool isCamCalibration);

    float getContrast() const { return m_contrast; }
    float getBrightness() const { return m_brightness; }
    int getGausBlurFactor() const { return m_gausBlurFactor; }
    int getRotation() const { return m_rotation; }
    int getStartX() const { return m_startX; }
    int getStartY() const { return m_startY; }
    int getWidthX() const { return m_widthX; }
    int getWidthY() const { return m_widthY; }
    bool getInvertPicture() const { return m_invertPicture; }
    cv::Vec3i getColor() const { return m_pickedColor; }

    /// Picks the colour at column x, row y of the last output: HSV for
    /// "Contour", a grey triple for "Blob".
    cv::Vec3i getPixelColor(const std::string& detectorType, int x, int y);
    /// Widens the background range by one colour; a hue of 400 resets it.
    void addColorToBackground(cv::Vec3i colour);

    void WriteToConfig(const std::string& name, float value);

    /// Top-left corner, in the turned full picture, of the last output: the
    /// region start, or (0, 0) when the region did not fit and the whole frame
    /// was handed on.
    cv::Point GetSearchedOrigin() const;
    /// Size of the last output (empty before the first frame).
    cv::Size GetSearchedSize() const;

private:
    void ClampRegionToPicture();
    static int ClampStart(int start, long long limit);
    /// One limit of the background range, in the order minimum H, S, V,
    /// maximum H, S, V that the reset, the first colour and the widening follow.
    struct BackgroundLimit {
        const char* attribute;
        double Filter::*member;
        int channel;
        bool isMinimum;
    };
    static const BackgroundLimit kBackgroundLimits[6];

    struct TurnedSize {
        long long width;
        long long height;
    };
    /// Width and height of the picture after the quarter turns; none for a
    /// rotation outside 0 to 3.
    bool TurnedLimits(TurnedSize& limits) const;
    bool RegionFits(const cv::Mat& frame) const;
    void Turn(cv::Mat& frame);
    void Blur(cv::Mat& frame);

    // The settings are valid after the first Init; the zeros only keep a
    // filter that was never initialised well defined.
    bool m_invertPicture = false;
    float m_contrast = 0.0f;
    float m_brightness = 0.0f;
    bool m_gausBlur = false;
    int m_gausBlurFactor = 0;
    int m_startX = 0;
    int m_startY = 0;
    int m_widthX = 0;
    int m_widthY = 0;
    int m_rotation = 0;
    int m_cameraWidth = 0;
    int m_cameraHeight = 0;
    bool m_removeBackground = false;
    double m_colorMinHBackground = 0.0;
    double m_colorMinSBackground = 0.0;
    double m_colorMinVBackground = 0.0;
    double m_colorMaxHBackground = 0.0;
    double m_colorMaxSBackground = 0.0;
    double m_colorMaxVBackground = 0.0;
    bool m_isCamCalibration = false;
    std::string m_detectorType;
    std::string m_xmlFileName;
    cv::Mat m_outputImage;
    cv::Point m_searchedOrigin{0, 0};
    // Scratch pictures of the frame's size, kept from pass to pass: the turn
    // and the blur write into their own destination, which then trades places
    // with the frame.
    cv::Mat m_turned;
    cv::Mat m_blurred;
    cv::Mat m_hsv;
    cv::Mat m_backgroundMask;
    cv::Vec3i m_pickedColor{0, 0, 0};
};
