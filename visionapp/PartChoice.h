#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "DataTypes/Vector3.h"
#include "FoundPart.h"

/// Which of the parts of one picture an "Object_detection" call answers with:
/// the optional parameters "Index", "Order" and "SamePicture".
namespace PartChoice {

enum class Order { Detector, Area, Score, X, Y, Nearest };

struct Request {
    /// 1 = the first part in the order; 0 = none asked for, the detector's
    /// choice as without these parameters.
    std::size_t index = 0;
    Order order = Order::Detector;
    bool samePicture = false;
};

/// The request from the parameters' texts (nullopt where a parameter was not
/// given); on a value it does not know, `reason` names the parameter.
std::optional<Request> Parse(const std::optional<std::string>& index, const std::optional<std::string>& order,
                             const std::optional<std::string>& samePicture, std::string& reason);

/// The parts' positions in the list, in the requested order; parts that
/// compare equal keep the detector's order. `tool` counts for Order::Nearest.
std::vector<std::size_t> Ordered(const std::vector<FoundPart>& parts, Order order,
                                 const App::DataTypes::Vector3& tool);

/// Why a picture the named detector ("Blob", "Contour") evaluated cannot
/// answer the request; empty when it can.
std::string Refusal(const Request& request, const std::string& detector);

/// Whether choosing among parts needs the tool's position (Order::Nearest).
bool NeedsTool(const Request& request);

/// The position in `parts` of the part the call answers with; nullopt when
/// there are fewer parts than asked for. `tool` counts for Order::Nearest.
std::optional<std::size_t> Choose(const Request& request, const std::vector<FoundPart>& parts,
                                  const App::DataTypes::Vector3& tool);

} // namespace PartChoice
