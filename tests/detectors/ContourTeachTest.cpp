// Teaching the contour detector's reference contour, and the picture turning
// that teaching relies on.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CaptureOutput.h"
#include "ConfigFile.h"
#include "DetectorContour.h"
#include "DetectorTestConfig.h"
#include "FileSizeLimit.h"
#include "TempWorkDir.h"

using DetectorTest::kBlueBgr;
using DetectorTest::kRedBgr;
using DetectorTest::ReadAttribute;
using DetectorTest::kBackground;
using DetectorTest::LoadedDetector;
using DetectorTest::TestConfig;
using TestSupport::CaptureOutput;
using TestSupport::CountOf;
using TestSupport::FileSizeLimit;
using TestSupport::TempWorkDir;

namespace {


cv::Mat Picture() {
    return cv::Mat(240, 320, CV_8UC3, kBackground);
}

cv::Mat OneRotatedRect(cv::Point2f centre = {160, 120}) {
    cv::Mat picture = Picture();
    DetectorTest::FillRotatedRect(picture, centre, cv::Size2f(120, 60), 20, kRedBgr);
    return picture;
}

bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::string FailureLine(int count) {
    return "original contour could not be clearly identified. Number of contours found" + std::to_string(count) +
           "\n";
}

// The files renamed into some folders (an atomic replacement ends so), in the
// order the renames happened, as "folder/name" ("name" for the working
// directory).
class RenamesInto {
public:
    // The kernel merges an event into an identical one just before it that
    // is not read yet, so that two replacements of one file in a row would
    // look like one; the moves away from the temporary names (which differ
    // every time) lie between them and keep them apart.
    explicit RenamesInto(const std::vector<std::string>& folders) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const std::string& folder : folders) {
            m_folders[::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO)] =
                folder == "." ? "" : folder + "/";
        }
    }
    ~RenamesInto() { ::close(m_fd); }
    RenamesInto(const RenamesInto&) = delete;
    RenamesInto& operator=(const RenamesInto&) = delete;

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t length = 0;
        while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* next = buffer; next < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(next);
                const auto folder = m_folders.find(event->wd);
                if ((event->mask & IN_MOVED_TO) != 0) {
                    names.push_back((folder != m_folders.end() ? folder->second : "?/") + event->name);
                }
                next += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int m_fd;
    std::map<int, std::string> m_folders;
};

class ContourTeach : public LoadedDetector<DetectorContour> {
protected:
    void SetUp() override { Load(TestConfig()); }

    // The filter's rotation in the file, the rest of it as it is.
    void SetRotation(int rotation) {
        ASSERT_TRUE(ConfigFile::Write("rcapp.xml", ConfigFile::CamMessage::Cam1, "FilterConfiguration", "",
                                      [&](tinyxml2::XMLElement& e) { ConfigFile::SetInt(e, "Rotation", rotation); }));
    }
};

} // namespace

TEST_F(ContourTeach, InitWithoutAStoredPictureTeachesNothing) {
    DetectorContour detector;
    CaptureOutput output;
    detector.Init("rcapp.xml");
    EXPECT_EQ(output.Out(), "Create Original Contour\nNo Contour saved right now\n" + FailureLine(0));
    EXPECT_FALSE(std::filesystem::exists("Data/Testbild1.bmp"));
}

