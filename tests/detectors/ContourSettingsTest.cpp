// The contour detector's named parameters and its colour model.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureOutput.h"
#include "DetectorContour.h"
#include "DetectorTestConfig.h"
#include "TempWorkDir.h"

using DetectorTest::ReadAttribute;
using DetectorTest::LoadedDetector;
using DetectorTest::TestConfig;
using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;

namespace {

// The single-precision text the configuration file holds for a value.
std::string StoredText(float value) {
    // "%.8g" drops a trailing ".0", so 20 becomes "20", and it shows the rounding of a float:
    // 0.35f is slightly below 0.35 and becomes "0.34999999". At most eight digits, a sign, a point
    // and an exponent fit easily in 32 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.8g", static_cast<double>(value));
    return text;
}

// The six limits of one colour range, minima before maxima. The braced lists in the tests fill it
// by position, so a reordered field would silently change their meaning.
struct Range {
    float minH, minS, minV, maxH, maxS, maxV;
};

// Must keep the order of the two value arrays in ExpectRange, because one index picks both the
// value and its name.
const char* const kLimitNames[] = {"ColorMinH", "ColorMinS", "ColorMinV", "ColorMaxH", "ColorMaxS", "ColorMaxV"};

// Reads the limits back through the public getter, in the field order of Range.
Range RangeOf(const DetectorContour& detector) {
    return {detector.getDetectorParameter("ColorMinH"), detector.getDetectorParameter("ColorMinS"),
            detector.getDetectorParameter("ColorMinV"), detector.getDetectorParameter("ColorMaxH"),
            detector.getDetectorParameter("ColorMaxS"), detector.getDetectorParameter("ColorMaxV")};
}

// Checks each limit twice, in the detector's memory and as text in the file, so a change that
// reaches only one of them fails. The comparison is exact, without a tolerance.
void ExpectRange(const DetectorContour& detector, const Range& expected, const std::string& what) {
    const Range actual = RangeOf(detector);
    const float expectedValues[] = {expected.minH, expected.minS, expected.minV,
                                    expected.maxH, expected.maxS, expected.maxV};
    const float actualValues[] = {actual.minH, actual.minS, actual.minV, actual.maxH, actual.maxS, actual.maxV};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(actualValues[k], expectedValues[k]) << what << ": " << kLimitNames[k];
        // Every accepted change is in the file at once.
        EXPECT_EQ(ReadAttribute("ContourDetectorSettings", kLimitNames[k]), StoredText(expectedValues[k]))
            << what << ": " << kLimitNames[k] << " in the file";
    }
}

// The starting range is the "red" preset: hue 0-20, saturation 195-255, value 175-255.
class ContourSettings : public LoadedDetector<DetectorContour> {
protected:
    // Runs before each test. A test that needs other settings, or a fresh start for each table
    // row, calls Load again.
    void SetUp() override { Load(TestConfig()); }
};

} // namespace

TEST_F(ContourSettings, InitReadsTheSettingsSection) {
    Load(TestConfig()
             .Set("ContourDetectorSettings", "ColorMinH", 3)
             .Set("ContourDetectorSettings", "MaxContourMatchValue", 0.25)
             .Set("ContourDetectorSettings", "TestContours", "true")
             .Set("ContourDetectorSettings", "FilterByArea", 1)
             .Set("ContourDetectorSettings", "MinArea", 40)
             .Set("ContourDetectorSettings", "MaxArea", 900)
             .Set("ContourDetectorSettings", "AngleRange", 180));
    EXPECT_EQ(m_detector.getDetectorParameter("ColorMinH"), 3.0f);
    // Not set above, so 255 has to come from the starting configuration.
    EXPECT_EQ(m_detector.getDetectorParameter("ColorMaxS"), 255.0f);
    EXPECT_EQ(m_detector.getDetectorParameter("MaxContourMatchValue"), 0.25f);
    // The file holds the word "true", while the getter has only floats to answer with: on reads as
    // 1.
    EXPECT_EQ(m_detector.getDetectorParameter("TestContours"), 1.0f);
    EXPECT_EQ(m_detector.getDetectorParameter("FilterByArea"), 1.0f);
    EXPECT_EQ(m_detector.getDetectorParameter("MinArea"), 40.0f);
    EXPECT_EQ(m_detector.getDetectorParameter("MaxArea"), 900.0f);
    EXPECT_EQ(m_detector.getDetectorParameter("AngleRange"), 180.0f);
    EXPECT_EQ(m_detector.getDetectorParameter("AngleValue"), 0.0f);
}

