#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "FrameSource.h"

/// Plays the pictures of a folder in name order, one per read, from the
/// first again after the last. The list is read again at each round, so
/// pictures added meanwhile (a growing record) join the next round.
///
/// A record folder plays as it is: its result drawings ("<name>.result.jpg")
/// are no camera pictures and are left out, as are hidden files.
class FolderFrameSource : public FrameSource {
public:
    explicit FolderFrameSource(std::string folder);

    /// The picture files of `folder` in name order (file names only).
    static std::vector<std::string> PicturesIn(const std::string& folder);
    static bool IsPictureName(const std::string& fileName);

    bool Open(int) override { return IsOpened(); }
    /// True while the folder holds at least one picture.
    bool IsOpened() const override { return !m_pictures.empty(); }
    bool Grab() override;
    bool Retrieve(cv::Mat& frame) override;
    bool Read(cv::Mat& frame) override;
    bool Set(int, double) override { return false; }
    double Get(int) const override { return 0.0; }
    void Release() override { m_pictures.clear(); }
    std::string ShownText() const override;

private:
    std::string m_folder;
    std::vector<std::string> m_pictures;
    size_t m_next = 0;
    std::string m_shown;
    size_t m_shownNumber = 0;
    cv::Mat m_grabbed;
};
