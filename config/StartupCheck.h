#pragma once

#include <string>

/// Checks, before anything is started, that the configuration file can be
/// read and holds every element the program needs, and the calibration
/// points. Throws std::runtime_error with a message that names the file, what
/// is wrong with it and what to do: the program must not run on built-in
/// defaults, answering every call with "nothing found".
void CheckConfiguration(const std::string& fileName);
