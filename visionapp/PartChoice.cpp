/*
 * Turns the optional texts of a call into a checked request and picks one part from a picture's
 * list by it. Parse builds the request, which Refusal checks against the detector and Choose
 * applies to the parts, using Ordered for the ranking. Parts are handled as positions in the
 * caller's list, which is neither copied nor rearranged. Nothing is kept between calls; the only
 * static data is a constant table of order names.
 */
#include "PartChoice.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>

#include "Locator.h"

namespace PartChoice {

namespace {

using Vector3 = App::DataTypes::Vector3;

// Whole numbers from 1, written plainly: no sign, no spaces, no fraction.
std::optional<std::size_t> PositiveWhole(const std::string& text) {
    // Nine digits at most keeps the value to 999999999, which fits even a 32-bit unsigned long, so
    // strtoul cannot overflow here. Leading zeros pass: "007" gives 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < 1) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value);
}

const std::map<std::string, Order>& Orders() {
    // Order::Detector has no text of its own; a request gets it only when the order is left out.
    static const std::map<std::string, Order> kOrders = {
        {"area", Order::Area}, {"score", Order::Score}, {"x", Order::X}, {"y", Order::Y}, {"nearest", Order::Nearest},
    };
    return kOrders;
}

const char* const kContourMode = "Contour";

// Height is ignored: only x and y count.
double PlaneDistance(const Vector3& a, const Vector3& b) {
    return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y);
}

} // namespace

// Stops at the first bad value, so reason names one parameter even if several are wrong; on
// success reason is left untouched.
std::optional<Request> Parse(const std::optional<std::string>& index, const std::optional<std::string>& order,
                             const std::optional<std::string>& samePicture, std::string& reason) {
    Request request;
    if (index) {
        const auto value = PositiveWhole(*index);
        if (!value) {
            reason = "Index must be a whole number from 1, not '" + *index + "'";
            return std::nullopt;
        }
        request.index = *value;
    }
    if (order) {
        const auto found = Orders().find(*order);
        if (found == Orders().end()) {
            reason = "Order must be area, score, x, y or nearest, not '" + *order + "'";
            return std::nullopt;
        }
        request.order = found->second;
    }
    if (samePicture) {
        if (*samePicture != "0" && *samePicture != "1") {
            reason = "SamePicture must be 0 or 1, not '" + *samePicture + "'";
            return std::nullopt;
        }
        request.samePicture = *samePicture == "1";
    }
    return request;
}

std::vector<std::size_t> Ordered(const std::vector<FoundPart>& parts, Order order, const Vector3& tool) {
    std::vector<std::size_t> positions(parts.size());
    std::iota(positions.begin(), positions.end(), 0);
    // Each order as the key that comes first when smallest.
    using Key = std::function<double(const FoundPart&)>;
    // Area is negated to put the largest first: areas 50 and 200 give keys -50 and -200, so 200
    // leads. Score is not, so the lowest value leads.
    const std::map<Order, Key> keys = {
        {Order::Area, [](const FoundPart& p) { return -static_cast<double>(p.area); }},
        {Order::Score, [](const FoundPart& p) { return static_cast<double>(p.score); }},
        {Order::X, [](const FoundPart& p) { return static_cast<double>(p.centre.x); }},
        {Order::Y, [](const FoundPart& p) { return static_cast<double>(p.centre.y); }},
        {Order::Nearest, [&tool](const FoundPart& p) { return PlaneDistance(p.centre, tool); }},
    };
    const auto key = keys.find(order);
    // Order::Detector has no key, so the list's own sequence is returned.
    if (key == keys.end()) {
        return positions;
    }
    // A value that is no number goes last, so the order stays a strict one.
    const auto before = [&](std::size_t a, std::size_t b) {
        const double ka = key->second(parts[a]);
        const double kb = key->second(parts[b]);
        // Two NaN keys compare as equal. Keys 3, NaN, 1 give the positions 2, 0, 1.
        if (std::isnan(ka)) {
            return false;
        }
        return std::isnan(kb) || ka < kb;
    };
    std::stable_sort(positions.begin(), positions.end(), before);
    return positions;
}

std::string Refusal(const Request& request, const std::string& detector) {
    if (request.order == Order::Score && detector != kContourMode) {
        return "Order score needs the contour detection mode, whose parts have a shape match value";
    }
    return std::string();
}

bool NeedsTool(const Request& request) { return request.order == Order::Nearest; }

// Without "Index" and "Order" the part is the one calls have always got: the
// last of the first ten the detector lists.
std::optional<std::size_t> Choose(const Request& request, const std::vector<FoundPart>& parts, const Vector3& tool) {
    if (parts.empty()) {
        return std::nullopt;
    }
    // An explicit index of 1 does not come through here, even without an order: it gets the first
    // part of the list.
    if (request.index == 0 && request.order == Order::Detector) {
        return Locator::ChosenIndex(parts.size());
    }
    const std::vector<std::size_t> ordered = Ordered(parts, request.order, tool);
    // An order without an index means the first part in that order. For areas 50, 200, 120 by area
    // the positions are 1, 2, 0, so index 2 answers with position 2.
    const std::size_t position = request.index == 0 ? 1 : request.index;
    if (position > ordered.size()) {
        return std::nullopt;
    }
    return ordered[position - 1];
}

} // namespace PartChoice
