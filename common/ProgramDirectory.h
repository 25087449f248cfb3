#pragma once

#include <string>

// The directory of the running executable, "." when it cannot be found: every program of the
// server finds the program directory's files from wherever it is started.
std::string ExecutableDirectory();

// The program directory when none is given: the one a build names (the Debian package's
// /var/lib/korvane, whose programs live elsewhere), or else the directory of the executable.
std::string DefaultProgramDirectory();
