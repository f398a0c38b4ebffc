#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "AppClient.h"
#include "Calibration.h"
#include "ModelMaking.h"

/// The camera-model panel of the set-up screen: the chessboard, the pictures
/// of the model folder with a drawing of where their boards have been, the
/// model made from them (kept beside the one in use until it is put in use)
/// and what is in use.
///
/// The board search of new pictures and the making of a model run on the
/// panel's own thread: both take seconds, and the event thread that handles
/// the screen also answers the robot's calls. Nothing here holds the app's
/// or the task's lock; the panel's state has a lock of its own, held only to
/// read or change it.
class CameraModelPanel {
public:
    static constexpr const char* kFolder = "./Data/CameraModelPictures/";
    /// The model made and not yet in use.
    static constexpr const char* kCandidateFile = "./Data/CameraModelCandidate.yml";

    /// Makes a model of the folder's pictures (ModelMaking::Make).
    using Maker = std::function<ModelMaking::Outcome(const std::vector<std::string>& files,
                                                     const ModelMaking::Board& board)>;

    /// Publishes through `screen`, keeps the board in `configFile`, and
    /// starts with a board search of the pictures already in the folder.
    CameraModelPanel(App::AppClient& screen, std::string configFile);
    /// Waits for the work in hand (a making is not cut off half-way).
    ~CameraModelPanel();
    CameraModelPanel(const CameraModelPanel&) = delete;
    CameraModelPanel& operator=(const CameraModelPanel&) = delete;

    /// Another maker, for the making's concurrency; from now on.
    void SetMaker(Maker maker);

    // --- the board ---
    /// Takes the screen's value of a board element, stores the board and
    /// looks for the new board in the pictures again. A value refused keeps
    /// the board; the reason is returned (empty when taken).
    std::string SetBoardValue(const std::string& name, double value);
    double BoardValue(const std::string& name) const;

    // --- the pictures ---
    /// Stores the camera's frame as the folder's next picture; its board
    /// search follows on the panel's thread. False with the reason.
    bool AddPicture(const cv::Mat& frame, std::string& error);
    /// Removes the folder's pictures; refused while a model is being made from them.
    bool ClearPictures(std::string& error);

    // --- the model ---
    /// Starts making a model of the folder's pictures on the panel's thread;
    /// refused (with the reason) while one is being made.
    bool StartMaking(std::string& refusal);
    bool IsMaking() const;
    /// Shows the outcome of putting a model in use or removing it.
    void ShowUse(const std::string& outcome);

    // --- publishing ---
    /// Everything the panel shows; the camera's picture size and the model in
    /// use from `inUse`.
    void Publish(const Calibration& inUse);
    void PublishInUse(const Calibration& inUse);
    /// What the screen says of the model in use.
    static std::string InUseText(const Calibration& inUse);

private:
    // What the board search found in one picture.
    struct Surveyed {
        // The board's outline; empty when the picture shows none.
        std::vector<cv::Point> outline;
        cv::Size size;
    };

    void Work();
    void Survey();
    void MakeModel();
    void ShowCandidate();
    static std::string MakingText(size_t pictures);
    void PublishPictures();
    void PublishModel();
    void PublishBoard();

    App::AppClient& m_screen;
    const std::string m_configFile;

    // Guards everything below; held only to read or change it, never across
    // a board search, a making, a file or a publication.
    mutable std::mutex m_mutex;
    // Wakes the panel's thread for work or its end.
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_surveyWanted = true;
    bool m_makeWanted = false;
    // From the start of a making until its outcome is shown.
    bool m_making = false;
    Maker m_maker;
    ModelMaking::Board m_board;
    // Counts the clears and board changes: a search begun before one is of
    // pictures or a board that are no more, and is dropped.
    std::uint64_t m_generation = 0;
    std::map<std::string, Surveyed> m_surveyed;
    // Pictures of the folder not searched yet.
    int m_waiting = 0;
    // The picture taken last; empty when it is gone.
    std::string m_newest;
    // The camera's picture size, for the drawing before any picture.
    cv::Size m_cameraSize{640, 480};
    // The coverage drawing as last encoded, and the state it shows.
    std::uint64_t m_changes = 0;
    std::uint64_t m_encodedAt = ~std::uint64_t{0};
    std::vector<unsigned char> m_coverageJpeg;
    cv::Size m_coverageSize;
    std::string m_picturesText;
    std::string m_madeText;
    std::string m_termsText;
    std::string m_useText;

    // Started last, when everything it uses is there.
    std::thread m_worker;
};
