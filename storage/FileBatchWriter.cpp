/*
 * Takes batches of files from calling threads and lets one writer thread make their bytes, write
 * them and prune the folder. Submit appends to a bounded queue; Run takes from its front and hands
 * each batch to Write, which goes file by file through WriteFile. The queue, the counters and the
 * stop flag are shared under m_mutex, and one condition variable wakes both the idle writer and a
 * waiting Flush. Content is made, written and reported with the mutex released, so Submit is not
 * held up by the disk.
 */
#include "FileBatchWriter.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "AtomicFile.h"

namespace {
// The writer only serves later inspection: on a busy controller the passes
// and the answers to the robot go first.
constexpr int kWriterNiceness = 10;
} // namespace

// The thread starts in the body because Run uses the mutex, the queue and the settings at once,
// and they must be constructed by then.
FileBatchWriter::FileBatchWriter(Settings settings) : m_settings(std::move(settings)) {
    m_thread = std::thread([this] { Run(); });
}

FileBatchWriter::~FileBatchWriter() {
    {
        std::scoped_lock lock(m_mutex);
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void FileBatchWriter::Submit(Batch batch) {
    {
        std::scoped_lock lock(m_mutex);
        // With queueLength 4 and four batches waiting, the front one makes room. The empty check
        // lets a queueLength of 0 still hold one batch.
        if (m_queue.size() >= m_settings.queueLength && !m_queue.empty()) {
            m_queue.pop_front();
            ++m_dropped;
            // A dropped batch will never reach Write, so it is counted here; otherwise Flush would
            // wait for it until its timeout.
            ++m_done;
        }
        m_queue.push_back(std::move(batch));
        ++m_submitted;
    }
    m_changed.notify_all();
}

bool FileBatchWriter::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Fixed on entry, so batches submitted during the wait do not move the goal.
    const std::size_t target = m_submitted;
    return m_changed.wait_for(lock, timeout, [&] { return m_done >= target; });
}

std::size_t FileBatchWriter::Dropped() const {
    std::scoped_lock lock(m_mutex);
    return m_dropped;
}

void FileBatchWriter::Run() {
    // On Linux a thread has a niceness of its own; failing to lower it is harmless.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kWriterNiceness);
    for (;;) {
        Batch batch;
        std::size_t newlyDropped = 0;
        std::size_t droppedSoFar = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // An empty queue after the wait means stopping. While batches remain the loop goes on,
            // which is how the destructor gets them written.
            if (m_queue.empty()) {
                return;
            }
            batch = std::move(m_queue.front());
            m_queue.pop_front();
            // With 5 dropped and 3 already reported, this round reports 2.
            newlyDropped = m_dropped - m_droppedReported;
            m_droppedReported = m_dropped;
            droppedSoFar = m_dropped;
        }
        if (newlyDropped > 0) {
            // One line for a run of drops, not one per drop.
            std::cerr << (m_settings.label + ": the disk cannot keep up; dropped the oldest " +
                          std::to_string(newlyDropped) + " waiting, " + std::to_string(droppedSoFar) +
                          " dropped so far\n")
                      << std::flush;
        }
        Write(batch);
        {
            std::scoped_lock lock(m_mutex);
            ++m_done;
        }
        m_changed.notify_all();
    }
}

void FileBatchWriter::Write(Batch& batch) {
    std::error_code error;
    std::filesystem::create_directories(m_settings.folder, error);
    if (error) {
        ReportFailure(m_settings.folder, error.message());
        return;
    }
    for (const File& file : batch) {
        // A failed write ends the batch, so its last file, the one that marks the entry complete,
        // is not written after a gap. Pruning is skipped too.
        if (!WriteFile(file)) {
            return;
        }
    }
    if (m_failing) {
        std::cout << (m_settings.label + ": writing to " + m_settings.folder + " works again\n") << std::flush;
        m_failing = false;
    }
    EntryFolder::Prune(m_settings.folder, m_settings.owned, m_settings.limits);
}

bool FileBatchWriter::WriteFile(const File& file) {
    std::string bytes;
    try {
        // Returning true means carry on with the next file; only a failed write returns false.
        if (!file.content || !file.content(bytes)) {
            return true;
        }
    } catch (const std::exception& e) {
        // A file that cannot be made is left out; the others still go.
        std::cerr << (m_settings.label + ": cannot make " + file.name + ": " + e.what() + "\n") << std::flush;
        return true;
    }
    const std::string path = (std::filesystem::path(m_settings.folder) / file.name).string();
    std::string reason;
    if (!AtomicFile::Replace(path, bytes.data(), bytes.size(), reason)) {
        ReportFailure(path, reason);
        return false;
    }
    return true;
}

void FileBatchWriter::ReportFailure(const std::string& what, const std::string& reason) {
    if (!m_failing) {
        std::cerr << (m_settings.label + ": cannot write " + what + ": " + reason +
                      "; nothing is recorded until it can\n")
                  << std::flush;
    }
    m_failing = true;
}
