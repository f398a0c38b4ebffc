// The camera-model panel of the set-up screen, driven through the loopback
// simulator: the board's settings, pictures taken from the camera, a model
// made beside the screen's work, and a model put in use or removed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "AppHarness.h"
#include "ConfigXml.h"
#include "Eventually.h"
#include "ModelMaking.h"
#include "ModelPictures.h"
#include "SyntheticCamera.h"

using namespace AppTests;
using namespace std::chrono_literals;
using Synthetic::Camera;
using TestSupport::CountOf;
using TestSupport::Eventually;
namespace fs = std::filesystem;

namespace {

const ModelMaking::Board kBoard{{9, 6}, 15.0};
const std::string kFolder = CameraModelPanel::kFolder;
const std::string kCandidate = CameraModelPanel::kCandidateFile;
// Half the ideal camera's pixels: 320 x 240, a millimetre per pixel.
Camera SmallCamera() { return Camera::Ideal().Scaled(0.5); }

// P0 the corner, P1 the longer arm's end, P2 the shorter's, P3 the check
// mark, on the marks' plane in millimetres; taught there as robot points.
const std::vector<cv::Point2d> kMarksOnPlane = {{-100, -60}, {100, -60}, {-100, 60}, {-60, -36}};

std::vector<VisionTests::Setting> CalibratedBy(const Camera& camera) {
    std::vector<cv::Point2f> pixels;
    std::vector<cv::Point3f> robot;
    for (const cv::Point2d& mark : kMarksOnPlane) {
        pixels.push_back(camera.ToPixel(mark));
        robot.emplace_back(static_cast<float>(mark.x), static_cast<float>(mark.y), 0.0f);
    }
    return VisionTests::CalibrationSettings(pixels, robot);
}

CameraModel ModelOf(const Camera& camera) {
    CameraModel model;
    model.cameraMatrix = camera.matrix;
    model.distortion = std::vector<double>(5, 0.0);
    model.pictureSize = camera.size;
    model.rms = 0.05;
    model.date = "2024-05-01T10:00:00";
    return model;
}

void Save(const CameraModel& model, const std::string& file) {
    std::string error;
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_TRUE(model.Save(file, error)) << error;
}

// A chessboard held in front of the camera, as its sensor draws it.
struct BoardView {
    Camera view;
    cv::Mat picture;
    // The part of the picture its inner corners span: an independent projection.
    std::vector<cv::Point> outline;
};

std::vector<BoardView> BoardViews(const Camera& camera, int count) {
    const Synthetic::Texture texture = Synthetic::Chessboard(kBoard.innerCorners, kBoard.squareSize);
    const double right = (kBoard.innerCorners.width - 1) * kBoard.squareSize;
    const double bottom = (kBoard.innerCorners.height - 1) * kBoard.squareSize;
    std::vector<BoardView> views;
    for (const Camera& view : Synthetic::ChessboardViews(camera, kBoard.innerCorners, kBoard.squareSize, count)) {
        BoardView board{view, Synthetic::Render(view, texture, 4, cv::Scalar::all(128)), {}};
        for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(right, 0), cv::Point2d(right, bottom),
                                         cv::Point2d(0, bottom)}) {
            const cv::Point2f pixel = view.ToPixel(corner);
            board.outline.emplace_back(cvRound(pixel.x), cvRound(pixel.y));
        }
        views.push_back(board);
    }
    return views;
}

cv::Mat GreyPicture(cv::Size size) { return cv::Mat(size, CV_8UC3, cv::Scalar::all(128)); }

