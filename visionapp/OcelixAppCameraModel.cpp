// The camera-model panel of the set-up screen: the board's settings, taking
// and clearing the model's pictures, making a model, and putting it in use or
// removing the one in use. The panel (CameraModelPanel) does the work and
// shows it; here the screen's updates reach it.
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "ModelBoardSettings.h"
#include "OcelixApp.h"
#include "UiElements.h"

using namespace UiElements;

void OcelixApp::GroupCameraModelClicked(const App::UiElementMap& updates) {
    using Action = void (OcelixApp::*)();
    static const std::map<std::string, Action> kButtons = {
        {"buttonTakeModelPicture", &OcelixApp::TakeModelPicture},
        {"buttonClearModelPictures", &OcelixApp::ClearModelPictures},
        {"buttonMakeCameraModel", &OcelixApp::MakeCameraModel},
        {"buttonUseCameraModel", &OcelixApp::UseCameraModel},
        {"buttonRemoveCameraModel", &OcelixApp::RemoveCameraModel},
    };
    for (const auto& [name, element] : updates) {
        if (IsNumber(*element) && ModelBoardSettings::IsBoardElement(name)) {
            const double value = element->state().numberfield_state().current_number();
            const std::string refusal = m_cameraModel.SetBoardValue(name, value);
            if (!refusal.empty()) {
                // The field shows the value kept, not the one refused.
                std::cerr << refusal << std::endl;
                SetText(kRefusalElement, name + ": " + refusal);
                SetNumber(name, m_cameraModel.BoardValue(name));
            }
        }
        const auto button = kButtons.find(name);
        if (button != kButtons.end() && IsButton(*element)) {
            (this->*button->second)();
        }
    }
}

void OcelixApp::RefuseModelAction(const std::string& element, const std::string& reason) {
    std::cerr << reason << std::endl;
    SetText(kRefusalElement, element + ": " + reason);
}

void OcelixApp::TakeModelPicture() {
    const char* const kButton = "buttonTakeModelPicture";
    // The frame of a pass that began after the press: the board as it is
    // held now, not as it was while being moved into place. The pass needs
    // the main loop, which publishes under the app lock.
    std::shared_ptr<const PassResult> pass;
    try {
        pass = WithoutUiLock([this] { return m_task.WaitForPass(); });
    } catch (const std::exception& e) {
        RefuseModelAction(kButton, std::string("No picture taken: ") + e.what());
        return;
    }
    std::string error;
    // The frame as the camera gave it: the lens model is of the camera's own
    // picture, before any turn or filter.
    if (!m_cameraModel.AddPicture(pass->placeholder ? cv::Mat() : pass->raw, error)) {
        RefuseModelAction(kButton, "No picture taken: " + error);
    }
}

void OcelixApp::ClearModelPictures() {
    std::string error;
    if (!m_cameraModel.ClearPictures(error)) {
        RefuseModelAction("buttonClearModelPictures", error);
    }
}

void OcelixApp::MakeCameraModel() {
    std::string refusal;
    if (!m_cameraModel.StartMaking(refusal)) {
        RefuseModelAction("buttonMakeCameraModel", refusal);
    }
}

void OcelixApp::UseCameraModel() {
    std::string outcome;
    bool used = false;
    // The made model is replaced while a making runs: which one would be put
    // in use is not for the press to decide.
    if (m_cameraModel.IsMaking()) {
        outcome = "Model not put in use: a model is being made; use it once it is made";
    } else {
        used = m_task.UseCameraModel(CameraModelPanel::kCandidateFile, outcome);
    }
    (used ? std::cout : std::cerr) << outcome << std::endl;
    m_cameraModel.ShowUse(outcome);
    m_cameraModel.PublishInUse(*m_task.CurrentCalibration());
}

void OcelixApp::RemoveCameraModel() {
    std::string outcome;
    const bool removed = m_task.RemoveCameraModel(outcome);
    (removed ? std::cout : std::cerr) << outcome << std::endl;
    m_cameraModel.ShowUse(outcome);
    m_cameraModel.PublishInUse(*m_task.CurrentCalibration());
}
