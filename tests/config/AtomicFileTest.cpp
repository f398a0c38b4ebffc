/*
 * Exercises the replacement of a file by way of a temporary file next to it, and the removal of
 * temporaries that an interrupted save left behind. Each test works with relative paths in a
 * temporary working directory of its own. Besides the content, the tests compare the complete
 * listing of the folder, so a forgotten temporary shows up as well as a lost file. Failures are
 * provoked through the operating system itself: a file-size limit, missing permissions and links
 * that form a loop.
 */
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "CaptureOutput.h"
#include "FileSizeLimit.h"
#include "TempWorkDir.h"

using TestSupport::CaptureOutput;
using TestSupport::FileSizeLimit;
using TestSupport::TempWorkDir;

namespace {

// Lists the direct entries only, folders and links included, without descending. The set makes the
// comparison independent of the order in which the file system returns them.
std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool Replace(const std::string& fileName, const std::string& content, std::string& error) {
    return AtomicFile::Replace(fileName, content.data(), content.size(), error);
}

// Runs `body` in a child process that has given up root (when the test runs as
// root, which permissions do not hold back) and returns its exit status.
template <typename Body> int RunAsUnprivilegedChild(Body body) {
    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights. Only the exit status comes back: expectations that fail inside the child would not
    // reach the parent's test result, so the body has to return a number. The child leaves through
    // _exit, which skips the exit handlers and stream buffers inherited from the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(90);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, for example 139 for signal 11,
    // so a crash cannot pass for the 0 of a success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(AtomicFileReplace, WritesTheContentKeepsTheModeAndLeavesNoTemporary) {
    TempWorkDir dir;
    std::filesystem::create_directory("Data");
    std::string error;
    ASSERT_TRUE(Replace("Data/new.bmp", "first", error)) << error;
    EXPECT_EQ(dir.ReadFile("Data/new.bmp"), "first");
    // 0604 is an unusual mode that a newly created file would hardly get by default, so finding it
    // after the second save shows that it was carried over from the old file.
    ASSERT_EQ(::chmod("Data/new.bmp", 0604), 0);
    ASSERT_TRUE(Replace("Data/new.bmp", "second, longer", error)) << error;
    EXPECT_EQ(dir.ReadFile("Data/new.bmp"), "second, longer");
    struct stat after {};
    ASSERT_EQ(::stat("Data/new.bmp", &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(Entries("Data"), std::set<std::string>{"new.bmp"});
}

TEST(AtomicFileReplace, AFailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", "old");
    std::string error;
    // Starts as true, so the expectation below cannot hold unless the save really reported a
    // failure.
    bool replaced = true;
    {
        const FileSizeLimit limit(8);
        replaced = Replace("rcapp.xml", std::string(100, 'x'), error);
    }
    EXPECT_FALSE(replaced);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), "old");
    EXPECT_EQ(Entries("."), std::set<std::string>{"rcapp.xml"});
}

// An installation that owns its files but not their folder: the save cannot
// create a temporary file there, so it rewrites the file in place.
TEST(AtomicFileReplace, FolderNotWritableButFileWritableRewritesInPlace) {
    TempWorkDir dir;
    // The unprivileged child must be able to reach the folder.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    std::filesystem::create_directory("locked");
    // The old text is longer than the new one: a rewrite in place that did not cut the file to its
    // new length would leave the old tail behind.
    dir.WriteFile("locked/rcapp.xml", "old content that is longer");
    dir.WriteFile("locked/readonly.xml", "kept");
    // Without write permission on the folder no entry can be created or renamed in it, but a file
    // inside can still be written if its own mode allows that. The two files differ in just this
    // point.
    ASSERT_EQ(::chmod("locked", 0555), 0);
    ASSERT_EQ(::chmod("locked/rcapp.xml", 0666), 0);
    ASSERT_EQ(::chmod("locked/readonly.xml", 0444), 0);
    const int status = RunAsUnprivilegedChild([] {
        std::string error;
        CaptureOutput capture;
        const bool inPlace = Replace("locked/rcapp.xml", "new", error);
        // The capture spans both saves, so a count of 1 means that the second save did not repeat
        // the note.
        const bool noteOnce = Replace("locked/rcapp.xml", "newer", error) &&
                              TestSupport::CountOf(capture.Err(), "is rewritten in place") == 1;
        // Neither the folder nor the file may be written: nothing changes.
        const bool refused = !Replace("locked/readonly.xml", "lost", error) && error == "Permission denied";
        return inPlace && noteOnce && refused ? 0 : 1;
    });
    ::chmod("locked", 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir.ReadFile("locked/rcapp.xml"), "newer");
    EXPECT_EQ(dir.ReadFile("locked/readonly.xml"), "kept");
    EXPECT_EQ(Entries("locked"), (std::set<std::string>{"rcapp.xml", "readonly.xml"}));
}

// The configuration or a picture kept in another folder and linked into the
// working directory: a save changes the file the link points to, and the link
// stays a link.
TEST(AtomicFileReplace, ALinkIsWrittenThroughToItsTargetInTheTargetsFolder) {
    struct Link {
        const char* name;
        const char* pointsTo;  // "@" stands for the temporary directory
    };
    struct Case {
        const char* what;
        std::vector<Link> links;  // the first is the one saved
        const char* target;
    };
    const std::vector<Case> cases = {
        {"absolute link", {{"rcapp.xml", "@/shared/rcapp.xml"}}, "shared/rcapp.xml"},
        {"relative link from another folder", {{"Data/SimPic.bmp", "../shared/SimPic.bmp"}}, "shared/SimPic.bmp"},
        {"link to a link", {{"rcapp.xml", "settings.xml"}, {"settings.xml", "shared/site.xml"}}, "shared/site.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        std::filesystem::create_directories("Data");
        dir.WriteFile(c.target, "old");
        for (const Link& link : c.links) {
            std::string pointsTo = link.pointsTo;
            if (pointsTo[0] == '@') {
                pointsTo = dir.Path().string() + pointsTo.substr(1);
            }
            // A link stores its text as given and its target need not exist yet, so rcapp.xml can
            // point to settings.xml before that is created. A relative text is resolved from the
            // folder of the link, not from the working directory: "../shared/SimPic.bmp" inside
            // Data leads to shared/SimPic.bmp.
            std::filesystem::create_symlink(pointsTo, link.name);
        }
        std::string error;
        ASSERT_TRUE(Replace(c.links.front().name, "new", error)) << error;
        for (const Link& link : c.links) {
            // Renaming a temporary onto the link's own name would put a plain file in place of the
            // link; the content checks through that name alone would not notice.
            EXPECT_TRUE(std::filesystem::is_symlink(link.name)) << link.name;
        }
        EXPECT_EQ(dir.ReadFile(c.target), "new");
        EXPECT_EQ(dir.ReadFile(c.links.front().name), "new");
        // The temporary lay beside the target and is gone.
        EXPECT_EQ(Entries("shared"), (std::set<std::string>{std::filesystem::path(c.target).filename().string()}));

        // So do the leftovers of a save killed in the middle.
        dir.WriteFile(std::string(c.target) + ".tmp.99.1", "x");
        CaptureOutput capture;
        AtomicFile::RemoveLeftovers(c.links.front().name);
        EXPECT_EQ(Entries("shared"), (std::set<std::string>{std::filesystem::path(c.target).filename().string()}));
    }
}

TEST(AtomicFileReplace, ALoopOfLinksIsRefusedAndLeftAlone) {
    TempWorkDir dir;
    std::filesystem::create_symlink("b.xml", "a.xml");
    std::filesystem::create_symlink("a.xml", "b.xml");
    std::string error;
    EXPECT_FALSE(Replace("a.xml", "new", error));
    EXPECT_EQ(error, "Too many levels of symbolic links");
    EXPECT_TRUE(std::filesystem::is_symlink("a.xml"));
    EXPECT_TRUE(std::filesystem::is_symlink("b.xml"));
    EXPECT_EQ(Entries("."), (std::set<std::string>{"a.xml", "b.xml"}));
}

// A leftover is the file's own name plus ".tmp", either with nothing after it or with exactly two
// groups of digits, each after a dot. One group (".4711"), three groups or a letter among the
// digits do not count. The folder part of the file is ignored, so "./Data/contourOrig.bmp" matches
// by its last part.
TEST(AtomicFileLeftovers, OnlyTheTemporariesOfASaveAreRecognised) {
    struct Case {
        const char* entry;
        const char* file;
        bool leftover;
    };
    const std::vector<Case> cases = {
        {"rcapp.xml.tmp", "rcapp.xml", true},
        {"rcapp.xml.tmp.4711.3", "rcapp.xml", true},
        {"rcapp.xml.tmp.1.1", "./rcapp.xml", true},
        {"contourOrig.bmp.tmp.12.345", "./Data/contourOrig.bmp", true},
        {"rcapp.xml", "rcapp.xml", false},
        {"rcapp.xml.tmp.", "rcapp.xml", false},
        {"rcapp.xml.tmp.4711", "rcapp.xml", false},
        {"rcapp.xml.tmp.47a.1", "rcapp.xml", false},
        {"rcapp.xml.tmpx", "rcapp.xml", false},
        {"rcapp.xml.tmp.1.2.3", "rcapp.xml", false},
        {"other.xml.tmp", "rcapp.xml", false},
        {"xrcapp.xml.tmp", "rcapp.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " of " + c.file);
        EXPECT_EQ(AtomicFile::IsLeftoverOf(c.entry, c.file), c.leftover);
    }
}

TEST(AtomicFileLeftovers, StartUpCleanUpRemovesOnlyLeftovers) {
    TempWorkDir dir;
    // Four of these names are leftovers: two of rcapp.xml and two in Data. Testbild1.bmp itself
    // does not exist, yet its temporary goes too. The others stay because the extension is not
    // .bmp, nothing stands before it, or the ending after ".tmp" has the wrong form.
    for (const char* name : {"rcapp.xml", "rcapp.xml.tmp", "rcapp.xml.tmp.99.1", "notes.tmp", "rcapp.xml.tmp.keep",
                             "Data/contourOrig.bmp", "Data/contourOrig.bmp.tmp", "Data/Testbild1.bmp.tmp.5.17",
                             "Data/Sim.bmp", "Data/photo.jpg.tmp", "Data/.bmp.tmp", "Data/mine.bmp.tmp.x"}) {
        dir.WriteFile(name, "x");
    }
    // A folder stays even when its name has the form of a leftover.
    std::filesystem::create_directory("Data/folder.bmp.tmp");
    CaptureOutput capture;
    AtomicFile::RemoveLeftovers("rcapp.xml");
    AtomicFile::RemoveLeftoversIn("./Data", ".bmp");
    // A folder that does not exist is passed over without an exception or a line of output.
    AtomicFile::RemoveLeftoversIn("./Missing", ".bmp");
    EXPECT_EQ(Entries("."), (std::set<std::string>{"rcapp.xml", "notes.tmp", "rcapp.xml.tmp.keep", "Data"}));
    EXPECT_EQ(Entries("Data"), (std::set<std::string>{"contourOrig.bmp", "Sim.bmp", "photo.jpg.tmp", ".bmp.tmp",
                                                      "mine.bmp.tmp.x", "folder.bmp.tmp"}));
    EXPECT_EQ(TestSupport::CountOf(capture.Out(), "left over from an interrupted save\n"), 4) << capture.Out();
    EXPECT_NE(capture.Out().find("Removed ./Data/Testbild1.bmp.tmp.5.17, left over from an interrupted save\n"),
              std::string::npos)
        << capture.Out();
}
