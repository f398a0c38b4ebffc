#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "AtomicFile.h"

// Every picture the program reads or stores under ./Data/ goes through here.
// A missing file is an expected state (nothing taught yet), so it is answered
// with an empty picture without a line. A file that is there but cannot be
// read (damaged, not a BMP, PNG or JPEG file, or a header that claims more
// than PictureHeader's limits) is
// answered with an empty picture and one line that names the file: a bad file
// never ends the program. Pictures are stored atomically, so a crash in the
// middle of teaching leaves the old picture or the new one, never an empty or
// cut-off file.
namespace PictureFile {

/// The picture, or an empty one when the file is missing or unreadable.
cv::Mat Read(const std::string& fileName, int flags);

/// Stores the picture in the format its file name gives. Prints "Could not
/// write ", the file name and the reason to the error stream when that fails;
/// the file then keeps its old content.
bool Write(const std::string& fileName, const cv::Mat& picture);

/// Stores pictures that belong together as one: when any of them cannot be
/// stored, none is changed (see AtomicFile::ReplaceAll). Reports the picture
/// that failed as `Write` does.
bool WriteAll(const std::vector<std::pair<std::string, cv::Mat>>& pictures);

/// Stores the encoded files of pictures together with whatever else belongs
/// to them; AtomicFile::ReplaceAll's contract, with the file that failed in
/// `failedFile` and the reason in `error`.
using StoreTogether = std::function<bool(const std::vector<AtomicFile::Content>& files, std::string& failedFile,
                                         std::string& error)>;

/// WriteAll, with the encoded pictures handed to `store`, which puts them in
/// place as one with other files (a teach's settings); reports the file that
/// failed as `Write` does.
bool WriteAll(const std::vector<std::pair<std::string, cv::Mat>>& pictures, const StoreTogether& store);

} // namespace PictureFile
