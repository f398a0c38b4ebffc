/*
 * Tests how values are read from and written to the XML settings file rcapp.xml. A read goes down
 * through App and cam1 and hands the listed sections to their callbacks in order, ending at the
 * first one that is absent; a write lets a callback change one element and then replaces the file.
 * The tests put a small known document into a temporary working directory, capture the console
 * output and compare the return value, the messages and the stored text. Later tests add companion
 * files, failing saves and concurrent use.
 */
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "AtomicFile.h"
#include "CaptureOutput.h"
#include "ConfigFile.h"
#include "ConfigXml.h"
#include "FileSizeLimit.h"
#include "TempWorkDir.h"

using TestSupport::CaptureOutput;
using TestSupport::FileSizeLimit;
using TestSupport::TempWorkDir;
using VisionTests::AttributeInFile;

namespace {

// Line breaks and indentation are part of this fixture. Some tests cut whole lines out of it or
// splice text into it, and the result is compared byte for byte, so a change of spacing here has
// to be repeated in the strings they search for.
const std::string kPoints = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<App>\n"
                            "    <cam1>\n"
                            "        <CamCalibrationPoints P0x=\"1.5\"/>\n"
                            "        <RobCalibrationPoints P0x=\"2.5\"/>\n"
                            "        <OffsetValues OffsetX=\"3.5\"/>\n"
                            "    </cam1>\n"
                            "</App>\n";

// Names in the working directory that a save leaves behind (none after a
// finished or a failed save).
std::vector<std::string> Temporaries() {
    // The iterator does not descend, so the result covers the working directory itself and not the
    // Data folder below it.
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.path().filename().string().find(".tmp") != std::string::npos) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// Removes the first occurrence. The line must be present exactly as passed, with indentation and
// line break: otherwise find returns npos and erase throws std::out_of_range, which ends the test
// instead of letting it run on an unchanged document.
std::string Without(const std::string& text, const std::string& line) {
    std::string result = text;
    result.erase(result.find(line), line.size());
    return result;
}

// The three groups the calibration reader takes one after the other.
bool ReadThreeSections(ConfigFile::CamMessage camMessage, std::vector<std::string>& read) {
    // Builds one callback for each section. A callback adds its name only when its section was
    // found, so the list shows how far the read came: {"cam", "rob"} means that it ended at
    // OffsetValues. The callbacks hold a reference to the caller's vector, which therefore has to
    // outlive the read.
    const auto recorder = [&read](const char* section) {
        return [&read, section](const tinyxml2::XMLElement&) { read.emplace_back(section); };
    };
    return ConfigFile::Read("rcapp.xml", camMessage,
                            {{"CamCalibrationPoints", "CamCalibrationPoints not found", recorder("cam")},
                             {"RobCalibrationPoints", "RobCalibrationPoints not found", recorder("rob")},
                             {"OffsetValues", "OffsetValues not found", recorder("offsets")}});
}

} // namespace

