#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Files that hold the operator's work (the configuration, the taught and the
// calibration pictures) must survive a crash or a power cut in the middle of a
// save: either the old or the new content is found afterwards, never an empty
// or half-written file.
namespace AtomicFile {

/// Replaces the content of `fileName` with `size` bytes at `data`: they go to
/// a temporary file in the same folder ("<name>.tmp.<pid>.<n>"), which is
/// flushed to disk and renamed over the file; then the folder is synced. When
/// the folder is not writable but the file is (an installation that owns the
/// file but not its folder), the file is rewritten in place, flushed and
/// synced, instead. A symbolic link is written through: the file at the end
/// of its chain of links is replaced, in that file's folder, and the link
/// stays a link. Returns false, with the reason in `error`, when nothing
/// could be saved; the old file is then unchanged.
bool Replace(const std::string& fileName, const void* data, std::size_t size, std::string& error);

/// One file's new content for `ReplaceAll`.
struct Content {
    std::string fileName;
    const void* data;
    std::size_t size;
};

/// Replaces several files that belong together (the pictures of one teach):
/// every new content is first written and flushed to its temporary file, and
/// only when all of them are, the temporaries are renamed into place in the
/// given order. When any cannot be written, no file is changed. A rename that
/// fails (which hardly happens once its temporary is written) stops there:
/// the files before it are new, it and those after it keep their old content,
/// so the file that decides most belongs last. Returns false with the file
/// concerned in `failedFile` and the reason in `error`.
bool ReplaceAll(const std::vector<Content>& files, std::string& failedFile, std::string& error);

/// True for the names of the temporary files a save of `fileName` leaves
/// behind when the process dies in the middle: "<name>.tmp" and
/// "<name>.tmp.<pid>.<n>".
bool IsLeftoverOf(const std::string& entryName, const std::string& fileName);

/// Removes the leftovers of interrupted saves of `fileName` from its folder
/// (the folder of the link's target for a link), printing one line per
/// removed file.
void RemoveLeftovers(const std::string& fileName);

/// Removes the leftovers of every file with the given extension (".bmp") in
/// `folder`, printing one line per removed file.
void RemoveLeftoversIn(const std::string& folder, const std::string& extension);

} // namespace AtomicFile