bool SamePicture(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// The app with a camera of 320 x 240 pixels, calibrated with the marks that
// camera sees, and a main loop that runs a pass only when a call or a take
// waits for one: each take gets the next picture of a folder.
class CameraModelPanelTest : public AppHarness {
protected:
    void SetUp() override {
        // OpenCV's loops (the board search, the making) run on the calling
        // thread: on the system's worker threads their memory is handed over
        // where the thread checker cannot see it. The results are the same.
        m_threads = cv::getNumThreads();
        cv::setNumThreads(0);
    }
    void TearDown() override {
        m_stop = true;
        if (app) {
            app->m_task.Stop();
        }
        if (m_loop.joinable()) {
            m_loop.join();
        }
        cv::setNumThreads(m_threads);
    }

    void Start(const std::vector<VisionTests::Setting>& changes, std::unique_ptr<FrameSource> camera = nullptr) {
        std::vector<VisionTests::Setting> settings = {{"camera", "width", "320"}, {"camera", "height", "240"}};
        settings.insert(settings.end(), changes.begin(), changes.end());
        StartApp(settings, "Contour", true, std::move(camera));
    }
    void RunPassesOnDemand() {
        m_loop = std::thread([this] {
            while (!m_stop) {
                app->m_task.PauseBeforePass(60s);
                if (!m_stop) {
                    app->m_task.EvaluatePicture();
                }
            }
        });
    }
    void Press(const std::string& button) { Handle(UiEvent({Button(button)})); }

    /// The newest text the app gave `element`; empty before any.
    std::string Shown(const std::string& element) const {
        const auto texts = TextsSent(ChangesSince(0), element);
        return texts.empty() ? std::string() : texts.back();
    }
    /// Waits until the text of `element` holds `condition`; the text then.
    std::string ShownOnce(const std::string& element, const std::function<bool(const std::string&)>& condition) {
        std::string text;
        EXPECT_TRUE(Eventually(
            [&] {
                text = Shown(element);
                return condition(text);
            },
            60s))
            << element << " shows '" << text << "'";
        return text;
    }
    std::vector<std::string> Refusals() const { return TextsSent(ChangesSince(0), "SettingRefused"); }
    /// The coverage drawing the app showed last.
    cv::Mat Coverage() const {
        std::string bytes;
        for (const auto& action : sim.Actions()) {
            for (const auto& change : action.ui_changes()) {
                if (change.element_name() == "ModelCoverageImage" && change.state().has_image_state()) {
                    bytes = change.state().image_state().image_data().data();
                }
            }
        }
        return cv::imdecode(std::vector<unsigned char>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
    }

private:
    int m_threads = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_loop;
};

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST_F(CameraModelPanelTest, BoardValuesOutsideTheirRangeAreRefusedWithTheReason) {
    Start(CalibratedBy(SmallCamera()));
    struct Case {
        const char* element;
        double value;
        std::string refusal;
        double kept;
    };
    const std::vector<Case> cases = {
        {"BoardColumns", 1, "BoardColumns refused: 1 is not a whole number of inner corners from 2 to 100", 9},
        {"BoardColumns", 101, "BoardColumns refused: 101 is not a whole number of inner corners from 2 to 100", 9},
        {"BoardRows", 6.5, "BoardRows refused: 6.5 is not a whole number of inner corners from 2 to 100", 6},
        {"BoardSquareSize", 0, "BoardSquareSize refused: 0 is not a square side above 0 and up to 1000 mm", 20},
        {"BoardSquareSize", -4, "BoardSquareSize refused: -4 is not a square side above 0 and up to 1000 mm", 20},
        {"BoardSquareSize", 1500,
         "BoardSquareSize refused: 1500 is not a square side above 0 and up to 1000 mm", 20},
    };
    for (const Case& c : cases) {
        const size_t mark = Mark();
        Handle(UiEvent({Number(c.element, c.value)}));
        const auto sent = ChangesSince(mark);
        EXPECT_EQ(TextsSent(sent, "SettingRefused"), std::vector<std::string>{std::string(c.element) + ": " + c.refusal})
            << c.refusal;
        // The field shows the value kept.
        EXPECT_EQ(NumbersSent(sent, c.element), std::vector<double>{c.kept}) << c.refusal;
        EXPECT_EQ(CountOf(output.Err(), c.refusal + "\n"), 1) << c.refusal;
    }
    // Nothing refused was stored: the file has no board yet.
    EXPECT_EQ(VisionTests::AttributeInFile("rcapp.xml", "CameraModelBoard", "Columns"), "<missing>");

    const size_t mark = Mark();
    Handle(UiEvent({Number("BoardColumns", 7), Number("BoardRows", 5), Number("BoardSquareSize", 12.5)}));
    EXPECT_TRUE(TextsSent(ChangesSince(mark), "SettingRefused").empty());
    EXPECT_EQ(VisionTests::AttributeInFile("rcapp.xml", "CameraModelBoard", "Columns"), "7");
    EXPECT_EQ(VisionTests::AttributeInFile("rcapp.xml", "CameraModelBoard", "Rows"), "5");
    EXPECT_EQ(VisionTests::AttributeInFile("rcapp.xml", "CameraModelBoard", "SquareSize"), "12.5");
    // The rest of the file is as it was: the calibration still reads.
    EXPECT_EQ(VisionTests::AttributeInFile("rcapp.xml", "camera", "width"), "320");
}

// Each take stores the frame of a pass that began after the press, as the
// camera gave it (not turned, not filtered), as the folder's next numbered
// picture; the count of boards and the drawing of where they have been follow.
TEST_F(CameraModelPanelTest, TakenPicturesAreTheRawFramesAndShowWhereTheBoardsHaveBeen) {
    const auto views = BoardViews(Camera::TiltedAndDistorted().Scaled(0.5), 3);
    // Two boards high up on the left and on the right; a third picture without one.
    const std::vector<cv::Mat> sources = {views[1].picture, views[2].picture, GreyPicture(SmallCamera().size)};
    const std::vector<std::vector<cv::Point>> outlines = {views[1].outline, views[2].outline, {}};
    fs::create_directories("boards");
    for (size_t i = 0; i < sources.size(); ++i) {
        ASSERT_TRUE(cv::imwrite("boards/" + std::to_string(i) + ".png", sources[i]));
    }
    simulationSource = "./boards/";
    Start({{"FilterConfiguration", "Rotation", "1"}, {"FilterConfiguration", "Contrast", "1.6"}});
    RunPassesOnDemand();
    for (int take = 0; take < 3; ++take) {
        Press("buttonTakeModelPicture");
    }
    EXPECT_TRUE(Refusals().empty());

    // Three takes of three pictures played in turn: each picture once, unchanged.
    std::vector<int> taken;
    for (const char* name : {"Picture_0001.png", "Picture_0002.png", "Picture_0003.png"}) {
        const cv::Mat saved = cv::imread(kFolder + name, cv::IMREAD_UNCHANGED);
        const auto source = std::find_if(sources.begin(), sources.end(),
                                         [&](const cv::Mat& picture) { return SamePicture(picture, saved); });
        ASSERT_NE(source, sources.end()) << name << " is none of the camera's frames as it gave them";
        taken.push_back(static_cast<int>(source - sources.begin()));
    }
    std::vector<int> sorted = taken;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2}));

    // The boards' share of the picture, from the boards as they were held.
    cv::Mat covered = cv::Mat::zeros(SmallCamera().size, CV_8U);
    for (const auto& outline : outlines) {
        if (!outline.empty()) {
            cv::fillConvexPoly(covered, outline, cv::Scalar(255));
        }
    }
    const double share = 100.0 * cv::countNonZero(covered) / static_cast<double>(covered.total());
    const std::string newest = taken.back() == 2 ? "Picture_0003.png shows no board of 9 x 6 inner corners"
                                                 : "Picture_0003.png shows the board";
    const std::string text = ShownOnce("ModelPicturesSummary", [&](const std::string& shown) {
        return StartsWith(shown, "3 pictures") && EndsWith(shown, newest);
    });
    const std::string start = "3 pictures, 2 show the board, covering ";
    ASSERT_TRUE(StartsWith(text, start)) << text;
    EXPECT_NEAR(std::stod(text.substr(start.size())), share, 1.0) << text;
    EXPECT_EQ(text.substr(text.find(" % of the picture; ")), " % of the picture; " + newest);

    // The drawing: the camera's size, light where a board was, dark where none was yet.
    const cv::Mat drawing = Coverage();
    ASSERT_EQ(drawing.size(), SmallCamera().size);
    for (size_t board = 0; board < 2; ++board) {
        const cv::Moments m = cv::moments(outlines[board]);
        const cv::Point centre(cvRound(m.m10 / m.m00), cvRound(m.m01 / m.m00));
        EXPECT_GT(drawing.at<cv::Vec3b>(centre)[1], 55) << "board " << board;
    }
    const cv::Point bottomMiddle(SmallCamera().size.width / 2, SmallCamera().size.height - 5);
    ASSERT_EQ(covered.at<uchar>(bottomMiddle), 0);
    EXPECT_LT(drawing.at<cv::Vec3b>(bottomMiddle)[1], 45);
}