// The output is compared as a whole, so these messages carry no line break and just one of them
// may appear. Text that is not XML gives the same message as a wrong root element. With the robot
// points cut out, "cam" is recorded, the message follows, and the offsets are not tried although
// they are in the file.
TEST(ConfigFileRead, StopsAtTheFirstMissingPieceWithItsMessage) {
    struct Case {
        const char* what;
        // Without a value, no file is written at all; this is different from an empty file.
        std::optional<std::string> content;
        // Selects only the wording used when cam1 is absent: "cam not found" or "cam1 not found".
        ConfigFile::CamMessage camMessage;
        std::string expectedOut;
        std::vector<std::string> expectedRead;
    };
    const auto cam1 = ConfigFile::CamMessage::Cam1;
    const std::vector<Case> cases = {
        {"no file", std::nullopt, cam1, "Quarvel: could not find file", {}},
        {"not XML", "this is <<< not xml", cam1, "Line App not found", {}},
        {"other root", "<Application><cam1/></Application>", cam1, "Line App not found", {}},
        {"no cam1, start-up reader", "<App><cam2/></App>", ConfigFile::CamMessage::Cam, "cam not found", {}},
        {"no cam1, other reader", "<App><cam2/></App>", cam1, "cam1 not found", {}},
        {"no camera points",
         Without(kPoints, "        <CamCalibrationPoints P0x=\"1.5\"/>\n"),
         cam1,
         "CamCalibrationPoints not found",
         {}},
        {"no robot points",
         Without(kPoints, "        <RobCalibrationPoints P0x=\"2.5\"/>\n"),
         cam1,
         "RobCalibrationPoints not found",
         {"cam"}},
        {"no offsets",
         Without(kPoints, "        <OffsetValues OffsetX=\"3.5\"/>\n"),
         cam1,
         "OffsetValues not found",
         {"cam", "rob"}},
        {"complete", kPoints, cam1, "", {"cam", "rob", "offsets"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        if (c.content) {
            dir.WriteFile("rcapp.xml", *c.content);
        }
        std::vector<std::string> read;
        bool complete = false;
        {
            CaptureOutput capture;
            complete = ReadThreeSections(c.camMessage, read);
            EXPECT_EQ(capture.Out(), c.expectedOut);
            EXPECT_EQ(capture.Err(), "");
        }
        EXPECT_EQ(read, c.expectedRead);
        EXPECT_EQ(complete, c.expectedRead.size() == 3);
    }
}

TEST(ConfigFileRead, SilentSectionStopsWithoutMessageAndOnlyTheFirstDuplicateCounts) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", "<App><cam1><Blob Min=\"1\"/><Blob Min=\"2\"/></cam1></App>");
    float min = 0.0f;
    // The third entry asks for Blob again, which does exist. So this flag can stay false only
    // because the read ended at Missing, whose empty message makes that end silent. The value 1 in
    // min, not 2, shows that the first of two equal elements was taken.
    bool laterRead = false;
    CaptureOutput capture;
    const bool complete =
        ConfigFile::Read("rcapp.xml", ConfigFile::CamMessage::Cam1,
                         {{"Blob", "", [&min](const tinyxml2::XMLElement& e) { e.QueryFloatAttribute("Min", &min); }},
                          {"Missing", "", [](const tinyxml2::XMLElement&) {}},
                          {"Blob", "", [&laterRead](const tinyxml2::XMLElement&) { laterRead = true; }}});
    EXPECT_FALSE(complete);
    EXPECT_EQ(min, 1.0f);
    EXPECT_FALSE(laterRead);
    EXPECT_EQ(capture.Out(), "");
}

// A write that finds no place for its value must not save at all. Loading and saving again could
// already change the layout, so the documents are compared byte for byte, and some of them are
// indented differently from the usual four spaces. The message passed by the caller is printed
// only in the last case, where App and cam1 are both found.
TEST(ConfigFileWrite, NothingToWriteIntoLeavesTheFileByteForByte) {
    struct Case {
        const char* what;
        std::optional<std::string> content;
        std::string expectedOut;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "Quarvel: could not find file"},
        {"no App", "<Root>\n<cam1><OffsetValues/></cam1>\n</Root>\n", "Line App not found"},
        {"no cam1", "<App>\n  <cam2><OffsetValues/></cam2>\n</App>\n", "cam1 not found"},
        {"no element", kPoints, " Child Type not found Foo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        if (c.content) {
            dir.WriteFile("rcapp.xml", *c.content);
        }
        bool saved = true;
        {
            CaptureOutput capture;
            saved = ConfigFile::Write("rcapp.xml", ConfigFile::CamMessage::Cam1, "Foo", " Child Type not found Foo\n",
                                      [](tinyxml2::XMLElement& e) { ConfigFile::SetFloat(e, "OffsetX", 9.0f); });
            EXPECT_EQ(capture.Out(), c.expectedOut);
            EXPECT_EQ(capture.Err(), "");
        }
        EXPECT_FALSE(saved);
        // A failed write must not create a file that was not there before.
        EXPECT_EQ(std::filesystem::exists("rcapp.xml"), c.content.has_value());
        if (c.content) {
            EXPECT_EQ(dir.ReadFile("rcapp.xml"), *c.content);
        }
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    }
}

