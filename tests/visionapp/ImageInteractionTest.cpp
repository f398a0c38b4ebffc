// The image group and the two click operations: region corners, quarter
// turns, the shown image and colour picking.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "AppHarness.h"
#include "ConfigXml.h"

using namespace AppTests;
using TestSupport::CountOf;
using VisionTests::AttributeInFile;
using VisionTests::Setting;

namespace {

class ImageInteractionTest : public AppHarness {
protected:
    void RunImageGroup(const std::vector<robotcontrolapp::AppUIElement>& elements) {
        const auto event = UiEvent(elements);
        app->AsUiUpdate([&] { app->GroupImageClicked(MapOf(event)); });
    }
    // Both click helpers take fractions of the screen element, from 0 to 1, and not pixels;
    // turning them into picture pixels is the part under test.
    void ClickOverview(float x, float y) {
        app->AsUiUpdate([&] { app->DetectionImageClicked(x, y); });
    }
    void ClickFiltered(float x, float y) {
        app->AsUiUpdate([&] { app->FilteredImageClicked(x, y); });
    }
    // Settles before reading, so that changes still on their way are counted too. The mark must be
    // taken before the action, or the action's own changes are missed.
    std::vector<ScreenChange> SentSince(size_t mark) {
        Settle();
        return ChangesSince(mark);
    }
    // Gives the task's own filter, not a copy, and takes no lock. Where a test here writes through
    // it, it holds the task's lock.
    Filter& filter() { return app->m_task.m_filter; }
};

// Keeps every state sent for this checkbox, in order. Comparing with a one-element vector
// therefore checks the value and also that it was sent exactly once.
std::vector<bool> CheckboxesSent(const std::vector<ScreenChange>& changes, const std::string& name) {
    std::vector<bool> states;
    for (const auto& change : changes) {
        if (change.kind == ScreenChange::Kind::Checkbox && change.name == name) {
            states.push_back(change.flag);
        }
    }
    return states;
}

TEST_F(ImageInteractionTest, TwoClicksIntoTheOverviewSetTheRegion) {
    StartApp();
    struct Case {
        int rotation;
        cv::Point2f start;
        cv::Point2f end;
        cv::Point corner;  // published start
        cv::Size width;    // published widths, as the filter keeps them
    };
    // The first case is the plain one: the start is 0.5 * 640 = 320 and 0.5 * 480 = 240, the end
    // 480 and 360, so the widths are 160 and 120. In the last, the end's x is 0.35 * 640 * 640 /
    // 480 = 298.67, which lies 42.67 past 256 and is expected as 43, so the mapping rounds here
    // and does not cut.
    const Case cases[] = {
        {0, {0.5f, 0.5f}, {0.75f, 0.75f}, {320, 240}, {160, 120}},
        // An end before the start asks for start + 1 (321, 241); the filter
        // cuts that to the picture: 640 - 320 - 1 and 480 - 240 - 1.
        {0, {0.5f, 0.5f}, {0.25f, 0.25f}, {320, 240}, {319, 239}},
        // Turned a quarter, the overview is 480 wide and 640 high: x spans
        // 640 * 640 / 480 pixels. Start 640*0.3*640/480 = 256, 0.3*640 = 192;
        // end 512, 384: width 256 cut to 480 - 256 - 1, height 192.
        {1, {0.3f, 0.3f}, {0.6f, 0.6f}, {256, 192}, {223, 192}},
        // Turned three quarters, the same mapping.
        {3, {0.3f, 0.3f}, {0.35f, 0.9f}, {256, 192}, {43, 384}},
    };
    // The cases share one app, so each begins with the region the previous one left and has to set
    // the rotation and the corner choice itself.
    for (const auto& c : cases) {
        {
            // The inner scope gives the lock back before the image group's handler is called.
            auto taskLock = app->m_task.Lock();
            filter().setRotation(c.rotation);
        }
        // Chooses the start corner explicitly, because the same click would otherwise set the
        // widths.
        RunImageGroup({Checkbox("clickImageStart", true)});
        size_t mark = Mark();
        ClickOverview(c.start.x, c.start.y);
        auto changes = SentSince(mark);
        EXPECT_EQ(NumbersSent(changes, "StartX"), std::vector<double>{static_cast<double>(c.corner.x)}) << c.rotation;
        EXPECT_EQ(NumbersSent(changes, "StartY"), std::vector<double>{static_cast<double>(c.corner.y)}) << c.rotation;
        // The start click moves the choice on to the end corner and shows that in both boxes, so
        // the second click needs no checkbox event.
        EXPECT_EQ(CheckboxesSent(changes, "clickImageStart"), std::vector<bool>{false});
        EXPECT_EQ(CheckboxesSent(changes, "clickImageEnd"), std::vector<bool>{true});

        mark = Mark();
        ClickOverview(c.end.x, c.end.y);
        changes = SentSince(mark);
        EXPECT_EQ(NumbersSent(changes, "WidthX"), std::vector<double>{static_cast<double>(c.width.width)})
            << c.rotation;
        EXPECT_EQ(NumbersSent(changes, "WidthY"), std::vector<double>{static_cast<double>(c.width.height)})
            << c.rotation;
        // An end click leaves the start corner unpublished and hands the choice back to the start,
        // ready for a new region.
        EXPECT_TRUE(NumbersSent(changes, "StartX").empty());
        EXPECT_EQ(CheckboxesSent(changes, "clickImageStart"), std::vector<bool>{true});
        EXPECT_EQ(CheckboxesSent(changes, "clickImageEnd"), std::vector<bool>{false});
        // The filter must hold the very widths that were published: the screen shows the value
        // after the cut, 319 in the second case, and not the 321 asked for.
        EXPECT_EQ(filter().getWidthX(), c.width.width);
        EXPECT_EQ(filter().getWidthY(), c.width.height);
    }
}

TEST_F(ImageInteractionTest, AClickOnTheFarEdgeGivesACornerInsideThePicture) {
    StartApp();
    const size_t mark = Mark();
    // No checkbox event comes first, so this also shows that a freshly started app takes a click
    // as the start corner. The click maps to 640 and 480, one past the last column and row.
    ClickOverview(1.0f, 1.0f);
    const auto changes = SentSince(mark);
    // The click lands just outside; the start is kept on the last pixel.
    EXPECT_EQ(NumbersSent(changes, "StartX"), std::vector<double>{639});
    EXPECT_EQ(NumbersSent(changes, "StartY"), std::vector<double>{479});
}

TEST_F(ImageInteractionTest, TheCornerCheckboxesActAsRadioButtons) {
    StartApp();
    size_t mark = Mark();
    RunImageGroup({Checkbox("clickImageEnd", true)});
    auto changes = SentSince(mark);
    // Only the other box is sent. The one the user changed already shows its new state and is not
    // echoed.
    EXPECT_EQ(ChangeNames(changes), std::vector<std::string>{"clickImageStart"});
    EXPECT_EQ(CheckboxesSent(changes, "clickImageStart"), std::vector<bool>{false});
    EXPECT_FALSE(app->ClickImageStart());
    EXPECT_TRUE(app->ClickImageEnd());

    // The next click is an end corner.
    mark = Mark();
    // With the end corner chosen, the click publishes a width and no start.
    ClickOverview(0.75f, 0.75f);
    changes = SentSince(mark);
    EXPECT_TRUE(NumbersSent(changes, "StartX").empty());
    EXPECT_EQ(NumbersSent(changes, "WidthX").size(), 1u);
    // The click operations leave the end checkbox's own member alone.
    EXPECT_TRUE(app->ClickImageEnd());

    mark = Mark();
    // Clearing a box works like checking the other one: start false sends end true, so one of the
    // two stays chosen.
    RunImageGroup({Checkbox("clickImageStart", false)});
    EXPECT_EQ(CheckboxesSent(SentSince(mark), "clickImageEnd"), std::vector<bool>{true});
    EXPECT_FALSE(app->ClickImageStart());
}

TEST_F(ImageInteractionTest, TurnButtonsGoRoundInQuarterTurns) {
    StartApp();
    struct Case {
        int rotation;
        const char* button;
        int expected;
    };
    // Left subtracts a quarter and right adds one, modulo 4. The first two cases cross the ends of
    // the range, 0 to 3 and 3 to 0; a plain decrement would give -1.
    const Case cases[] = {
        {0, "buttonTurnLeft", 3},
        {3, "buttonTurnRight", 0},
        {1, "buttonTurnLeft", 0},
        {2, "buttonTurnRight", 3},
    };
    for (const auto& c : cases) {
        {
            auto taskLock = app->m_task.Lock();
            filter().setRotation(c.rotation);
        }
        RunImageGroup({Button(c.button)});
        EXPECT_EQ(filter().getRotation(), c.expected) << c.rotation << " " << c.button;
        // The turn must be in the file as soon as the handler has returned; nothing is settled or
        // waited for here.
        EXPECT_EQ(AttributeInFile("rcapp.xml", "FilterConfiguration", "Rotation"), std::to_string(c.expected));
    }
}

TEST_F(ImageInteractionTest, RegionFieldsAreTruncatedIntoTheFilter) {
    StartApp();
    // The fractions tell truncation from rounding: 10.9 must become 10 and 100.99 must become 100,
    // where rounding would give 11 and 101.
    RunImageGroup({Number("StartX", 10.9), Number("StartY", -5.7), Number("WidthX", 100.99), Number("WidthY", 50.2)});
    EXPECT_EQ(filter().getStartX(), 10);
    EXPECT_EQ(filter().getStartY(), 0);  // the filter raises a negative start to 0
    EXPECT_EQ(filter().getWidthX(), 100);
    EXPECT_EQ(filter().getWidthY(), 50);
}

TEST_F(ImageInteractionTest, ChoosingTheFilteredImageShowsThePickingElementsOfTheMode) {
    StartApp({}, "Blob");
    size_t mark = Mark();
    RunImageGroup({Text("picture", "filtered")});
    EXPECT_EQ(app->ShownImage(), "filtered");
    auto shown = VisibilityAfter(SentSince(mark));
    EXPECT_TRUE(shown.at("buttonAddColor"));
    EXPECT_TRUE(shown.at("PixelColorGrey"));
    EXPECT_FALSE(shown.at("PixelColorH"));
    EXPECT_FALSE(shown.at("buttonTurnLeft"));

    // The filtered image stays chosen while the detector changes, so the mode change alone has to
    // swap the grey field for the H, S and V fields.
    mark = Mark();
    app->AsUiUpdate([&] {
        const auto event = UiEvent({Text("DetectorType", "Contour")});
        app->GroupDetectorSettingsClicked(MapOf(event));
    });
    shown = VisibilityAfter(SentSince(mark));
    EXPECT_TRUE(shown.at("PixelColorH"));
    EXPECT_TRUE(shown.at("clickRemoveBackground"));
    EXPECT_FALSE(shown.at("PixelColorGrey"));
}

// A picture whose filtered region has a patch of `patch` around the pixel at
// `pixel` (region coordinates) on a background of another colour, so a wrong
// mapping reads the background.
cv::Mat PatchPicture(cv::Point regionStart, cv::Point pixel, cv::Scalar patch) {
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(200, 60, 20));
    const cv::Point centre = regionStart + pixel;
    // The patch reaches 10 pixels to each side of the expected pixel. A pick that is off by a
    // pixel still hits it, while swapped axes miss it: (100, 150) read as (150, 100) is 50 pixels
    // away.
    cv::rectangle(picture, cv::Rect(centre.x - 10, centre.y - 10, 21, 21), patch, cv::FILLED);
    return picture;
}

