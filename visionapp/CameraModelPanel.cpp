// The camera-model panel's work: the board, the pictures, the making, and
// the panel's thread that searches and makes beside the screen's work.
#include "CameraModelPanel.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "ModelBoardSettings.h"
#include "ModelPictures.h"
#include "PictureFile.h"

// ShowCandidate runs before the thread exists, so it may write the texts without the lock.
// m_surveyWanted starts out true, so the worker's first pass searches the pictures already in the
// folder without being asked.
CameraModelPanel::CameraModelPanel(App::AppClient& screen, std::string configFile)
    : m_screen(screen),
      m_configFile(std::move(configFile)),
      m_maker(ModelMaking::Make),
      m_board(ModelBoardSettings::Read(m_configFile)) {
    ShowCandidate();
    m_worker = std::thread([this] { Work(); });
}

CameraModelPanel::~CameraModelPanel() {
    {
        // The flag is set under the lock so that the worker cannot test its wait condition, miss
        // the change and then sleep through the notification. Survey looks at the flag after each
        // picture, so the join waits for one board search at most; a making runs to its end.
        std::scoped_lock lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

// MakeModel copies the maker when it begins, so a making already running keeps the one it started
// with.
void CameraModelPanel::SetMaker(Maker maker) {
    std::scoped_lock lock(m_mutex);
    m_maker = std::move(maker);
}

// --- the board ---

std::string CameraModelPanel::SetBoardValue(const std::string& name, double value) {
    const std::string refusal = ModelBoardSettings::RefusalOf(name, value);
    if (!refusal.empty()) {
        return refusal;
    }
    // The folder is listed before the lock is taken, since no file work is done while holding it.
    const size_t pictures = ModelPictures::List(kFolder).size();
    ModelMaking::Board board;
    {
        std::scoped_lock lock(m_mutex);
        ModelBoardSettings::Set(m_board, name, value);
        // This copy lets the file be written after the lock is released.
        board = m_board;
        // Every picture's board is looked for again.
        ++m_generation;
        ++m_changes;
        m_surveyed.clear();
        // With nothing surveyed, the shown total is 0 + m_waiting, so the picture count stays
        // right while the search starts over.
        m_waiting = static_cast<int>(pictures);
        m_surveyWanted = true;
    }
    m_wake.notify_one();
    // A failed write is only logged: the new board stays in force for this run and the value still
    // counts as taken.
    if (!ModelBoardSettings::Write(m_configFile, board)) {
        std::cerr << "The camera model's board could not be stored in " << m_configFile << std::endl;
    }
    PublishPictures();
    return std::string();
}

double CameraModelPanel::BoardValue(const std::string& name) const {
    std::scoped_lock lock(m_mutex);
    for (const auto& [element, value] : ModelBoardSettings::Values(m_board)) {
        if (element == name) {
            return value;
        }
    }
    // An unknown name gives -1, which no accepted board value can be.
    return -1.0;
}

// --- the pictures ---

bool CameraModelPanel::AddPicture(const cv::Mat& frame, std::string& error) {
    std::string path;
    if (!ModelPictures::Add(kFolder, frame, path, error)) {
        return false;
    }
    {
        std::scoped_lock lock(m_mutex);
        m_newest = path;
        // The generation stays as it is, because a search of the earlier pictures is still valid.
        // This count is provisional: Survey replaces it with the number of unsearched files it
        // finds in the folder.
        ++m_waiting;
        ++m_changes;
        m_surveyWanted = true;
    }
    m_wake.notify_one();
    std::cout << "Camera model picture taken: " << path << std::endl;
    PublishPictures();
    return true;
}

bool CameraModelPanel::ClearPictures(std::string& error) {
    {
        std::scoped_lock lock(m_mutex);
        if (m_making) {
            error = "Pictures not cleared: a model is being made from them; clear them once it is made";
            return false;
        }
    }
    // The pictures that could not be removed are searched again and shown.
    const bool cleared = ModelPictures::Clear(kFolder, error);
    // A failure does not return here. Some pictures may be gone already, so the state below is
    // reset either way and the next search counts whatever is left.
    if (!cleared) {
        error = "Pictures not all cleared: " + error;
    }
    {
        std::scoped_lock lock(m_mutex);
        // A search that is running now sees the new generation and drops its result instead of
        // putting a removed picture back into m_surveyed.
        ++m_generation;
        ++m_changes;
        m_surveyed.clear();
        m_waiting = 0;
        m_newest.clear();
        m_surveyWanted = true;
    }
    m_wake.notify_one();
    if (cleared) {
        std::cout << "Camera model pictures cleared: " << kFolder << std::endl;
    }
    PublishPictures();
    return cleared;
}

// --- the panel's thread ---

void CameraModelPanel::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || m_surveyWanted || m_makeWanted; });
        if (m_stopping) {
            return;
        }
        // New pictures are searched before a making: the operator sees the
        // count of boards first, which the making's outcome then explains.
        const bool survey = m_surveyWanted;
        // The flag is cleared before the work, not after it, so a request that arrives during the
        // search sets it again and leads to another round. If a making is wanted too, m_makeWanted
        // stays set, the next wait returns at once and that round makes the model.
        m_surveyWanted = false;
        if (!survey) {
            m_makeWanted = false;
        }
        // Survey and MakeModel take m_mutex themselves, and a std::mutex must not be locked twice
        // by one thread.
        lock.unlock();
        try {
            if (survey) {
                Survey();
            } else {
                MakeModel();
            }
        } catch (const std::exception& e) {
            // An exception leaving the thread's function would end the program; caught here, it
            // costs this one job and the loop goes on.
            std::cerr << "Camera model: " << e.what() << std::endl;
        }
        lock.lock();
    }
}

