#pragma once

#include <string>

// The directory of the running executable, "." when it cannot be found: every program of the
// server finds the program directory's files from wherever it is started.
std::string ExecutableDirectory();