TEST_F(CameraModelPanelTest, NoPictureIsTakenWithoutACameraPicture) {
    // What a pass shows while the camera gives nothing.
    fs::create_directories("Data");
    cv::imwrite(VisionTask::kNoCameraImage, GreyPicture(SmallCamera().size));
    Start(CalibratedBy(SmallCamera()), std::make_unique<VisionTests::ScriptedFrameSource>());
    RunPassesOnDemand();
    Press("buttonTakeModelPicture");
    EXPECT_EQ(Refusals(),
              std::vector<std::string>{"buttonTakeModelPicture: No picture taken: no camera picture"});
    EXPECT_EQ(CountOf(output.Err(), "No picture taken: no camera picture\n"), 1);
    EXPECT_TRUE(ModelPictures::List(kFolder).empty());
}

// The making runs on the panel's thread: the screen keeps answering while it
// runs, refuses a second start and whatever would change what it works on,
// and the made model waits beside the one in use.
TEST_F(CameraModelPanelTest, AModelIsMadeBesideTheScreensWorkAndKeptApartUntilUsed) {
    const Camera camera = Camera::TiltedAndDistorted().Scaled(0.5);
    const auto views = BoardViews(camera, 16);
    for (size_t i = 0; i < views.size(); ++i) {
        std::string path;
        std::string error;
        ASSERT_TRUE(ModelPictures::Add(kFolder, views[i].picture, path, error)) << error;
    }
    Start(CalibratedBy(camera));
    std::promise<void> release;
    // However the test ends, the making it holds back ends too.
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void Now() {
            if (!done) {
                done = true;
                promise.set_value();
            }
        }
        ~Release() { Now(); }
    } held{release};
    std::shared_future<void> released = release.get_future().share();
    app->CameraModel().SetMaker([released](const std::vector<std::string>& files, const ModelMaking::Board& board) {
        released.wait();
        return ModelMaking::Make(files, board);
    });

    Press("buttonMakeCameraModel");
    EXPECT_EQ(Shown("resultMakeCameraModel"), "Making a model from 16 pictures...");
    Press("buttonMakeCameraModel");
    Press("buttonClearModelPictures");
    Press("buttonUseCameraModel");
    EXPECT_EQ(Refusals(), (std::vector<std::string>{
                              "buttonMakeCameraModel: Make model refused: a model is being made; wait for its result",
                              "buttonClearModelPictures: Pictures not cleared: a model is being made from them; clear "
                              "them once it is made"}));
    EXPECT_EQ(Shown("resultUseCameraModel"), "Model not put in use: a model is being made; use it once it is made");
    EXPECT_EQ(ModelPictures::List(kFolder).size(), 16u);

    held.Now();
    const std::string made =
        ShownOnce("resultMakeCameraModel", [](const std::string& text) { return StartsWith(text, "Model made"); });
    EXPECT_TRUE(StartsWith(made, "Model made from 16 of 16 pictures: RMS ")) << made;
    EXPECT_TRUE(EndsWith(made, "; not in use yet")) << made;
    CameraModel candidate;
    std::string error;
    ASSERT_TRUE(CameraModel::Load(kCandidate, candidate, error)) << error;
    EXPECT_NEAR(candidate.cameraMatrix(0, 0), camera.matrix(0, 0), 0.02 * camera.matrix(0, 0));
    const std::string terms = Shown("CameraModelTerms");
    ASSERT_TRUE(StartsWith(terms, "fx ")) << terms;
    EXPECT_NEAR(std::stod(terms.substr(3)), candidate.cameraMatrix(0, 0), 0.01) << terms;
    EXPECT_NE(terms.find("; k1 "), std::string::npos) << terms;
    // Made, not in use.
    EXPECT_FALSE(fs::exists(CameraModel::kFileName));
    EXPECT_FALSE(app->m_task.HasCameraModel());

    Press("buttonUseCameraModel");
    EXPECT_TRUE(StartsWith(Shown("resultUseCameraModel"), "Model put in use: RMS ")) << Shown("resultUseCameraModel");
    EXPECT_TRUE(app->m_task.HasCameraModel());
    EXPECT_TRUE(app->m_task.CurrentCalibration()->Refusal().empty()) << app->m_task.CurrentCalibration()->Refusal();
}

