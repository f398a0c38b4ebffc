/*
 * Moves the whole process into a new directory and back again, so relative paths in other threads
 * move too and two of these objects must be nested, not overlapped.
 */
#include "TempWorkDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

TempWorkDir::TempWorkDir() : m_previous(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ocelix-test-XXXXXX").string();
    // mkdtemp overwrites the six X in the string's own buffer, so pattern holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("could not create a temporary directory");
    }
    m_path = pattern;
    std::filesystem::current_path(m_path);
}

TempWorkDir::~TempWorkDir() {
    std::error_code ignored;
    // Leave the directory before deleting it; the error_code overloads report a failure instead of
    // throwing from the destructor.
    std::filesystem::current_path(m_previous, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempWorkDir::WriteFile(const std::string& relativePath, const std::string& content) const {
    const auto full = m_path / relativePath;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full;
}

std::string TempWorkDir::ReadFile(const std::string& relativePath) const {
    std::ifstream in(m_path / relativePath, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace TestSupport
