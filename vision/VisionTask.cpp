/*
 * Holds one camera's frame source, filter, detector, calibration and result settings together, and
 * writes changed settings to the XML configuration file. Init sets the file name and simulation
 * values first, then opens the source, creates the detector, and reads the stored data. The task
 * lock orders changes to the detector, the calibration flags and the settings, while the name has
 * a lock of its own. Calibration and result settings are fetched as whole objects through shared
 * pointers, so a computation works on one consistent set.
 */
#include "VisionTask.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "ConfigFile.h"
#include "DetectorBlob.h"
#include "DetectorContour.h"
#include "SafeNumbers.h"

VisionTask::VisionTask() = default;

VisionTask::~VisionTask() {
    std::cout << "VisionTask: destructor called..." << std::endl;
    Deinit();
}

// The mutex is not recursive: code holding this lock must not call methods that take it
// themselves, such as IsCalibrated or SetDetectionMode, or it would block itself.
std::unique_lock<std::mutex> VisionTask::Lock() const { return std::unique_lock<std::mutex>(m_taskMutex); }

void VisionTask::Init(std::string detectorType, const std::string& name, int cameraNumber, int cameraPort,
                      bool simulation, const std::string& simulationImageFile, std::string xmlFileName) {
    {
        std::scoped_lock nameLock(m_nameMutex);
        m_name = name;
    }
    // Set before any pass or event runs; read-only afterwards.
    m_simulation = simulation;
    m_simulationImageFile = simulationImageFile;
    // Must be set before the calls below: setCameraPort and SetDetectionMode write to this file,
    // and the filter and detector are initialised from it.
    m_xmlFileName = std::move(xmlFileName);
    setCameraNumber(cameraNumber);
    std::cout << "CameraApp: Initializing camera..." << std::endl;
    setCameraPort(cameraPort);
    SetDetectionMode(detectorType);
    {
        auto lock = Lock();
        m_filter.Init(m_xmlFileName);
    }
    std::cout << "Start read cam config" << std::endl;
    readDataFromXMLFile();
    BuildTransformationMatrix();
    std::cout << "CamperaApp: Initialized" << std::endl;
    WriteToConfig(m_xmlFileName, "camera", "CamNumber", static_cast<float>(cameraNumber));
    WriteToConfig(m_xmlFileName, "camera", "CamPort", static_cast<float>(cameraPort));
    ReadCalibrationPicture();
}

void VisionTask::SetFrameSource(std::unique_ptr<FrameSource> source) { m_frames.SetSource(std::move(source)); }

void VisionTask::setCameraPort(int port) {
    WriteToConfig(m_xmlFileName, "camera", "CamPort", static_cast<float>(port));
    m_frames.Open(port, m_simulation, m_simulationImageFile);
}

// From the newest pass: the source itself belongs to the thread that runs passes.
std::string VisionTask::SimulationSourceText() const {
    // Empty outside simulation. Until a pass has reported a source text, the configured picture
    // file is named instead.
    if (!m_simulation) {
        return std::string();
    }
    const auto pass = m_passes.Newest();
    return pass && !pass->source.empty() ? pass->source : "picture " + m_simulationImageFile;
}

// Unlike setCameraPort, which stores the port before opening it, this stores it only after the
// change succeeded, so a failed change leaves the file's port as it was.
bool VisionTask::ChangeCameraPort(int port) {
    if (!m_frames.ChangePort(port)) {
        return false;
    }
    WriteToConfig(m_xmlFileName, "camera", "CamPort", static_cast<float>(port));
    std::cout << "CameraApp: setCamPort." << port << std::endl;
    return true;
}

void VisionTask::Deinit() {
    std::cout << "VisionTask: Deinitializing..." << std::endl;
    m_frames.Release();
}

// An unknown mode changes neither the kind nor the file, but the detector of the current kind is
// still created anew and initialised from the file. The lock is held until Init is done, so no
// other holder of it meets a half-prepared detector.
void VisionTask::SetDetectionMode(const std::string& mode) {
    auto lock = Lock();
    std::cout << "Set Detection Mode" << std::endl;
    static const std::map<std::string, int> kKinds = {{"Blob", 0}, {"Contour", 1}};
    const auto kind = kKinds.find(mode);
    if (kind != kKinds.end()) {
        m_detectionMode = kind->second;
        WriteStringToConfig(m_xmlFileName, "DetectorType", kind->first);
    }
    // Each kind is created as its own class, so the shared pointer destroys it
    // through the right destructor.
    if (m_detectionMode == 0) {
        std::cout << "CameraApp: Initializing m_detector Blob..." << std::endl;
        m_detector = std::make_shared<DetectorBlob>();
    } else {
        std::cout << "CameraApp: Initializing m_detector Contour..." << std::endl;
        m_detector = std::make_shared<DetectorContour>();
    }
    m_detector->Init(m_xmlFileName);
}

