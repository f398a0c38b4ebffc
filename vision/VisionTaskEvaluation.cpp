// A pass: the frame taken (without the task lock, so that a camera that
// hangs holds no one else), filtered and searched under the task lock, and
// its result published whole for the calls that wait for it.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "PictureBuffer.h"
#include "PictureFile.h"
#include "ModelLens.h"
#include "VisionTask.h"

namespace {
const char* const kReferenceContourImageName = "originalContour";

double MillisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}
} // namespace

void VisionTask::SetReconnectPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    m_frames.SetReconnectPauses(first, longest);
}

void VisionTask::ReportPictureSize(cv::Size picture, const Calibration& calibration) {
    const cv::Size configured = calibration.PictureSize();
    const bool differs = configured.width > 0 && configured.height > 0 && picture != configured;
    const cv::Size reported = differs ? picture : cv::Size();
    if (reported == m_reportedPictureSize) {
        return;
    }
    m_reportedPictureSize = reported;
    if (differs) {
        std::cerr << "Picture refused: " << Locator::PictureSizeRefusal(picture, configured) << std::endl;
    } else {
        std::cerr << "Picture size " << picture.width << " x " << picture.height << " as configured again"
                  << std::endl;
    }
}

int VisionTask::EvaluatePicture() {
    Clock::time_point passStart;
    const std::uint64_t number = m_passes.Begin(passStart);
    bool placeholder = false;
    if (!m_frames.Take(m_frame, placeholder)) {
        auto failed = std::make_shared<PassResult>();
        failed->number = number;
        failed->started = passStart;
        failed->placeholder = true;
        m_passes.Publish(std::move(failed));
        return -1;
    }
    // Kept for the pass's result: the filter turns and adjusts m_frame in place.
    PictureBuffer::CopyInto(m_frame, m_rawFrame);
    const auto tookAt = std::chrono::steady_clock::now();
    const auto calibration = m_calibration.Get();
    if (!placeholder) {
        ReportPictureSize(m_rawFrame.size(), *calibration);
    }
    auto lock = Lock();
    // The filter writes the filtered picture and the detector the overview
    // whole, into the buffers of the last pass; no copy of the frame first.
    m_filter.Init(m_xmlFileName);
    m_filter.DoFilter(m_frame, m_filteredImage);
    const auto filtered = std::chrono::steady_clock::now();
    int count = 0;
    if (m_detector) {
        m_detector->SetSearchedOrigin(m_filter.GetSearchedOrigin());
        // Parts are measured where they have their true shape: without the
        // lens's distortion, seen square-on to the marks' plane.
        m_detector->SetLens(PlaneLens::Of(calibration, m_filter.getRotation(), m_settings.Get()->partHeight));
        cv::Mat frame = m_frame;
        cv::Mat filteredView = m_filteredImage;
        const cv::Point2f offset = Locator::OffsetInCamera(*calibration, *m_settings.Get(), m_filter.getRotation());
        count = m_detector->Detect(frame, filteredView, m_overviewImage, m_binaryDetectionImage, offset);
    } else {
        PictureBuffer::CopyInto(m_frame, m_overviewImage);
    }
    const auto detected = std::chrono::steady_clock::now();
    EncodeEvaluationImages();
    const auto encoded = std::chrono::steady_clock::now();
    auto result = MakePassResult(number, passStart, placeholder);
    result->timings = {MillisecondsBetween(passStart, tookAt), MillisecondsBetween(tookAt, filtered),
                       MillisecondsBetween(filtered, detected), MillisecondsBetween(detected, encoded),
                       MillisecondsBetween(passStart, encoded)};
    m_passes.Publish(std::move(result));
    return count;
}

std::shared_ptr<PassResult> VisionTask::MakePassResult(std::uint64_t number, Clock::time_point started,
                                                       bool placeholder) {
    auto result = std::make_shared<PassResult>();
    result->number = number;
    result->started = started;
    result->pictureSize = m_rawFrame.size();
    result->rotation = m_filter.getRotation();
    result->detector = m_detectionMode == 0 ? "Blob" : "Contour";
    result->placeholder = placeholder;
    result->source = m_frames.SourceText();
    // The raw frame goes with the result; the next pass takes a buffer of its
    // own (PictureBuffer lets go of a shared one). The overview is drawn on by
    // the detector, so it is copied.
    result->raw = m_rawFrame;
    result->overview = m_overviewImage.clone();
    if (!m_detector) {
        return result;
    }
    result->angleRange = m_detector->getDetectorParameter("AngleRange");
    result->missingReference = m_detector->getMissingReference();
    result->summary = m_detector->getPassSummary();
    const std::vector<cv::Point2f> points = m_detector->getAllKeypoints();
    result->parts.reserve(points.size());
    for (size_t index = 0; index < points.size(); ++index) {
        PassPart part;
        part.centre = points[index];
        part.angle = m_detector->getObjectAngleOf(index);
        part.area = m_detector->getObjectAreaOf(index);
        part.score = m_detector->getObjectScoreOf(index);
        part.spread = m_detector->getObjectSpreadOf(index);
        result->parts.push_back(part);
    }
    return result;
}

