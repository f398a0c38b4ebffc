#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

const char* const kTempMark = ".tmp";

std::string FolderOf(const std::string& fileName) {
    const auto slash = fileName.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

std::string BaseNameOf(const std::string& fileName) {
    const auto slash = fileName.find_last_of('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// A link (rcapp.xml kept with other settings, a picture shared between
// installations) is written through, never replaced by a file of its own: the
// file a save replaces is the one at the end of the chain of links. A relative
// link points from its own folder. As the kernel does, a chain longer than 40
// links is refused.
constexpr int kMostLinks = 40;

bool ResolveLinks(const std::string& fileName, std::string& target, std::string& error) {
    std::filesystem::path path(fileName);
    for (int hop = 0; hop <= kMostLinks; ++hop) {
        std::error_code code;
        if (!std::filesystem::is_symlink(path, code)) {
            target = path.string();
            return true;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(path, code);
        if (code) {
            error = code.message();
            return false;
        }
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    error = std::strerror(ELOOP);
    return false;
}

// A name no other save uses: two threads (or two processes sharing the folder)
// never write into the same temporary file.
std::string TempNameFor(const std::string& fileName) {
    static std::atomic<unsigned long> counter{0};
    return fileName + kTempMark + "." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes, syncs and closes; on failure `error` holds the first reason.
bool WriteSyncClose(int fd, const void* data, std::size_t size, std::string& error) {
    bool ok = WriteAll(fd, data, size) && ::fsync(fd) == 0;
    if (!ok) {
        error = std::strerror(errno);
    }
    // A failing close can still report a write error of the file system.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    return ok;
}

// After the rename the new directory entry must reach the disk too, or a power
// loss could bring back the old name pointing at nothing. A failure here is not
// worth reporting: the file itself is complete either way.
void SyncFolderOf(const std::string& fileName) {
    const int fd = ::open(FolderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The installation is told once per file that its saves are not crash safe.
void NoteInPlaceSave(const std::string& fileName) {
    // Guards `noted`: saves run on the main loop and on the event thread.
    static std::mutex mutex;
    static std::set<std::string> noted;
    std::scoped_lock lock(mutex);
    if (noted.insert(fileName).second) {
        std::cerr << "The folder of " << fileName << " is not writable: " << fileName
                  << " is rewritten in place, which a crash during the save can leave incomplete" << std::endl;
    }
}

bool RewriteInPlace(const std::string& fileName, const void* data, std::size_t size, std::string& error) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    NoteInPlaceSave(fileName);
    return WriteSyncClose(fd, data, size, error);
}

bool FolderRefusesNewFiles(int error) { return error == EACCES || error == EPERM; }

bool IsCounterSuffix(const std::string& suffix) {
    // "<pid>.<n>": digits, one dot, digits.
    const auto dot = suffix.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == suffix.size()) {
        return false;
    }
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (i != dot && (suffix[i] < '0' || suffix[i] > '9')) {
            return false;
        }
    }
    return true;
}

void RemoveEntry(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) && std::filesystem::remove(path, error)) {
        std::cout << "Removed " << path.string() << ", left over from an interrupted save" << std::endl;
    }
}

// A folder that is missing or cannot be listed has nothing to clean up.
template <typename Visit> void ForEachEntry(const std::string& folder, Visit visit) {
    try {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            visit(entry.path());
        }
    } catch (const std::filesystem::filesystem_error&) {
    }
}

} // namespace

namespace {

// A new content written and flushed beside its file, not yet in place.
struct Staged {
    std::string fileName;  // the file replaced: a link's target
    std::string tempName;  // empty when the file is to be rewritten in place
    const void* data = nullptr;
    std::size_t size = 0;
};

bool Stage(const std::string& linkOrFile, const void* data, std::size_t size, Staged& staged, std::string& error) {
    staged = Staged{};
    staged.data = data;
    staged.size = size;
    if (!ResolveLinks(linkOrFile, staged.fileName, error)) {
        return false;
    }
    const std::string tempName = TempNameFor(staged.fileName);
    // 0666 less the umask, as for any new file; an existing file's mode is kept below.
    const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int openError = errno;
        if (FolderRefusesNewFiles(openError) && ::access(staged.fileName.c_str(), W_OK) == 0) {
            return true;
        }
        error = std::strerror(openError);
        return false;
    }
    struct stat original {};
    if (::stat(staged.fileName.c_str(), &original) == 0) {
        // Found now rather than at the rename, so that a group of files is
        // refused before any of them changes.
        if (S_ISDIR(original.st_mode)) {
            ::close(fd);
            ::unlink(tempName.c_str());
            error = std::strerror(EISDIR);
            return false;
        }
        ::fchmod(fd, original.st_mode & 07777);
    }
    if (!WriteSyncClose(fd, data, size, error)) {
        ::unlink(tempName.c_str());
        return false;
    }
    staged.tempName = tempName;
    return true;
}

bool Commit(const Staged& staged, std::string& error) {
    if (staged.tempName.empty()) {
        return RewriteInPlace(staged.fileName, staged.data, staged.size, error);
    }
    if (std::rename(staged.tempName.c_str(), staged.fileName.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(staged.tempName.c_str());
        return false;
    }
    SyncFolderOf(staged.fileName);
    return true;
}

void Discard(const Staged& staged) {
    if (!staged.tempName.empty()) {
        ::unlink(staged.tempName.c_str());
    }
}

} // namespace

bool Replace(const std::string& fileName, const void* data, std::size_t size, std::string& error) {
    Staged staged;
    return Stage(fileName, data, size, staged, error) && Commit(staged, error);
}

bool ReplaceAll(const std::vector<Content>& files, std::string& failedFile, std::string& error) {
    std::vector<Staged> staged(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!Stage(files[i].fileName, files[i].data, files[i].size, staged[i], error)) {
            failedFile = files[i].fileName;
            for (std::size_t k = 0; k < i; ++k) {
                Discard(staged[k]);
            }
            return false;
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!Commit(staged[i], error)) {
            failedFile = files[i].fileName;
            for (std::size_t k = i + 1; k < files.size(); ++k) {
                Discard(staged[k]);
            }
            return false;
        }
    }
    return true;
}

bool IsLeftoverOf(const std::string& entryName, const std::string& fileName) {
    const std::string prefix = BaseNameOf(fileName) + kTempMark;
    if (entryName.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    if (entryName.size() == prefix.size()) {
        return true;
    }
    return entryName[prefix.size()] == '.' && IsCounterSuffix(entryName.substr(prefix.size() + 1));
}

void RemoveLeftovers(const std::string& linkOrFile) {
    // The temporaries of a linked file lie beside the link's target.
    std::string fileName;
    std::string error;
    if (!ResolveLinks(linkOrFile, fileName, error)) {
        fileName = linkOrFile;
    }
    ForEachEntry(FolderOf(fileName), [&](const std::filesystem::path& path) {
        if (IsLeftoverOf(path.filename().string(), fileName)) {
            RemoveEntry(path);
        }
    });
}

void RemoveLeftoversIn(const std::string& folder, const std::string& extension) {
    const std::string mark = extension + kTempMark;
    ForEachEntry(folder, [&](const std::filesystem::path& path) {
        const std::string entryName = path.filename().string();
        const auto at = entryName.rfind(mark);
        if (at != std::string::npos && at > 0 &&
            IsLeftoverOf(entryName, entryName.substr(0, at + extension.size()))) {
            RemoveEntry(path);
        }
    });
}

} // namespace AtomicFile
