#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// A folder of entries: each entry is the group of files whose names share
/// the part before the first dot ("20250102-030405-006-000007.png", ".json",
/// ".result.jpg" are one entry), and entries sort by that stem, oldest first.
/// Only stems the owner recognises count: other files in the folder are never
/// listed or removed.
namespace EntryFolder {

using StemFilter = std::function<bool(const std::string& stem)>;

struct Entry {
    std::string stem;
    std::vector<std::string> files;  // file names within the folder
    std::uintmax_t bytes = 0;
};

/// The part of a file name before its first dot.
std::string StemOf(const std::string& fileName);

/// The recognised entries of `folder`, in stem order; empty when the folder
/// is missing or cannot be read.
std::vector<Entry> List(const std::string& folder, const StemFilter& owned);

struct Limits {
    std::uintmax_t maxBytes = 0;
    std::size_t maxEntries = 0;
};

/// Removes the oldest entries, whole, until the folder holds at most
/// `limits.maxEntries` entries of at most `limits.maxBytes` together. The
/// newest entry is always kept, even when it alone is larger than the limit.
/// Returns the number of entries removed.
std::size_t Prune(const std::string& folder, const StemFilter& owned, const Limits& limits);

} // namespace EntryFolder
