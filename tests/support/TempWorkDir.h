#pragma once

#include <filesystem>
#include <string>

namespace TestSupport {

/// A fresh temporary directory that is the working directory for the lifetime
/// of the object, so code that reads "rcapp.xml" and "./Data/" finds the
/// test's own files. Removed again afterwards.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    /// Writes `content` to `relativePath` (creating folders) and returns the full path.
    std::filesystem::path WriteFile(const std::string& relativePath, const std::string& content) const;
    /// The whole content of a file below the directory ("" when missing).
    std::string ReadFile(const std::string& relativePath) const;

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

} // namespace TestSupport
