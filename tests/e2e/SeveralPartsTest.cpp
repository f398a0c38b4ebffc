// Several parts in one picture: the count, the k-th part in a chosen order and
// its match score, with the real program against the loopback simulator.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataTypes/Matrix44.h"
#include "ProgramFixture.h"

using App::DataTypes::Matrix44;
using App::DataTypes::Vector3;
using RobotSim::FunctionOutcome;

namespace {

using E2e::kCalibration;
using E2e::kOffsetAngle;
using E2e::Normalised;

// Twelve parts on a 4 x 3 grid, each turned its own way.
std::vector<E2e::Part> TwelveParts() {
    std::vector<E2e::Part> parts;
    for (int i = 0; i < 12; ++i) {
        // The remainder picks the column and the integer division the row: i = 6 gives column 2,
        // row 1, so centre (390, 240) and angle 185. The spacing of 150 pixels exceeds twice a
        // part's reach of about 55, so parts neither touch nor leave the picture.
        parts.push_back({{90.0f + 150.0f * static_cast<float>(i % 4), 90.0f + 150.0f * static_cast<float>(i / 4)},
                         11.0 + 29.0 * i});
    }
    return parts;
}

class SeveralPartsTest : public E2e::ProgramTest {
protected:
    // The defaults stand for "not written" and differ from what a call is expected to write. The
    // score starts at -2 because -1 is the value expected when the index lies past the last part.
    struct Answer {
        FunctionOutcome::Result result = FunctionOutcome::Result::Failed;
        std::string reason;
        double found = -1;
        double count = -1;
        double score = -2;
        std::optional<Matrix44> pose;
        // The variables written, in order.
        std::vector<std::string> names;
    };

    // Makes one detection call that also asks for the count and the score, then rebuilds the
    // answer from the variables the simulator received. A call without an outcome is reported as a
    // test failure and comes back as Failed, so callers can still read the fields.
    Answer CallWith(const std::vector<std::pair<std::string, std::string>>& extra) {
        auto parameters = E2e::DetectionParameters();
        parameters.push_back(RobotSim::StringParameter("CountVariable", "Count"));
        parameters.push_back(RobotSim::StringParameter("ScoreVariable", "Score"));
        for (const auto& [name, value] : extra) {
            parameters.push_back(RobotSim::StringParameter(name, value));
        }
        // Each answer is read from this call's writes alone.
        const size_t before = m_sim.SetVariableRequests().size();
        const auto outcome = Call("Object_detection", parameters);
        EXPECT_TRUE(outcome) << m_app->Out() << m_app->Err();
        Answer answer;
        answer.result = outcome ? outcome->result : FunctionOutcome::Result::Failed;
        answer.reason = outcome ? outcome->reason : "";
        const auto requests = m_sim.SetVariableRequests();
        std::map<std::string, robotcontrolapp::ProgramVariable> written;
        // Starting at the old request count skips the writes of earlier calls. If a variable were
        // written twice, the map would keep the last value while names would list both.
        for (size_t k = before; k < requests.size(); ++k) {
            for (const auto& variable : requests[k].variables()) {
                written[variable.name()] = variable;
                answer.names.push_back(variable.name());
            }
        }
        const auto number = [&](const char* name, double fallback) {
            const auto variable = written.find(name);
            return variable != written.end() ? variable->second.number() : fallback;
        };
        answer.found = number("Found", -1);
        answer.count = number("Count", -1);
        answer.score = number("Score", -2);
        const auto position = written.find("P1");
        // The pose stays empty unless P1 was written with a cartesian position, so a missing pose
        // can be told from one at the origin.
        if (position != written.end() && position->second.position().has_cartesian()) {
            answer.pose = Matrix44(position->second.position().cartesian());
        }
        return answer;
    }

