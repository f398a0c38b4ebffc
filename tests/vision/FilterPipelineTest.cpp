/*
 * Runs Filter::DoFilter and getPixelColor on frames drawn in memory and checks the pixels, the
 * printed text and the settings file afterwards. NeutralSettings builds the settings text,
 * FilterFrom writes it to rcapp.xml and loads a Filter from it, and DoFilter then takes a frame
 * and fills an output picture. Expected pictures mostly come from plain OpenCV calls on a second,
 * identical Scene. DoFilter changes the frame it is given, so expected values must not share
 * pixels with it. The TempWorkDir has to exist before the filter is loaded and stay until the last
 * check of the file.
 */
#include <climits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "CaptureOutput.h"
#include "ConfigXml.h"
#include "Filter.h"
#include "TempWorkDir.h"

using TestSupport::CaptureOutput;
using TestSupport::CountOf;
using TestSupport::TempWorkDir;
using VisionTests::Camera640x480;
using VisionTests::FilterAttribute;
using VisionTests::FilterConfigXml;

namespace {

using Overrides = std::map<std::string, std::string>;

// Filter settings that leave the picture as it is, with the whole 640 x 480
// frame but a one-pixel border as the region; `overrides` replaces or adds.
std::string NeutralSettings(const Overrides& overrides = {}) {
    // The region covers columns 1 to 638 and rows 1 to 478. Start plus width is 639, one below the
    // picture width, which keeps it within the limit the filter applies. Output coordinates are
    // therefore one less than frame coordinates unless a test moves the start.
    Overrides settings = {{"Contrast", "1"},
                          {"Brightness", "0"},
                          {"GausBlur", "0"},
                          {"GausBlurFactor", "3"},
                          {"StartX", "1"},
                          {"StartY", "1"},
                          {"WidthX", "638"},
                          {"WidthY", "478"},
                          {"InvertPicture", "0"},
                          {"Rotation", "0"},
                          {"RemoveBackground", "0"},
                          {"ColorMinHBackground", "0"},
                          {"ColorMinSBackground", "0"},
                          {"ColorMinVBackground", "0"},
                          {"ColorMaxHBackground", "0"},
                          {"ColorMaxSBackground", "0"},
                          {"ColorMaxVBackground", "0"}};
    // Assigning through the map key replaces a default or adds a new attribute, so no attribute
    // can appear twice, which XML would not allow.
    for (const auto& [attribute, value] : overrides) {
        settings[attribute] = value;
    }
    std::string text;
    for (const auto& [attribute, value] : settings) {
        // Values go in unescaped, so they must not hold quotes, ampersands or angle brackets. The
        // trailing space separates one attribute from the next.
        text += attribute + "=\"" + value + "\" ";
    }
    return text;
}

// A grey conveyor with a red and a blue square and a white bar.
cv::Mat Scene() {
    // Scalars are in OpenCV's blue, green, red order. Equal channels give the conveyor saturation
    // 0 and value 120, which the background test relies on.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(120, 120, 120));
    // Covers columns and rows 100 to 179. Blue and green are equal, so the hue is exactly 0.
    cv::rectangle(frame, cv::Rect(100, 100, 80, 80), cv::Scalar(30, 30, 200), cv::FILLED);
    cv::rectangle(frame, cv::Rect(300, 200, 60, 60), cv::Scalar(200, 60, 20), cv::FILLED);
    // As colourless as the conveyor but with value 250, so just the brightness limits tell the two
    // apart.
    cv::rectangle(frame, cv::Rect(400, 50, 200, 20), cv::Scalar(250, 250, 250), cv::FILLED);
    // Each call draws a new picture, so two calls give a frame and an expected picture with
    // separate pixels.
    return frame;
}

// Writes the settings before Init, which reads them by relative file name. The caller owns the
// directory because DoFilter can write to the file later, as the zero-width test shows.
Filter FilterFrom(TempWorkDir& dir, const std::string& camera, const std::string& settings) {
    dir.WriteFile("rcapp.xml", FilterConfigXml(camera, settings));
    Filter filter;
    filter.Init("rcapp.xml");
    return filter;
}

// Size and type come first because cv::norm throws when they differ. The infinity norm is the
// largest difference in any channel, so 0 means identical pictures.
bool SameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

TEST(FilterDoFilter, QuarterTurnsMoveAMarkedPixelWhereTheTurnPutsIt) {
    struct Case {
        int rotation;
        cv::Size turnedSize;
        cv::Point expected; // where the pixel at column 10, row 20 lands
    };
    // The mark starts at (10, 20) in a 640 x 480 picture. One turn puts it at (459, 10), two at
    // (629, 459), and three at (20, 629) by (x, y) -> (y, columns - 1 - x).
    const std::vector<Case> cases = {
        {0, {640, 480}, {10, 20}},
        {1, {480, 640}, {480 - 1 - 20, 10}}, // clockwise: (x, y) -> (rows - 1 - y, x)
        {2, {640, 480}, {640 - 1 - 10, 480 - 1 - 20}},
        {3, {480, 640}, {20, 640 - 1 - 10}},
        {7, {480, 640}, {20, 640 - 1 - 10}}, // seven quarter turns are three
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        TempWorkDir dir;
        // One less than the turned size, so start 0 plus width stays below the limit. The last
        // column and row drop out, but the marks reach no further than 629 of 639 and 459 of 479.
        const int widthX = c.turnedSize.width - 1;
        const int widthY = c.turnedSize.height - 1;
        Filter filter = FilterFrom(dir, Camera640x480(),
                                   NeutralSettings({{"Rotation", std::to_string(c.rotation)},
                                                    {"StartX", "0"},
                                                    {"StartY", "0"},
                                                    {"WidthX", std::to_string(widthX)},
                                                    {"WidthY", std::to_string(widthY)}}));
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 40, 40));
        // at takes the row first, so this is column 10, row 20. The rest of the frame is one
        // colour, so the mark can be found in just one place.
        frame.at<cv::Vec3b>(20, 10) = cv::Vec3b(1, 2, 250);
        cv::Mat output;
        CaptureOutput capture;
        filter.DoFilter(frame, output);
        EXPECT_EQ(capture.Out(), "");
        // The turn is applied to the caller's frame as well, not just to the output.
        EXPECT_EQ(frame.size(), c.turnedSize);
        EXPECT_EQ(output.size(), cv::Size(widthX, widthY));
        // The region starts at 0, so a position in the output equals the position in the turned
        // frame and one expected point serves both checks.
        EXPECT_EQ(output.at<cv::Vec3b>(c.expected), cv::Vec3b(1, 2, 250));
        EXPECT_EQ(frame.at<cv::Vec3b>(c.expected), cv::Vec3b(1, 2, 250));
    }
}