TEST_F(ContourSettings, InitStopsAtTheFirstMissingSection) {
    struct Case {
        const char* missing;
        std::string output;
    };
    const Case cases[] = {
        {"ContourDetectorSettings", "ContourDetector Settings not found"},
        {"FilterConfiguration", "FilterConfiguration not found"},
        {"OriginalContourSettings", "OriginalContourSettings not found"},
        // Every section is there; only the last one of the refresh is missing,
        // and the teach still runs.
        {"CamCalibrationPoints",
         "CamCalibrationPoints not foundCreate Original Contour\nNo Contour saved right now\n"
         "original contour could not be clearly identified. Number of contours found0\n"},
        {"OffsetValues", "OffsetValues not found"},
    };
    for (const Case& c : cases) {
        // Writes the file without Load, so that the Init under test is the one called below, on a
        // new detector and under capture. The whole output is compared, so a second message after
        // the first missing section would fail the case.
        TestConfig().Set("ContourDetectorSettings", "ColorMinH", 7).Remove(c.missing).Write();
        DetectorContour detector;
        CaptureOutput output;
        detector.Init("rcapp.xml");
        EXPECT_EQ(output.Out(), c.output) << c.missing;
    }
    // A missing file is reported by its own line alone, with none of the section messages after
    // it.
    CaptureOutput output;
    DetectorContour detector;
    detector.Init("no-such-file.xml");
    EXPECT_EQ(output.Out(), "Quarvel: could not find file");
}

TEST_F(ContourSettings, SetParameterClampsAndWrites) {
    struct Case {
        const char* name;
        float value;
        float expected;
        // The file's text afterwards; nullptr when nothing may be written.
        const char* stored;
    };
    // A limit that would meet or cross its opposite goes to the channel end: ColorMaxS 195 equals
    // the minimum 195 and becomes 255. The area limits fall back too (MinArea 0 reads as 10), but
    // the file keeps its text. Memory and file may differ: TestContours 0.5 reads as 1 and
    // FilterByArea 2 as 0, yet "0.5" and "2" are stored. AngleRange is cut towards zero before
    // both, so -3.7 gives -3.
    const Case cases[] = {
        {"ColorMinH", 5, 5, "5"},
        {"ColorMinH", 20, 0, "0"}, // not below the maximum hue
        {"ColorMinH", -1, 0, "0"},
        {"ColorMaxH", 200, 179, "179"},
        {"ColorMaxH", 0, 179, "179"}, // not above the minimum hue
        {"ColorMaxH", 30.5f, 30.5f, "30.5"},
        {"ColorMinS", 254.5f, 254.5f, "254.5"},
        {"ColorMaxS", 300, 255, "255"},
        {"ColorMaxS", 195, 255, "255"},
        {"ColorMinV", 255, 0, "0"},
        {"ColorMaxV", 180, 180, "180"},
        {"TestContours", 0.5f, 1, "0.5"},
        {"TestContours", 0, 0, "0"},
        {"MaxContourMatchValue", 0.35f, 0.35f, "0.34999999"},
        {"FilterByArea", 1, 1, "1"},
        {"FilterByArea", 2, 0, "2"},
        {"MinArea", 50, 50, "50"},
        {"MinArea", 0, 10, nullptr},
        {"MinArea", 100000, 10, nullptr},
        {"MaxArea", 500, 500, "500"},
        {"MaxArea", 10, 100000, nullptr},
        {"AngleRange", 90.9f, 90, "90"},
        {"AngleRange", -3.7f, -3, "-3"},
    };
    for (const Case& c : cases) {
        // Each row needs the starting range again, because the outcome depends on the opposite
        // limit: ColorMaxH 0 is refused against the minimum 0, not against a value left by an
        // earlier row.
        Load(TestConfig());
        // Has to be read before the call, as it is the expected text for the rows that may write
        // nothing.
        const std::string before = ReadAttribute("ContourDetectorSettings", c.name);
        CaptureOutput output;
        m_detector.setDetectorParameter(c.name, c.value);
        EXPECT_EQ(m_detector.getDetectorParameter(c.name), c.expected) << c.name << " " << c.value;
        EXPECT_EQ(ReadAttribute("ContourDetectorSettings", c.name), c.stored != nullptr ? c.stored : before)
            << c.name << " " << c.value;
        // Clamping and falling back are silent, unlike the refusal of a value that is not finite.
        EXPECT_EQ(output.Out() + output.Err(), "") << c.name << " " << c.value;
    }
}

