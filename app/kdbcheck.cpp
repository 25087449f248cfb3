// kdbcheck FILE: checks a record database file and reports what it holds and every inconsistency.
// Exit status 0 consistent, 1 inconsistent, 2 the file cannot be read. Safe on a file in use by a
// running server: it only reads.
//
// kdbcheck FILE glines / kdbcheck FILE ungline MASK: lists or lifts G-lines while the server is
// stopped, so that a G-line that shuts out the administration can always be undone.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Text.h"
#include "server/db/KdbCheck.h"
#include "server/db/KvDataBase.h"
#include "server/db/StoredGLines.h"

namespace
{

constexpr const char* Usage =
    "Usage: kdbcheck FILE\n"
    "       kdbcheck FILE glines\n"
    "       kdbcheck FILE ungline MASK\n"
    "Checks a KorvaneIRCD record database file (KorvaneIRCD.kdb) and reports what it holds and every\n"
    "inconsistency. It only reads, so it is safe on the file of a running server.\n"
    "Exit status: 0 consistent, 1 inconsistent, 2 the file cannot be read.\n"
    "\n"
    "glines lists the G-lines stored in the file; ungline removes the G-line MASK (in any letter\n"
    "case). Both need the server stopped: it keeps the file locked while it runs.\n"
    "Exit status: 0 done, 1 no such G-line, 2 the file cannot be opened.\n";

// The G-lines can be changed only with the file to ourselves: a running server holds its lock.
bool OpenStopped(KvDataBase& DB, const char* Path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(Path, ec)) {
        std::fprintf(stderr, "kdbcheck: %s is not a database file\n", Path);
        return false;
    }
    if (DB.OpenDataBase(Path)) return true;
    std::fprintf(stderr, "kdbcheck: %s (stop the server first)\n", DB.OpenFailureText.c_str());
    return false;
}

constexpr std::size_t AllEntries = 1024;

int ListGLines(const char* Path)
{
    KvDataBase db;
    if (!OpenStopped(db, Path)) return 2;
    const std::vector<StoredGLine> lines = ReadStoredGLines(db, AllEntries);
    for (const StoredGLine& line : lines)
        std::printf("%s  set by %s on %s\n", line.Mask.c_str(), line.SetBy.c_str(), line.SetDate.c_str());
    std::printf("%zu G-line(s)\n", lines.size());
    db.CloseDataBase();
    return 0;
}

int RemoveGLine(const char* Path, const char* Mask)
{
    KvDataBase db;
    if (!OpenStopped(db, Path)) return 2;
    std::vector<StoredGLine> lines = ReadStoredGLines(db, AllEntries);
    const std::size_t before = lines.size();
    std::erase_if(lines, [Mask](const StoredGLine& Line) { return EqualsNoCase(Line.Mask, Mask); });
    int status = 0;
    if (lines.size() == before) {
        std::fprintf(stderr, "kdbcheck: no G-line %s\n", Mask);
        status = 1;
    } else if (!WriteStoredGLines(db, lines)) {
        std::fprintf(stderr, "kdbcheck: the G-lines could not be written\n");
        status = 2;
    } else {
        std::printf("G-line %s removed\n", Mask);
    }
    db.CloseDataBase();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[2], "glines") == 0) return ListGLines(argv[1]);
    if (argc == 4 && std::strcmp(argv[2], "ungline") == 0) return RemoveGLine(argv[1], argv[3]);
    if (argc != 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const KdbCheckReport report = CheckDataBaseFile(argv[1]);
    for (const std::string& line : report.Lines)
        std::printf("%s\n", line.c_str());
    return report.ExitStatus;
}