TEST(FilterDoFilter, RegionIsCutOutAndFramedInTheFullPicture) {
    TempWorkDir dir;
    Filter filter =
        FilterFrom(dir, Camera640x480(),
                   NeutralSettings({{"StartX", "90"}, {"StartY", "95"}, {"WidthX", "100"}, {"WidthY", "90"}}));
    const cv::Mat original = Scene();
    // Copying a cv::Mat shares its pixels. Without clone the black frame would be drawn into the
    // original too and the comparisons below would prove nothing.
    cv::Mat frame = original.clone();
    cv::Mat output;
    filter.DoFilter(frame, output);
    // Stops the test here on a wrong size, since cutting the 80 x 80 square out of a smaller
    // output would throw.
    ASSERT_EQ(output.size(), cv::Size(100, 90));
    // The frame is compared after DoFilter has drawn on it, so this also shows that the black
    // lines stay out of the region. The square sits at (10, 5) in the output: 100 - 90 and 100 -
    // 95.
    EXPECT_TRUE(SameImage(output, frame(cv::Rect(90, 95, 100, 90))));
    // The red square lies inside the region and is passed on untouched.
    EXPECT_TRUE(SameImage(output(cv::Rect(10, 5, 80, 80)), original(cv::Rect(100, 100, 80, 80))));
    // The black frame is drawn two pixels outside the region.
    EXPECT_EQ(frame.at<cv::Vec3b>(95 - 2, 140), cv::Vec3b(0, 0, 0));
    // The region ends at column 189, so the first column outside is 190 and the line two further
    // on is at 192.
    EXPECT_EQ(frame.at<cv::Vec3b>(150, 90 + 100 + 2), cv::Vec3b(0, 0, 0));
    // Row 300, column 500 is far from the region and shows that the picture outside it is kept.
    EXPECT_EQ(frame.at<cv::Vec3b>(300, 500), original.at<cv::Vec3b>(300, 500));
    // The output is a copy of its own.
    output.setTo(cv::Scalar::all(7));
    // This pixel lies in the region, so a buffer shared with the output would now read 7 here.
    EXPECT_EQ(frame.at<cv::Vec3b>(140, 140), original.at<cv::Vec3b>(140, 140));
}

