/*
 * Checks how a Filter reads its settings from rcapp.xml, corrects them in its setters and writes
 * them back. Tests write the file, call Init, use setters, then compare the getters with the
 * attributes in the file or with a second Filter that loads the same file. Memory and file must
 * agree after a setter, since a later Init takes its values from the file. Console text is part of
 * the expected behaviour, so most captures start after Init to hold just what the tested call
 * prints.
 */
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "CaptureOutput.h"
#include "ConfigXml.h"
#include "Filter.h"
#include "TempWorkDir.h"

using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;
using VisionTests::Camera640x480;
using VisionTests::FilterAttribute;
using VisionTests::FilterConfigXml;

namespace {

// Describes a region both before and after a setter call. widthY is its height.
struct Region {
    int startX;
    int startY;
    int widthX;
    int widthY;
};

// Gives neutral settings with a chosen turn and region. The background colour limits are left out,
// so a test that needs them appends them, starting with a space because this text ends without
// one.
std::string RegionAttributes(int rotation, Region r) {
    return "Contrast=\"1\" Brightness=\"0\" GausBlur=\"0\" GausBlurFactor=\"3\" StartX=\"" + std::to_string(r.startX) +
           "\" StartY=\"" + std::to_string(r.startY) + "\" WidthX=\"" + std::to_string(r.widthX) + "\" WidthY=\"" +
           std::to_string(r.widthY) + "\" InvertPicture=\"0\" Rotation=\"" + std::to_string(rotation) +
           "\" RemoveBackground=\"0\"";
}

// Minimum H, S, V, then maximum H, S, V. The expected lists in the background test are matched to
// this order by index.
const std::vector<const char*> kLimits = {"ColorMinHBackground", "ColorMinSBackground", "ColorMinVBackground",
                                          "ColorMaxHBackground", "ColorMaxSBackground", "ColorMaxVBackground"};

// Puts a value into the file behind the filter's back, so a test can see
// which attributes a later call rewrites.
void SetInFile(const char* attribute, const char* value) {
    // Returns void because ASSERT macros need that. A failed ASSERT leaves this helper but not the
    // test that called it.
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile("rcapp.xml"), tinyxml2::XML_SUCCESS);
    // The path is followed without null checks, so the file must already hold App, cam1 and
    // FilterConfiguration.
    doc.FirstChildElement("App")
        ->FirstChildElement("cam1")
        ->FirstChildElement("FilterConfiguration")
        ->SetAttribute(attribute, value);
    ASSERT_EQ(doc.SaveFile("rcapp.xml"), tinyxml2::XML_SUCCESS);
}

} // namespace

TEST(FilterInit, ReadsEverySettingOfTheFile) {
    TempWorkDir dir;
    dir.WriteFile(
        "rcapp.xml",
        FilterConfigXml(Camera640x480("Blob"),
                        "Contrast=\"1.5\" Brightness=\"-10\" GausBlur=\"1\" GausBlurFactor=\"5\" StartX=\"10\" "
                        "StartY=\"20\" WidthX=\"300\" WidthY=\"200\" InvertPicture=\"true\" Rotation=\"1\" "
                        "RemoveBackground=\"1\""));
    Filter filter;
    CaptureOutput capture;
    filter.Init("rcapp.xml");
    EXPECT_EQ(capture.Out(), "");
    // Exact comparison works here because 1.5 and -10 have exact float values.
    EXPECT_EQ(filter.getContrast(), 1.5f);
    EXPECT_EQ(filter.getBrightness(), -10.0f);
    EXPECT_EQ(filter.getGausBlurFactor(), 5);
    EXPECT_EQ(filter.getStartX(), 10);
    EXPECT_EQ(filter.getStartY(), 20);
    EXPECT_EQ(filter.getWidthX(), 300);
    EXPECT_EQ(filter.getWidthY(), 200);
    // The file says "true" here; the setter test covers the form "1", and both read as true.
    EXPECT_TRUE(filter.getInvertPicture());
    EXPECT_EQ(filter.getRotation(), 1);
    // Switches and colour limits are read by name and come back as float.
    EXPECT_EQ(filter.getFilterParameter("RemoveBackground"), 1.0f);
    // The attribute is missing from this file, and -1 marks it as not set, which differs from a
    // stored 0.
    EXPECT_EQ(filter.getFilterParameter("ColorMinHBackground"), -1.0f);
    EXPECT_EQ(filter.getColor(), cv::Vec3i(0, 0, 0));
}

