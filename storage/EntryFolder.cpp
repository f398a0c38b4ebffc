/*
 * Groups the regular files of a folder into entries by file-name stem and deletes whole entries
 * from the front of that list until the folder fits its limits. Prune works on the result of List,
 * which gets its keys from StemOf, so a stem the caller's filter refuses is neither counted nor
 * deleted. Nothing is kept between calls: the folder is read afresh, and file system errors are
 * passed over instead of thrown.
 */
#include "EntryFolder.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace EntryFolder {

namespace fs = std::filesystem;

// Without a dot, find gives npos and the whole name is the stem. A name such as ".hidden" has an
// empty stem, which List skips.
std::string StemOf(const std::string& fileName) { return fileName.substr(0, fileName.find('.')); }

std::vector<Entry> List(const std::string& folder, const StemFilter& owned) {
    // The map's key order gives List its stem order, which Prune takes as age.
    std::map<std::string, Entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string stem = StemOf(name);
        std::error_code sizeError;
        if (stem.empty() || !owned(stem) || !it->is_regular_file(sizeError)) {
            continue;
        }
        const auto size = it->file_size(sizeError);
        Entry& entry = entries[stem];
        entry.stem = stem;
        entry.files.push_back(name);
        // On an error file_size returns the largest possible value, so such a file must count as
        // 0.
        entry.bytes += sizeError ? 0 : size;
    }
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (auto& [stem, entry] : entries) {
        sorted.push_back(std::move(entry));
    }
    return sorted;
}

std::size_t Prune(const std::string& folder, const StemFilter& owned, const Limits& limits) {
    const std::vector<Entry> entries = List(folder, owned);
    std::uintmax_t total = 0;
    for (const Entry& entry : entries) {
        total += entry.bytes;
    }
    std::size_t count = entries.size();
    std::size_t removed = 0;
    // Oldest first; the newest (the last) is never removed.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        // Both limits must hold. Three entries of 5 bytes with maxEntries 2 and maxBytes 5: after
        // one removal the count fits but 10 bytes do not, so a second one goes.
        if (count <= limits.maxEntries && total <= limits.maxBytes) {
            break;
        }
        for (const std::string& file : entries[i].files) {
            std::error_code error;
            fs::remove(fs::path(folder) / file, error);
        }
        total -= entries[i].bytes;
        --count;
        ++removed;
    }
    return removed;
}

} // namespace EntryFolder