// Settings stored with files that belong to them: both are new, or, when one
// of them cannot be stored or the settings cannot be read, neither changes.
TEST(ConfigFileWriteTogether, TheSettingsAndTheirCompanionsChangeAsOne) {
    const std::string companion = "new picture";
    // The content is passed as a pointer into companion and a byte count, so companion has to stay
    // alive and unchanged for as long as picture is in use.
    const AtomicFile::Content picture{"Data/picture.bmp", companion.data(), companion.size()};
    struct Case {
        const char* what;
        const char* element;
        // Runs after both old files are in place and puts an obstacle in the way of the save.
        std::function<void()> block;
        bool stored;
        std::string failedFile;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"both stored, settings first", "OffsetValues", [] {}, true, "", ""},
        {"a folder in place of the companion", "OffsetValues",
         [] {
             // A plain file cannot be renamed over a folder. Unlike missing permissions, this also
             // holds back a test that runs as root.
             std::filesystem::remove("Data/picture.bmp");
             std::filesystem::create_directory("Data/picture.bmp");
         },
         false, "Data/picture.bmp", ""},
        {"no element to write into", "Foo", [] {}, false, "rcapp.xml", " Child Type not found Foo\n"},
    };
    // Each case runs in both orders, because either order leaves a different part already stored
    // when the other fails. With the settings first, a blocked picture must not leave the new
    // OffsetX of 9 behind in rcapp.xml.
    for (const ConfigFile::Order order : {ConfigFile::Order::SettingsFirst, ConfigFile::Order::SettingsLast}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (order == ConfigFile::Order::SettingsFirst ? ", first" : ", last"));
            TempWorkDir dir;
            dir.WriteFile("rcapp.xml", kPoints);
            dir.WriteFile("Data/picture.bmp", "old picture");
            c.block();
            std::string failedFile;
            std::string error;
            bool stored = false;
            {
                CaptureOutput capture;
                stored = ConfigFile::WriteTogether(
                    "rcapp.xml", ConfigFile::CamMessage::Cam1, c.element, " Child Type not found Foo\n",
                    [](tinyxml2::XMLElement& e) { ConfigFile::SetFloat(e, "OffsetX", 9.0f); }, {picture}, order,
                    failedFile, error);
                EXPECT_EQ(capture.Out(), c.out);
                EXPECT_EQ(capture.Err(), "");
            }
            EXPECT_EQ(stored, c.stored) << error;
            EXPECT_EQ(failedFile, c.failedFile);
            // The error text is filled exactly when the call fails; a success leaves it empty,
            // like failedFile.
            EXPECT_EQ(error.empty(), c.stored);
            if (c.stored) {
                EXPECT_EQ(AttributeInFile("rcapp.xml", "OffsetValues", "OffsetX"), "9");
                EXPECT_EQ(dir.ReadFile("Data/picture.bmp"), companion);
            } else {
                EXPECT_EQ(dir.ReadFile("rcapp.xml"), kPoints);
                // The folder case has removed the old picture itself, so its text cannot be
                // expected here. What holds in both failing cases is that the new picture did not
                // arrive.
                EXPECT_NE(dir.ReadFile("Data/picture.bmp"), companion);
            }
            EXPECT_EQ(Temporaries(), std::vector<std::string>{});
        }
    }
}

TEST(ConfigFileWrite, ChangesOnlyTheValueAndKeepsTheLayout) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", kPoints);
    CaptureOutput capture;
    ASSERT_TRUE(ConfigFile::Write("rcapp.xml", ConfigFile::CamMessage::Cam1, "RobCalibrationPoints", "",
                                  [](tinyxml2::XMLElement& e) {
                                      ConfigFile::SetFloat(e, "P0x", -12.25f);
                                      ConfigFile::SetFloat(e, "P0y", 7.0f);
                                  }));
    std::string expected = kPoints;
    const std::string before = "<RobCalibrationPoints P0x=\"2.5\"/>";
    // P0x exists and is changed where it stands; P0y is new and goes behind it. Only this element
    // is exchanged in the fixture, so the comparison also covers the declaration, the indentation
    // and the neighbouring elements.
    expected.replace(expected.find(before), before.size(), "<RobCalibrationPoints P0x=\"-12.25\" P0y=\"7\"/>");
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), expected);
    EXPECT_EQ(capture.Out(), "");
}