TEST_F(CameraModelPanelTest, AMakingThatIsRefusedLeavesNoModelToUse) {
    const auto views = BoardViews(SmallCamera(), 2);
    for (const cv::Mat& picture : {views[0].picture, views[1].picture, GreyPicture(SmallCamera().size)}) {
        std::string path;
        std::string error;
        ASSERT_TRUE(ModelPictures::Add(kFolder, picture, path, error)) << error;
    }
    // A model made earlier, from other pictures.
    Save(ModelOf(SmallCamera()), kCandidate);
    Start(CalibratedBy(SmallCamera()));
    Press("buttonMakeCameraModel");
    const std::string made = ShownOnce("resultMakeCameraModel", [](const std::string& text) {
        return !StartsWith(text, "Making") && !text.empty();
    });
    EXPECT_TRUE(StartsWith(made, "No model made: ")) << made;
    EXPECT_EQ(Shown("CameraModelTerms"), "");
    EXPECT_EQ(CountOf(output.Err(), made + "\n"), 1);
    EXPECT_FALSE(fs::exists(kCandidate));

    Press("buttonUseCameraModel");
    EXPECT_EQ(Shown("resultUseCameraModel"), "Model not put in use: no model made yet");
    EXPECT_FALSE(fs::exists(CameraModel::kFileName));
}