TEST(FilterDoFilter, ContrastAndBrightnessTakeTheSaturatedAbsoluteValue) {
    struct Case {
        float contrast;
        float brightness;
        uchar in;
        uchar expected;
    };
    // The result is |contrast * in + brightness|, capped at 255. So 1.5 * 100 + 10 gives 160, 2 *
    // 200 = 400 becomes 255, and -1 * 80 comes out as 80 rather than 0.
    const std::vector<Case> cases = {
        {1.0f, 0.0f, 100, 100}, {1.5f, 10.0f, 100, 160}, {1.5f, -200.0f, 100, 50}, // |150 - 200|
        {2.0f, 0.0f, 200, 255}, {-1.0f, 0.0f, 80, 80},
    };
    for (const Case& c : cases) {
        // Without the cast a uchar would be printed as a character instead of a number.
        SCOPED_TRACE(testing::Message() << c.contrast << " " << c.brightness << " " << int(c.in));
        TempWorkDir dir;
        Filter filter = FilterFrom(
            dir, Camera640x480(),
            NeutralSettings({{"Contrast", std::to_string(c.contrast)}, {"Brightness", std::to_string(c.brightness)}}));
        // A single colour makes the sampled position irrelevant, including the one-pixel shift of
        // the region.
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(c.in));
        cv::Mat output;
        filter.DoFilter(frame, output);
        EXPECT_EQ(output.at<cv::Vec3b>(100, 100), cv::Vec3b(c.expected, c.expected, c.expected));
    }
}

TEST(FilterDoFilter, BlurRunsOnlyWithAnOddPositiveFactor) {
    struct Case {
        bool blur;
        int factor;
        bool blurred;
    };
    // GaussianBlur throws on an even or negative kernel size, so those factors have to be skipped.
    // Factor 1 is accepted, but a 1 x 1 kernel leaves the picture unchanged. The last row shows
    // that the switch wins over a usable factor.
    const std::vector<Case> cases = {
        {true, 5, true}, {true, 1, true}, {true, 4, false}, {true, 0, false}, {true, -3, false}, {false, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blur << " " << c.factor);
        TempWorkDir dir;
        Filter filter = FilterFrom(
            dir, Camera640x480(),
            NeutralSettings({{"GausBlur", c.blur ? "1" : "0"}, {"GausBlurFactor", std::to_string(c.factor)}}));
        cv::Mat frame = Scene();
        cv::Mat expected = Scene();
        if (c.blurred) {
            // Sigma 0 lets OpenCV derive it from the kernel size. Sigma and border mode must match
            // the filter's own, because the comparison allows no rounding difference. The whole
            // picture is blurred first and cut afterwards.
            cv::GaussianBlur(expected, expected, cv::Size(c.factor, c.factor), 0, 0, cv::BORDER_REFLECT_101);
        }
        cv::Mat output;
        CaptureOutput capture;
        filter.DoFilter(frame, output);
        // A factor that cannot be used is passed over without a message.
        EXPECT_EQ(capture.Out(), "");
        EXPECT_TRUE(SameImage(output, expected(cv::Rect(1, 1, 638, 478))));
    }
}