TEST_F(ContourTeach, OneObjectWritesTheFourPicturesAndTheReferenceSettings) {
    // The stored reference settings are blue; the live settings are red and
    // have an area filter. A live teach uses, and then stores, the live ones.
    Load(TestConfig()
             .Set("OriginalContourSettings", "ColorMinH", 100)
             .Set("OriginalContourSettings", "ColorMaxH", 140)
             .Set("ContourDetectorSettings", "FilterByArea", 1)
             .Set("ContourDetectorSettings", "MinArea", 50)
             .Set("ContourDetectorSettings", "MaxArea", 90000)
             .Set("FilterConfiguration", "Rotation", 1));
    const cv::Mat picture = OneRotatedRect();

    const RenamesInto renames({".", "Data"});
    CaptureOutput output;
    ASSERT_TRUE(m_detector.createOriginalContoures(picture.clone()));
    EXPECT_EQ(output.Out(), "Create Original Contour\nNo Contour saved right now\n"
                            "__________________Original contour created\n"
                            "Parameters Saved as Original Contour Settings\n");
    // Every file is replaced by a rename. The settings are rewritten once, all
    // ten of them together, and put in place before the pictures they belong
    // to, so that whoever finds the new pictures finds their settings too.
    // (The mask is stored first, for a failed teach too.)
    EXPECT_EQ(renames.Names(), (std::vector<std::string>{"Data/Testbild1.bmp", "rcapp.xml",
                                                         "Data/contourOrigDrawn1.bmp", "Data/contourOrig.bmp",
                                                         "Data/contourOrigBin.bmp"}));

    EXPECT_TRUE(SamePixels(cv::imread("Data/contourOrig.bmp", cv::IMREAD_COLOR), picture));

    cv::Mat hsv;
    cv::Mat expectedMask;
    cv::cvtColor(picture, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(0, 195, 175), cv::Scalar(20, 255, 255), expectedMask);
    EXPECT_TRUE(SamePixels(cv::imread("Data/Testbild1.bmp", cv::IMREAD_GRAYSCALE), expectedMask));

    // The outline is drawn in cyan over the teach picture.
    const cv::Mat drawn = cv::imread("Data/contourOrigDrawn1.bmp", cv::IMREAD_COLOR);
    ASSERT_EQ(drawn.size(), picture.size());
    cv::Mat cyan;
    cv::inRange(drawn, cv::Scalar(255, 255, 0), cv::Scalar(255, 255, 0), cyan);
    EXPECT_GT(cv::countNonZero(cyan), 2 * (120 + 60));

    // The object alone, turned upright and cut to its size: nearly a full
    // 120 x 60 block. It is turned by whole degrees (19 for a rectangle angle
    // of 19.98), so a sliver of tilt remains; unturned, its box would be 133 x 97.
    const cv::Mat upright = cv::imread("Data/contourOrigBin.bmp", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(upright.empty());
    const int longSide = std::max(upright.cols, upright.rows);
    const int shortSide = std::min(upright.cols, upright.rows);
    EXPECT_NEAR(longSide, 121, 4);
    EXPECT_NEAR(shortSide, 61, 6);
    EXPECT_GT(cv::countNonZero(upright), 0.9 * upright.total());

    const std::pair<const char*, const char*> stored[] = {
        {"ColorMinH", "0"},  {"ColorMinS", "195"},    {"ColorMinV", "175"},    {"ColorMaxH", "20"},
        {"ColorMaxS", "255"}, {"ColorMaxV", "255"},   {"MinArea", "50"},       {"MaxArea", "90000"},
        {"FilterByArea", "1"}, {"ContourRotation", "1"},
    };
    for (const auto& [attribute, text] : stored) {
        EXPECT_EQ(ReadAttribute("OriginalContourSettings", attribute), text) << attribute;
    }
}

TEST_F(ContourTeach, AmbiguousPicturesFailWithTheirContourCount) {
    struct Case {
        const char* what;
        cv::Mat picture;
        bool filterByArea;
        int expectedCount;
    };
    cv::Mat two = Picture();
    cv::rectangle(two, cv::Rect(20, 20, 60, 40), kRedBgr, cv::FILLED);
    cv::rectangle(two, cv::Rect(200, 120, 60, 40), kRedBgr, cv::FILLED);
    cv::Mat ring = Picture();
    cv::rectangle(ring, cv::Rect(100, 60, 100, 100), kRedBgr, cv::FILLED);
    cv::rectangle(ring, cv::Rect(130, 90, 40, 40), kBackground, cv::FILLED);
    cv::Mat otherColour = Picture();
    cv::rectangle(otherColour, cv::Rect(100, 60, 100, 100), kBlueBgr, cv::FILLED);
    const Case cases[] = {
        {"two objects", two, false, 2},
        {"one object with a hole", ring, false, 2},
        {"nothing in the colour range", otherColour, false, 0},
        {"two objects, both inside the area limits", two, true, 2},
    };
    for (const Case& c : cases) {
        Load(TestConfig()
                 .Set("ContourDetectorSettings", "FilterByArea", c.filterByArea ? 1 : 0)
                 .Set("ContourDetectorSettings", "MinArea", 100)
                 .Set("ContourDetectorSettings", "MaxArea", 50000));
        std::filesystem::remove("Data/Testbild1.bmp");
        CaptureOutput output;
        EXPECT_FALSE(m_detector.createOriginalContoures(c.picture)) << c.what;
        EXPECT_EQ(CountOf(output.Out(), FailureLine(c.expectedCount)), 1) << c.what << "\n" << output.Out();
        EXPECT_TRUE(std::filesystem::exists("Data/Testbild1.bmp")) << c.what;
        EXPECT_FALSE(std::filesystem::exists("Data/contourOrig.bmp")) << c.what;
        EXPECT_EQ(ReadAttribute("OriginalContourSettings", "MinArea"), "10") << c.what;
    }
}

TEST_F(ContourTeach, TheAreaFilterCanDropTheOutlineOfAHole) {
    Load(TestConfig()
             .Set("ContourDetectorSettings", "FilterByArea", 1)
             .Set("ContourDetectorSettings", "MinArea", 5000)
             .Set("ContourDetectorSettings", "MaxArea", 50000));
    cv::Mat ring = Picture();
    cv::rectangle(ring, cv::Rect(100, 60, 100, 100), kRedBgr, cv::FILLED);
    cv::rectangle(ring, cv::Rect(130, 90, 40, 40), kBackground, cv::FILLED);
    CaptureOutput output;
    EXPECT_TRUE(m_detector.createOriginalContoures(ring));
}

TEST_F(ContourTeach, PicturesThatCannotBeTaughtFail) {
    const cv::Mat pictures[] = {cv::Mat(), cv::Mat(50, 50, CV_8UC1, cv::Scalar(0)),
                                cv::Mat(50, 50, CV_32FC3, cv::Scalar(0, 0, 1))};
    for (const cv::Mat& picture : pictures) {
        CaptureOutput output;
        EXPECT_FALSE(m_detector.createOriginalContoures(picture));
        EXPECT_EQ(CountOf(output.Out(), FailureLine(0)), 1);
    }
    EXPECT_FALSE(std::filesystem::exists("Data/contourOrig.bmp"));
}

TEST_F(ContourTeach, WithoutAReferenceTheShapeTestStaysOnAndTheLackIsReported) {
    // Init has already failed once: no stored picture.
    Load(TestConfig().Set("ContourDetectorSettings", "TestContours", 1));
    const cv::Mat frame = OneRotatedRect();
    cv::Mat overview;
    cv::Mat mask;

    for (int round = 0; round < 5; ++round) {
        CaptureOutput output;
        // Without a reference every candidate passes, and the detection says
        // that its result cannot be trusted.
        EXPECT_EQ(m_detector.Detect(frame.clone(), frame.clone(), overview, mask, {}), 1);
        EXPECT_EQ(CountOf(output.Out(), "no original Frame saved, Original contour created\n"), 1);
        EXPECT_EQ(m_detector.getMissingReference(), "./Data/contourOrig.bmp") << round;
    }
    // The operator's setting is left as it was, in memory and in the file.
    EXPECT_EQ(m_detector.getDetectorParameter("TestContours"), 1.0f);
    EXPECT_EQ(ReadAttribute("ContourDetectorSettings", "TestContours"), "1");

    // Once a reference is taught, the detections are trusted again.
    {
        CaptureOutput quiet;
        ASSERT_TRUE(m_detector.createOriginalContoures(frame.clone()));
        m_detector.Detect(frame.clone(), frame.clone(), overview, mask, {});
    }
    EXPECT_EQ(m_detector.getMissingReference(), "");
}

TEST_F(ContourTeach, InitTeachesFromTheStoredPictureWithItsStoredSettings) {
    {
        CaptureOutput quiet;
        ASSERT_TRUE(m_detector.createOriginalContoures(OneRotatedRect()));
    }
    // The live range has moved on since: it no longer covers the stored object.
    TestConfig()
        .Set("ContourDetectorSettings", "ColorMinH", 100)
        .Set("ContourDetectorSettings", "ColorMaxH", 140)
        .Write();
    const std::string before = m_dir.ReadFile("rcapp.xml");

    DetectorContour restarted;
    CaptureOutput output;
    restarted.Init("rcapp.xml");
    EXPECT_EQ(output.Out(), "Create Original Contour\n__________________Original contour created\n");
    // The reference settings stay those the stored picture was taught with.
    EXPECT_EQ(m_dir.ReadFile("rcapp.xml"), before);
}

TEST_F(ContourTeach, EachLiveTeachUsesItsOwnPicture) {
    // Init found no stored picture; the first teach stores one.
    const cv::Mat first = OneRotatedRect({100, 100});
    const cv::Mat second = OneRotatedRect({220, 140});
    CaptureOutput output;
    ASSERT_TRUE(m_detector.createOriginalContoures(first));
    ASSERT_TRUE(m_detector.createOriginalContoures(second));
    EXPECT_TRUE(SamePixels(cv::imread("Data/contourOrig.bmp", cv::IMREAD_COLOR), second));
}

// A teach whose pictures or settings cannot be stored must not leave a new
// contour in memory beside the old upright picture on disk, nor a new picture
// on disk beside the old settings (its ContourRotation above all), which
// would then decide the half turn of every part. It fails, and the previous
// reference stays whole, in memory and on disk.
TEST_F(ContourTeach, ATeachWhosePicturesOrSettingsCannotBeStoredFailsAndKeepsThePreviousReference) {
    struct Case {
        const char* what;
        std::function<void()> block;
        std::function<void()> unblock;
        const char* failedFile;
    };
    // The settings file is made larger than the pictures (a long comment
    // after the settings, which every rewrite keeps), so that a limit on the
    // size of written files refuses it alone, as a full disk would.
    const std::string padding = "<!-- " + std::string(600000, '.') + " -->\n";
    constexpr rlim_t kBetweenPicturesAndSettings = 400000;
    std::unique_ptr<FileSizeLimit> limit;
    const auto folderInPlaceOf = [](const char* file) {
        return [file] {
            std::filesystem::rename(file, std::string(file) + ".kept");
            std::filesystem::create_directory(file);
        };
    };
    const auto restore = [](const char* file) {
        return [file] {
            std::filesystem::remove(file);
            std::filesystem::rename(std::string(file) + ".kept", file);
        };
    };
    const std::vector<Case> cases = {
        {"a file where the Data folder should be",
         [] {
             std::filesystem::rename("Data", "Data.kept");
             std::ofstream("Data") << "not a folder";
         },
         [] {
             std::filesystem::remove("Data");
             std::filesystem::rename("Data.kept", "Data");
         },
         "./Data/Testbild1.bmp"},
        {"a folder in place of the drawn contour", folderInPlaceOf("Data/contourOrigDrawn1.bmp"),
         restore("Data/contourOrigDrawn1.bmp"), "./Data/contourOrigDrawn1.bmp"},
        {"a folder in place of the teach picture", folderInPlaceOf("Data/contourOrig.bmp"),
         restore("Data/contourOrig.bmp"), "./Data/contourOrig.bmp"},
        {"a folder in place of the upright picture", folderInPlaceOf("Data/contourOrigBin.bmp"),
         restore("Data/contourOrigBin.bmp"), "./Data/contourOrigBin.bmp"},
        {"settings that may not grow as large as they are",
         [&] { limit = std::make_unique<FileSizeLimit>(kBetweenPicturesAndSettings); }, [&] { limit.reset(); },
         "rcapp.xml"},
    };
    const char* const storedFiles[] = {"Data/contourOrig.bmp", "Data/contourOrigBin.bmp", "Data/contourOrigDrawn1.bmp",
                                       "rcapp.xml"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(TestConfig().Set("ContourDetectorSettings", "AngleRange", 360));
        std::ofstream("rcapp.xml", std::ios::app) << padding;
        cv::Mat taught = Picture();
        DetectorTest::FillArrow(taught, {160, 120}, 30, kRedBgr);
        {
            CaptureOutput quiet;
            ASSERT_TRUE(m_detector.createOriginalContoures(taught));
        }
        // A new reference lying across the old one, taught at another rotation.
        SetRotation(2);
        cv::Mat other = Picture();
        DetectorTest::FillArrow(other, {160, 120}, 120, kRedBgr);
        std::vector<std::string> before;
        for (const char* file : storedFiles) {
            before.push_back(m_dir.ReadFile(file));
        }
        c.block();
        CaptureOutput output;
        EXPECT_FALSE(m_detector.createOriginalContoures(other));
        EXPECT_EQ(CountOf(output.Err(), std::string("Could not write ") + c.failedFile + ": "), 1) << output.Err();
        EXPECT_EQ(CountOf(output.Err(),
                          "The new reference contour is not used: its pictures and settings could not be stored\n"),
                  1);
        c.unblock();
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_TRUE(m_dir.ReadFile(storedFiles[i]) == before[i]) << storedFiles[i] << " changed";
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("Data"), std::filesystem::directory_iterator()), 4);

        EXPECT_EQ(ReadAttribute("OriginalContourSettings", "ContourRotation"), "0");

        // Parts are still measured against the first reference, both ways round.
        SetRotation(0);
        for (const int turn : {20, 200}) {
            cv::Mat filtered = Picture();
            DetectorTest::FillArrow(filtered, {160, 120}, 30.0f + turn, kRedBgr);
            cv::Mat overview;
            cv::Mat mask;
            ASSERT_EQ(m_detector.Detect(Picture(), filtered, overview, mask, cv::Point2f()), 1);
            const int miss = ((static_cast<int>(m_detector.getObjectAngle()) - turn) % 360 + 360) % 360;
            EXPECT_LE(std::min(miss, 360 - miss), 1) << "turn " << turn << ": " << m_detector.getObjectAngle();
        }
    }
}