TEST_F(CameraModelPanelTest, AModelIsPutInUseAsAStartWouldUseItAndRemovedAgain) {
    Start(CalibratedBy(SmallCamera()));
    CameraModel unusable = ModelOf(SmallCamera());
    unusable.cameraMatrix(0, 0) = -unusable.cameraMatrix(0, 0);
    const CameraModel otherSize = ModelOf(Camera::Ideal());
    struct Case {
        std::function<void()> made;
        std::string outcome;
    };
    const std::vector<Case> refused = {
        {[] {}, "Model not put in use: no model made yet"},
        {[&] { Save(unusable, kCandidate); },
         "Model not put in use: ./Data/CameraModelCandidate.yml cannot be used: the camera matrix is not a camera's "
         "(positive focal lengths, last row 0 0 1)"},
        {[&] { Save(otherSize, kCandidate); },
         "Model not put in use: it is for 640 x 480 pictures, the camera gives 320 x 240"},
    };
    for (const Case& c : refused) {
        c.made();
        Press("buttonUseCameraModel");
        EXPECT_EQ(Shown("resultUseCameraModel"), c.outcome);
        EXPECT_EQ(CountOf(output.Err(), c.outcome + "\n"), 1) << c.outcome;
        EXPECT_FALSE(fs::exists(CameraModel::kFileName)) << c.outcome;
        EXPECT_FALSE(app->m_task.HasCameraModel()) << c.outcome;
    }

    const CameraModel ideal = ModelOf(SmallCamera());
    Save(ideal, kCandidate);
    Press("buttonUseCameraModel");
    EXPECT_EQ(Shown("resultUseCameraModel"),
              "Model put in use: RMS 0.050 px, made 2024-05-01T10:00:00; the calibration marks lie 0.0 px from where "
              "it puts them (limit 3.0 px)");
    EXPECT_EQ(Shown("CameraModelInUse"), "./Data/CameraModel.yml: 320 x 240, RMS 0.050 px, made 2024-05-01T10:00:00");
    CameraModel stored;
    std::string error;
    ASSERT_TRUE(CameraModel::Load(CameraModel::kFileName, stored, error)) << error;
    EXPECT_EQ(cv::norm(cv::Mat(stored.cameraMatrix), cv::Mat(ideal.cameraMatrix)), 0.0);
    EXPECT_TRUE(app->m_task.HasCameraModel());
    EXPECT_TRUE(app->m_task.CurrentCalibration()->Refusal().empty());
    // A start with the files as they are now uses the same model and plane.
    {
        VisionTask restarted;
        restarted.Init("Contour", "Dosen Erkennung", 0, 0, true, "./Data/Sim.bmp", "rcapp.xml");
        ASSERT_TRUE(restarted.HasCameraModel());
        EXPECT_DOUBLE_EQ(restarted.GetMarksReprojectionError(), app->m_task.GetMarksReprojectionError());
    }

    Press("buttonRemoveCameraModel");
    EXPECT_EQ(Shown("resultUseCameraModel"), "Model removed: positions come from the three-mark map");
    EXPECT_EQ(Shown("CameraModelInUse"), "None: positions come from the three-mark map");
    EXPECT_FALSE(fs::exists(CameraModel::kFileName));
    EXPECT_FALSE(app->m_task.HasCameraModel());
    EXPECT_TRUE(app->m_task.CurrentCalibration()->HasTransforms());
    Press("buttonRemoveCameraModel");
    EXPECT_EQ(Shown("resultUseCameraModel"), "No camera model to remove: positions come from the three-mark map");
}

