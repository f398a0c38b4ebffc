#pragma once

#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

namespace TestSupport {

/// A stream buffer that several threads may write to at once. It keeps no put
/// area, so every character goes through the locked overrides.
class SyncStringBuf : public std::streambuf {
public:
    std::string Text() const;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type ch) override;

private:
    // Guards m_text against the threads that print while a test reads it.
    mutable std::mutex m_mutex;
    std::string m_text;
};

/// Redirects std::cout and std::cerr into strings for the lifetime of the
/// object, so a test can check the exact lines a component prints.
class CaptureOutput {
public:
    CaptureOutput();
    ~CaptureOutput();
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    std::string Out() const { return m_out.Text(); }
    std::string Err() const { return m_err.Text(); }

private:
    SyncStringBuf m_out;
    SyncStringBuf m_err;
    std::streambuf* m_oldOut;
    std::streambuf* m_oldErr;
};

/// Counts how often `needle` occurs in `text`.
int CountOf(const std::string& text, const std::string& needle);

} // namespace TestSupport
