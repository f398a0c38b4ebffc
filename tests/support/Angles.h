/*
 * Gives the tests one shared double value of pi.
 */
#pragma once

namespace TestSupport {

inline constexpr double kPi = 3.141592653589793;

} // namespace TestSupport
