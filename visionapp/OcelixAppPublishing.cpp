#include "OcelixApp.h"

void OcelixApp::setImages(ImageMap images) {
    std::scoped_lock lock(m_appMutex);
    m_images.clear();
    m_images = std::move(images);
}

void OcelixApp::UpdateUI() {}

void OcelixApp::SetUIVisability() {}

void OcelixApp::setUIVisabilityRobCalibration() {}

void OcelixApp::setUIValues(VisionTask&) {}