EvaluatedPass VisionTask::LastPass() const {
    const auto pass = m_passes.Newest();
    if (!pass) {
        return EvaluatedPass();
    }
    return pass->Evaluated(pass->parts.empty() ? -1 : static_cast<int>(ChosenResultIndex(pass->parts.size())));
}

int VisionTask::ResultCount() const {
    const auto pass = m_passes.Newest();
    return pass ? static_cast<int>(pass->parts.size()) : 0;
}

const std::array<VisionTask::PassImage, 3>& VisionTask::PassImages() {
    static const std::array<PassImage, 3> kImages = {{
        {"filtered", &VisionTask::m_filteredImage},
        {"overview", &VisionTask::m_overviewImage},
        {"binaryDetectionFrame", &VisionTask::m_binaryDetectionImage},
    }};
    return kImages;
}

// Only the shown image is encoded every pass; the others keep their pictures
// and are encoded when the screen selects them (SetShownImage). The reference
// contour picture is encoded when its file changes.
void VisionTask::EncodeEvaluationImages() {
    for (const PassImage& image : PassImages()) {
        if ((this->*image.picture).empty()) {
            continue;
        }
        if (image.name == m_shownImage) {
            EncodeImage(image.name, this->*image.picture);
            m_staleImages.erase(image.name);
        } else {
            m_staleImages.insert(image.name);
        }
    }
    const bool changed = m_referenceContourPicture.Refresh();
    const cv::Mat& reference = m_referenceContourPicture.Picture();
    if (reference.empty()) {
        std::cout << "No Frame" << std::endl;
    } else if (changed || m_images.count(kReferenceContourImageName) == 0) {
        EncodeImage(kReferenceContourImageName, reference);
    }
}

std::optional<ImageMap::mapped_type> VisionTask::SetShownImage(const std::string& name) {
    auto lock = Lock();
    m_shownImage = name;
    if (m_staleImages.erase(name) > 0) {
        for (const PassImage& image : PassImages()) {
            if (image.name == name) {
                EncodeImage(image.name, this->*image.picture);
            }
        }
    }
    const auto image = m_images.find(name);
    if (image == m_images.end()) {
        return std::nullopt;
    }
    return image->second;
}

void VisionTask::Stop() { m_passes.Stop(); }

void VisionTask::PauseBeforePass(std::chrono::milliseconds pause) { m_passes.PauseBeforePass(pause); }

void VisionTask::SetPictureTimeout(std::chrono::milliseconds timeout) { m_passes.SetPictureTimeout(timeout); }

std::shared_ptr<const PassResult> VisionTask::WaitForPass() { return m_passes.WaitForPassAfter(Clock::now()); }

int VisionTask::GetNumberOfObjects() { return static_cast<int>(WaitForPass()->parts.size()); }

bool VisionTask::IsPlaceholderPicture() const {
    const auto pass = m_passes.Newest();
    return pass && pass->placeholder;
}

Locator::Located VisionTask::LocateNewest() const {
    const auto pass = m_passes.Newest();
    if (!pass) {
        return Locator::Located();
    }
    return Locator::Locate(*pass, *m_calibration.Get(), *m_settings.Get());
}

std::string VisionTask::ResultRefusal() const {
    const auto pass = m_passes.Newest();
    const auto calibration = m_calibration.Get();
    // Before the first pass only the calibration can be judged.
    if (!pass) {
        return calibration->Refusal();
    }
    return Locator::Refusal(*pass, *calibration);
}

float VisionTask::GetResultAngle() const {
    const Locator::Located located = LocateNewest();
    return located.parts.empty() ? 0.0f : located.parts[ChosenResultIndex(located.parts.size())].angle;
}

VisionTask::Vector3 VisionTask::GetResultTarget() {
    const auto pass = m_passes.Newest();
    const Locator::Located located = LocateNewest();
    // Written as one piece: the main loop prints from its own thread.
    std::ostringstream line;
    line << "Duration: grap  "
         << (pass ? std::chrono::duration<float, std::milli>(Clock::now() - pass->started).count() : 0.0f) << '\n';
    std::cout << line.str() << std::flush;
    if (located.parts.empty()) {
        const ResultSettings settings = *m_settings.Get();
        return Vector3(settings.offsetX, settings.offsetY, settings.offsetZ);
    }
    return located.parts[ChosenResultIndex(located.parts.size())].target;
}

std::vector<FoundPart> VisionTask::FoundParts() const { return LocateNewest().parts; }

// Maps a point of the picture as turned now into the picture as it was turned
// when the calibration marks were found.
void VisionTask::RotatePoints(cv::Point2f& point, int quarterTurns) const {
    const auto calibration = m_calibration.Get();
    int rotation = 0;
    {
        auto lock = Lock();
        rotation = m_filter.getRotation();
    }
    point = Calibration::TurnBetween(point, quarterTurns, rotation, calibration->Rotation(),
                                     calibration->PictureSize());
}

int VisionTask::SaveAsOriginalContour(int /*cameraNumber*/) {
    cv::Mat image;
    if (!m_frames.TakeForTeach(image)) {
        return 0;
    }
    if (image.empty()) {
        std::cerr << "ERROR! blank m_frame grabbed" << std::endl;
        return 0;
    }
    auto lock = Lock();
    cv::Mat filtered;
    m_filter.DoFilter(image, filtered);
    return m_detector && m_detector->createOriginalContoures(filtered) ? 1 : 0;
}
