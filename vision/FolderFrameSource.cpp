/*
 * Lists a folder's pictures by name and hands them out one per grab, round after round. The
 * constructor and the start of each new round fill the list; Grab moves through it, decodes a file
 * and keeps the picture, and Retrieve passes that picture on, so a grab has to come first.
 */
#include "FolderFrameSource.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "PictureFile.h"

namespace {

const char* const kPictureExtensions[] = {".bmp", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".webp"};
// Marks the result drawing a record keeps beside each picture.
const char* const kResultDrawingMark = ".result.";

std::string Lowered(std::string text) {
    // Takes unsigned char because std::tolower is undefined for the negative values a plain char
    // can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// m_pictures reads the member, as the parameter is already moved from; this needs m_folder
// declared before it.
FolderFrameSource::FolderFrameSource(std::string folder)
    : m_folder(std::move(folder)), m_pictures(PicturesIn(m_folder)) {}

bool FolderFrameSource::IsPictureName(const std::string& fileName) {
    if (fileName.empty() || fileName[0] == '.' || fileName.find(kResultDrawingMark) != std::string::npos) {
        return false;
    }
    const std::string extension = Lowered(std::filesystem::path(fileName).extension().string());
    return std::find(std::begin(kPictureExtensions), std::end(kPictureExtensions), extension) !=
           std::end(kPictureExtensions);
}

std::vector<std::string> FolderFrameSource::PicturesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With an error code, a missing folder gives an empty list instead of an exception.
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        // Kept apart from `error`, so one entry whose type cannot be read is skipped without
        // ending the listing.
        std::error_code typeError;
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(typeError) && IsPictureName(name)) {
            names.push_back(name);
        }
    }
    // Directory order is unspecified. The comparison is by character, so "10.png" plays before
    // "2.png".
    std::sort(names.begin(), names.end());
    return names;
}

// A picture that cannot be read (removed meanwhile, half copied) is passed
// over; a round without any readable picture gives no frame.
bool FolderFrameSource::Grab() {
    m_grabbed.release();
    for (size_t tried = 0; tried < m_pictures.size(); ++tried) {
        if (m_next >= m_pictures.size()) {
            m_pictures = PicturesIn(m_folder);
            m_next = 0;
            if (m_pictures.empty()) {
                return false;
            }
        }
        const std::string name = m_pictures[m_next++];
        m_grabbed = PictureFile::Read((std::filesystem::path(m_folder) / name).string(), cv::IMREAD_COLOR);
        if (!m_grabbed.empty()) {
            m_shown = name;
            // m_next is already past this picture, which makes the number count from 1.
            m_shownNumber = m_next;
            return true;
        }
    }
    return false;
}

bool FolderFrameSource::Retrieve(cv::Mat& frame) {
    if (m_grabbed.empty()) {
        return false;
    }
    // Shares the pixels with m_grabbed; the release in the next Grab only drops that reference.
    frame = m_grabbed;
    return true;
}

bool FolderFrameSource::Read(cv::Mat& frame) { return Grab() && Retrieve(frame); }

std::string FolderFrameSource::ShownText() const {
    const std::string where = "folder " + m_folder;
    if (m_shown.empty()) {
        return where;
    }
    return "picture " + std::to_string(m_shownNumber) + " of " + std::to_string(m_pictures.size()) + ": " +
           m_shown + " in " + where;
}
