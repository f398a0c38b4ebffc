// Teaching the reference contour, and the picture turning that teaching and
// the 0-360 orientation share.
#include "DetectorContour.h"

#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include "AtomicFile.h"
#include "AxisAngle.h"
#include "ConfigFile.h"
#include "ContourSearch.h"
#include "EdgeCoverage.h"
#include "PictureFile.h"
#include "SafeNumbers.h"

namespace {

const char* const kReferenceElement = "OriginalContourSettings";
const char* const kSettingsSavedLine = "Parameters Saved as Original Contour Settings";
const char* const kTeachPictureFile = "./Data/contourOrig.bmp";
const char* const kTeachMaskFile = "./Data/Testbild1.bmp";
const char* const kDrawnContourFile = "./Data/contourOrigDrawn1.bmp";

const cv::Scalar kReferenceColour(255, 255, 0);

// Pixels that are non-zero in any channel.
cv::Mat NonZeroMask(const cv::Mat& picture) {
    if (picture.channels() == 1) {
        return picture != 0;
    }
    cv::Mat flat = picture.reshape(1, static_cast<int>(picture.total()));
    cv::Mat strongest;
    cv::reduce(flat, strongest, 1, cv::REDUCE_MAX);
    return strongest.reshape(1, picture.rows) != 0;
}

} // namespace

DetectorContour::TeachSettings DetectorContour::CurrentTeachSettings() const {
    return {cv::Scalar(m_colorMinH, m_colorMinS, m_colorMinV), cv::Scalar(m_colorMaxH, m_colorMaxS, m_colorMaxV),
            m_filterByArea, m_minArea, m_maxArea, m_rotation};
}

DetectorContour::TeachSettings DetectorContour::ReferenceTeachSettings() const {
    return {cv::Scalar(m_origColorMinH, m_origColorMinS, m_origColorMinV),
            cv::Scalar(m_origColorMaxH, m_origColorMaxS, m_origColorMaxV),
            m_origFilterByArea,
            m_origMinArea,
            m_origMaxArea,
            m_contourRotation};
}

void DetectorContour::AdoptReferenceSettings(const TeachSettings& settings) {
    m_origColorMinH = settings.lower[0];
    m_origColorMinS = settings.lower[1];
    m_origColorMinV = settings.lower[2];
    m_origColorMaxH = settings.upper[0];
    m_origColorMaxS = settings.upper[1];
    m_origColorMaxV = settings.upper[2];
    m_origFilterByArea = settings.filterByArea;
    m_origMinArea = settings.minArea;
    m_origMaxArea = settings.maxArea;
    m_contourRotation = settings.rotation;
}

void DetectorContour::SetReferenceSettings(tinyxml2::XMLElement& element, const TeachSettings& settings) {
    struct Attribute {
        const char* name;
        double value;
    };
    const Attribute attributes[] = {
        {"ColorMinH", settings.lower[0]},
        {"ColorMinS", settings.lower[1]},
        {"ColorMinV", settings.lower[2]},
        {"ColorMaxH", settings.upper[0]},
        {"ColorMaxS", settings.upper[1]},
        {"ColorMaxV", settings.upper[2]},
        {"MinArea", settings.minArea},
        {"MaxArea", settings.maxArea},
        {"FilterByArea", settings.filterByArea ? 1.0 : 0.0},
        {"ContourRotation", static_cast<double>(settings.rotation)},
    };
    for (const Attribute& attribute : attributes) {
        ConfigFile::SetFloat(element, attribute.name, static_cast<float>(attribute.value));
    }
}

void DetectorContour::SaveContourParameters() {
    std::cout << kSettingsSavedLine << std::endl;
    TeachSettings settings = CurrentTeachSettings();
    // The rotation the reference in memory was taught at, not the filter's now.
    settings.rotation = m_contourRotation;
    // One rewrite for all of them: a reader never finds half of them new.
    ConfigFile::Write(m_configFile, ConfigFile::CamMessage::Cam1, kReferenceElement, kMissingSectionMessage,
                      [&](tinyxml2::XMLElement& element) { SetReferenceSettings(element, settings); });
}

bool DetectorContour::StoreReference(const std::vector<std::pair<std::string, cv::Mat>>& pictures,
                                     const std::optional<TeachSettings>& settings) {
    if (!settings) {
        return PictureFile::WriteAll(pictures);
    }
    // The settings go in place first, the pictures after them. The upright
    // picture decides the half turn only with the ContourRotation it was
    // taught at, and the teach picture is taught again at the next start with
    // the settings stored beside it: with the settings first, whoever finds a
    // new picture finds its settings. Only a kill between the renames (all
    // staged by then) can leave the new settings beside the previous
    // pictures, until the next teach; a new picture beside the old
    // ContourRotation never. A failure while staging changes no file.
    return PictureFile::WriteAll(pictures, [&](const std::vector<AtomicFile::Content>& files, std::string& failedFile,
                                               std::string& error) {
        return ConfigFile::WriteTogether(
            m_configFile, ConfigFile::CamMessage::Cam1, kReferenceElement, kMissingSectionMessage,
            [&](tinyxml2::XMLElement& element) { SetReferenceSettings(element, *settings); }, files,
            ConfigFile::Order::SettingsFirst, failedFile, error);
    });
}