// An optional section a file from before it lacks is added once, after the
// last one and on a line of its own; later writes change it in place.
TEST(ConfigFileWrite, AnOptionalSectionIsAddedOnceOnALineOfItsOwn) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", kPoints);
    CaptureOutput capture;
    // The first pass creates the element with 7, the second has to find it and change it to 8. A
    // second element or a value left at 7 would break the comparison below.
    for (const float columns : {7.0f, 8.0f}) {
        ASSERT_TRUE(ConfigFile::WriteAdding("rcapp.xml", "CameraModelBoard",
                                            [columns](tinyxml2::XMLElement& e) {
                                                ConfigFile::SetFloat(e, "Columns", columns);
                                            }));
    }
    std::string expected = kPoints;
    const std::string last = "<OffsetValues OffsetX=\"3.5\"/>\n";
    expected.insert(expected.find(last) + last.size(), "        <CameraModelBoard Columns=\"8\"/>\n");
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), expected);
    EXPECT_EQ(capture.Out(), "");
}

// SetFloat goes through single precision and prints at most eight significant digits without
// trailing zeros. Leading zeros do not count, so 0.000123456789 keeps the digits 12345679.
// 16777217 is 2^24 + 1, which a float cannot hold, and becomes 16777216. A bool is converted to 1
// or 0 on the way in. Each value is then read back from the file in two ways that must agree.
TEST(ConfigFileWrite, ValueFormats) {
    struct Case {
        const char* what;
        std::function<void(tinyxml2::XMLElement&)> set;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // float(123.456789012) is 123.45678710..., printed to eight digits.
        {"more than eight digits", [](auto& e) { ConfigFile::SetFloat(e, "V", static_cast<float>(123.456789012)); },
         "123.45679"},
        {"small fraction", [](auto& e) { ConfigFile::SetFloat(e, "V", static_cast<float>(0.000123456789)); },
         "0.00012345679"},
        {"integer", [](auto& e) { ConfigFile::SetFloat(e, "V", 640.0f); }, "640"},
        {"large integer rounds to single precision", [](auto& e) { ConfigFile::SetFloat(e, "V", 16777217.0f); },
         "16777216"},
        {"negative", [](auto& e) { ConfigFile::SetFloat(e, "V", -5.0f); }, "-5"},
        {"true", [](auto& e) { ConfigFile::SetFloat(e, "V", true); }, "1"},
        {"false", [](auto& e) { ConfigFile::SetFloat(e, "V", false); }, "0"},
        {"plain integer", [](auto& e) { ConfigFile::SetInt(e, "V", 3); }, "3"},
        {"string", [](auto& e) { ConfigFile::SetString(e, "V", "Dosen <&> \"Erkennung\""); },
         "Dosen <&> \"Erkennung\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        dir.WriteFile("rcapp.xml", kPoints);
        ASSERT_TRUE(ConfigFile::Write("rcapp.xml", ConfigFile::CamMessage::Cam1, "OffsetValues", "", c.set));
        EXPECT_EQ(AttributeInFile("rcapp.xml", "OffsetValues", "V"), c.expected);
        // A start value that is not among the expected texts, so a query that finds nothing cannot
        // pass.
        std::string readBack = "unchanged";
        ConfigFile::Read("rcapp.xml", ConfigFile::CamMessage::Cam1,
                         {{"OffsetValues", "",
                           [&readBack](const tinyxml2::XMLElement& e) { ConfigFile::QueryString(e, "V", readBack); }}});
        EXPECT_EQ(readBack, c.expected);
    }
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", kPoints);
    ASSERT_TRUE(ConfigFile::Write("rcapp.xml", ConfigFile::CamMessage::Cam1, "OffsetValues", "",
                                  [](tinyxml2::XMLElement& e) { ConfigFile::SetString(e, "S", "a<b&\"c\""); }));
    // The comparisons in the loop see the text after the parser has decoded it. This one looks at
    // the bytes in the file, where <, & and the quotation mark must be written as entities.
    EXPECT_NE(dir.ReadFile("rcapp.xml").find("S=\"a&lt;b&amp;&quot;c&quot;\""), std::string::npos);
}

TEST(ConfigFileWrite, TextsXmlCannotHoldAreNotStored) {
    struct Case {
        const char* what;
        // Holds its own length because one case has a zero byte in the middle; a plain C string
        // would end there and only "a" would be tested.
        std::string text;
        bool xml;
    };
    // An accepted text is valid UTF-8 made of characters XML permits. Among the refused ones,
    // \xc0\xaf spends two bytes on a character that fits in one, \xed\xa0\x80 would be U+D800, the
    // first surrogate, and \xf4\x90\x80\x80 would be U+110000, one past the last code point.
    // Several literals are split before the letter e because it would otherwise be taken as
    // another digit of the hexadecimal escape.
    const std::vector<Case> cases = {
        {"plain", "Dosen Erkennung", true},
        {"tab, line feed, carriage return", "a\tb\nc\rd", true},
        {"German", "Gr\xc3\xb6\xc3\x9f" "e", true},
        {"three-byte", "\xe2\x82\xac", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"empty", "", true},
        {"control character", "Name\x01", false},
        {"escape", "\x1b[2J", false},
        {"zero", std::string("a\0b", 3), false},
        {"delete is allowed", "a\x7f", true},
        {"lone continuation byte", "\x80", false},
        {"cut-off sequence", "\xe2\x82", false},
        {"overlong form", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"U+FFFE", "\xef\xbf\xbe", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"Latin-1 byte", "Gr\xf6\xdf" "e", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ConfigFile::IsXmlText(c.text), c.xml);
        TempWorkDir dir;
        dir.WriteFile("rcapp.xml", kPoints);
        ASSERT_TRUE(ConfigFile::Write("rcapp.xml", ConfigFile::CamMessage::Cam1, "OffsetValues", "",
                                      [&](tinyxml2::XMLElement& e) {
                                          // SetString gives the same answer as IsXmlText. Refusing
                                          // a text does not make the write fail: the surrounding
                                          // call still has to return true.
                                          EXPECT_EQ(ConfigFile::SetString(e, "S", c.text), c.xml);
                                      }));
        // An accepted text must have left an attribute behind. For a refused one it only matters
        // that the document can still be parsed, because a single forbidden byte could otherwise
        // make every setting in it unreadable.
        EXPECT_NE(AttributeInFile("rcapp.xml", "OffsetValues", "S"), c.xml ? "<missing>" : "<unreadable>");
    }
}

TEST(ConfigFileWrite, BooleansWrittenAsOneAndZeroReadBack) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", kPoints);
    ASSERT_TRUE(
        ConfigFile::Write("rcapp.xml", ConfigFile::CamMessage::Cam1, "OffsetValues", "", [](tinyxml2::XMLElement& e) {
            ConfigFile::SetFloat(e, "On", true);
            ConfigFile::SetFloat(e, "Off", false);
        }));
    // On and off start with the opposite of what is expected, so an attribute that was not read is
    // noticed. QueryBoolAttribute leaves its target alone when the attribute is absent, which is
    // how missing keeps its true and how a caller can preset a default.
    bool on = false;
    bool off = true;
    bool missing = true;
    ConfigFile::Read("rcapp.xml", ConfigFile::CamMessage::Cam1,
                     {{"OffsetValues", "", [&](const tinyxml2::XMLElement& e) {
                           e.QueryBoolAttribute("On", &on);
                           e.QueryBoolAttribute("Off", &off);
                           e.QueryBoolAttribute("Missing", &missing);
                       }}});
    EXPECT_TRUE(on);
    EXPECT_FALSE(off);
    EXPECT_TRUE(missing);
}

