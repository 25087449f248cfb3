// chanstats from its command line: options, what it refuses and why, the file it writes, and the
// installed program's exit status.

#include "server/stats/ChanStatsTool.h"
#include "JsonReader.h"
#include "StatFileBytes.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include "server/db/GlobalSlots.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

namespace
{

// What one in-process run of the tool leaves: its return status and everything it wrote to each
// stream.
struct ToolRun {
    int Status;
    std::string Out;
    std::string Err;
};

// Runs RunChanStats with string streams in place of the process's output and error, so a test can
// compare them; DefaultDir is where the files are looked for when no --dir is given.
ToolRun RunTool(const std::vector<std::string>& Args, const std::string& DefaultDir)
{
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunChanStats(Args, DefaultDir, out, err);
    return {status, out.str(), err.str()};
}

class ChanStatsTool : public ::testing::Test
{
protected:
    ChanStatsTool()
    {
        // Two channels go in the day file and no Totalcstat.dat is written, so no total figures
        // exist yet; the nick "<b>x</b>" is there to show escaping in the page.
        Dir.Write("Chanstat.dat", BlockBytes("#Lobby", {{"Ann", "12", "3"}, {"<b>x</b>", "4", "4"}}) +
                                      BlockBytes("#other", {{"Bob", "1", "1"}}));
    }
    TestDir Dir;
};

struct UsageCase {
    std::vector<std::string> Args;
    std::string Complaint; // in the error output; the usage follows it
};

TEST_F(ChanStatsTool, WrongUsageIsRefusedWithItsReason)
{
    // Every usage error returns 2 with the reason on the error stream before the usage. The cases
    // are an option the tool does not know, a value missing or empty, and a --top outside 1 to
    // 1000, given as 0, 1001, text after digits, or a minus sign.
    const UsageCase cases[] = {
        {{"--verbose"}, "unknown option --verbose"},
        {{"--dir"}, "--dir needs a value"},
        {{"--out", ""}, "--out needs a value"},
        {{"--top", "0"}, "--top needs a number from 1 to 1000, not 0"},
        {{"--top", "1001"}, "not 1001"},
        {{"--top", "5x"}, "not 5x"},
        {{"--top", "-3"}, "not -3"},
        {{"--channel"}, "--channel needs a value"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.Complaint);
        const ToolRun run = RunTool(c.Args, Dir.Path());
        EXPECT_EQ(run.Status, 2);
        // rfind with position 0 only matches at the start, so this checks that the error output
        // begins with the tool's name.
        EXPECT_EQ(run.Err.rfind("chanstats: ", 0), 0u) << run.Err;
        EXPECT_NE(run.Err.find(c.Complaint + "\n"), std::string::npos);
        EXPECT_NE(run.Err.find("Usage: chanstats"), std::string::npos);
        EXPECT_TRUE(run.Out.empty());
    }
    // --help is no error: status 0, with the usage on the output stream.
    const ToolRun help = RunTool({"--help"}, Dir.Path());
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Out.rfind("Usage: chanstats", 0), 0u);
}

TEST_F(ChanStatsTool, WhatCannotBeShownEndsWithAReasonAndStatusOne)
{
    TestDir empty;
    TestDir unreadable;
    // A directory under the total file's name makes that file exist but fail to read, which must
    // be reported with the reader's reason.
    ASSERT_EQ(std::filesystem::create_directory(unreadable.File("Totalcstat.dat")), true);
    // Status 1 covers what the tool understood but cannot show: no statistics files, a file it
    // cannot read, a channel not found, and an output file whose directory does not exist. For
    // that last one, only the text up to the system's reason is compared.
    const struct {
        std::vector<std::string> Args;
        std::string Complaint;
    } cases[] = {
        {{"--dir", empty.Path()}, "no channel statistics in " + empty.Path() + ": neither Chanstat.dat nor"},
        {{"--dir", unreadable.Path()},
         "cannot read " + unreadable.File("Totalcstat.dat") + ": not a regular file"},
        {{"--channel", "#nowhere"}, "no statistics for channel #nowhere in " + Dir.Path()},
        {{"--out", Dir.File("missing/stats.html")}, "cannot write " + Dir.File("missing/stats.html") + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Complaint);
        const ToolRun run = RunTool(c.Args, Dir.Path());
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Err.rfind("chanstats: " + c.Complaint, 0), 0u) << run.Err;
        EXPECT_TRUE(run.Out.empty());
    }
}

