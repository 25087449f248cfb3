// kdbcheck FILE: checks a record database file and reports what it holds and every inconsistency.
// Exit status 0 consistent, 1 inconsistent, 2 the file cannot be read. Safe on a file in use by a
// running server: it only reads.

#include <cstdio>
#include <cstring>

#include "server/db/KdbCheck.h"

namespace
{

constexpr const char* Usage =
    "Usage: kdbcheck FILE\n"
    "Checks a KorvaneIRCD record database file (KorvaneIRCD.kdb) and reports what it holds and every\n"
    "inconsistency. It only reads, so it is safe on the file of a running server.\n"
    "Exit status: 0 consistent, 1 inconsistent, 2 the file cannot be read.\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const KdbCheckReport report = CheckDataBaseFile(argv[1]);
    for (const std::string& line : report.Lines)
        std::printf("%s\n", line.c_str());
    return report.ExitStatus;
}
