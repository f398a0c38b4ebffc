#pragma once

#include <ostream>

#include "ReplayOptions.h"

/// Runs the replay: the table and the summary go to `out`, problems to `err`.
/// Works on a copy of the configuration and its Data/ in a temporary folder,
/// so the line's settings are never touched. Returns the exit status.
int RunReplay(const ReplayOptions& options, std::ostream& out, std::ostream& err);