TEST_F(ImageInteractionTest, APickReadsThePixelTheFittedImageShowsThere) {
    const cv::Point regionStart(40, 20);
    const cv::Scalar patch(30, 140, 210);
    struct Case {
        cv::Size region;
        cv::Point2f click;
        cv::Point pixel;      // expected column and row in the filtered image
        cv::Point2f outside;  // a click into the free strip
    };
    // For 200:300 the element's width spans 300 * 4 / 3 = 400 pixels: 0.25 * 400 = 100 is the
    // expected column, and 0.55 * 400 = 220 lies beyond the 200 columns. For 400:100 its height
    // spans 400 * 3 / 4 = 300 pixels: 0.25 * 300 = 75 is the row, and 0.4 * 300 = 120 lies beyond
    // the 100 rows.
    const Case cases[] = {
        // The element's aspect 4:3 is wider than 200:300: the image fills the
        // height, the element's width spans 400 pixels, x >= 0.5 is empty.
        {{200, 300}, {0.25f, 0.5f}, {100, 150}, {0.55f, 0.5f}},
        // 400:100 is wider than 4:3: the image fills the width, the element's
        // height spans 300 pixels, y >= 1/3 is empty.
        {{400, 100}, {0.5f, 0.25f}, {200, 75}, {0.5f, 0.4f}},
    };
    // The folder has to exist first, since imwrite creates none.
    std::filesystem::create_directories("Data");
    StartApp({}, "Contour");
    for (const char* mode : {"Contour", "Blob"}) {
        app->AsUiUpdate([&] {
            const auto event = UiEvent({Text("DetectorType", mode)});
            app->GroupDetectorSettingsClicked(MapOf(event));
        });
        for (const auto& c : cases) {
            // The patch moves with the case, so the pass below has to read the file again; a
            // picture kept from the case before would have its patch elsewhere.
            cv::imwrite("Data/Sim.bmp", PatchPicture(regionStart, c.pixel, patch));
            RunImageGroup({Number("StartX", regionStart.x), Number("StartY", regionStart.y),
                           Number("WidthX", c.region.width), Number("WidthY", c.region.height)});
            // The expected pixels hold only for the exact region. Both regions fit the 640 x 480
            // picture, the wider ending at column 40 + 400 = 440, so the filter has nothing to
            // cut; if it did, the test stops here.
            ASSERT_EQ(filter().getWidthX(), c.region.width);
            ASSERT_EQ(filter().getWidthY(), c.region.height);
            app->m_task.EvaluatePicture();

            // The expected value comes from converting a single pixel of the patch colour, in
            // OpenCV's blue, green, red order, with the conversion that belongs to the mode.
            const cv::Mat pixel(1, 1, CV_8UC3, patch);
            cv::Mat converted;
            size_t mark = Mark();
            ClickFiltered(c.click.x, c.click.y);
            const auto changes = SentSince(mark);
            if (std::string(mode) == "Contour") {
                cv::cvtColor(pixel, converted, cv::COLOR_BGR2HSV);
                const cv::Vec3b hsv = converted.at<cv::Vec3b>(0, 0);
                EXPECT_EQ(ChangeNames(changes), (std::vector<std::string>{"PixelColorH", "PixelColorS", "PixelColorV"}));
                EXPECT_EQ(NumbersSent(changes, "PixelColorH"), std::vector<double>{static_cast<double>(hsv[0])});
                EXPECT_EQ(NumbersSent(changes, "PixelColorS"), std::vector<double>{static_cast<double>(hsv[1])});
                EXPECT_EQ(NumbersSent(changes, "PixelColorV"), std::vector<double>{static_cast<double>(hsv[2])});
                EXPECT_EQ(filter().getColor(), cv::Vec3i(hsv[0], hsv[1], hsv[2]));
            } else {
                cv::cvtColor(pixel, converted, cv::COLOR_BGR2GRAY);
                const double grey = converted.at<uchar>(0, 0);
                EXPECT_EQ(ChangeNames(changes), std::vector<std::string>{"PixelColorGrey"});
                EXPECT_EQ(NumbersSent(changes, "PixelColorGrey"), std::vector<double>{grey});
            }

            // The free strip has no pixel: nothing is read or published.
            const cv::Vec3i picked = filter().getColor();
            mark = Mark();
            // The captured output grows over all cases and both modes, so the message is checked
            // as one more than before and not as a total.
            const int before = CountOf(output.Out(), "Image filtered click outside the picture");
            ClickFiltered(c.outside.x, c.outside.y);
            EXPECT_TRUE(SentSince(mark).empty()) << mode << " " << c.region;
            EXPECT_EQ(CountOf(output.Out(), "Image filtered click outside the picture"), before + 1);
            EXPECT_EQ(filter().getColor(), picked);
        }
    }
}

