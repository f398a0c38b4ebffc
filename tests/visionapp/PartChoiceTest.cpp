// Which part of a picture a call asks for: the parameters' values, and the
// orders over the parts.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PartChoice.h"

using App::DataTypes::Vector3;
using PartChoice::Order;

namespace {

TEST(PartChoiceTest, ValuesOfTheParameters) {
    struct Case {
        std::optional<std::string> index;
        std::optional<std::string> order;
        std::optional<std::string> samePicture;
        bool accepted;
        std::string reason;  // the start of the refusal
        size_t expectedIndex;
        Order expectedOrder;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, true, "", 0, Order::Detector},
        {"1", "area", "1", true, "", 1, Order::Area},
        {"12", "nearest", "0", true, "", 12, Order::Nearest},
        {"3", "score", std::nullopt, true, "", 3, Order::Score},
        {std::nullopt, "x", std::nullopt, true, "", 0, Order::X},
        {std::nullopt, "y", std::nullopt, true, "", 0, Order::Y},
        {"0", std::nullopt, std::nullopt, false, "Index must be a whole number from 1, not '0'", 0, Order::Detector},
        {"-3", std::nullopt, std::nullopt, false, "Index must be", 0, Order::Detector},
        {"x", std::nullopt, std::nullopt, false, "Index must be", 0, Order::Detector},
        {"", std::nullopt, std::nullopt, false, "Index must be", 0, Order::Detector},
        {"2.5", std::nullopt, std::nullopt, false, "Index must be", 0, Order::Detector},
        {" 2", std::nullopt, std::nullopt, false, "Index must be", 0, Order::Detector},
        {"99999999999999999999", std::nullopt, std::nullopt, false, "Index must be", 0, Order::Detector},
        {std::nullopt, "bogus", std::nullopt, false, "Order must be area, score, x, y or nearest, not 'bogus'", 0,
         Order::Detector},
        {std::nullopt, "Area", std::nullopt, false, "Order must be", 0, Order::Detector},
        {std::nullopt, std::nullopt, "yes", false, "SamePicture must be 0 or 1, not 'yes'", 0, Order::Detector},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index.value_or("-") + " / " + c.order.value_or("-") + " / " + c.samePicture.value_or("-"));
        std::string reason;
        const auto request = PartChoice::Parse(c.index, c.order, c.samePicture, reason);
        ASSERT_EQ(request.has_value(), c.accepted) << reason;
        if (!c.accepted) {
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
            continue;
        }
        EXPECT_EQ(request->index, c.expectedIndex);
        EXPECT_EQ(request->order, c.expectedOrder);
        EXPECT_EQ(request->samePicture, c.samePicture == std::string("1"));
    }
}

FoundPart Part(float x, float y, float area, float score) {
    FoundPart part;
    part.centre = Vector3(x, y, 0);
    part.target = part.centre;
    part.area = area;
    part.score = score;
    return part;
}

TEST(PartChoiceTest, OrdersOverTheParts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<FoundPart> parts = {
        Part(300, 40, 900, 0.05f), Part(100, -20, 1500, 0.01f), Part(200, 10, 1200, 0.2f), Part(100, 80, 1500, nan),
    };
    const Vector3 tool(210, 5, 150);
    struct Case {
        Order order;
        std::vector<size_t> expected;
    };
    const Case cases[] = {
        {Order::Detector, {0, 1, 2, 3}},
        {Order::Area, {1, 3, 2, 0}},     // largest first; equal areas keep the detector's order
        {Order::Score, {1, 0, 2, 3}},    // best match first; a score that is no number last
        {Order::X, {1, 3, 2, 0}},        // ascending X, ties in the detector's order
        {Order::Y, {1, 2, 0, 3}},        // ascending Y
        {Order::Nearest, {2, 0, 1, 3}},  // in the plane, whatever the tool's height
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PartChoice::Ordered(parts, c.order, tool), c.expected) << static_cast<int>(c.order);
    }
    EXPECT_TRUE(PartChoice::Ordered({}, Order::Area, tool).empty());
}

// The part a call answers with, which the app and the replay both take from here.
TEST(PartChoiceTest, ThePartACallAnswersWith) {
    std::vector<FoundPart> eleven;
    for (int k = 0; k < 11; ++k) {
        eleven.push_back(Part(static_cast<float>(500 - 10 * k), 0, 100, 0.1f));
    }
    const std::vector<FoundPart> three = {Part(300, 40, 900, 0.05f), Part(100, -20, 1500, 0.01f),
                                          Part(200, 10, 1200, 0.2f)};
    const Vector3 tool(210, 5, 150);
    struct Case {
        const std::vector<FoundPart>& parts;
        PartChoice::Request request;
        std::optional<size_t> expected;
    };
    const std::vector<FoundPart> none;
    const Case cases[] = {
        {eleven, {}, 9},  // without a choice: the last of the first ten
        {three, {}, 2},
        {none, {}, std::nullopt},
        {eleven, {1, Order::Detector, false}, 0},  // an index alone counts in the detector's order
        {eleven, {2, Order::X, false}, 9},         // X descends along the list: the second smallest
        {three, {0, Order::Area, false}, 1},       // an order alone: its first
        {three, {1, Order::Nearest, false}, 2},
        {three, {3, Order::Y, false}, 0},
        {three, {4, Order::Y, false}, std::nullopt},  // fewer parts than asked for
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PartChoice::Choose(c.request, c.parts, tool), c.expected)
            << c.parts.size() << " parts, index " << c.request.index << ", order "
            << static_cast<int>(c.request.order);
    }
    EXPECT_TRUE(PartChoice::NeedsTool({1, Order::Nearest, false}));
    EXPECT_FALSE(PartChoice::NeedsTool({1, Order::X, true}));
    // Only the contour detector's parts have a shape match value to order by.
    EXPECT_EQ(PartChoice::Refusal({1, Order::Score, false}, "Blob"),
              "Order score needs the contour detection mode, whose parts have a shape match value");
    EXPECT_EQ(PartChoice::Refusal({1, Order::Score, false}, "Contour"), "");
    EXPECT_EQ(PartChoice::Refusal({1, Order::Area, false}, "Blob"), "");
}

} // namespace