TEST(ContourRotateImage, TurnsWithoutCuttingAndCropsToTheContent) {
    struct Case {
        const char* what;
        cv::Size picture;
        cv::Rect block;
        int angle;
        cv::Size expected;
        int tolerance;
    };
    const Case cases[] = {
        {"no turn crops to the block", {100, 80}, {10, 20, 30, 15}, 0, {30, 15}, 0},
        {"a quarter turn swaps the sides", {100, 80}, {10, 20, 40, 10}, 90, {10, 40}, 1},
        {"a half turn keeps them", {100, 80}, {10, 20, 40, 10}, 180, {40, 10}, 1},
        {"an empty picture is returned whole", {100, 80}, {0, 0, 0, 0}, 30, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        cv::Mat source = cv::Mat::zeros(c.picture, CV_8UC1);
        source(c.block).setTo(255);
        cv::Mat turned;
        DetectorContour::rotateImage(source, c.angle, turned);
        if (c.block.area() == 0) {
            // The whole turned picture: the bounding box of the turned frame.
            const cv::Rect2f box = cv::RotatedRect(cv::Point2f(), cv::Size2f(c.picture), c.angle).boundingRect2f();
            EXPECT_EQ(turned.size(), cv::Size(cvRound(box.width), cvRound(box.height))) << c.what;
            EXPECT_EQ(cv::countNonZero(turned), 0) << c.what;
            continue;
        }
        EXPECT_NEAR(turned.cols, c.expected.width, c.tolerance) << c.what;
        EXPECT_NEAR(turned.rows, c.expected.height, c.tolerance) << c.what;
        EXPECT_GT(cv::countNonZero(turned), 0.85 * c.block.area()) << c.what;
    }
}

TEST(ContourRotateImage, ANinetyDegreeTurnIsCounterClockwise) {
    // A block in the top-right corner of a square ends up in the top-left corner.
    cv::Mat source = cv::Mat::zeros(60, 60, CV_8UC1);
    source(cv::Rect(0, 0, 60, 60)).setTo(40);
    source(cv::Rect(45, 0, 15, 15)).setTo(255);
    cv::Mat turned;
    DetectorContour::rotateImage(source, 90, turned);
    ASSERT_NEAR(turned.cols, 60, 1);
    ASSERT_NEAR(turned.rows, 60, 1);
    EXPECT_EQ(turned.at<uchar>(5, 5), 255);
    EXPECT_EQ(turned.at<uchar>(turned.rows - 5, turned.cols - 5), 40);
}

TEST(ContourRotateImage, UnusualPicturesDoNotBreakIt) {
    cv::Mat turned(3, 3, CV_8UC1);
    DetectorContour::rotateImage(cv::Mat(), 45, turned);
    EXPECT_TRUE(turned.empty());
    cv::Mat colour(40, 30, CV_8UC3, cv::Scalar(0, 0, 0));
    colour(cv::Rect(5, 5, 10, 10)).setTo(cv::Scalar(0, 200, 0));
    DetectorContour::rotateImage(colour, 0, turned);
    EXPECT_EQ(turned.size(), cv::Size(10, 10));
    DetectorContour::rotateImage(colour, 123456789, turned);
    EXPECT_FALSE(turned.empty());
}

TEST(ContourRotateImage, OddSizedPicturesAreNotShiftedByHalfAPixel) {
    // A full picture of odd size turned by 0 or a half turn stays full: a
    // half-pixel shift would blend the border into the first row and column.
    const cv::Mat full(5, 7, CV_8UC1, cv::Scalar(255));
    for (const int angle : {0, 180}) {
        cv::Mat turned;
        DetectorContour::rotateImage(full, angle, turned);
        ASSERT_EQ(turned.size(), full.size()) << angle;
        EXPECT_EQ(cv::countNonZero(turned != 255), 0) << angle;
    }
}
