/*
 * Reads and writes picture files so that decoding and encoding failures come back as an empty
 * picture or false, with a line on the error stream. Read checks the size in the header before it
 * lets OpenCV decode. Write and the shorter WriteAll both end in the WriteAll that takes a store:
 * it encodes every picture in memory first and then hands all the files over in one call.
 */
#include "PictureFile.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "AtomicFile.h"
#include "PictureHeader.h"

namespace PictureFile {

namespace {

void ReportUnreadable(const std::string& fileName, const std::string& reason) {
    std::cerr << "Could not read picture " << fileName << ": " << reason << std::endl;
}

void ReportUnwritten(const std::string& fileName, const std::string& reason) {
    std::cerr << "Could not write " << fileName << ": " << reason << std::endl;
}

// Picks the encoder only: a name without an extension, such as "mask", is encoded as BMP but the
// name stays as it is.
std::string ExtensionOf(const std::string& fileName) {
    const std::string extension = std::filesystem::path(fileName).extension().string();
    return extension.empty() ? ".bmp" : extension;
}

} // namespace

cv::Mat Read(const std::string& fileName, int flags) {
    std::error_code error;
    // The error_code overload answers false instead of throwing; a directory is also answered
    // silently as no picture.
    if (!std::filesystem::is_regular_file(fileName, error)) {
        return cv::Mat();
    }
    // Checked before decoding: the decoder reserves memory for every pixel a
    // header claims (gigabytes for a damaged or crafted file) before it finds
    // the pixels missing, and a simulation picture is read every pass.
    cv::Size claimed;
    std::string reason;
    if (!PictureHeader::ClaimedSize(fileName, claimed, reason)) {
        ReportUnreadable(fileName, reason);
        return cv::Mat();
    }
    if (!PictureHeader::WithinLimits(claimed)) {
        ReportUnreadable(fileName, "the header claims " + std::to_string(claimed.width) + " x " +
                                       std::to_string(claimed.height) +
                                       " pixels, more than a picture may have (" +
                                       std::to_string(PictureHeader::kMostSide) + " a side, " +
                                       std::to_string(PictureHeader::kMostPixels / 1000000) + " megapixels)");
        return cv::Mat();
    }
    cv::Mat picture;
    try {
        picture = cv::imread(fileName, flags);
    } catch (const cv::Exception& e) {
        // OpenCV refuses a header that claims more pixels than it will hold.
        ReportUnreadable(fileName, e.err);
        return cv::Mat();
    } catch (const std::exception& e) {
        // cv::Exception derives from std::exception, so its handler has to come first; this one
        // takes the rest, such as a failed allocation.
        ReportUnreadable(fileName, e.what());
        return cv::Mat();
    }
    // imread can also fail by returning an empty picture without an exception; that case is
    // reported here and the empty picture returned below.
    if (picture.empty()) {
        ReportUnreadable(fileName, "not a picture that can be decoded");
    }
    return picture;
}

namespace {

bool Encode(const std::string& fileName, const cv::Mat& picture, std::vector<uchar>& encoded) {
    if (picture.empty()) {
        ReportUnwritten(fileName, "empty picture");
        return false;
    }
    try {
        if (!cv::imencode(ExtensionOf(fileName), picture, encoded)) {
            ReportUnwritten(fileName, "the picture could not be encoded");
            return false;
        }
    } catch (const cv::Exception& e) {
        ReportUnwritten(fileName, e.err);
        return false;
    }
    return true;
}

} // namespace

bool Write(const std::string& fileName, const cv::Mat& picture) {
    return WriteAll({{fileName, picture}});
}

bool WriteAll(const std::vector<std::pair<std::string, cv::Mat>>& pictures) {
    return WriteAll(pictures, AtomicFile::ReplaceAll);
}

bool WriteAll(const std::vector<std::pair<std::string, cv::Mat>>& pictures, const StoreTogether& store) {
    // One buffer per picture, sized up front and alive until store returns, because the entries in
    // files are made from pointers into these buffers.
    std::vector<std::vector<uchar>> encoded(pictures.size());
    std::vector<AtomicFile::Content> files;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // Stopping here leaves nothing stored: if the third of three pictures fails to encode,
        // store is not called for the first two either.
        if (!Encode(pictures[i].first, pictures[i].second, encoded[i])) {
            return false;
        }
        files.push_back({pictures[i].first, encoded[i].data(), encoded[i].size()});
    }
    std::string failedFile;
    std::string error;
    if (!store(files, failedFile, error)) {
        ReportUnwritten(failedFile, error);
        return false;
    }
    return true;
}

} // namespace PictureFile
