// The one reader and writer of the program's pictures: bad files are reported
// by name and never thrown out of it; a write killed in the middle never
// leaves an empty or cut-off picture.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "CaptureOutput.h"
#include "PictureFile.h"
#include "TempWorkDir.h"

using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;

namespace {

void PutLittleEndian(std::string& bytes, size_t at, uint32_t value, int size) {
    for (int k = 0; k < size; ++k) {
        bytes[at + static_cast<size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
    }
}

// A BMP file of 24-bit pixels whose header claims `width` x `height`, followed
// by only a few bytes of pixels.
std::string BmpHeader(uint32_t width, uint32_t height) {
    std::string bytes(54 + 16, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutLittleEndian(bytes, 2, static_cast<uint32_t>(bytes.size()), 4);
    PutLittleEndian(bytes, 10, 54, 4);  // pixels start after both headers
    PutLittleEndian(bytes, 14, 40, 4);  // size of the info header
    PutLittleEndian(bytes, 18, width, 4);
    PutLittleEndian(bytes, 22, height, 4);
    PutLittleEndian(bytes, 26, 1, 2);   // planes
    PutLittleEndian(bytes, 28, 24, 2);  // bits per pixel
    return bytes;
}

void PutBigEndian(std::string& bytes, size_t at, uint32_t value, int size) {
    for (int k = 0; k < size; ++k) {
        bytes[at + static_cast<size_t>(k)] = static_cast<char>((value >> (8 * (size - 1 - k))) & 0xFF);
    }
}

// A PNG file that stops after its IHDR chunk (the CRC is not checked this far).
std::string PngHeader(uint32_t width, uint32_t height) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += std::string(4, '\0') + "IHDR" + std::string(8, '\0') + std::string("\x08\x02\0\0\0", 5);
    PutBigEndian(bytes, 8, 13, 4);
    PutBigEndian(bytes, 16, width, 4);
    PutBigEndian(bytes, 20, height, 4);
    return bytes + std::string(4, '\0');
}

// A JPEG file with an EXIF-like segment before its frame header, and no data.
std::string JpegHeader(uint32_t width, uint32_t height) {
    std::string bytes("\xFF\xD8", 2);
    std::string app1("\xFF\xE1\0\0", 4);
    app1 += std::string(300, 'x');
    PutBigEndian(app1, 2, static_cast<uint32_t>(app1.size() - 2), 2);
    std::string frame("\xFF\xC0\0\x11\x08\0\0\0\0\x03", 10);
    PutBigEndian(frame, 5, height, 2);
    PutBigEndian(frame, 7, width, 2);
    return bytes + app1 + frame + std::string(9, '\x11');
}

cv::Mat Scene(const cv::Scalar& part) {
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(180, 180, 180));
    cv::rectangle(picture, cv::Rect(200, 150, 160, 90), part, cv::FILLED);
    return picture;
}

bool SamePicture(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

} // namespace

TEST(PictureFileRead, BadFilesGiveAnEmptyPictureAndOneLineNamingTheFile) {
    struct Case {
        const char* what;
        std::string content;
    };
    const std::vector<Case> cases = {
        // More than 2^30 pixels: OpenCV throws rather than allocate.
        {"header claiming 65536 x 65536 pixels", BmpHeader(65536, 65536)},
        {"header claiming more pixels than the file holds", BmpHeader(640, 480)},
        {"empty file", ""},
        {"text", "this is not a picture\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        dir.WriteFile("Data/contourOrig.bmp", c.content);
        CaptureOutput output;
        cv::Mat picture;
        EXPECT_NO_THROW(picture = PictureFile::Read("./Data/contourOrig.bmp", cv::IMREAD_COLOR));
        EXPECT_TRUE(picture.empty());
        // OpenCV may add a line of its own before ours.
        EXPECT_EQ(TestSupport::CountOf(output.Err(), "Could not read picture ./Data/contourOrig.bmp: "), 1)
            << output.Err();
    }
}

// A header claiming a huge picture is refused before the decoder reserves
// memory for it (3 GB for the first case); the reason names the claim.
TEST(PictureFileRead, AHeaderClaimingMoreThanThePictureLimitIsRefusedBeforeDecoding) {
    struct Case {
        const char* what;
        std::string content;
        std::string reason;
    };
    const std::string tooLarge = "pixels, more than a picture may have (16384 a side, 50 megapixels)\n";
    const std::vector<Case> cases = {
        {"BMP just under the decoder's own limit", BmpHeader(32768, 32767), "the header claims 32768 x 32767 " + tooLarge},
        {"BMP stored top-down", BmpHeader(10000, static_cast<uint32_t>(-10000)), "the header claims 10000 x 10000 " + tooLarge},
        {"BMP one pixel too wide", BmpHeader(16385, 10), "the header claims 16385 x 10 " + tooLarge},
        {"PNG", PngHeader(20000, 15000), "the header claims 20000 x 15000 " + tooLarge},
        {"JPEG after other segments", JpegHeader(40000, 30000), "the header claims 40000 x 30000 " + tooLarge},
        {"JPEG without a frame header", std::string("\xFF\xD8\xFF\xD9", 4), "the picture's header gives no size\n"},
        {"another kind of picture", "P6\n30000 30000\n255\n", "not a BMP, PNG or JPEG picture\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        dir.WriteFile("Data/SimPic.bmp", c.content);
        CaptureOutput output;
        EXPECT_TRUE(PictureFile::Read("./Data/SimPic.bmp", cv::IMREAD_COLOR).empty());
        EXPECT_EQ(output.Err(), "Could not read picture ./Data/SimPic.bmp: " + c.reason);
    }
    // Pictures within the limit are read whatever their format.
    TempWorkDir dir;
    std::filesystem::create_directories("Data");
    const cv::Mat scene = Scene(cv::Scalar(20, 20, 220));
    for (const char* name : {"Data/a.bmp", "Data/a.png"}) {
        ASSERT_TRUE(cv::imwrite(name, scene));
        EXPECT_TRUE(SamePicture(PictureFile::Read(name, cv::IMREAD_COLOR), scene)) << name;
    }
    ASSERT_TRUE(cv::imwrite("Data/a.jpg", scene));
    EXPECT_EQ(PictureFile::Read("Data/a.jpg", cv::IMREAD_COLOR).size(), scene.size());
}

TEST(PictureFileRead, MissingFileOrFolderIsSilent) {
    TempWorkDir dir;
    std::filesystem::create_directories("Data/folder.bmp");
    CaptureOutput output;
    EXPECT_TRUE(PictureFile::Read("./Data/missing.bmp", cv::IMREAD_COLOR).empty());
    EXPECT_TRUE(PictureFile::Read("./Data/folder.bmp", cv::IMREAD_COLOR).empty());
    EXPECT_EQ(output.Err(), "");
}

TEST(PictureFileWrite, StoresThePictureAndReportsWhatCannotBeStored) {
    TempWorkDir dir;
    std::filesystem::create_directories("Data");
    const cv::Mat red = Scene(cv::Scalar(20, 20, 220));
    CaptureOutput output;
    ASSERT_TRUE(PictureFile::Write("./Data/contourOrig.bmp", red));
    EXPECT_TRUE(SamePicture(PictureFile::Read("./Data/contourOrig.bmp", cv::IMREAD_COLOR), red));
    EXPECT_FALSE(PictureFile::Write("./Data/empty.bmp", cv::Mat()));
    EXPECT_FALSE(PictureFile::Write("./Missing/contourOrig.bmp", red));
    EXPECT_FALSE(std::filesystem::exists("./Data/empty.bmp"));
    EXPECT_EQ(output.Err(), "Could not write ./Data/empty.bmp: empty picture\n"
                            "Could not write ./Missing/contourOrig.bmp: No such file or directory\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("Data"), std::filesystem::directory_iterator()), 1);
}

// A child process teaches in a loop (three pictures, alternating between two
// parts) and is killed with SIGKILL after a different number of finished
// writes each run, so the kill lands at many points of a write. Every picture
// found afterwards is whole: one of the two parts, never empty or cut off.
TEST(PictureFileWrite, PicturesSurviveAKillInTheMiddleOfWriting) {
    const std::vector<std::string> files = {"./Data/contourOrig.bmp", "./Data/contourOrigBin.bmp",
                                            "./Data/Testbild1.bmp"};
    const std::vector<cv::Mat> parts = {Scene(cv::Scalar(20, 20, 220)), Scene(cv::Scalar(200, 90, 30))};
    constexpr int kRuns = 24;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TempWorkDir dir;
        std::filesystem::create_directories("Data");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            for (unsigned n = 0;; ++n) {
                PictureFile::Write(files[n % files.size()], parts[(n / files.size()) % parts.size()]);
                const char done = 1;
                if (::write(pipeFds[1], &done, 1) != 1) {
                    ::_exit(1);
                }
            }
        }
        ::close(pipeFds[1]);
        // Between 1 and 7 finished writes, then the kill.
        const int finished = 1 + run % 7;
        int seen = 0;
        char done = 0;
        while (seen < finished && ::read(pipeFds[0], &done, 1) == 1) {
            ++seen;
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipeFds[0]);
        ASSERT_EQ(seen, finished);
        for (size_t k = 0; k < files.size(); ++k) {
            SCOPED_TRACE(files[k]);
            if (k < static_cast<size_t>(finished)) {
                ASSERT_TRUE(std::filesystem::exists(files[k]));
            }
            if (!std::filesystem::exists(files[k])) {
                continue;
            }
            const cv::Mat found = PictureFile::Read(files[k], cv::IMREAD_COLOR);
            EXPECT_TRUE(SamePicture(found, parts[0]) || SamePicture(found, parts[1]));
        }
        // Whatever else is there is a temporary that the next start removes.
        for (const auto& entry : std::filesystem::directory_iterator("Data")) {
            const std::string name = entry.path().filename().string();
            bool known = false;
            for (const auto& file : files) {
                known = known || "./Data/" + name == file || AtomicFile::IsLeftoverOf(name, file);
            }
            EXPECT_TRUE(known) << name;
        }
    }
}