TEST(FilterDoFilter, InvertOnlyWhenDetectingBlobs) {
    for (const std::string type : {"Blob", "Contour"}) {
        SCOPED_TRACE(type);
        TempWorkDir dir;
        // InvertPicture is on for both types, so the detection type alone decides the outcome.
        Filter filter = FilterFrom(dir, Camera640x480(type), NeutralSettings({{"InvertPicture", "1"}}));
        cv::Mat frame = Scene();
        cv::Mat expected = Scene();
        if (type == "Blob") {
            // Scalar::all is needed to invert all three channels; a plain 255 would change just
            // the blue one. The conveyor goes from 120 to 135.
            expected = cv::Scalar::all(255) - expected;
        }
        cv::Mat output;
        filter.DoFilter(frame, output);
        EXPECT_TRUE(SameImage(output, expected(cv::Rect(1, 1, 638, 478))));
    }
}

TEST(FilterDoFilter, BackgroundRemovedOnlyInContourModeAndNotDuringCalibration) {
    // Background range around the grey conveyor (H 0, S 0, V 120).
    const Overrides background = {{"RemoveBackground", "1"},      {"ColorMinHBackground", "0"},
                                  {"ColorMinSBackground", "0"},   {"ColorMinVBackground", "110"},
                                  {"ColorMaxHBackground", "179"}, {"ColorMaxSBackground", "10"},
                                  {"ColorMaxVBackground", "130"}};
    struct Case {
        std::string type;
        bool calibration;
        bool removed;
    };
    // Removal needs contour mode with calibration off. The second and third rows each change one
    // of these conditions.
    const std::vector<Case> cases = {{"Contour", false, true}, {"Contour", true, false}, {"Blob", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + (c.calibration ? " calibration" : ""));
        TempWorkDir dir;
        Filter filter = FilterFrom(dir, Camera640x480(c.type), NeutralSettings(background));
        // Calibration is a state of the object, set after Init, and not part of the settings text
        // built here.
        filter.setIsCamCalibration(c.calibration);
        cv::Mat frame = Scene();
        cv::Mat expected = Scene()(cv::Rect(1, 1, 638, 478)).clone();
        if (c.removed) {
            cv::Mat hsv;
            cv::Mat mask;
            cv::cvtColor(expected, hsv, cv::COLOR_BGR2HSV);
            // Both limits are inclusive and hue 0 to 179 is the full 8-bit range, so saturation
            // and value decide. The red square has saturation 217 and the white bar value 250, so
            // both stay outside.
            cv::inRange(hsv, cv::Scalar(0, 0, 110), cv::Scalar(179, 10, 130), mask);
            expected.setTo(cv::Scalar::all(0), mask);
            // The conveyor goes black; the coloured parts and the white bar stay.
            EXPECT_EQ(expected.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 0));
            // The region has already been cut, so (139, 139) is (140, 140) of the scene, inside
            // the red square.
            EXPECT_EQ(expected.at<cv::Vec3b>(139, 139), cv::Vec3b(30, 30, 200));
        }
        cv::Mat output;
        filter.DoFilter(frame, output);
        EXPECT_TRUE(SameImage(output, expected));
    }
}

TEST(FilterDoFilter, ZeroWidthIsRepairedInTheFileAndTheWholeFramePassed) {
    TempWorkDir dir;
    Filter filter = FilterFrom(dir, Camera640x480(),
                               NeutralSettings({{"StartX", "5"}, {"StartY", "5"}, {"WidthX", "0"}, {"WidthY", "100"}}));
    cv::Mat frame = Scene();
    cv::Mat output;
    {
        // The inner scope ends this capture before a second one starts further down.
        CaptureOutput capture;
        filter.DoFilter(frame, output);
        EXPECT_EQ(capture.Out(), "Error Mat Cols and Rows range\n");
    }
    // The fallback output equals an untouched scene, so no black frame line shows in it.
    EXPECT_TRUE(SameImage(output, Scene()));
    // The zero width is raised to 1 in the file, while the height, which was usable, stays.
    EXPECT_EQ(FilterAttribute("WidthX"), "1");
    EXPECT_EQ(FilterAttribute("WidthY"), "100");

    // Loads the repaired file. The next frame then gives a region of 1 x 100 with no message.
    filter.Init("rcapp.xml");
    cv::Mat next = Scene();
    CaptureOutput capture;
    filter.DoFilter(next, output);
    EXPECT_EQ(capture.Out(), "");
    EXPECT_EQ(output.size(), cv::Size(1, 100));
}

