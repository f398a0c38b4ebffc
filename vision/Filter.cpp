#include "Filter.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <type_traits>
#include <variant>

#include <opencv2/imgproc.hpp>

#include "ConfigFile.h"
#include "ContourSearch.h"
#include "PictureBuffer.h"
#include "SafeNumbers.h"

namespace {

constexpr int kBackgroundTolerance = 5;
constexpr int kResetHue = 400;

// Region arithmetic runs in 64 bits so that hand-edited extreme values in the
// file cannot overflow; results are brought back into int range here.
int ToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

const Filter::BackgroundLimit Filter::kBackgroundLimits[6] = {
    {"ColorMinHBackground", &Filter::m_colorMinHBackground, 0, true},
    {"ColorMinSBackground", &Filter::m_colorMinSBackground, 1, true},
    {"ColorMinVBackground", &Filter::m_colorMinVBackground, 2, true},
    {"ColorMaxHBackground", &Filter::m_colorMaxHBackground, 0, false},
    {"ColorMaxSBackground", &Filter::m_colorMaxSBackground, 1, false},
    {"ColorMaxVBackground", &Filter::m_colorMaxVBackground, 2, false},
};

void Filter::Init(const std::string& xmlFileName) {
    m_xmlFileName = xmlFileName;
    using Member = std::variant<bool Filter::*, int Filter::*, float Filter::*, double Filter::*>;
    struct Setting {
        const char* attribute;
        Member member;
    };
    static const Setting kFilterSettings[] = {
        {"Contrast", &Filter::m_contrast},
        {"Brightness", &Filter::m_brightness},
        {"GausBlur", &Filter::m_gausBlur},
        {"GausBlurFactor", &Filter::m_gausBlurFactor},
        {"StartX", &Filter::m_startX},
        {"StartY", &Filter::m_startY},
        {"WidthX", &Filter::m_widthX},
        {"WidthY", &Filter::m_widthY},
        {"InvertPicture", &Filter::m_invertPicture},
        {"Rotation", &Filter::m_rotation},
        {"RemoveBackground", &Filter::m_removeBackground},
        {"ColorMinHBackground", &Filter::m_colorMinHBackground},
        {"ColorMinSBackground", &Filter::m_colorMinSBackground},
        {"ColorMinVBackground", &Filter::m_colorMinVBackground},
        {"ColorMaxHBackground", &Filter::m_colorMaxHBackground},
        {"ColorMaxSBackground", &Filter::m_colorMaxSBackground},
        {"ColorMaxVBackground", &Filter::m_colorMaxVBackground},
    };
    // A missing or unreadable attribute leaves its member as it was.
    const auto readFilter = [this](const tinyxml2::XMLElement& element) {
        for (const Setting& setting : kFilterSettings) {
            std::visit(
                [&](auto member) {
                    element.QueryAttribute(setting.attribute, &(this->*member));
                    // Positions, sizes and turns from a hand-edited file are held to
                    // a range where the sums made of them cannot overflow.
                    if constexpr (std::is_same_v<decltype(member), int Filter::*>) {
                        this->*member = SafeNumbers::ClampCoordinate(this->*member);
                    }
                },
                setting.member);
        }
        m_rotation = SafeNumbers::QuarterTurns(m_rotation);
    };
    const auto readCamera = [this](const tinyxml2::XMLElement& camera) {
        camera.QueryIntAttribute("width", &m_cameraWidth);
        camera.QueryIntAttribute("height", &m_cameraHeight);
        m_cameraWidth = SafeNumbers::ClampCoordinate(m_cameraWidth);
        m_cameraHeight = SafeNumbers::ClampCoordinate(m_cameraHeight);
        ConfigFile::QueryString(camera, "DetectorType", m_detectorType);
    };
    ConfigFile::Read(m_xmlFileName, ConfigFile::CamMessage::Cam1,
                     {{"FilterConfiguration", "FilterConfiguration not found", readFilter},
                      {"camera", "camera not found", readCamera}});
    ClampRegionToPicture();
}

// A hand-edited file may put the region outside the picture; in memory it is
// brought inside, as the setters do, so that the region searched, the frame
// drawn and the positions found agree. The file itself is left as it is.
void Filter::ClampRegionToPicture() {
    TurnedSize limits{};
    if (!TurnedLimits(limits) || limits.width <= 0 || limits.height <= 0) {
        return;
    }
    m_startX = ToInt(std::clamp<long long>(m_startX, 0, limits.width - 1));
    m_startY = ToInt(std::clamp<long long>(m_startY, 0, limits.height - 1));
    if (static_cast<long long>(m_startX) + m_widthX > limits.width) {
        m_widthX = ToInt(limits.width - m_startX);
    }
    if (static_cast<long long>(m_startY) + m_widthY > limits.height) {
        m_widthY = ToInt(limits.height - m_startY);
    }
}

// The start is kept inside the picture: a start beyond it would leave no
// region at all.
int Filter::ClampStart(int start, long long limit) {
    if (limit <= 0) {
        return std::max(start, 0);
    }
    return ToInt(std::clamp<long long>(start, 0, limit - 1));
}

void Filter::DoFilter(cv::Mat& frame, cv::Mat& output) {
    Turn(frame);
    cv::convertScaleAbs(frame, frame, m_contrast, m_brightness);
    if (m_gausBlur) {
        Blur(frame);
    }
    if (m_invertPicture && m_detectorType == "Blob") {
        cv::bitwise_not(frame, frame);
    }
    if (RegionFits(frame)) {
        cv::rectangle(frame, cv::Point(m_startX - 2, m_startY - 2),
                      cv::Point(m_startX + m_widthX + 2, m_startY + m_widthY + 2), cv::Scalar(0), 2, cv::LINE_8);
        PictureBuffer::CopyInto(frame(cv::Rect(m_startX, m_startY, m_widthX, m_widthY)), output);
        m_searchedOrigin = cv::Point(m_startX, m_startY);
    } else {
        // The whole frame is searched, so positions in it are whole-frame positions.
        m_searchedOrigin = cv::Point(0, 0);
        if (m_widthX <= 0) {
            setWidthX(1);
        }
        if (m_widthY <= 0) {
            setWidthY(1);
        }
        PictureBuffer::CopyInto(frame, output);
        std::cout << "Error Mat Cols and Rows range" << std::endl;
    }
    if (m_removeBackground && m_detectorType == "Contour" && !m_isCamCalibration) {
        RemoveBackground(output);
    }
    PictureBuffer::CopyInto(output, m_outputImage);
}

void Filter::Turn(cv::Mat& frame) {
    struct Turning {
        int rotation;
        cv::RotateFlags flag;
    };
    static const Turning kTurnings[] = {
        {1, cv::ROTATE_90_CLOCKWISE},
        {2, cv::ROTATE_180},
        {3, cv::ROTATE_90_COUNTERCLOCKWISE},
    };
    for (const Turning& turning : kTurnings) {
        if (turning.rotation == m_rotation) {
            // Into its own picture: a quarter turn changes the shape, so it
            // cannot run in place.
            PictureBuffer::Own(m_turned);
            cv::rotate(frame, m_turned, turning.flag);
            cv::swap(frame, m_turned);
            return;
        }
    }
}

// The blur needs an odd, positive kernel; any other factor would make OpenCV
// throw and end the main loop, so that frame goes on unblurred. A kernel more
// than twice the picture's size has no meaning and could exhaust memory.
void Filter::Blur(cv::Mat& frame) {
    const long long longerSide = std::max(frame.cols, frame.rows);
    if (frame.empty() || m_gausBlurFactor <= 0 || m_gausBlurFactor % 2 == 0 || m_gausBlurFactor > 2 * longerSide + 1) {
        return;
    }
    // In place the library would copy the whole frame first.
    PictureBuffer::Own(m_blurred);
    cv::GaussianBlur(frame, m_blurred, cv::Size(m_gausBlurFactor, m_gausBlurFactor), 0, 0);
    cv::swap(frame, m_blurred);
}

bool Filter::RegionFits(const cv::Mat& frame) const {
    const long long startX = m_startX;
    const long long startY = m_startY;
    return startX >= 0 && m_widthX > 0 && startX + m_widthX <= frame.cols && startY >= 0 && m_widthY > 0 &&
           startY + m_widthY <= frame.rows;
}

void Filter::RemoveBackground(cv::Mat& image) {
    // The HSV conversion needs an 8-bit colour picture; anything else has no
    // background colour to remove.
    if (image.empty() || image.type() != CV_8UC3) {
        return;
    }
    ContourSearch::ColourMask(image,
                              cv::Scalar(m_colorMinHBackground, m_colorMinSBackground, m_colorMinVBackground),
                              cv::Scalar(m_colorMaxHBackground, m_colorMaxSBackground, m_colorMaxVBackground), m_hsv,
                              m_backgroundMask);
    image.setTo(cv::Scalar::all(0), m_backgroundMask);
}

void Filter::setFilterParameter(const std::string& name, float value) {
    if (name == "RemoveBackground") {
        m_removeBackground = value != 0.0f;
        WriteToConfig(name, m_removeBackground ? 1.0f : 0.0f);
        return;
    }
    for (const BackgroundLimit& limit : kBackgroundLimits) {
        if (name == limit.attribute) {
            this->*limit.member = value;
            WriteToConfig(name, value);
            return;
        }
    }
    std::cout << "PAram not found" << std::endl;
}

float Filter::getFilterParameter(const std::string& name) const {
    if (name == "RemoveBackground") {
        return m_removeBackground ? 1.0f : 0.0f;
    }
    return -1.0f;
}

void Filter::setContrast(float contrast) {
    m_contrast = contrast;
    WriteToConfig("Contrast", m_contrast);
}

void Filter::setBrightness(float brightness) {
    m_brightness = brightness;
    WriteToConfig("Brightness", m_brightness);
}

void Filter::setGausBlurFactor(int factor) {
    m_gausBlurFactor = factor;
    WriteToConfig("GausBlurFactor", static_cast<float>(m_gausBlurFactor));
}

void Filter::setInvertPicture(bool invert) {
    m_invertPicture = invert;
    WriteToConfig("InvertPicture", m_invertPicture ? 1.0f : 0.0f);
}

void Filter::setIsCamCalibration(bool isCamCalibration) {
    m_isCamCalibration = isCamCalibration;
}

bool Filter::TurnedLimits(TurnedSize& limits) const {
    switch (m_rotation) {
    case 0:
    case 2:
        limits = {m_cameraWidth, m_cameraHeight};
        return true;
    case 1:
    case 3:
        limits = {m_cameraHeight, m_cameraWidth};
        return true;
    default:
        return false;
    }
}

void Filter::setStartX(int x) {
    TurnedSize limits{};
    m_startX = TurnedLimits(limits) ? ClampStart(x, limits.width) : std::max(x, 0);
    WriteToConfig("StartX", static_cast<float>(m_startX));
    if (TurnedLimits(limits) && static_cast<long long>(m_widthX) + m_startX > limits.width) {
        setWidthX(ToInt(limits.width));
    }
    std::cout << "Start X wird geschrieben: " << x << std::endl;
}

void Filter::setStartY(int y) {
    TurnedSize limits{};
    m_startY = TurnedLimits(limits) ? ClampStart(y, limits.height) : std::max(y, 0);
    WriteToConfig("StartY", static_cast<float>(m_startY));
    if (TurnedLimits(limits) && static_cast<long long>(m_widthY) + m_startY > limits.height) {
        setWidthY(ToInt(limits.height));
    }
    std::cout << "Set start y auf " << m_startY << std::endl;
}

// The start plus the width must stay below the limit; a width that does not
// fit shrinks to the largest one that does, but never below one pixel.
void Filter::setWidthX(int width) {
    TurnedSize limits{m_cameraWidth, m_cameraHeight};
    const bool known = TurnedLimits(limits);
    if (known && width >= 0 && static_cast<long long>(m_startX) + width < limits.width) {
        m_widthX = width;
    } else {
        m_widthX = ToInt(std::max(limits.width - m_startX - 1, 1LL));
    }
    WriteToConfig("WidthX", static_cast<float>(m_widthX));
}

void Filter::setWidthY(int height) {
    TurnedSize limits{m_cameraWidth, m_cameraHeight};
    const bool known = TurnedLimits(limits);
    if (known && height >= 0 && static_cast<long long>(m_startY) + height < limits.height) {
        m_widthY = height;
    } else {
        m_widthY = ToInt(std::max(limits.height - m_startY - 1, 1LL));
    }
    WriteToConfig("WidthY", static_cast<float>(m_widthY));
}

// The region is kept in turned-picture pixels, so a new orientation swaps
// its axes; each value is then checked against the new limits.
void Filter::setRotation(int rotation) {
    const int oldStartX = m_startX;
    const int oldStartY = m_startY;
    const int oldWidthX = m_widthX;
    const int oldWidthY = m_widthY;
    m_rotation = SafeNumbers::QuarterTurns(rotation);
    WriteToConfig("Rotation", static_cast<float>(m_rotation));
    setStartX(oldStartY);
    setStartY(oldStartX);
    setWidthX(oldWidthY);
    setWidthY(oldWidthX);
}

cv::Point Filter::GetSearchedOrigin() const {
    return m_searchedOrigin;
}

cv::Size Filter::GetSearchedSize() const {
    return m_outputImage.size();
}

cv::Vec3i Filter::getPixelColor(const std::string& detectorType, int x, int y) {
    // A point outside the last output (or no output yet) picks nothing.
    if (m_outputImage.empty() || m_outputImage.type() != CV_8UC3 || x < 0 || y < 0 || x >= m_outputImage.cols ||
        y >= m_outputImage.rows) {
        return m_pickedColor;
    }
    // Both conversions work pixel by pixel, so converting the one pixel gives
    // the same value as converting the whole picture.
    const cv::Mat pixel = m_outputImage(cv::Rect(x, y, 1, 1));
    if (detectorType == "Contour") {
        cv::Mat hsv;
        cv::cvtColor(pixel, hsv, cv::COLOR_BGR2HSV);
        const cv::Vec3b value = hsv.at<cv::Vec3b>(0, 0);
        m_pickedColor = cv::Vec3i(value[0], value[1], value[2]);
    } else if (detectorType == "Blob") {
        cv::Mat grey;
        cv::cvtColor(pixel, grey, cv::COLOR_BGR2GRAY);
        const int g = grey.at<uchar>(0, 0);
        m_pickedColor = cv::Vec3i(g, g, g);
    }
    return m_pickedColor;
}

void Filter::addColorToBackground(cv::Vec3i colour) {
    if (colour[0] == kResetHue) {
        std::cout << "Background Color Reset" << std::endl;
        for (const BackgroundLimit& limit : kBackgroundLimits) {
            setFilterParameter(limit.attribute, 0.0f);
        }
        return;
    }
    // Computed in double: the limits are doubles and the colour may be any int.
    const auto target = [&colour](const BackgroundLimit& limit) {
        const double margin = limit.isMinimum ? -kBackgroundTolerance : kBackgroundTolerance;
        return static_cast<double>(colour[limit.channel]) + margin;
    };
    const bool afterReset = std::all_of(std::begin(kBackgroundLimits), std::end(kBackgroundLimits),
                                        [this](const BackgroundLimit& limit) { return this->*limit.member == 0.0; });
    if (afterReset) {
        std::cout << "First Color after reset" << std::endl;
        for (const BackgroundLimit& limit : kBackgroundLimits) {
            setFilterParameter(limit.attribute, static_cast<float>(target(limit)));
        }
        return;
    }
    for (const BackgroundLimit& limit : kBackgroundLimits) {
        const double wanted = target(limit);
        const double current = this->*limit.member;
        const bool widens = limit.isMinimum ? current > wanted : current < wanted;
        if (widens) {
            setFilterParameter(limit.attribute, static_cast<float>(wanted));
        }
    }
}

void Filter::WriteToConfig(const std::string& name, float value) {
    ConfigFile::Write(m_xmlFileName, ConfigFile::CamMessage::Cam1, "FilterConfiguration",
                      "FilterConfiguration not found",
                      [&](tinyxml2::XMLElement& element) { ConfigFile::SetFloat(element, name.c_str(), value); });
}