TEST_F(ChanStatsTool, JsonOfOneChannelWithItsTopNicks)
{
    // --channel finds #Lobby though it is given in capitals, and --top 1 cuts the nick list to
    // one.
    const ToolRun run = RunTool({"--json", "--channel", "#LOBBY", "--top", "1"}, Dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(run.Err.empty());
    const std::optional<JsonValue> root = JsonReader::Parse(run.Out);
    ASSERT_TRUE(root.has_value()) << run.Out;
    // The server's channel count still covers both channels of the file despite --channel.
    EXPECT_EQ((*root)["server"]["channels"].Number(), 2);
    ASSERT_EQ((*root)["channels"].Items.size(), 1u);
    const JsonValue& today = (*root)["channels"][0]["today"];
    EXPECT_EQ((*root)["channels"][0]["name"].Text, "#Lobby");
    // talkers counts both nicks of today although only one is listed.
    EXPECT_EQ(today["talkers"].Number(), 2);
    ASSERT_EQ(today["top"].Items.size(), 1u);
    EXPECT_EQ(today["top"][0]["nick"].Text, "Ann");
    // dayWritten is set because Chanstat.dat exists.
    EXPECT_FALSE((*root)["dayWritten"].IsNull());
    EXPECT_TRUE((*root)["totalWritten"].IsNull()); // the first day has not ended
}

TEST_F(ChanStatsTool, OutReplacesTheFileInOneStepAndLeavesNothingElse)
{
    const std::string page = Dir.File("stats.html");
    Dir.Write("stats.html", "old page");
    // Counts the entries in the directory before the run. The same number afterwards shows that
    // stats.html was replaced rather than joined by a second file, and that no temporary file was
    // left behind.
    const std::size_t filesBefore = std::distance(std::filesystem::directory_iterator(Dir.Path()), {});
    // The default directory does not exist, so the run only succeeds if --dir takes its place.
    const ToolRun run = RunTool({"--dir", Dir.Path(), "--out", page}, "/nonexistent");
    ASSERT_EQ(run.Status, 0) << run.Err;
    // With --out, nothing goes to the output stream.
    EXPECT_TRUE(run.Out.empty());
    const std::string written = Dir.Read("stats.html");
    EXPECT_EQ(written.rfind("<!DOCTYPE html>", 0), 0u);
    // The nick from the fixture shows escaped in the written page.
    EXPECT_NE(written.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(page).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read); // for the web server's user
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}),
              static_cast<std::ptrdiff_t>(filesBefore));
}

TEST_F(ChanStatsTool, ATornFileIsReportedAndTheRestShown)
{
    // Totalcstat.dat is cut to 300 bytes, inside its first block.
    Dir.Write("Totalcstat.dat", BlockBytes("#Lobby", {{"Old", "9", "9"}}).substr(0, 300));
    const ToolRun run = RunTool({"--json"}, Dir.Path());
    // A torn file is a warning, not a failure: status stays 0, and the warning names the file and
    // the 300 bytes of the cut block.
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "chanstats: " + Dir.File("Totalcstat.dat") +
                           " ends in 300 bytes of a block cut short; its whole entries are counted\n");
    const std::optional<JsonValue> root = JsonReader::Parse(run.Out);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ((*root)["channels"][0]["total"]["top"][1]["nick"].Text, "Old"); // after Ann's 12 of today
}

// The built program: its exit status and where its messages go.
TEST_F(ChanStatsTool, TheProgramExitsWithTheStatusItReports)
{
    TestDir empty;
    const std::string err = empty.File("err.txt");
    // Runs the built program through the shell, sending its error output to a file; std::system
    // returns a wait status, which WIFEXITED and WEXITSTATUS take apart.
    const std::string missing =
        std::string(KORV_CHANSTATS_BIN) + " --dir '" + empty.Path() + "' > /dev/null 2> '" + err + "'";
    const int status = std::system(missing.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(empty.Read("err.txt").find("no channel statistics in"), std::string::npos);

    const std::string page = Dir.File("page.html");
    const std::string written =
        std::string(KORV_CHANSTATS_BIN) + " --dir '" + Dir.Path() + "' --out '" + page + "' 2> '" + err + "'";
    // A wait status of 0 means the program exited normally with status 0.
    EXPECT_EQ(std::system(written.c_str()), 0);
    EXPECT_NE(Dir.Read("page.html").find("#Lobby"), std::string::npos);
}

// The page says whose figures they are, with the names from the server's database, and when, with
// the zone's offset from UTC.
TEST_F(ChanStatsTool, TheProgramNamesNetworkAndServerAndGivesTheZone)
{
    // Stores the network and server names as database settings in the statistics directory, where
    // the program is expected to find them.
    WriteSettings(Dir.Path(), {{GlobalSlot::NetworkName, "Testnet"}, {GlobalSlot::LHName, "irc.test"}});
    const std::string json = Dir.File("page.json");
    // TZ=CET-1 is a POSIX zone one hour ahead of UTC with no daylight saving rule, so every time
    // is expected to end in +0100 whatever the date.
    const std::string command = "TZ=CET-1 " + std::string(KORV_CHANSTATS_BIN) + " --json --dir '" +
                                Dir.Path() + "' --out '" + json + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::optional<JsonValue> root = JsonReader::Parse(Dir.Read("page.json"));
    ASSERT_TRUE(root.has_value()) << Dir.Read("page.json");
    EXPECT_EQ((*root)["networkName"].Text, "Testnet");
    EXPECT_EQ((*root)["serverName"].Text, "irc.test");
    EXPECT_TRUE((*root)["made"].Text.ends_with(" +0100")) << (*root)["made"].Text;
    EXPECT_TRUE((*root)["dayWritten"].Text.ends_with(" +0100")) << (*root)["dayWritten"].Text;
}

TEST(LocalTimeText, CarriesTheOffsetFromUtc)
{
    // getenv's pointer may not survive a later setenv, so the old value is copied into a string
    // first.
    const char* before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    struct Case {
        const char* Zone;
        const char* Text;
    };
    // 86400 seconds after the epoch is 1970-01-02 00:00:00 UTC; CET-1 shows it one hour later, and
    // EST5 shows it five hours earlier, on the evening of January 1.
    const Case cases[] = {{"UTC0", "1970-01-02 00:00:00 +0000"},
                          {"CET-1", "1970-01-02 01:00:00 +0100"},
                          {"EST5", "1970-01-01 19:00:00 -0500"}};
    for (const Case& c : cases) {
        // tzset makes the C library read the new TZ before LocalTimeText converts.
        setenv("TZ", c.Zone, 1);
        tzset();
        EXPECT_EQ(LocalTimeText(86400), c.Text) << c.Zone;
    }
    // Puts TZ back as it was, unset if it was unset, so later tests run in the zone they started
    // with.
    if (before != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

} // namespace