TEST(FilterDoFilter, ARegionFromTheFileIsCutAtThePictureEdge) {
    TempWorkDir dir;
    Filter filter =
        FilterFrom(dir, Camera640x480(),
                   NeutralSettings({{"StartX", "600"}, {"StartY", "590"}, {"WidthX", "100"}, {"WidthY", "100"}}));
    CaptureOutput capture;
    cv::Mat frame = Scene();
    cv::Mat output;
    filter.DoFilter(frame, output);
    // Start and end brought inside the picture: the last 40 columns, the last row.
    EXPECT_EQ(output.size(), cv::Size(40, 1));
    // These report the region as cut, not as stored: 640 - 600 leaves 40 columns, and start row
    // 590 is held at 479, which leaves one row.
    EXPECT_EQ(filter.GetSearchedOrigin(), cv::Point(600, 479));
    EXPECT_EQ(filter.GetSearchedSize(), cv::Size(40, 1));
    EXPECT_EQ(capture.Out(), "");
    // The operator's file is not rewritten behind their back.
    EXPECT_EQ(FilterAttribute("StartY"), "590");
}

TEST(FilterDoFilter, AFrameSmallerThanTheRegionIsPassedWholeFromItsCorner) {
    TempWorkDir dir;
    Filter filter =
        FilterFrom(dir, Camera640x480(),
                   NeutralSettings({{"StartX", "400"}, {"StartY", "300"}, {"WidthX", "100"}, {"WidthY", "100"}}));
    CaptureOutput capture;
    // Repeating the frame shows that the fallback changes nothing that would make a later frame
    // behave differently.
    for (int i = 0; i < 3; ++i) {
        // The camera delivers a smaller picture than the file says.
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(10, 20, 30));
        cv::Mat output;
        filter.DoFilter(frame, output);
        EXPECT_EQ(output.size(), cv::Size(320, 240));
        // Positions in it are whole-frame positions.
        EXPECT_EQ(filter.GetSearchedOrigin(), cv::Point(0, 0));
    }
    // One message per frame. The region would fit the 640 x 480 picture described in the file, so
    // unlike a zero width it is not rewritten.
    EXPECT_EQ(CountOf(capture.Out(), "Error Mat Cols and Rows range\n"), 3);
    EXPECT_EQ(FilterAttribute("StartX"), "400");
    EXPECT_EQ(FilterAttribute("WidthX"), "100");
}