TEST(FilterInit, MissingSectionsPrintTheirMessage) {
    struct Case {
        const char* what;
        std::string content;
        std::string expectedOut;
        // Shows how far Init got: 7 if the filter section was read, 0 if the start kept its
        // initial value.
        int expectedStartX;
    };
    // A missing camera does not stop the filter section from being read, so its start of 7 is
    // taken. Without cam1 nothing below it is reached. The messages end without a line break.
    const std::vector<Case> cases = {
        {"no filter section", "<App><cam1><camera width=\"640\" height=\"480\"/></cam1></App>",
         "FilterConfiguration not found", 0},
        {"no camera", "<App><cam1><FilterConfiguration StartX=\"7\"/></cam1></App>", "camera not found", 7},
        {"no cam1", "<App><cam><FilterConfiguration StartX=\"7\"/></cam></App>", "cam1 not found", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        dir.WriteFile("rcapp.xml", c.content);
        Filter filter;
        CaptureOutput capture;
        filter.Init("rcapp.xml");
        EXPECT_EQ(capture.Out(), c.expectedOut);
        EXPECT_EQ(filter.getStartX(), c.expectedStartX);
    }
}

// Start plus width must stay below the picture size. With start 100 in a width of 640 the largest
// width is 640 - 1 - 100 = 539, so 540 is already cut. A negative width also becomes the largest
// that fits, while 0 is stored as it is; DoFilter handles that case.
TEST(FilterRegion, SettersCheckTheRegionAgainstTheTurnedPicture) {
    struct Case {
        const char* what;
        // Counted in quarter turns modulo 4, also for negative numbers: 5 acts as 1 and -1 as 3.
        // An odd count swaps the limits to 480 wide and 640 high.
        int rotation;
        Region before;
        // The single call under test, made after the file has been loaded.
        std::function<void(Filter&)> action;
        Region expected;
        // The message for x shows the requested value, such as -5, while the one for y shows the
        // corrected value, such as 0. The width setters print nothing.
        std::string expectedOut;
    };
    // Moving a start keeps the width if it still fits and otherwise shrinks it: start 400 leaves
    // 640 - 1 - 400 = 239. At start 639 the formula gives 0, so the width is raised to one pixel.
    // A change between 0 and 1 turns swaps x with y and width with height, so 639 x 479 becomes
    // 479 x 639, and both start messages appear.
    const std::vector<Case> cases = {
        {"width too large shrinks", 0, {100, 0, 300, 200}, [](Filter& f) { f.setWidthX(700); }, {100, 0, 539, 200}, ""},
        {"start plus width must stay below the limit",
         0,
         {100, 0, 300, 200},
         [](Filter& f) { f.setWidthX(540); },
         {100, 0, 539, 200},
         ""},
        {"largest width that fits", 0, {100, 0, 300, 200}, [](Filter& f) { f.setWidthX(539); }, {100, 0, 539, 200}, ""},
        {"negative width shrinks too",
         0,
         {100, 0, 300, 200},
         [](Filter& f) { f.setWidthX(-3); },
         {100, 0, 539, 200},
         ""},
        {"zero width is taken", 0, {100, 0, 300, 200}, [](Filter& f) { f.setWidthX(0); }, {100, 0, 0, 200}, ""},
        {"height too large shrinks", 0, {0, 30, 300, 200}, [](Filter& f) { f.setWidthY(480); }, {0, 30, 300, 449}, ""},
        {"height that fits", 0, {0, 30, 300, 200}, [](Filter& f) { f.setWidthY(100); }, {0, 30, 300, 100}, ""},
        {"width never below one pixel", 0, {639, 0, 300, 200}, [](Filter& f) { f.setWidthX(5); }, {639, 0, 1, 200}, ""},
        {"negative start becomes 0",
         0,
         {10, 0, 300, 200},
         [](Filter& f) { f.setStartX(-5); },
         {0, 0, 300, 200},
         "Start X wird geschrieben: -5\n"},
        {"start pushes the width in",
         0,
         {10, 0, 300, 200},
         [](Filter& f) { f.setStartX(400); },
         {400, 0, 239, 200},
         "Start X wird geschrieben: 400\n"},
        {"start y pushes the height in",
         0,
         {0, 10, 300, 200},
         [](Filter& f) { f.setStartY(300); },
         {0, 300, 300, 179},
         "Set start y auf 300\n"},
        {"negative start y becomes 0",
         0,
         {0, 10, 300, 200},
         [](Filter& f) { f.setStartY(-7); },
         {0, 0, 300, 200},
         "Set start y auf 0\n"},
        {"quarter turn: 480 wide", 1, {0, 0, 300, 200}, [](Filter& f) { f.setWidthX(500); }, {0, 0, 479, 200}, ""},
        {"quarter turn: 640 high", 1, {0, 0, 300, 200}, [](Filter& f) { f.setWidthY(600); }, {0, 0, 300, 600}, ""},
        {"half turn keeps the limits", 2, {0, 0, 300, 200}, [](Filter& f) { f.setWidthY(600); }, {0, 0, 300, 479}, ""},
        {"five quarter turns are one: 480 wide",
         5,
         {100, 0, 300, 200},
         [](Filter& f) { f.setWidthX(10); },
         {100, 0, 10, 200},
         ""},
        {"minus one quarter turn is three: the start is held inside 480",
         -1,
         {10, 0, 300, 200},
         [](Filter& f) { f.setStartX(600); },
         {479, 0, 1, 200},
         "Start X wird geschrieben: 600\n"},
        {"turning transposes the region",
         0,
         {10, 20, 300, 200},
         [](Filter& f) { f.setRotation(1); },
         {20, 10, 200, 300},
         "Start X wird geschrieben: 20\nSet start y auf 10\n"},
        {"turning the whole picture",
         0,
         {0, 0, 639, 479},
         [](Filter& f) { f.setRotation(1); },
         {0, 0, 479, 639},
         "Start X wird geschrieben: 0\nSet start y auf 0\n"},
        {"turning back",
         1,
         {20, 10, 200, 300},
         [](Filter& f) { f.setRotation(0); },
         {10, 20, 300, 200},
         "Start X wird geschrieben: 10\nSet start y auf 20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        dir.WriteFile("rcapp.xml", FilterConfigXml(Camera640x480(), RegionAttributes(c.rotation, c.before)));
        Filter filter;
        filter.Init("rcapp.xml");
        // Starts after Init, so just the text printed by the action is compared.
        CaptureOutput capture;
        c.action(filter);
        EXPECT_EQ(capture.Out(), c.expectedOut);
        EXPECT_EQ(filter.getStartX(), c.expected.startX);
        EXPECT_EQ(filter.getStartY(), c.expected.startY);
        EXPECT_EQ(filter.getWidthX(), c.expected.widthX);
        EXPECT_EQ(filter.getWidthY(), c.expected.widthY);
        // What the next frame uses is what the file says.
        Filter reread;
        // A second filter sees nothing but the file, so a correction made in memory alone would
        // fail here.
        reread.Init("rcapp.xml");
        EXPECT_EQ(reread.getStartX(), c.expected.startX);
        EXPECT_EQ(reread.getStartY(), c.expected.startY);
        EXPECT_EQ(reread.getWidthX(), c.expected.widthX);
        EXPECT_EQ(reread.getWidthY(), c.expected.widthY);
        // Compared with the first filter because the table holds no expected turn.
        EXPECT_EQ(reread.getRotation(), filter.getRotation());
    }
}

TEST(FilterRegion, ExtremeValuesInTheFileDoNotOverflow) {
    TempWorkDir dir;
    // The start and width add up to more than an int can hold, and the start row is close to the
    // lowest int.
    dir.WriteFile("rcapp.xml", FilterConfigXml("width=\"2147483647\" height=\"2147483647\"",
                                               RegionAttributes(0, {2147483600, -2147483647, 2147483647, 2147483647})));
    Filter filter;
    filter.Init("rcapp.xml");
    CaptureOutput capture;
    // The start is set first because the width is then fitted to it.
    filter.setStartX(2147483647);
    filter.setWidthY(2147483647);
    filter.setWidthX(-2147483647);
    // Kept inside the picture, whose size read from the file is held to
    // 2^20: its last column.
    EXPECT_EQ(filter.getStartX(), (1 << 20) - 1);
    // With the start in the last column, (2^20) - 1 - start is 0, so the negative request ends at
    // the minimum of one pixel.
    EXPECT_EQ(filter.getWidthX(), 1);
    // Just the lower bound is fixed here; the exact height is left open.
    EXPECT_GE(filter.getWidthY(), 1);
}

TEST(FilterSetters, StoreTheirValueUnchecked) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", FilterConfigXml(Camera640x480(), RegionAttributes(0, {0, 0, 100, 100})));
    Filter filter;
    filter.Init("rcapp.xml");
    filter.setContrast(1.25f);
    filter.setBrightness(-30.0f);
    // An even factor is stored as given, although DoFilter does not blur with it. The rule is
    // applied when filtering, not when setting.
    filter.setGausBlurFactor(4);
    filter.setInvertPicture(true);
    filter.setIsCamCalibration(true);
    // Floats are written in their short form, without trailing zeros.
    EXPECT_EQ(FilterAttribute("Contrast"), "1.25");
    EXPECT_EQ(FilterAttribute("Brightness"), "-30");
    EXPECT_EQ(FilterAttribute("GausBlurFactor"), "4");
    EXPECT_EQ(FilterAttribute("InvertPicture"), "1");
    // A separate filter proves that the written "1" is read back as true.
    Filter reread;
    reread.Init("rcapp.xml");
    EXPECT_TRUE(reread.getInvertPicture());
    EXPECT_EQ(reread.getGausBlurFactor(), 4);
    filter.setInvertPicture(false);
    EXPECT_EQ(FilterAttribute("InvertPicture"), "0");
    // Loading again into the same object must replace the earlier true with false.
    reread.Init("rcapp.xml");
    EXPECT_FALSE(reread.getInvertPicture());
}

TEST(FilterSetters, FilterParameterByName) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", FilterConfigXml(Camera640x480(), RegionAttributes(0, {0, 0, 100, 100})));
    Filter filter;
    filter.Init("rcapp.xml");

    // RemoveBackground is a switch, so a non-zero value such as 2.5 is stored as 1, in the file
    // and in memory.
    filter.setFilterParameter("RemoveBackground", 2.5f);
    EXPECT_EQ(FilterAttribute("RemoveBackground"), "1");
    EXPECT_EQ(filter.getFilterParameter("RemoveBackground"), 1.0f);
    filter.setFilterParameter("RemoveBackground", 0.0f);
    EXPECT_EQ(FilterAttribute("RemoveBackground"), "0");
    EXPECT_EQ(filter.getFilterParameter("RemoveBackground"), 0.0f);

    // Stored through single precision: eight significant digits of float(123.456789012).
    filter.setFilterParameter("ColorMaxHBackground", 123.456789012f);
    EXPECT_EQ(FilterAttribute("ColorMaxHBackground"), "123.45679");

    // Taken before the rejected calls, so the whole file can be compared and not just one
    // attribute.
    const std::string before = dir.ReadFile("rcapp.xml");
    CaptureOutput capture;
    // Contrast has its own setter and is not accepted by name here. The next call differs from a
    // valid name just in its first letter, which shows that case matters.
    filter.setFilterParameter("Contrast", 3.0f);
    filter.setFilterParameter("colorMaxHBackground", 3.0f);
    EXPECT_EQ(capture.Out(), "PAram not found\nPAram not found\n");
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), before);
    EXPECT_EQ(filter.getContrast(), 1.0f);
}