TEST(ConfigFileSave, FailedSaveIsReportedOnceAndKeepsTheOldFile) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", kPoints);
    bool saved = true;
    CaptureOutput capture;
    {
        // A file-size limit below the document makes the write fail the way a
        // full disk does.
        const FileSizeLimit limit(16);
        // The document is far longer than 16 bytes, so the failure comes while it is being
        // written, when a part may already be on disk. That part must not end up under the name
        // rcapp.xml.
        saved = ConfigFile::Write("rcapp.xml", ConfigFile::CamMessage::Cam1, "OffsetValues", "",
                                  [](tinyxml2::XMLElement& e) { ConfigFile::SetFloat(e, "OffsetX", 1.0f); });
    }
    EXPECT_FALSE(saved);
    // rfind with position 0 matches only at the very start. The reason that follows the prefix is
    // left open, while the single line break counted below shows that the failure is reported on
    // one line and not by two layers in turn.
    EXPECT_EQ(capture.Err().rfind("Could not save rcapp.xml: ", 0), 0u) << capture.Err();
    EXPECT_EQ(TestSupport::CountOf(capture.Err(), "\n"), 1);
    EXPECT_EQ(capture.Err().back(), '\n');
    EXPECT_EQ(capture.Out(), "");
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), kPoints);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