TEST_F(ImageInteractionTest, BackgroundButtonsUseThePickedColourAndTheResetMarker) {
    const cv::Point regionStart(0, 0);
    std::filesystem::create_directories("Data");
    cv::imwrite("Data/Sim.bmp", PatchPicture(regionStart, {320, 240}, cv::Scalar(30, 140, 210)));
    StartApp();
    app->m_task.EvaluatePicture();
    // The pick has to come first: it puts into the filter the colour that the background button
    // then uses.
    ClickFiltered(0.5f, 0.5f);
    const cv::Vec3i picked = filter().getColor();

    RunImageGroup({Button("buttonAddColorBackground"), Checkbox("clickRemoveBackground", true)});
    // A maximum other than 0 shows that the button stored a range, since the reset further down
    // writes 0 to all six limits.
    EXPECT_NE(AttributeInFile("rcapp.xml", "FilterConfiguration", "ColorMaxVBackground"), "0");
    EXPECT_EQ(AttributeInFile("rcapp.xml", "FilterConfiguration", "RemoveBackground"), "1");
    EXPECT_EQ(filter().getColor(), picked);

    const size_t mark = Mark();
    RunImageGroup({Button("buttonResetBackgroundColor")});
    // The reset sends nothing to the screen, so its effect is looked for in the file and in the
    // output.
    EXPECT_TRUE(SentSince(mark).empty());
    for (const char* attribute : {"ColorMinHBackground", "ColorMinSBackground", "ColorMinVBackground",
                                  "ColorMaxHBackground", "ColorMaxSBackground", "ColorMaxVBackground"}) {
        EXPECT_EQ(AttributeInFile("rcapp.xml", "FilterConfiguration", attribute), "0") << attribute;
    }
    EXPECT_NE(output.Out().find("Background Color Reset\n"), std::string::npos);
}