TEST_F(ContourSettings, NonFiniteValuesAreIgnoredWithALine) {
    const char* const names[] = {"ColorMinH", "ColorMaxS", "TestContours", "MaxContourMatchValue",
                                 "FilterByArea", "MinArea", "MaxArea", "AngleRange"};
    // NaN needs a case of its own: its ordered comparisons are all false, so a plain range check
    // may not catch it. A stored NaN would also fail the comparison with the previous value below,
    // since NaN is not equal to itself.
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    // The whole file is compared at the end, so a change to an attribute other than the named one
    // would show as well.
    const std::string before = m_dir.ReadFile("rcapp.xml");
    for (const char* name : names) {
        const float previous = m_detector.getDetectorParameter(name);
        for (float value : values) {
            CaptureOutput output;
            m_detector.setDetectorParameter(name, value);
            EXPECT_EQ(output.Err(), std::string("Ignored ") + name + ": the value is not a finite number\n");
            EXPECT_EQ(m_detector.getDetectorParameter(name), previous) << name;
        }
    }
    EXPECT_EQ(m_dir.ReadFile("rcapp.xml"), before);
}

TEST_F(ContourSettings, UnknownNamesAreIgnoredAndReadAsMinusOne) {
    const std::string before = m_dir.ReadFile("rcapp.xml");
    CaptureOutput output;
    // "colorminh" shows that names are case-sensitive. The value 1 is finite, so the silence
    // expected below cannot be confused with the line for non-finite values.
    for (const char* name : {"Bogus", "MinThreshold", "colorminh", ""}) {
        m_detector.setDetectorParameter(name, 1);
        EXPECT_EQ(m_detector.getDetectorParameter(name), -1.0f) << name;
    }
    EXPECT_EQ(output.Out() + output.Err(), "");
    EXPECT_EQ(m_dir.ReadFile("rcapp.xml"), before);
}

TEST_F(ContourSettings, ColourPresetsGiveTheirRanges) {
    struct Case {
        const char* name;
        Range range;
    };
    // The ranges fit fixed margins around one colour: hue 20 each way, saturation 60 down and 80
    // up, value 80 each way, cut at the channel ends. Cyan at hue 90 gives 70-110; dark green at
    // value 127 gives 47-207.
    const Case cases[] = {
        {"red", {0, 195, 175, 20, 255, 255}},        {"orange", {0, 195, 175, 35, 255, 255}},
        {"yellow", {10, 195, 175, 50, 255, 255}},    {"light green", {40, 195, 175, 80, 255, 255}},
        {"dark green", {40, 195, 47, 80, 255, 207}}, {"cyan", {70, 195, 175, 110, 255, 255}},
        {"bluegreen", {76, 195, 175, 116, 255, 255}}, {"blue", {100, 195, 175, 140, 255, 255}},
        {"purple", {115, 195, 175, 155, 255, 255}},  {"magenta", {130, 195, 175, 170, 255, 255}},
        {"white", {0, 0, 175, 20, 80, 255}},         {"grey", {0, 0, 47, 20, 80, 207}},
        {"black", {0, 0, 0, 20, 80, 80}},
    };
    for (const Case& c : cases) {
        // Start from a range that no preset produces, so every limit must change.
        Load(TestConfig()
                 .Set("ContourDetectorSettings", "ColorMinH", 1)
                 .Set("ContourDetectorSettings", "ColorMinS", 2)
                 .Set("ContourDetectorSettings", "ColorMinV", 3)
                 .Set("ContourDetectorSettings", "ColorMaxH", 4)
                 .Set("ContourDetectorSettings", "ColorMaxS", 5)
                 .Set("ContourDetectorSettings", "ColorMaxV", 6));
        // The screen passes the preset name as the parameter name; the value is ignored.
        m_detector.setDetectorParameter(c.name, std::numeric_limits<float>::quiet_NaN());
        // The NaN passed above would leave 1 to 6 in place if preset names went through the check
        // for finite values. The low starting maxima matter too: blue's minimum hue 100 is above
        // the old maximum 4 and would fall to 0 if compared with that.
        ExpectRange(m_detector, c.range, c.name);
    }
}

TEST_F(ContourSettings, SetColorValueChecksEachMinimumAgainstTheNewMaximum) {
    // Hue 170: the maximum 190 is cut to 179; the minimum 150 is below it and stays.
    m_detector.setColorValue(170, 100, 10);
    // The old maximum hue was 20, so 150 survives only if the maximum is set first. Saturation 100
    // gives 40-180; value 10 gives -70, cut to 0, and 90.
    ExpectRange(m_detector, {150, 40, 0, 179, 180, 90}, "setColorValue");
    m_detector.setColor("no such colour");
    ExpectRange(m_detector, {150, 40, 0, 179, 180, 90}, "unknown preset");
}

