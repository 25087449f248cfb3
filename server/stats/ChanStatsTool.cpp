/*
 * Runs the chanstats command: parses its arguments, loads the statistics, turns them into figures
 * and writes them as an HTML page or as JSON. RunChanStats keeps a fixed order: ParseOptions,
 * ReadChanStats, the read-error and no-files checks, MakeStatFigures, the optional NamesReader,
 * then StatPageHtml or StatJson. Output goes to the given stream or, with --out, through
 * ReplaceFile. ReplaceFile writes a temporary file beside the target and renames it over the
 * target. Each failure is reported on Err as exit status 1 or 2.
 */
#include "server/stats/ChanStatsTool.h"

#include "server/stats/ChanStatFiles.h"
#include "server/stats/StatFigures.h"
#include "server/stats/StatPage.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Default and upper bound of --top; ParseOptions rejects any value outside 1..MostTop.
constexpr std::size_t DefaultTop = 10;
constexpr std::size_t MostTop = 1000;

constexpr std::string_view Usage =
    "Usage: chanstats [--dir DIR] [--out FILE] [--channel NAME] [--top N] [--json]\n"
    "Writes the channel statistics of a KorvaneIRCD program directory (Chanstat.dat for today,\n"
    "Totalcstat.dat for the days before) as one self-contained HTML page: per channel the busiest\n"
    "nicks of today and of all days, today included, and the sums of the server.\n"
    "  --dir DIR        the program directory (default: the directory of this program;\n"
    "                   /var/lib/korvane in the Debian package)\n"
    "  --out FILE       write to FILE instead of standard output; FILE is replaced in one step,\n"
    "                   so a web server never serves half a page\n"
    "  --channel NAME   only this channel\n"
    "  --top N          the N busiest nicks of each list (default 10, at most 1000)\n"
    "  --json           the same figures as JSON\n"
    "It only reads the statistics files, so it is safe beside a running server.\n"
    "Exit status: 0 written, 1 no statistics or they cannot be read or written, 2 wrong usage.\n";

struct Options {
    std::string Dir;
    std::string OutFile;
    std::string Channel;
    std::size_t Top = DefaultTop;
    bool Json = false;
    bool Help = false;
};

// The options, or nothing after telling Err what is wrong.
std::optional<Options> ParseOptions(const std::vector<std::string>& Args, std::ostream& Err)
{
    Options options;
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        // Help is only recorded, so later arguments are still checked, and a wrong one after
        // --help still gives usage status 2.
        if (arg == "--help" || arg == "-h") {
            options.Help = true;
            continue;
        }
        if (arg == "--json") {
            options.Json = true;
            continue;
        }
        std::string* value = arg == "--dir"       ? &options.Dir
                             : arg == "--out"     ? &options.OutFile
                             : arg == "--channel" ? &options.Channel
                                                  : nullptr;
        if (value == nullptr && arg != "--top") {
            Err << "chanstats: unknown option " << arg << "\n";
            return std::nullopt;
        }
        // Every other option, --top included, takes the next argument as its value; a missing or
        // empty one is rejected, so an empty --dir cannot stand for the default.
        if (i + 1 >= Args.size() || Args[i + 1].empty()) {
            Err << "chanstats: " << arg << " needs a value\n";
            return std::nullopt;
        }
        const std::string& given = Args[++i];
        if (value != nullptr) {
            *value = given;
            continue;
        }
        std::size_t top = 0;
        // from_chars must consume the whole text. "12x" fails the end check, "0" and "1001" fail
        // the range check, and "-3" or a value too big for size_t fails with an error code.
        const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), top);
        if (error != std::errc() || end != given.data() + given.size() || top < 1 || top > MostTop) {
            Err << "chanstats: --top needs a number from 1 to " << MostTop << ", not " << given << "\n";
            return std::nullopt;
        }
        options.Top = top;
    }
    return options;
}