TEST_F(ImageInteractionTest, ColourButtonsChangeTheDetectorAndPublishItsValues) {
    StartApp();
    const std::string before = AttributeInFile("rcapp.xml", "ContourDetectorSettings", "ColorMaxH");
    size_t mark = Mark();
    RunImageGroup({Button("buttonResetColor")});
    auto changes = SentSince(mark);
    // Stops the test unless there is exactly one value, because element 0 is read below.
    ASSERT_EQ(NumbersSent(changes, "ColorMaxH").size(), 1u);
    EXPECT_NE(AttributeInFile("rcapp.xml", "ContourDetectorSettings", "ColorMaxH"), before);
    {
        // Holds the task's lock while the detector is read. The published number is a double, so
        // it is narrowed to float before it is compared with the detector's float.
        auto taskLock = app->m_task.Lock();
        EXPECT_FLOAT_EQ(static_cast<float>(NumbersSent(changes, "ColorMaxH")[0]),
                        app->m_task.m_detector->getDetectorParameter("ColorMaxH"));
    }
    mark = Mark();
    // No colour was picked in this test, so only the publication of the new limit is checked and
    // not its value.
    RunImageGroup({Button("buttonAddColor")});
    EXPECT_EQ(NumbersSent(SentSince(mark), "ColorMinH").size(), 1u);
}