TEST_F(ContourSettings, ResetThenPickStartsANewRange) {
    {
        CaptureOutput output;
        // 400 lies outside every channel and asks for a reset instead of removing a colour.
        m_detector.removeColorFromDetector(cv::Vec3i(400, 400, 400));
        EXPECT_EQ(output.Out(), "REST COLOR \n");
    }
    // The reset leaves a sliver at the top of each channel, with each minimum still one below its
    // maximum.
    ExpectRange(m_detector, {178, 254, 254, 179, 255, 255}, "reset");
    {
        CaptureOutput output;
        m_detector.addColorToDetector(cv::Vec3i(100, 200, 150));
        EXPECT_EQ(output.Out(), "First Color after reset\n");
    }
    // The first pick replaces the range with the colour plus and minus 5. Had it widened the reset
    // range, the maxima would still be 179, 255 and 255.
    ExpectRange(m_detector, {95, 195, 145, 105, 205, 155}, "first pick");
    {
        CaptureOutput output;
        m_detector.addColorToDetector(cv::Vec3i(110, 200, 140));
        EXPECT_EQ(output.Out(), "");
    }
    // The second pick widens only where it falls outside: hue 110 lifts the maximum to 115, value
    // 140 lowers the minimum to 135, and saturation 200 changes nothing.
    ExpectRange(m_detector, {95, 195, 135, 115, 205, 155}, "second pick");
}

TEST_F(ContourSettings, PickingWidensWithAMarginAndNeverWraps) {
    struct Case {
        const char* what;
        cv::Vec3i colour;
        Range expected;
    };
    // A channel moves only if the colour is outside it, and then to 5 beyond the colour: hue 30
    // gives 35, saturation 100 gives 95. Hue 177 would give 182 and stops at 179; as the minimum
    // stays 0, the range then covers the whole hue scale.
    const Case cases[] = {
        {"inside the range", {10, 220, 200}, {0, 195, 175, 20, 255, 255}},
        {"above the hue, below saturation and value", {30, 100, 100}, {0, 95, 95, 35, 255, 255}},
        {"hue 177 only reaches 179", {177, 220, 200}, {0, 195, 175, 179, 255, 255}},
        {"beyond the channel ends", {500, 300, -20}, {0, 195, 0, 179, 255, 255}},
    };
    for (const Case& c : cases) {
        Load(TestConfig());
        m_detector.addColorToDetector(c.colour);
        ExpectRange(m_detector, c.expected, c.what);
    }
}

TEST_F(ContourSettings, NarrowingCutsTheNearerEnd) {
    struct Case {
        const char* what;
        cv::Vec3i colour;
        Range expected;
    };
    // Each channel is cut on its own, to 2 past the removed colour: hue 3 is nearer 0, so the
    // minimum becomes 5; saturation 250 is nearer 255, so the maximum becomes 248. A channel that
    // does not contain the colour stays as it is.
    const Case cases[] = {
        // Hue 10 is the middle of 0-20: a tie cuts the maximum.
        {"middle of the hue range", {10, 100, 100}, {0, 195, 175, 8, 255, 255}},
        {"near the lower ends", {3, 250, 180}, {5, 195, 182, 20, 248, 255}},
        {"outside every channel", {40, 100, 100}, {0, 195, 175, 20, 255, 255}},
    };
    for (const Case& c : cases) {
        Load(TestConfig());
        CaptureOutput output;
        m_detector.removeColorFromDetector(c.colour);
        EXPECT_EQ(output.Out(), "") << c.what;
        ExpectRange(m_detector, c.expected, c.what);
    }
}

TEST_F(ContourSettings, NarrowingATooSmallRangeOpensItToTheChannelEnd) {
    Load(TestConfig().Set("ContourDetectorSettings", "ColorMaxH", 2).Set("ContourDetectorSettings", "ColorMinV", 252));
    // Hue: 1 - 2 = -1 is not above the minimum 0, so the maximum becomes 179.
    // Value: 253 is nearer the lower end 252; 255 is not below the maximum, so the minimum becomes 0.
    m_detector.removeColorFromDetector(cv::Vec3i(1, 100, 253));
    // Saturation 100 is outside 195-255, so that channel keeps both limits while the other two
    // open.
    ExpectRange(m_detector, {0, 195, 0, 179, 255, 255}, "too small");
}