    // The part a pose belongs to: its position within 1.5 mm, its A within 2 degrees.
    static std::optional<size_t> PartOf(const Matrix44& pose, const std::vector<E2e::Part>& parts) {
        for (size_t k = 0; k < parts.size(); ++k) {
            // The expected position comes from the centroid of the outline, not from the centre
            // the part was drawn at; the two lie about 6 pixels apart, which matters against a
            // limit of 1.5 mm.
            const Vector3 centre = E2e::RobotPointOf(kCalibration, E2e::AreaCentre(parts[k]));
            const double expectedA = E2e::RobotAngleOf(kCalibration, parts[k]) + kOffsetAngle;
            // The angle difference goes through Normalised first because RobotAngleOf can be a
            // whole turn away from the measured A.
            if (std::hypot(pose.GetX() - centre.x, pose.GetY() - centre.y) < 1.5 &&
                std::fabs(Normalised(pose.GetA() - expectedA)) < 2.0) {
                return k;
            }
        }
        return std::nullopt;
    }
};

TEST_F(SeveralPartsTest, EachOrderGivesEveryPartOnceWithItsOwnPose) {
    const auto parts = TwelveParts();
    WriteFixture(parts);
    StartAndWaitForImages();
    Matrix44 tool;
    // The "nearest" key further down repeats this X and Y as 450 and 20, so both places must
    // change together. Z plays no part in that check.
    tool.SetX(450);
    tool.SetY(20);
    tool.SetZ(300);
    m_sim.SetTcp(tool.ToGrpc());

    // The empty string stands for a call without the Order parameter, which must also hand out
    // each part once.
    for (const std::string order : {"", "area", "score", "x", "y", "nearest"}) {
        SCOPED_TRACE("order '" + order + "'");
        std::vector<size_t> taken;
        std::vector<Vector3> answered;
        std::vector<double> scores;
        // Indices start at 1, and 13 goes one past the twelve parts to check the answer at the end
        // of the list.
        for (int index = 1; index <= 13; ++index) {
            std::vector<std::pair<std::string, std::string>> extra = {{"Index", std::to_string(index)}};
            if (!order.empty()) {
                extra.push_back({"Order", order});
            }
            // Only index 1 works on a new picture. The later calls reuse it, so that all indices
            // count through the same set of parts.
            if (index > 1) {
                extra.push_back({"SamePicture", "1"});
            }
            const Answer answer = CallWith(extra);
            ASSERT_EQ(answer.result, FunctionOutcome::Result::Done) << answer.reason;
            EXPECT_EQ(answer.count, 12.0);
            // Running past the last part is a normal outcome, not a failure: the call is Done and
            // still gives the count, but it has found 0, score -1 and no pose.
            if (index == 13) {
                EXPECT_EQ(answer.found, 0.0);
                EXPECT_EQ(answer.score, -1.0);
                EXPECT_FALSE(answer.pose);
                continue;
            }
            EXPECT_EQ(answer.found, 1.0);
            // The order matters here as well as the names: Found must come last, after the pose it
            // announces.
            EXPECT_EQ(answer.names, (std::vector<std::string>{"Count", "Score", "P1", "Found"}));
            ASSERT_TRUE(answer.pose);
            const auto part = PartOf(*answer.pose, parts);
            ASSERT_TRUE(part) << "index " << index << ": X " << answer.pose->GetX() << " Y " << answer.pose->GetY()
                              << " A " << answer.pose->GetA();
            taken.push_back(*part);
            answered.push_back(Vector3(static_cast<float>(answer.pose->GetX()), static_cast<float>(answer.pose->GetY()), 0));
            scores.push_back(answer.score);
        }
        // Twelve answers with twelve different parts mean that none was given twice and none left
        // out.
        EXPECT_EQ(std::set<size_t>(taken.begin(), taken.end()).size(), 12u);
        // Parts in one column or row lie within a fraction of a millimetre of
        // each other, so the order is checked on the poses as measured; each
        // pose belongs to its own part (above).
        const std::map<std::string, std::function<double(const Vector3&)>> keys = {
            {"x", [](const Vector3& p) { return p.x; }},
            {"y", [](const Vector3& p) { return p.y; }},
            {"nearest", [](const Vector3& p) { return std::hypot(p.x - 450.0, p.y - 20.0); }},
        };
        // The default order, "area" and "score" have no entry in keys, so find returns end and the
        // loop below does nothing for them.
        const auto key = keys.find(order);
        for (size_t k = 1; key != keys.end() && k < answered.size(); ++k) {
            // Neighbours may be out of order by up to 0.001, which leaves room for rounding in the
            // float coordinates.
            EXPECT_LE(key->second(answered[k - 1]), key->second(answered[k]) + 1e-3) << k;
        }
        if (order == "score") {
            // Scores must rise with the index, so the part with the lowest score comes first.
            EXPECT_TRUE(std::is_sorted(scores.begin(), scores.end()));
        }
        // A found part never scores below 0, which keeps its score distinct from the -1 that goes
        // with no part.
        EXPECT_GE(*std::min_element(scores.begin(), scores.end()), 0.0);
    }
}

TEST_F(SeveralPartsTest, SamePictureKeepsThePartsWhenThePictureChanges) {
    const auto parts = TwelveParts();
    WriteFixture(parts);
    StartAndWaitForImages();
    // This call fixes the set of twelve parts that the SamePicture call below has to return to.
    const Answer first = CallWith({{"Index", "1"}, {"Order", "x"}});
    ASSERT_EQ(first.result, FunctionOutcome::Result::Done) << first.reason;
    // The robot takes the part: the conveyor is empty now.
    E2e::WritePicture("Data/Sim.bmp", E2e::SceneWithParts({}));
    // The program needs time to take in the empty picture. Without the wait, the count of 12 below
    // could come from a picture read before the change.
    ASSERT_TRUE(WaitForImages(3));
    const Answer second = CallWith({{"Index", "2"}, {"Order", "x"}, {"SamePicture", "1"}});
    ASSERT_EQ(second.result, FunctionOutcome::Result::Done) << second.reason;
    // Twelve parts can only come from the earlier picture, as the current one is empty.
    EXPECT_EQ(second.count, 12.0);
    ASSERT_TRUE(second.pose);
    EXPECT_TRUE(PartOf(*second.pose, parts));
    // A fresh picture has none.
    const Answer fresh = CallWith({{"Index", "1"}});
    EXPECT_EQ(fresh.result, FunctionOutcome::Result::Done) << fresh.reason;
    // This confirms that the program had really moved on to the empty picture, so the second
    // call's answer was not simply a late read of the old file.
    EXPECT_EQ(fresh.count, 0.0);
    EXPECT_EQ(fresh.found, 0.0);

    // Values no call can mean are refused, naming the parameter; the found
    // flag 0 is all that is written.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"Order", "bogus"}, {"Index", "0"}, {"Index", "-3"}, {"Index", "x"}, {"SamePicture", "yes"}};
    // Each bad value is sent on its own, so the parameter named in the reason must be the one
    // refused. Count and Score are requested too, yet neither may be written.
    for (const auto& [name, value] : bad) {
        const Answer refused = CallWith({{name, value}});
        EXPECT_EQ(refused.result, FunctionOutcome::Result::Failed) << name << " " << value;
        EXPECT_NE(refused.reason.find(name), std::string::npos) << refused.reason;
        EXPECT_EQ(refused.names, std::vector<std::string>{"Found"}) << name << " " << value;
        EXPECT_EQ(refused.found, 0.0) << name << " " << value;
    }
}

// A call without the new parameters writes exactly what calls always wrote.
TEST_F(SeveralPartsTest, WithoutTheNewParametersTheAnswerIsAsBefore) {
    const auto parts = TwelveParts();
    WriteFixture(parts);
    StartAndWaitForImages();
    // Starting the program may already have caused writes, so the requests are counted from here.
    const size_t writes = m_sim.SetVariableRequests().size();
    const auto outcome = CallDetection();
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->result, FunctionOutcome::Result::Done) << outcome->reason;
    const auto requests = m_sim.SetVariableRequests();
    // Exactly two requests are expected, the pose and then the flag. The assertion also guards the
    // indexing below, which would otherwise read past the end.
    ASSERT_EQ(requests.size(), writes + 2);
    EXPECT_EQ(requests[writes].variables(0).name(), "P1");
    EXPECT_EQ(requests[writes + 1].variables(0).name(), "Found");
    const Matrix44 pose(requests[writes].variables(0).position().cartesian());
    // The last of the first ten the detector lists, as always.
    EXPECT_TRUE(PartOf(pose, parts));
}

} // namespace