void CameraModelPanel::Survey() {
    std::uint64_t generation = 0;
    ModelMaking::Board board;
    std::set<std::string> known;
    {
        std::scoped_lock lock(m_mutex);
        // Generation, board and known names are read under one lock, so they belong together; the
        // generation is compared again before anything is stored.
        generation = m_generation;
        board = m_board;
        for (const auto& entry : m_surveyed) {
            known.insert(entry.first);
        }
    }
    const std::vector<std::string> files = ModelPictures::List(kFolder);
    const std::set<std::string> listed(files.begin(), files.end());
    std::vector<std::string> fresh;
    for (const std::string& file : files) {
        if (known.count(file) == 0) {
            fresh.push_back(file);
        }
    }
    {
        std::scoped_lock lock(m_mutex);
        // Whoever raised the generation also set m_surveyWanted, so returning here loses nothing:
        // a new search follows.
        if (generation != m_generation) {
            return;
        }
        // Pictures deleted by hand leave the count and the drawing.
        const size_t before = m_surveyed.size();
        for (auto entry = m_surveyed.begin(); entry != m_surveyed.end();) {
            entry = listed.count(entry->first) == 0 ? m_surveyed.erase(entry) : std::next(entry);
        }
        if (listed.count(m_newest) == 0) {
            m_newest.clear();
        }
        // A folder as it was shows nothing new: the screen hears of the
        // panel with the other values, not from a search that found nothing.
        const bool unchanged = m_surveyed.size() == before && fresh.empty() && m_waiting == 0;
        m_waiting = static_cast<int>(fresh.size());
        if (unchanged) {
            return;
        }
        ++m_changes;
    }
    PublishPictures();
    for (const std::string& file : fresh) {
        const cv::Mat grey = PictureFile::Read(file, cv::IMREAD_GRAYSCALE);
        Surveyed found{ModelPictures::Outline(ModelMaking::FindBoard(grey, board)), grey.size()};
        {
            std::scoped_lock lock(m_mutex);
            // The search ran without the lock, so the board may have changed or the pictures may
            // have been cleared meanwhile; such a result must not be stored.
            if (m_stopping || generation != m_generation) {
                return;
            }
            m_surveyed[file] = std::move(found);
            m_waiting = std::max(0, m_waiting - 1);
            ++m_changes;
        }
        // Publishing after each picture lets the operator watch the count fall, for example from 3
        // to 2 to 1.
        PublishPictures();
    }
}

void CameraModelPanel::MakeModel() {
    ModelMaking::Board board;
    Maker maker;
    {
        // The making works on copies, so a board value set meanwhile applies to the next making.
        std::scoped_lock lock(m_mutex);
        board = m_board;
        maker = m_maker;
    }
    ModelMaking::Outcome outcome;
    try {
        outcome = maker(ModelPictures::List(kFolder), board);
    } catch (const std::exception& e) {
        // The press must still end in an outcome, or every later one is refused.
        outcome = ModelMaking::Outcome();
        outcome.summary = std::string("No model made: ") + e.what();
    }
    std::istringstream log(outcome.log);
    for (std::string line; std::getline(log, line);) {
        std::cout << "Camera model: " << line << std::endl;
    }
    std::string error;
    // A model that cannot be saved is turned into a refused making, because it could not be put in
    // use later. Its terms go too, so they are not shown beside the failure.
    if (outcome.made && !outcome.model.Save(kCandidateFile, error)) {
        outcome.summary = std::string("No model made: ") + kCandidateFile + " could not be written: " + error;
        outcome.terms.clear();
        outcome.made = false;
    }
    if (!outcome.made) {
        // "Use model" puts in use what the last making made; after a
        // refused one there is nothing.
        std::error_code ignored;
        std::filesystem::remove(kCandidateFile, ignored);
    }
    (outcome.made ? std::cout : std::cerr) << outcome.summary << std::endl;
    {
        // Texts and flag change under one lock: whoever sees m_making false also finds the
        // outcome's text in place.
        std::scoped_lock lock(m_mutex);
        m_madeText = outcome.summary;
        m_termsText = outcome.terms;
        m_making = false;
    }
    PublishModel();
}

// --- the model ---

bool CameraModelPanel::StartMaking(std::string& refusal) {
    // This count serves the progress text alone; MakeModel lists the folder again when it starts.
    const size_t pictures = ModelPictures::List(kFolder).size();
    {
        std::scoped_lock lock(m_mutex);
        if (m_making) {
            refusal = "Make model refused: a model is being made; wait for its result";
            return false;
        }
        // The flag is tested and set under the same lock, so two presses cannot both start a
        // making. It is set here rather than on the worker, which may still be busy with a search;
        // until the outcome is in, further presses and ClearPictures are refused. m_makeWanted is
        // just the request and is cleared when the worker picks it up.
        m_making = true;
        m_makeWanted = true;
        m_madeText = MakingText(pictures);
        m_termsText.clear();
    }
    m_wake.notify_one();
    PublishModel();
    return true;
}

bool CameraModelPanel::IsMaking() const {
    std::scoped_lock lock(m_mutex);
    return m_making;
}

