#include "CachedPicture.h"

#include <utility>

#include <sys/stat.h>

#include "PictureFile.h"

CachedPicture::CachedPicture(std::string fileName, int flags) : m_fileName(std::move(fileName)), m_flags(flags) {}

bool CachedPicture::Stamp::operator==(const Stamp& other) const {
    return present == other.present && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

CachedPicture::Stamp CachedPicture::StampOf(const std::string& fileName) {
    Stamp stamp;
    struct stat status {};
    if (::stat(fileName.c_str(), &status) != 0) {
        return stamp;
    }
    stamp.present = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim;
    return stamp;
}

bool CachedPicture::Refresh() {
    // Stamped before reading: a write that ends while the file is read
    // changes the stamp again, so the next refresh reads the finished file.
    const Stamp stamp = StampOf(m_fileName);
    if (m_known && stamp == m_stamp) {
        return false;
    }
    m_known = true;
    m_stamp = stamp;
    m_picture = stamp.present ? PictureFile::Read(m_fileName, m_flags) : cv::Mat();
    return true;
}
