// The window program's command line: --version and --help answer and end
// the program; anything else is ignored, as the program always has.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace fu {

// Writes the version ("flash-upgrade 7.4.18") or the help on `out` when the
// arguments ask for one (the first such argument wins) and returns true:
// the program then ends with 0. False: the program starts as usual.
bool AnswerCommandLine(const std::vector<std::string>& arguments, std::FILE* out = stdout);

}  // namespace fu