TEST(FilterSetters, WithoutAConfigurationFileNothingIsWritten) {
    TempWorkDir dir;
    Filter filter;
    CaptureOutput capture;
    // Called before Init, so the filter has no file to write to yet; the value is kept in memory.
    filter.setContrast(2.0f);
    filter.setRotation(1);
    filter.Init("rcapp.xml");
    filter.setStartX(3);
    // The failed Init leaves values set earlier as they were instead of putting defaults back.
    EXPECT_EQ(filter.getContrast(), 2.0f);
    EXPECT_EQ(filter.getStartX(), 3);
    // Neither Init nor the setters create the file when it is missing.
    EXPECT_FALSE(std::filesystem::exists("rcapp.xml"));
    // Searches for a part of the text, since the setters print messages of their own.
    EXPECT_NE(capture.Out().find("Quarvel: could not find file"), std::string::npos);
}

TEST(FilterBackground, ResetThenFirstColourThenWideningWritesOnlyChangedLimits) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml",
                  FilterConfigXml(Camera640x480(), RegionAttributes(0, {0, 0, 100, 100}) +
                                                       " ColorMinHBackground=\"10\" ColorMinSBackground=\"20\" "
                                                       "ColorMinVBackground=\"30\" ColorMaxHBackground=\"40\" "
                                                       "ColorMaxSBackground=\"50\" ColorMaxVBackground=\"60\""));
    Filter filter;
    filter.Init("rcapp.xml");
    {
        CaptureOutput capture;
        // A colour of 400 in all three places lies outside the 8-bit range and serves as the
        // signal to reset the limits to 0.
        filter.addColorToBackground({400, 400, 400});
        EXPECT_EQ(capture.Out(), "Background Color Reset\n");
    }
    for (const char* limit : kLimits) {
        EXPECT_EQ(FilterAttribute(limit), "0") << limit;
    }
    {
        CaptureOutput capture;
        // The first colour after a reset starts a new range of 5 either side, so H 100 gives 95 to
        // 105. If the zeros were widened instead, the minimum would stay at 0.
        filter.addColorToBackground({100, 150, 200});
        EXPECT_EQ(capture.Out(), "First Color after reset\n");
    }
    const std::vector<std::string> first = {"95", "145", "195", "105", "155", "205"};
    for (size_t i = 0; i < kLimits.size(); ++i) {
        EXPECT_EQ(FilterAttribute(kLimits[i]), first[i]) << kLimits[i];
    }

    for (const char* limit : kLimits) {
        // -7 is a marker that differs from the limits in memory. Where it is still there
        // afterwards, the call has not written that attribute.
        SetInFile(limit, "-7");
    }
    {
        CaptureOutput capture;
        // Its range is H 105..115, S 135..145, V 195..205. Against the current limits just the H
        // maximum and the S minimum move.
        filter.addColorToBackground({110, 140, 200});
        EXPECT_EQ(capture.Out(), "");
    }
    // Only the two limits that moved (range now H 95..115, S 135..155, V 195..205).
    const std::vector<std::string> widened = {"-7", "135", "-7", "115", "-7", "-7"};
    // The new S minimum of 135 shows that the limits in memory are compared, not the -7 in the
    // file, which is already lower.
    for (size_t i = 0; i < kLimits.size(); ++i) {
        EXPECT_EQ(FilterAttribute(kLimits[i]), widened[i]) << kLimits[i];
    }

    // A colour already inside the range writes nothing at all.
    const std::string before = dir.ReadFile("rcapp.xml");
    // With its margin of 5 this colour reaches exactly to some limits but past none, so the file
    // stays the same byte for byte, markers included.
    filter.addColorToBackground({100, 150, 200});
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), before);
}

