#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EntryFolder.h"

/// Puts batches of files into one folder on a thread of its own, so that the
/// caller never waits for the disk (nor for the encoding of what it hands
/// over: a file's bytes are made on the writer thread).
///
/// The queue is bounded: when the disk cannot keep up, the oldest waiting
/// batch is dropped and counted, and one line says how many were dropped.
/// Each file is written atomically (a reader sees the old file or the whole
/// new one). A folder that cannot be written prints one line when writing
/// starts failing and one when it works again; nothing is thrown.
/// After each batch the folder is pruned to its limits, oldest entries first.
class FileBatchWriter {
public:
    /// Makes a file's bytes, on the writer thread; false skips the file.
    using Content = std::function<bool(std::string& bytes)>;
    struct File {
        std::string name;  // within the folder
        Content content;
    };
    /// The files of one entry, written in this order: the file that marks an
    /// entry complete for its readers goes last.
    using Batch = std::vector<File>;

    struct Settings {
        std::string folder;
        EntryFolder::Limits limits;
        /// The stems of the folder's entries, which pruning may remove.
        EntryFolder::StemFilter owned;
        std::size_t queueLength = 4;
        /// Starts every line the writer prints.
        std::string label = "Record";
    };

    explicit FileBatchWriter(Settings settings);
    /// Writes what is still queued, then ends the thread.
    ~FileBatchWriter();
    FileBatchWriter(const FileBatchWriter&) = delete;
    FileBatchWriter& operator=(const FileBatchWriter&) = delete;

    /// Queues the batch; never waits for the disk.
    void Submit(Batch batch);
    /// Waits until every batch submitted so far is written or dropped, at
    /// most `timeout`; returns whether it got there.
    bool Flush(std::chrono::milliseconds timeout);

    std::size_t Dropped() const;
    const Settings& GetSettings() const { return m_settings; }

private:
    void Run();
    void Write(Batch& batch);
    bool WriteFile(const File& file);
    void ReportFailure(const std::string& what, const std::string& reason);

    const Settings m_settings;

    // Guards the queue, the counters and the stop flag below.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_queue;
    std::size_t m_submitted = 0;
    std::size_t m_done = 0;  // written or dropped
    std::size_t m_dropped = 0;
    std::size_t m_droppedReported = 0;
    bool m_stopping = false;

    // Writer thread only: whether the last write failed (its line is printed once).
    bool m_failing = false;
    std::thread m_thread;
};
