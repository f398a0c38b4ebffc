/*
 * Turns the counts of one contour pass into a line of text, stopping early where the shape test
 * did not run or had no reference.
 */
#include "PassCounts.h"

#include <iomanip>
#include <sstream>

namespace {

std::string Contours(std::size_t count) { return std::to_string(count) + (count == 1 ? " contour" : " contours"); }

} // namespace

std::string PassCounts::CutByTheEdge(std::size_t count) {
    return count == 0 ? std::string() : ", " + std::to_string(count) + " cut by the edge";
}

std::string PassCounts::Describe() const {
    std::ostringstream text;
    text << Contours(rightColour) << " of the colour, ";
    // An empty optional means the test did not run, while a stored 0 is printed as a count.
    if (withinSize) {
        text << *withinSize << " within the size limits";
    } else {
        text << "size not tested";
    }
    text << CutByTheEdge(cutByEdge) << ", ";
    if (!shapeMatched) {
        text << "shape not tested";
        return text.str();
    }
    if (noReference) {
        text << "shape not tested: no reference contour";
        return text.str();
    }
    text << *shapeMatched << " passed the shape test (best match ";
    if (bestMatch) {
        // Three significant digits, so 0.41237 shows as 0.412.
        text << std::setprecision(3) << *bestMatch;
    } else {
        text << "none";
    }
    text << ", limit " << std::setprecision(3) << matchLimit << ")";
    return text.str();
}
