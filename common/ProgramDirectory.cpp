/*
 * Resolves the program directory: a directory fixed at build time when one is defined, otherwise
 * the directory of the running executable, read from the /proc/self/exe link.
 */
#include "common/ProgramDirectory.h"

#include <unistd.h>

std::string ExecutableDirectory()
{
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return ".";
    const std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // An executable directly under the root gives "/", not an empty string.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string DefaultProgramDirectory()
{
#ifdef KORV_PROGRAM_DIR
    return KORV_PROGRAM_DIR;
#else
    return ExecutableDirectory();
#endif
}
