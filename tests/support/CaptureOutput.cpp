/*
 * Collects what is printed to std::cout and std::cerr by swapping their buffers for locked
 * strings, and puts the old buffers back on destruction.
 */
#include "CaptureOutput.h"

namespace TestSupport {

std::string SyncStringBuf::Text() const {
    std::scoped_lock lock(m_mutex);
    return m_text;
}

std::streamsize SyncStringBuf::xsputn(const char* s, std::streamsize n) {
    std::scoped_lock lock(m_mutex);
    m_text.append(s, static_cast<size_t>(n));
    return n;
}

SyncStringBuf::int_type SyncStringBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    std::scoped_lock lock(m_mutex);
    m_text.push_back(traits_type::to_char_type(ch));
    return ch;
}

CaptureOutput::CaptureOutput()
    : m_oldOut(std::cout.rdbuf(&m_out)), m_oldErr(std::cerr.rdbuf(&m_err)) {}

CaptureOutput::~CaptureOutput() {
    std::cout.rdbuf(m_oldOut);
    std::cerr.rdbuf(m_oldErr);
}

int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    // Continues behind the whole match, so overlaps are not counted: "aa" occurs once in "aaa".
    // The needle needs at least one character.
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

} // namespace TestSupport