std::string VisionTask::GetDetectionMode() const { return m_detectionMode == 0 ? "Blob" : "Contour"; }

void VisionTask::SetParameter(const std::string& name, const std::string& text) {
    if (name != "Name") {
        return;
    }
    // Checked before any lock is taken or value changed, so a refused name leaves both memory and
    // file untouched.
    const std::string refusal = RefusalOf(name, text);
    if (!refusal.empty()) {
        std::cerr << refusal << std::endl;
        return;
    }
    auto lock = Lock();
    std::cout << "Name wird gesetzt" << std::endl;
    {
        // The name lock is taken inside the task lock; code that needs both must keep this order
        // to avoid a deadlock.
        std::scoped_lock nameLock(m_nameMutex);
        m_name = text;
    }
    WriteStringToConfig(m_xmlFileName, "Name", text);
}

std::string VisionTask::RefusalOf(const std::string& name, const std::string& text) {
    // Control characters or broken UTF-8 would leave a file that no longer
    // loads; the name stays as it was.
    if (name == "Name" && !ConfigFile::IsXmlText(text)) {
        return "Name not stored: the text holds characters the configuration file cannot hold";
    }
    return "";
}

std::string VisionTask::RefusalOf(const std::string& name, float value) {
    // A name that is no offset is not refused here, since SetParameter ignores it. For a known
    // name the text gives the value and the limit, and an empty text means accepted.
    if (Offsets().count(name) == 0 || IsPlausible(value)) {
        return "";
    }
    std::ostringstream line;
    line << "Offset " << name << " refused: " << value << " is not finite or farther than " << kPlausibleLimit
         << " mm";
    return line.str();
}

// The result settings by their names in the file and on the screen.
const std::map<std::string, float ResultSettings::*>& VisionTask::Offsets() {
    static const std::map<std::string, float ResultSettings::*> kOffsets = {
        {"OffsetX", &ResultSettings::offsetX},
        {"OffsetY", &ResultSettings::offsetY},
        {"OffsetZ", &ResultSettings::offsetZ},
        {"OffsetAngle", &ResultSettings::offsetAngle},
        // Where the camera model meets the parts: their height over the marks.
        {"PartHeight", &ResultSettings::partHeight},
    };
    return kOffsets;
}

void VisionTask::SetParameter(const std::string& name, float value) {
    const auto offset = Offsets().find(name);
    if (offset == Offsets().end()) {
        return;
    }
    const std::string refusal = RefusalOf(name, value);
    if (!refusal.empty()) {
        std::cerr << refusal << std::endl;
        return;
    }
    // The task lock orders the event thread's changes; readers never wait for it.
    auto lock = Lock();
    // Changes go into a copy that replaces the shared set at the end, so a reader holding the old
    // set sees none of its values move. Without the lock, two changes could start from the same
    // set and the later one would undo the other.
    auto settings = std::make_shared<ResultSettings>(*m_settings.Get());
    (*settings).*(offset->second) = value;
    WriteToConfig(m_xmlFileName, "OffsetValues", offset->first.c_str(), value);
    m_settings.Set(std::move(settings));
}

// Gives -1 for an unknown name, which a stored offset of -1 would equal, so callers need to know
// the name is valid. With the blob detector the angle reads as 0 while the stored offset is kept
// and counts again under the contour detector.
float VisionTask::getParameter(const std::string& name) const {
    const auto offset = Offsets().find(name);
    if (offset == Offsets().end()) {
        return -1.0f;
    }
    // The blob detector finds no orientation, so no angle offset applies to it.
    if (name == "OffsetAngle" && GetDetectionMode() == "Blob") {
        return 0.0f;
    }
    return (*m_settings.Get()).*(offset->second);
}

// The size comes from the calibration, not from the newest frame.
int VisionTask::GetPicSizeX() const { return m_calibration.Get()->PictureSize().width; }

int VisionTask::GetPicSizeY() const { return m_calibration.Get()->PictureSize().height; }

int VisionTask::getCameraPort() const { return m_frames.Port(); }

void VisionTask::setCameraNumber(int number) { m_cameraNumber = number; }

int VisionTask::getCameraNumber() const { return m_cameraNumber; }