TEST(FilterDoFilter, HostileSettingsAndPicturesDoNotStopThePipeline) {
    struct Case {
        const char* what;
        std::string settings;
        cv::Mat frame;
    };
    // Start and width of 2147483647 would overflow an int when added. The same number as blur
    // factor is odd and positive, so it passes the parity rule. The empty and one-channel frames
    // are inputs that a BGR to HSV conversion rejects by throwing.
    const std::vector<Case> cases = {
        {"not-a-number gain", NeutralSettings({{"Contrast", "nan"}, {"Brightness", "inf"}}), Scene()},
        {"huge values", NeutralSettings({{"Contrast", "1e38"}, {"StartX", "2147483647"}, {"WidthX", "2147483647"}}),
         Scene()},
        {"huge blur kernel", NeutralSettings({{"GausBlur", "1"}, {"GausBlurFactor", "2147483647"}}), Scene()},
        {"background limits not a number",
         NeutralSettings({{"RemoveBackground", "1"}, {"ColorMinHBackground", "nan"}, {"ColorMaxVBackground", "-inf"}}),
         Scene()},
        {"empty frame", NeutralSettings({{"GausBlur", "1"}, {"RemoveBackground", "1"}, {"Rotation", "1"}}), cv::Mat()},
        {"grey frame", NeutralSettings({{"GausBlur", "1"}, {"RemoveBackground", "1"}}),
         cv::Mat(480, 640, CV_8UC1, cv::Scalar(90))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        Filter filter = FilterFrom(dir, Camera640x480(), c.settings);
        // The table is const but its cv::Mat would still share pixels with a plain copy, so the
        // filter gets a clone to work on.
        cv::Mat frame = c.frame.clone();
        cv::Mat output;
        CaptureOutput capture;
        // Just the absence of exceptions is checked; the resulting picture is left open.
        EXPECT_NO_THROW(filter.DoFilter(frame, output));
        // Picking a colour reads what DoFilter left behind, so it has to cope with the result of
        // each of these inputs too.
        EXPECT_NO_THROW(filter.getPixelColor("Contour", 0, 0));
        EXPECT_NO_THROW(filter.getPixelColor("Blob", 0, 0));
    }
}

TEST(FilterPickColour, EachModeAgainstOpenCVsOwnConversion) {
    TempWorkDir dir;
    Filter filter = FilterFrom(dir, Camera640x480(), NeutralSettings());
    cv::Mat frame = Scene();
    cv::Mat output;
    filter.DoFilter(frame, output);
    cv::Mat hsv;
    cv::Mat grey;
    cv::cvtColor(output, hsv, cv::COLOR_BGR2HSV);
    cv::cvtColor(output, grey, cv::COLOR_BGR2GRAY);
    // In turn the red square, the blue square, the white bar, and the first and last pixel of the
    // 638 x 478 output.
    for (const cv::Point p :
         {cv::Point(120, 120), cv::Point(320, 220), cv::Point(450, 55), cv::Point(0, 0), cv::Point(637, 477)}) {
        SCOPED_TRACE(p);
        const cv::Vec3b h = hsv.at<cv::Vec3b>(p);
        EXPECT_EQ(filter.getPixelColor("Contour", p.x, p.y), cv::Vec3i(h[0], h[1], h[2]));
        // The picked colour is also kept in the filter and can be read again later.
        EXPECT_EQ(filter.getColor(), cv::Vec3i(h[0], h[1], h[2]));
        const int g = grey.at<uchar>(p);
        // Blob mode gives the grey level, repeated in all three places.
        EXPECT_EQ(filter.getPixelColor("Blob", p.x, p.y), cv::Vec3i(g, g, g));
    }
    // The red square at (100, 100) of the frame is at (99, 99) of the output:
    // pure red in HSV has hue 0 and full value 200.
    const cv::Vec3i red = filter.getPixelColor("Contour", 120, 120);
    EXPECT_EQ(red[0], 0);
    EXPECT_EQ(red[2], 200);
}

TEST(FilterPickColour, OutsideTheOutputOrBeforeAnyOutputKeepsThePickedColour) {
    TempWorkDir dir;
    Filter filter =
        FilterFrom(dir, Camera640x480(),
                   NeutralSettings({{"StartX", "100"}, {"StartY", "100"}, {"WidthX", "80"}, {"WidthY", "60"}}));
    // No frame has been filtered yet, so the colour is still the one the filter starts with.
    EXPECT_EQ(filter.getPixelColor("Contour", 0, 0), cv::Vec3i(0, 0, 0));
    cv::Mat frame = Scene();
    cv::Mat output;
    filter.DoFilter(frame, output);
    // The whole region lies in the red square, whose grey level is about 81.
    const cv::Vec3i picked = filter.getPixelColor("Blob", 10, 10);
    // If the picked colour were black, the checks below could not tell a kept colour from one
    // reset to zero.
    EXPECT_NE(picked, cv::Vec3i(0, 0, 0));
    struct Case {
        const char* type;
        int x;
        int y;
    };
    // Valid positions are 0 to 79 and 0 to 59, so 80 and 60 are the first ones outside. The last
    // two rows use a valid position with a type that is neither Contour nor Blob.
    const std::vector<Case> cases = {{"Contour", 80, 0},   {"Contour", 0, 60},   {"Contour", -1, 5},
                                     {"Blob", 5, -1},      {"Blob", INT_MAX, 0}, {"Contour", INT_MIN, INT_MIN},
                                     {"Cylinder", 10, 10}, {"", 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.x << " " << c.y);
        EXPECT_EQ(filter.getPixelColor(c.type, c.x, c.y), picked);
        EXPECT_EQ(filter.getColor(), picked);
    }
}