bool DetectorContour::createOriginalContoures(cv::Mat image) {
    std::cout << "Create Original Contour" << std::endl;

    if (m_loadOriginalFromFile) {
        cv::Mat stored = PictureFile::Read(kTeachPictureFile, cv::IMREAD_COLOR);
        if (!stored.empty()) {
            m_loadOriginalFromFile = false;
            // The stored picture is taught with the settings stored beside it.
            return TeachFrom(stored, stored.clone(), ReferenceTeachSettings(), true);
        }
        std::cout << "No Contour saved right now" << std::endl;
        if (image.empty()) {
            return FailTeach(0);
        }
    }
    // A live frame is taught with the settings the user sees; they become the
    // reference settings only once the teach has succeeded.
    return TeachFrom(image.clone(), image, CurrentTeachSettings(), false);
}

bool DetectorContour::TeachFrom(const cv::Mat& source, const cv::Mat& image, const TeachSettings& settings,
                                bool fromStoredPicture) {
    if (source.empty()) {
        return FailTeach(0);
    }
    if (source.type() != CV_8UC3) {
        std::cerr << "Cannot teach the reference contour: the picture is not an 8-bit colour picture" << std::endl;
        return FailTeach(0);
    }

    const cv::Mat mask = ContourSearch::ColourMask(source, settings.lower, settings.upper);
    // Shown to the operator for a failed teach too, to see what the colour range took.
    const bool maskStored = PictureFile::Write(kTeachMaskFile, mask);
    ContourSearch::Contours contours = ContourSearch::FindContours(mask);
    if (settings.filterByArea) {
        contours = ContourSearch::FilterByArea(contours, settings.minArea, settings.maxArea);
    }
    if (contours.size() != 1) {
        return FailTeach(contours.size());
    }

    // The whole new reference is made before anything of the old one changes.
    cv::RotatedRect rect = cv::minAreaRect(contours.front());
    // Measured as every detection measures it, so the reference adds no error of its own.
    const auto coverage = EdgeCoverage::Moments(source, mask, contours.front());
    rect.angle = static_cast<float>(coverage ? AxisAngle::Refined(*coverage, rect)
                                             : AxisAngle::Refined(contours.front(), rect));
    const int uprightTurn = SafeNumbers::TruncToInt(rect.angle);
    cv::Mat object = cv::Mat::zeros(mask.size(), mask.type());
    cv::drawContours(object, contours, 0, cv::Scalar(255), cv::FILLED);
    cv::bitwise_and(object, mask, object);
    cv::Mat upright;
    rotateImage(object, uprightTurn, upright);
    cv::Mat drawn = image.clone();
    cv::drawContours(drawn, contours, -1, kReferenceColour, 3, cv::LINE_8);

    // The reference in memory, its pictures and its settings must belong
    // together: the upright picture decides the half turn of the 0-360
    // orientation, and the teach picture is taught again at the next start
    // with the stored settings. So they are stored as one, the upright
    // picture last among the pictures, and the new reference is used only
    // when all of them are stored; otherwise the previous one stays whole. A
    // teach from the stored picture has its picture and its settings on disk
    // already.
    std::vector<std::pair<std::string, cv::Mat>> pictures = {{kDrawnContourFile, drawn}};
    if (!fromStoredPicture) {
        pictures.emplace_back(kTeachPictureFile, image);
    }
    pictures.emplace_back(kUprightObjectFile, upright);
    const std::optional<TeachSettings> newSettings =
        fromStoredPicture ? std::nullopt : std::optional<TeachSettings>(settings);
    if (!maskStored || !StoreReference(pictures, newSettings)) {
        std::cerr << "The new reference contour is not used: its pictures and settings could not be stored"
                  << std::endl;
        return false;
    }

    m_failedTeachCount = 0;
    m_originalContours = contours;
    m_originalAngle = rect.size.height < rect.size.width ? rect.angle + 90 : rect.angle;
    m_uprightTurn = uprightTurn;
    m_uprightReference.Forget();
    std::cout << "__________________Original contour created" << std::endl;
    if (!fromStoredPicture) {
        AdoptReferenceSettings(settings);
        std::cout << kSettingsSavedLine << std::endl;
        // The stored picture now is this frame; the next teach uses its own.
        m_loadOriginalFromFile = false;
    }
    return true;
}

bool DetectorContour::FailTeach(std::size_t contourCount) {
    std::cout << "original contour could not be clearly identified. Number of contours found" << contourCount
              << std::endl;
    ++m_failedTeachCount;
    m_originalContours.clear();
    return false;
}

void DetectorContour::rotateImage(cv::Mat source, int angle, cv::Mat& destination) {
    if (source.empty()) {
        destination = cv::Mat();
        return;
    }
    const cv::Point2f centre(static_cast<float>(source.cols / 2), static_cast<float>(source.rows / 2));
    cv::Mat rotation = cv::getRotationMatrix2D(centre, angle, 1.0);
    // Move the centre to the middle of the turned picture's bounding box, so
    // that no corner is cut off.
    const cv::Rect2f box =
        cv::RotatedRect(cv::Point2f(), cv::Size2f(static_cast<float>(source.cols), static_cast<float>(source.rows)),
                        static_cast<float>(angle))
            .boundingRect2f();
    // Real halves: an odd-sized picture must not move by half a pixel.
    rotation.at<double>(0, 2) += box.width / 2.0 - source.cols / 2.0;
    rotation.at<double>(1, 2) += box.height / 2.0 - source.rows / 2.0;
    cv::Mat turned;
    cv::warpAffine(source, turned, rotation, cv::Size(cvRound(box.width), cvRound(box.height)), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    const cv::Rect content = cv::boundingRect(NonZeroMask(turned));
    destination = (content.width > 0 && content.height > 0) ? turned(content).clone() : turned.clone();
}
