// The writer that records off the caller's path: limits, a folder that cannot
// be written, and a disk that cannot keep up.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureOutput.h"
#include "EntryFolder.h"
#include "FileBatchWriter.h"
#include "TempWorkDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exactly three digits: "001" passes, "notes" and "0001" do not. It serves both as the writer's
// test of ownership and as the filter when listing.
bool IsNumbered(const std::string& stem) { return stem.size() == 3 && stem.find_first_not_of("0123456789") == std::string::npos; }

// Content is a callback that the writer runs when it needs the bytes, so `size` is captured by
// value and outlives this call.
FileBatchWriter::Content Bytes(size_t size) {
    return [size](std::string& bytes) {
        bytes.assign(size, 'x');
        return true;
    };
}

// An entry of a picture and a description, `size` bytes each.
FileBatchWriter::Batch Entry(const std::string& stem, size_t size) {
    return {{stem + ".png", Bytes(size)}, {stem + ".json", Bytes(size)}};
}

// Also checks that each entry still has both its files, so an entry removed by half fails the test
// even if its stem is expected.
std::vector<std::string> Stems(const std::string& folder) {
    std::vector<std::string> stems;
    for (const auto& entry : EntryFolder::List(folder, IsNumbered)) {
        stems.push_back(entry.stem);
        EXPECT_EQ(entry.files.size(), 2u) << entry.stem;
    }
    return stems;
}

FileBatchWriter::Settings InFolder(const std::string& folder, uintmax_t maxBytes, size_t maxEntries) {
    FileBatchWriter::Settings settings;
    settings.folder = folder;
    settings.limits = {maxBytes, maxEntries};
    // Tells the writer which stems are its own; files that do not match, such as notes.txt, must
    // survive the clearing.
    settings.owned = IsNumbered;
    return settings;
}

TEST(FileBatchWriterTest, KeepsTheFolderWithinItsLimitsOldestFirst) {
    struct Case {
        const char* what;
        uintmax_t maxBytes;
        size_t maxEntries;
        std::vector<std::string> kept;
    };
    // Five entries of 200 bytes each.
    const Case cases[] = {
        {"roomy", 1000000, 100, {"001", "002", "003", "004", "005"}},
        {"count", 1000000, 2, {"004", "005"}},
        {"bytes", 650, 100, {"003", "004", "005"}},
        {"tiny: the newest stays whole", 10, 100, {"005"}},
    };
    for (const Case& c : cases) {
        TestSupport::TempWorkDir dir;
        dir.WriteFile("Record/notes.txt", "the operator's own file");
        {
            FileBatchWriter writer(InFolder("Record", c.maxBytes, c.maxEntries));
            for (const char* stem : {"001", "002", "003", "004", "005"}) {
                writer.Submit(Entry(stem, 100));
                // Flushing after every entry keeps the queue from filling up, so only the folder
                // limits can remove anything.
                ASSERT_TRUE(writer.Flush(10s));
            }
        }
        EXPECT_EQ(Stems("Record"), c.kept) << c.what;
        EXPECT_EQ(dir.ReadFile("Record/notes.txt"), "the operator's own file") << c.what;
    }
}

TEST(FileBatchWriterTest, AFolderThatCannotBeWrittenPrintsOneLineAndTheCallerGoesOn) {
    TestSupport::TempWorkDir dir;
    // A file where the folder should be: refused even to root, unlike permissions.
    dir.WriteFile("blocker", "");
    // Declared before the writer so that it outlives it and also catches what is printed while the
    // writer shuts down.
    TestSupport::CaptureOutput output;
    {
        FileBatchWriter writer(InFolder("blocker/Record", 1000000, 100));
        for (const char* stem : {"001", "002", "003"}) {
            writer.Submit(Entry(stem, 10));
        }
        ASSERT_TRUE(writer.Flush(10s));
    }
    const std::string err = output.Err();
    // rfind from position 0 tests for a prefix. The system's own error text follows and varies, so
    // only the two ends of the line are compared.
    EXPECT_EQ(err.rfind("Record: cannot write blocker/Record: ", 0), 0u) << err;
    EXPECT_NE(err.find("; nothing is recorded until it can\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(FileBatchWriterTest, ADiskThatCannotKeepUpLosesTheOldestWaitingWithOneCountedLine) {
    TestSupport::TempWorkDir dir;
    TestSupport::CaptureOutput output;
    // The first entry's picture waits until the test lets it go, as a stuck disk would.
    std::mutex mutex;
    // The callback uses these by reference while the writer runs, so they are declared outside the
    // writer's block and outlive it.
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    FileBatchWriter::Batch stuck = Entry("001", 10);
    stuck[0].content = [&](std::string& bytes) {
        std::unique_lock<std::mutex> lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        bytes = "late";
        return true;
    };
    auto settings = InFolder("Record", 1000000, 100);
    settings.queueLength = 2;
    {
        FileBatchWriter writer(settings);
        writer.Submit(std::move(stuck));
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Entry 001 must have left the queue before more are submitted, or it would count as
            // the oldest waiting and be dropped itself.
            changed.wait(lock, [&] { return started; });
        }
        // Submitting never waits, even with the writer stuck.
        for (const char* stem : {"002", "003", "004", "005"}) {
            writer.Submit(Entry(stem, 10));
        }
        // The queue holds two: 002 and 003 fill it, 004 pushes out 002 and 005 pushes out 003.
        EXPECT_EQ(writer.Dropped(), 2u);
        {
            std::scoped_lock lock(mutex);
            release = true;
        }
        // The stuck callback has to be woken before Flush, which otherwise could not finish within
        // its time.
        changed.notify_all();
        ASSERT_TRUE(writer.Flush(10s));
    }
    EXPECT_EQ(Stems("Record"), (std::vector<std::string>{"001", "004", "005"}));
    // The whole output is compared, so two losses must give one line and nothing else may be
    // printed.
    EXPECT_EQ(output.Err(), "Record: the disk cannot keep up; dropped the oldest 2 waiting, 2 dropped so far\n");
}

} // namespace
