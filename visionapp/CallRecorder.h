#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "CallRecord.h"
#include "FileBatchWriter.h"
#include "RecordSettings.h"

/// Keeps "Object_detection" calls, as the settings choose, in the record
/// folder; each call is one entry named after its time and number
/// ("20250102-030405-006-000007"):
///
/// - "<entry>.png": the picture the call was evaluated on, before the filter,
///   lossless, so the same evaluation can be run on it again;
/// - "<entry>.result.jpg": the result drawing, the chosen part marked;
/// - "<entry>.json", written last: the call (see CallRecorder.cpp for the
///   fields), what it answered and the settings that mattered.
///
/// Record never waits for the disk: the pictures are encoded and the files
/// written on the writer's thread.
class CallRecorder {
public:
    explicit CallRecorder(const RecordSettings& settings);
    ~CallRecorder();
    CallRecorder(const CallRecorder&) = delete;
    CallRecorder& operator=(const CallRecorder&) = delete;

    /// Hands the call over for writing if the settings keep it.
    void Record(CallRecord record);
    /// Whether the settings keep a call that ended so.
    bool Keeps(const CallOutcome& outcome) const;
    /// Waits until what was handed over is written; for tests and the stop.
    bool Flush(std::chrono::milliseconds timeout);
    const RecordSettings& Settings() const { return m_settings; }

    /// True for the names of record entries ("20250102-030405-006-000007").
    static bool IsEntryName(const std::string& stem);
    /// The entry name of a call made at `time` with the given number.
    static std::string EntryName(std::chrono::system_clock::time_point time, std::uint64_t number);

private:
    const RecordSettings m_settings;
    std::unique_ptr<FileBatchWriter> m_writer;
    std::uint64_t m_calls = 0;  // the event reader's only
};