// Replaces Path in one step: the text goes to a new file beside it, which then takes its name.
bool ReplaceFile(const std::string& Path, std::string_view Text, std::string& Error)
{
    // mkostemp replaces the six X's and creates the file exclusively; keeping it in the target's
    // directory lets rename swap it in on the same file system.
    std::string temp = Path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Error = std::strerror(errno);
        return false;
    }
    // A page for a web server: readable by everyone, like any file it serves.
    bool ok = fchmod(fd, 0644) == 0;
    // write may take only part of the text, so the loop moves past what was written and retries on
    // EINTR.
    while (ok && !Text.empty()) {
        const ssize_t written = write(fd, Text.data(), Text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        Text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!ok) Error = std::strerror(errno);
    // A close failure is only recorded when nothing failed before, so the first error's text is
    // kept.
    if (close(fd) != 0 && ok) {
        ok = false;
        Error = std::strerror(errno);
    }
    if (ok && rename(temp.c_str(), Path.c_str()) != 0) {
        ok = false;
        Error = std::strerror(errno);
    }
    // On any failure the temporary file is removed, and Path keeps its old content, since the
    // rename did not happen.
    if (!ok) unlink(temp.c_str());
    return ok;
}

std::string WrittenTime(const StatFile& File)
{
    return File.Exists ? LocalTimeText(File.Modified) : std::string();
}

// A cut-off end is worth a word, but the rest of the figures still stand.
void WarnTorn(const StatFile& File, std::string_view Treatment, std::ostream& Err)
{
    if (File.TornBytes > 0)
        Err << "chanstats: " << File.Path << " ends in " << File.TornBytes << " bytes of a block cut short; "
            << Treatment << "\n";
}

} // namespace

std::string LocalTimeText(std::time_t Time)
{
    std::tm local{};
    // If localtime_r cannot convert the time, the result is an empty string.
    if (localtime_r(&Time, &local) == nullptr) return std::string();
    char text[40];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

int RunChanStats(const std::vector<std::string>& Args, const std::string& DefaultDir, std::ostream& Out,
                 std::ostream& Err, const NamesReader& ReadNames)
{
    const std::optional<Options> options = ParseOptions(Args, Err);
    if (!options) {
        Err << Usage;
        return 2;
    }
    if (options->Help) {
        Out << Usage;
        return 0;
    }
    const std::string dir = options->Dir.empty() ? DefaultDir : options->Dir;
    const ChanStats stats = ReadChanStats(dir);
    // A read error in either file stops the run with status 1 before any figures are made; the
    // first file with an error is the one reported.
    for (const StatFile* file : {&stats.Day, &stats.Total}) {
        if (file->Error.empty()) continue;
        Err << "chanstats: cannot read " << file->Path << ": " << file->Error << "\n";
        return 1;
    }
    // Only when both files are absent is there nothing to show; either one may be missing alone.
    if (!stats.Day.Exists && !stats.Total.Exists) {
        Err << "chanstats: no channel statistics in " << dir
            << ": neither Chanstat.dat nor Totalcstat.dat is there (StatServ's chanstat switches a channel's "
               "statistics on; the server writes them into its program directory)\n";
        return 1;
    }
    // ParseStatFile dropped the day file's torn tail and partly read the total's, and the two
    // texts tell the user which.
    WarnTorn(stats.Day, "the server leaves them out too", Err);
    WarnTorn(stats.Total, "its whole entries are counted", Err);

    const StatFigures figures = MakeStatFigures(stats.Channels, options->Top, options->Channel);
    // The server sums cover all channels anyway, so only an empty channel list shows that
    // --channel matched nothing.
    if (!options->Channel.empty() && figures.ChannelList.empty()) {
        Err << "chanstats: no statistics for channel " << options->Channel << " in " << dir << "\n";
        return 1;
    }
    // Without a NamesReader both names stay empty, and the page leaves out its source line.
    const StatSourceNames names = ReadNames ? ReadNames(dir) : StatSourceNames{};
    const StatPageTimes times{LocalTimeText(std::time(nullptr)), WrittenTime(stats.Day),
                              WrittenTime(stats.Total), names.Network, names.Server};
    const std::string text = options->Json ? StatJson(figures, times) : StatPageHtml(figures, times);
    if (options->OutFile.empty()) {
        Out << text;
        Out.flush();
        // The flush makes a failed write to Out show in its state before the status is chosen.
        if (!Out) {
            Err << "chanstats: cannot write the output\n";
            return 1;
        }
        return 0;
    }
    std::string error;
    if (!ReplaceFile(options->OutFile, text, error)) {
        Err << "chanstats: cannot write " << options->OutFile << ": " << error << "\n";
        return 1;
    }
    return 0;
}