// A model the start refused holds every call back until it goes; the screen
// says so and removes it.
TEST_F(CameraModelPanelTest, AModelRefusedAtStartIsShownAndRemovedFromTheScreen) {
    Save(ModelOf(Camera::Ideal()), CameraModel::kFileName);
    Start(CalibratedBy(SmallCamera()));
    const std::string refusal = "camera model ./Data/CameraModel.yml refused: it is for 640 x 480 pictures, the "
                                "camera gives 320 x 240";
    ASSERT_EQ(app->m_task.CurrentCalibration()->Refusal(), refusal);
    app->CameraModel().Publish(*app->m_task.CurrentCalibration());
    EXPECT_EQ(ShownOnce("CameraModelInUse", [](const std::string& text) { return !text.empty(); }), refusal);

    Press("buttonRemoveCameraModel");
    EXPECT_EQ(Shown("resultUseCameraModel"), "Model removed: positions come from the three-mark map");
    EXPECT_EQ(Shown("CameraModelInUse"), "None: positions come from the three-mark map");
    EXPECT_TRUE(app->m_task.CurrentCalibration()->Refusal().empty());
    EXPECT_FALSE(fs::exists(CameraModel::kFileName));
}

// A new controller may make its model before its first calibration: the
// model is taken, and the wizard's points give the camera's pose later.
TEST_F(CameraModelPanelTest, AModelIsTakenBeforeTheFirstCalibration) {
    const std::vector<cv::Point2f> none(4);
    Start(VisionTests::CalibrationSettings(none, std::vector<cv::Point3f>(4)));
    ASSERT_FALSE(app->m_task.HasValidCalibration());
    Save(ModelOf(SmallCamera()), kCandidate);
    Press("buttonUseCameraModel");
    EXPECT_EQ(Shown("resultUseCameraModel"),
              "Model put in use: RMS 0.050 px, made 2024-05-01T10:00:00; not calibrated yet: the calibration "
              "wizard's marks and robot points give the camera's pose");
    EXPECT_TRUE(app->m_task.HasCameraModel());
    EXPECT_EQ(app->m_task.CurrentCalibration()->Refusal(), "not calibrated");
}

TEST_F(CameraModelPanelTest, ClearingRemovesThePicturesAndNothingElse) {
    const auto views = BoardViews(SmallCamera(), 1);
    for (const cv::Mat& picture : {views[0].picture, GreyPicture(SmallCamera().size)}) {
        std::string path;
        std::string error;
        ASSERT_TRUE(ModelPictures::Add(kFolder, picture, path, error)) << error;
    }
    dir.WriteFile(kFolder + "notes.txt", "which board we used");
    Start(CalibratedBy(SmallCamera()));
    // The pictures already there are searched at start.
    ShownOnce("ModelPicturesSummary",
              [](const std::string& text) { return StartsWith(text, "2 pictures, 1 shows the board, covering"); });

    Press("buttonClearModelPictures");
    EXPECT_TRUE(Refusals().empty());
    EXPECT_EQ(ShownOnce("ModelPicturesSummary", [](const std::string& text) { return StartsWith(text, "No"); }),
              "No pictures yet: hold the board in view and take one");
    EXPECT_TRUE(ModelPictures::List(kFolder).empty());
    EXPECT_TRUE(fs::exists(kFolder + "notes.txt"));
    double darkest = 0.0;
    double lightest = 0.0;
    cv::minMaxLoc(Coverage().reshape(1), &darkest, &lightest);
    EXPECT_LT(lightest, 45.0) << "nothing is covered any more";
}