TEST(FilterBackground, ExtremePickedColoursAreHandledWithoutOverflow) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", FilterConfigXml(Camera640x480(), RegionAttributes(0, {0, 0, 100, 100})));
    Filter filter;
    filter.Init("rcapp.xml");
    filter.addColorToBackground({400, 0, 0});
    // Subtracting 5 from INT_MIN or adding 5 to INT_MAX leaves the int range, so the limits have
    // to be worked out in floating point.
    filter.addColorToBackground({INT_MIN, INT_MAX, 0});
    // In single precision the margin of 5 is lost at this size, and the value rounds to 2^31,
    // written with eight digits.
    EXPECT_EQ(FilterAttribute("ColorMinHBackground"), "-2.1474836e+09");
    EXPECT_EQ(FilterAttribute("ColorMaxSBackground"), "2.1474836e+09");
}

// A start beyond the picture would leave no region: one click on the right or
// bottom edge of the overview, or a typed value, is kept inside the picture,
// and the width shrinks with it.
TEST(FilterRegion, StartsAreKeptInsideThePictureWhereTheyAreSet) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", FilterConfigXml(Camera640x480(), RegionAttributes(0, {10, 20, 300, 200})));
    Filter filter;
    filter.Init("rcapp.xml");
    struct Case {
        int rotation;
        int startX;
        int startY;
        int expectedX;
        int expectedY;
    };
    // 639 and 479 are the last valid column and row, 640 and 480 the first ones outside. In the
    // last row the limits swap with the turn.
    const Case cases[] = {
        {0, 5000, 590, 639, 479},
        {0, 640, 480, 639, 479},
        {0, 639, 479, 639, 479},
        {0, -5, -1, 0, 0},
        {1, 590, 5000, 479, 639},  // the turned picture is 480 wide and 640 high
    };
    for (const Case& c : cases) {
        // Swallows the messages printed by the setters, which are checked in the table test above.
        CaptureOutput quiet;
        // The turn comes first because it sets the limits for the starts and also transposes the
        // region left by the previous case; the filter is shared between the cases.
        filter.setRotation(c.rotation);
        filter.setStartX(c.startX);
        filter.setStartY(c.startY);
        EXPECT_EQ(filter.getStartX(), c.expectedX) << c.startX;
        EXPECT_EQ(filter.getStartY(), c.expectedY) << c.startY;
        // The file must hold the corrected start, not the requested one, so 5000 is written as
        // 639.
        EXPECT_EQ(FilterAttribute("StartX"), std::to_string(c.expectedX));
        EXPECT_EQ(FilterAttribute("StartY"), std::to_string(c.expectedY));
        // Widths carry over from case to case, so just the minimum is checked. The first case
        // shrinks both to one pixel, and moving the start back does not widen them again.
        EXPECT_GE(filter.getWidthX(), 1);
        EXPECT_GE(filter.getWidthY(), 1);
    }
}
