#pragma once

#include <ctime>
#include <string>

#include <opencv2/core.hpp>

/// A picture file read once and again only when the file changes (another
/// file put in its place, a new size or modification time), so that a pass
/// does not decode the same picture every time yet a new teach or a hand
/// edit takes effect at once. A missing or unreadable file gives an empty
/// picture.
class CachedPicture {
public:
    CachedPicture(std::string fileName, int flags);

    /// Reads the file again when it changed since the last read, or was never
    /// read; true when the picture may have changed.
    bool Refresh();
    /// The picture of the last `Refresh`.
    const cv::Mat& Picture() const { return m_picture; }
    /// Makes the next `Refresh` read the file whatever its stamp.
    void Forget() { m_known = false; }

private:
    // What tells one version of the file from the next.
    struct Stamp {
        bool present = false;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        long long size = 0;
        std::timespec modified{};
        bool operator==(const Stamp& other) const;
    };
    static Stamp StampOf(const std::string& fileName);

    std::string m_fileName;
    int m_flags;
    bool m_known = false;
    Stamp m_stamp;
    cv::Mat m_picture;
};