// A played folder says beside the picture which of its pictures the last pass
// showed, once per change, however often the screen is published.
TEST_F(ImageInteractionTest, TheSimulationSourceIsPublishedOncePerChange) {
    // The harness's app plays "./Data/Sim.bmp": here a folder of that name.
    std::filesystem::create_directories("Data/Sim.bmp");
    for (const char* name : {"a.png", "b.png"}) {
        // Both files hold the same picture, so the published text can differ only by the name and
        // the number.
        cv::imwrite(std::string("Data/Sim.bmp/") + name, VisionTests::PictureWithRedParts({{{320, 240}, 0.0f}}));
    }
    StartApp();
    // Marked after the start, so a text sent while starting would not count.
    const size_t mark = Mark();
    const auto pass = [this](int publications) {
        app->m_task.EvaluatePicture();
        app->TakeImages();
        for (int i = 0; i < publications; ++i) {
            app->UpdateUI();
        }
    };
    // Three passes with 3 + 1 + 2 = 6 publications must give three texts, one for each change of
    // picture.
    pass(3);
    pass(1);
    pass(2);
    const auto texts = TextsSent(SentSince(mark), "SimulationSource");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "picture 1 of 2: a.png in folder ./Data/Sim.bmp");
    EXPECT_EQ(texts[1], "picture 2 of 2: b.png in folder ./Data/Sim.bmp");
    // After b.png the folder starts again at a.png. The text equals the first one but is sent
    // again, because it differs from the one sent last.
    EXPECT_EQ(texts[2], texts[0]);
}

} // namespace