bool VisionTask::IsCalibrated() const {
    auto lock = Lock();
    return m_calibrated;
}

void VisionTask::setIsCalibrated(bool calibrated) {
    auto lock = Lock();
    m_calibrated = calibrated;
    // A new search starts: only marks it finds may be adopted.
    if (!calibrated) {
        // Setting the flag to true leaves the found marks as they are; only clearing it discards
        // them.
        m_marksFound = false;
    }
}

// Switches the filter to calibration and drops the old state under a single lock, so no other
// holder of the lock sees the filter switched while the previous marks still count.
void VisionTask::BeginMarkSearch() {
    auto lock = Lock();
    m_filter.setIsCamCalibration(true);
    m_calibrated = false;
    m_marksFound = false;
}

// Has three answers: nothing when the camera is calibrated and no new accuracy waits, -1 when it
// is not calibrated and none waits, and otherwise the accuracy of the found marks. Taking it
// clears the flag, so the same accuracy is handed out once.
std::optional<double> VisionTask::TakeCameraAccuracy() {
    auto lock = Lock();
    if (m_calibrated && !m_newCameraAccuracy) {
        return std::nullopt;
    }
    if (!m_newCameraAccuracy) {
        return -1.0;
    }
    m_newCameraAccuracy = false;
    return FoundMarksAccuracyLocked();
}

bool VisionTask::NewCameraAccuracy() const {
    auto lock = Lock();
    return m_newCameraAccuracy;
}

void VisionTask::setNewCameraAccuracy(bool value) {
    auto lock = Lock();
    m_newCameraAccuracy = value;
}

std::string VisionTask::getName() const {
    // Needs only the name lock, so reading the name does not wait for a long holder of the task
    // lock.
    std::scoped_lock nameLock(m_nameMutex);
    return m_name;
}

// Refers to the live map, whose entries EncodeImage swaps; CopyImages gives a copy that later
// passes do not touch.
const ImageMap& VisionTask::GetImages() const { return m_images; }

ImageMap VisionTask::CopyImages() const {
    auto lock = Lock();
    return m_images;
}

std::string VisionTask::GetImageEncoding() const { return "jpg"; }

cv::Point2f VisionTask::GetOffsetInCamera() const {
    int rotation = 0;
    {
        auto lock = Lock();
        // Only the rotation is read under the task lock; it is released before the offset is
        // computed from the fetched calibration and settings.
        rotation = m_filter.getRotation();
    }
    return Locator::OffsetInCamera(*m_calibration.Get(), *m_settings.Get(), rotation);
}

std::vector<VisionTask::Vector3> VisionTask::GetCamCalibPoints() const {
    return m_calibration.Get()->GetPoints().camera;
}

std::vector<VisionTask::Vector3> VisionTask::GetRobCalibPoints() const {
    return m_calibration.Get()->GetPoints().robot;
}

void VisionTask::EncodeImage(const std::string& name, const cv::Mat& image) {
    // Encoded into the spare buffer, which then trades places with the map
    // entry: the entry only changes once the encoding succeeded, and both
    // buffers keep their capacity from pass to pass.
    if (cv::imencode("." + GetImageEncoding(), image, m_encodeBuffer)) {
        // For a name seen for the first time the map creates an empty entry, so the spare buffer
        // comes back empty and grows again at the next encoding.
        m_images[name].swap(m_encodeBuffer);
    }
}

// Stores one number as an attribute of an element under Cam1: setting OffsetX to 2.5 writes the
// attribute OffsetX of the element OffsetValues. The change is made by the function handed to
// ConfigFile::Write, which is given the element to edit.
void VisionTask::WriteToConfig(const std::string& fileName, const std::string& elementName,
                               const char* attributeName, float value) {
    ConfigFile::Write(fileName, ConfigFile::CamMessage::Cam1, elementName.c_str(),
                      " Child Type not found " + elementName + "\n",
                      [&](tinyxml2::XMLElement& element) { ConfigFile::SetFloat(element, attributeName, value); });
}

void VisionTask::WriteStringToConfig(const std::string& fileName, const char* attributeName,
                                     const std::string& value) {
    // Texts go to the camera element, whatever the attribute; the success line is printed only
    // when the write reports that it saved.
    const bool saved = ConfigFile::Write(
        fileName, ConfigFile::CamMessage::Cam1, "camera", " camera not found",
        [&](tinyxml2::XMLElement& element) { ConfigFile::SetString(element, attributeName, value); });
    if (saved) {
        std::cout << "Write to Config camera done" << std::endl;
    }
}