TEST(ConfigFileSave, KeepsTheFilePermissions) {
    // The modes differ in what group and others may do, so no single default for new files could
    // satisfy all three.
    for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0666}}) {
        SCOPED_TRACE(mode);
        TempWorkDir dir;
        dir.WriteFile("rcapp.xml", kPoints);
        ASSERT_EQ(::chmod("rcapp.xml", mode), 0);
        ASSERT_TRUE(ConfigFile::Write("rcapp.xml", ConfigFile::CamMessage::Cam1, "OffsetValues", "",
                                      [](tinyxml2::XMLElement& e) { ConfigFile::SetFloat(e, "OffsetX", 1.0f); }));
        struct stat after {};
        ASSERT_EQ(::stat("rcapp.xml", &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode);
        // Shows that the write took place; otherwise the mode would also be unchanged if nothing
        // had been saved.
        EXPECT_EQ(AttributeInFile("rcapp.xml", "OffsetValues", "OffsetX"), "1");
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    }
}

// Two writers add attributes of their own while a reader loads the file in a
// loop: every load must find a whole document, and at the end no write may be
// missing.
TEST(ConfigFileConcurrency, WritersNeverLoseAWriteAndReadersNeverSeeAPartialFile) {
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml", kPoints);
    // Writes per thread, so 120 new attributes have to be present at the end.
    constexpr int kWrites = 60;
    std::atomic<int> writersDone{0};
    std::atomic<int> incompleteReads{0};
    std::atomic<int> reads{0};
    std::atomic<int> failedWrites{0};
    const auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string attribute = prefix + std::to_string(i);
            // A write loads the whole document, adds one attribute and stores everything again. If
            // two writers loaded the same state, the later save would drop the attribute of the
            // earlier one. The names A0 to A59 and B0 to B59 do not overlap, so a lost write
            // leaves a gap that can be found afterwards.
            if (!ConfigFile::Write("rcapp.xml", ConfigFile::CamMessage::Cam1, "OffsetValues", "",
                                   [&](tinyxml2::XMLElement& e) {
                                       ConfigFile::SetFloat(e, attribute.c_str(), static_cast<float>(i));
                                   })) {
                // Failures are only counted in the threads and judged once by the main thread
                // after both have been joined.
                ++failedWrites;
            }
        }
        ++writersDone;
    };
    CaptureOutput capture;
    // Both threads run a copy of the lambda, but its references still lead to the counters of this
    // test, so the threads have to be joined before those go out of scope.
    std::thread first(writer, "A");
    std::thread second(writer, "B");
    int seenA = 0;
    int seenB = 0;
    // Goes on until both writers have finished, and makes at least one pass even if they finish
    // before the first check.
    while (writersDone.load() < 2 || reads.load() == 0) {
        int countA = 0;
        int countB = 0;
        std::vector<std::string> sections;
        // Each pass loads the file twice: once to find all three sections and once to count
        // attributes by their first letter. The fixture's own OffsetX begins with neither A nor B
        // and stays out of the count.
        const bool complete = ReadThreeSections(ConfigFile::CamMessage::Cam1, sections) &&
                              ConfigFile::Read("rcapp.xml", ConfigFile::CamMessage::Cam1,
                                               {{"OffsetValues", "", [&](const tinyxml2::XMLElement& e) {
                                                     for (auto* a = e.FirstAttribute(); a != nullptr; a = a->Next()) {
                                                         countA += a->Name()[0] == 'A';
                                                         countB += a->Name()[0] == 'B';
                                                     }
                                                 }}});
        ++reads;
        // Attributes are only ever added, so a count may grow or stand still between passes. A
        // fall from, say, 12 to 11 means that a save put back an older state, even if a later one
        // were to hide it again.
        if (!complete || countA < seenA || countB < seenB) {
            ++incompleteReads;
        }
        seenA = countA;
        seenB = countB;
    }
    first.join();
    second.join();
    EXPECT_EQ(incompleteReads.load(), 0);
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(capture.Out(), "");
    EXPECT_EQ(capture.Err(), "");
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string attribute = prefix + std::to_string(i);
            // The value is checked as well as the name: each attribute holds its own index, and a
            // whole number is stored without decimals, so A7 must read "7".
            EXPECT_EQ(AttributeInFile("rcapp.xml", "OffsetValues", attribute.c_str()), std::to_string(i)) << attribute;
        }
    }
}
