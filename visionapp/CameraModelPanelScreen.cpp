// The camera-model panel's side of the screen: the texts it shows, the
// coverage drawing, and when they go out.
#include "CameraModelPanel.h"

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <system_error>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "ModelBoardSettings.h"
#include "ModelPictures.h"

namespace {

// The panel's elements the app fills.
const char* const kPicturesText = "ModelPicturesSummary";
const char* const kCoverageImage = "ModelCoverageImage";
const char* const kMadeText = "resultMakeCameraModel";
const char* const kTermsText = "CameraModelTerms";
const char* const kUseText = "resultUseCameraModel";
const char* const kInUseText = "CameraModelInUse";

// Only a count of 1 takes the singular: "1 picture", but "0 pictures" and "2 pictures".
std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string SizeOf(cv::Size size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

// What the folder's pictures give so far, for a person.
struct PicturesState {
    // Searched and waiting pictures together, so a new picture counts before its search is done.
    size_t pictures = 0;
    size_t boards = 0;
    // A share of the picture, not a percentage: 0.414 is shown as 41 %.
    double covered = 0.0;
    int waiting = 0;
    std::string newest;
    // Whether the newest picture was searched, and found to show the board.
    bool newestSearched = false;
    bool newestFound = false;
    // The inner corners looked for, named in the text when the newest picture shows no such board.
    cv::Size inner;
};

// With 3 pictures, 2 boards, a covered share of 0.414 and nothing waiting, the text reads "3
// pictures, 2 show the board, covering 41 % of the picture", followed by what was found in the
// newest one.
std::string PicturesText(const PicturesState& s) {
    if (s.pictures == 0) {
        return "No pictures yet: hold the board in view and take one";
    }
    std::ostringstream text;
    text << Counted(s.pictures, "picture", "pictures") << ", " << s.boards << (s.boards == 1 ? " shows" : " show")
         << " the board, covering " << std::lround(s.covered * 100) << " % of the picture";
    // While pictures are waiting, the number left is shown in place of the verdict on the newest
    // one.
    if (s.waiting > 0) {
        text << "; looking for the board in " << s.waiting;
    } else if (s.newestSearched) {
        text << "; " << FileName(s.newest)
             << (s.newestFound ? " shows the board"
                               : " shows no board of " + SizeOf(s.inner) + " inner corners");
    }
    return text.str();
}

} // namespace

// A model made before the program started is there to be put in use.
void CameraModelPanel::ShowCandidate() {
    // With an error code, exists does not throw; a path that cannot be examined is treated like a
    // missing file.
    std::error_code missing;
    if (!std::filesystem::exists(kCandidateFile, missing)) {
        return;
    }
    CameraModel candidate;
    std::string error;
    // The terms stay empty in this case, so none are shown for a model that cannot be used.
    if (!CameraModel::Load(kCandidateFile, candidate, error)) {
        m_madeText = std::string(kCandidateFile) + " cannot be used: " + error;
        return;
    }
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << "A model made " << candidate.date << " (RMS " << candidate.rms
         << " px, " << SizeOf(candidate.pictureSize) << ") is ready to be put in use";
    m_madeText = text.str();
    m_termsText = ModelMaking::Terms(candidate);
}

std::string CameraModelPanel::MakingText(size_t pictures) {
    return "Making a model from " + Counted(pictures, "picture", "pictures") + "...";
}

void CameraModelPanel::ShowUse(const std::string& outcome) {
    {
        // The outcome is kept as well as sent, so that Publish can show it again later.
        std::scoped_lock lock(m_mutex);
        m_useText = outcome;
    }
    m_screen.SetText(kUseText, outcome);
}

// --- publishing ---

std::string CameraModelPanel::InUseText(const Calibration& inUse) {
    const auto& model = inUse.Model();
    if (!model) {
        // Without a model there are two cases: none is there, or one was refused and the reason
        // takes the place of the text.
        return inUse.ModelRefusal().empty() ? "None: positions come from the three-mark map" : inUse.ModelRefusal();
    }
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << CameraModel::kFileName << ": " << SizeOf(model->pictureSize)
         << ", RMS " << model->rms << " px, made " << model->date;
    const std::string refusal = inUse.Refusal();
    // A model can be loaded and still give no poses; its data is then shown together with the
    // reason.
    if (!refusal.empty()) {
        text << "; no poses: " << refusal;
    }
    return text.str();
}

void CameraModelPanel::Publish(const Calibration& inUse) {
    {
        std::scoped_lock lock(m_mutex);
        // An empty size keeps the former one, at first 640 x 480. A new size raises m_changes,
        // because the drawing's size may depend on it and PublishPictures would otherwise send the
        // old drawing again.
        if (!inUse.PictureSize().empty() && inUse.PictureSize() != m_cameraSize) {
            m_cameraSize = inUse.PictureSize();
            ++m_changes;
        }
    }
    PublishBoard();
    PublishPictures();
    PublishModel();
    std::string useText;
    {
        std::scoped_lock lock(m_mutex);
        useText = m_useText;
    }
    // Until a model has been put in use or removed there is no outcome, and the screen's element
    // is left alone.
    if (!useText.empty()) {
        m_screen.SetText(kUseText, useText);
    }
    PublishInUse(inUse);
}

void CameraModelPanel::PublishInUse(const Calibration& inUse) { m_screen.SetText(kInUseText, InUseText(inUse)); }

void CameraModelPanel::PublishBoard() {
    ModelMaking::Board board;
    {
        std::scoped_lock lock(m_mutex);
        // The board is copied so that the lock is not held while the numbers are sent.
        board = m_board;
    }
    for (const auto& [element, value] : ModelBoardSettings::Values(board)) {
        m_screen.SetNumber(element, value);
    }
}

// Runs on the worker as well as on the callers' threads, in three steps: copy the state under the
// lock, draw and encode without it if the state is new, then send what is stored. Text and drawing
// are cached against m_changes, so code that alters anything they show must raise m_changes under
// the lock, or the old ones are sent again.
void CameraModelPanel::PublishPictures() {
    PicturesState state;
    std::vector<std::vector<cv::Point>> outlines;
    int newest = -1;
    cv::Size size;
    std::uint64_t changes = 0;
    bool encoded = false;
    {
        std::scoped_lock lock(m_mutex);
        changes = m_changes;
        // m_encodedAt starts at the largest value and m_changes at 0, so the first call finds them
        // different and encodes.
        encoded = m_encodedAt == m_changes;
        state.pictures = m_surveyed.size() + static_cast<size_t>(m_waiting);
        state.waiting = m_waiting;
        state.newest = m_newest;
        state.inner = m_board.innerCorners;
        size = m_cameraSize;
        bool sizeOfPictures = false;
        for (const auto& [path, surveyed] : m_surveyed) {
            // The pictures' own size, which the making takes too.
            if (!sizeOfPictures && !surveyed.size.empty()) {
                // The map is ordered by path, so the first path with a size that is not empty
                // decides; the camera's size serves until there is one.
                size = surveyed.size;
                sizeOfPictures = true;
            }
            if (path == m_newest) {
                state.newestSearched = true;
                state.newestFound = !surveyed.outline.empty();
            }
            if (!surveyed.outline.empty()) {
                if (path == m_newest) {
                    // This is an index into the outlines, not into the pictures: if two boards
                    // come before the newest one, it is 2, however many pictures without a board
                    // lie between. It stays -1 when the newest picture shows no board or is not
                    // searched yet.
                    newest = static_cast<int>(outlines.size());
                }
                outlines.push_back(surveyed.outline);
            }
        }
        state.boards = outlines.size();
    }
    if (!encoded) {
        // The covered share is filled in here, so PicturesText can be called only after the
        // drawing.
        const cv::Mat drawing = ModelPictures::DrawCoverage(size, outlines, newest, state.covered);
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", drawing, jpeg);
        std::scoped_lock lock(m_mutex);
        // A later change may have been encoded meanwhile by another thread.
        if (m_encodedAt == ~std::uint64_t{0} || changes > m_encodedAt) {
            m_encodedAt = changes;
            m_coverageJpeg = std::move(jpeg);
            m_coverageSize = size;
            // Stored under the same lock as the drawing, so the two describe the same state.
            m_picturesText = PicturesText(state);
        }
    }
    std::string text;
    std::vector<unsigned char> jpeg;
    cv::Size shown;
    {
        // What is stored is sent, not this call's own drawing: another thread may have stored a
        // newer one. The copy keeps the bytes in place during SetImage, even if the cache is
        // replaced meanwhile.
        std::scoped_lock lock(m_mutex);
        text = m_picturesText;
        jpeg = m_coverageJpeg;
        shown = m_coverageSize;
    }
    m_screen.SetText(kPicturesText, text);
    m_screen.SetImage(kCoverageImage, static_cast<uint32_t>(shown.width), static_cast<uint32_t>(shown.height),
                      jpeg.data(), static_cast<uint32_t>(jpeg.size()));
}

void CameraModelPanel::PublishModel() {
    std::string made;
    std::string terms;
    {
        std::scoped_lock lock(m_mutex);
        made = m_madeText;
        terms = m_termsText;
    }
    // The terms first: whoever sees the outcome finds its terms shown.
    m_screen.SetText(kTermsText, terms);
    // An empty outcome leaves the screen's text as it is, whereas empty terms are sent, which
    // takes a former model's terms off the screen.
    if (!made.empty()) {
        m_screen.SetText(kMadeText, made);
    }
}
