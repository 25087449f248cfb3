// The history file on its own: selections by message id and time, retention, the owners'
// switches, a file that is damaged or not ours, and what a killed process leaves.

#include "server/history/HistoryStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr std::int64_t T0 = 1'700'000'000'000; // some time in 2023

class HistoryFile : public ::testing::Test
{
protected:
    HistoryFile()
    {
        char pattern[] = "/tmp/korvane-history-XXXXXX";
        Dir = mkdtemp(pattern);
        Path = Dir + "/KorvaneIRCD.history";
        Store.Report = [this](const std::string& Line) { Reported.push_back(Line); };
    }
    ~HistoryFile() override
    {
        Store.Close();
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    static HistoryLine Line(std::string_view MsgId, std::int64_t TimeMs,
                            HistoryKind Kind = HistoryKind::Privmsg)
    {
        HistoryLine line;
        line.MsgId = std::string(MsgId);
        line.TimeMs = TimeMs;
        line.Kind = Kind;
        line.Line = ":ann!a@h PRIVMSG #c :" + std::string(MsgId);
        return line;
    }
    // The message ids of a selection, in order.
    static std::string Ids(const std::vector<HistoryLine>& Lines)
    {
        std::string ids;
        for (const HistoryLine& line : Lines)
            ids += (ids.empty() ? "" : " ") + line.MsgId;
        return ids;
    }
    std::vector<std::string> AsideFiles() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(Dir))
            if (entry.path().filename().string().find(".damaged-") != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }

    std::string Dir, Path;
    std::vector<std::string> Reported;
    HistoryStore Store;
};

HistoryPoint Id(std::string_view MsgId)
{
    return {false, 0, std::string(MsgId)};
}
HistoryPoint At(std::int64_t TimeMs)
{
    return {true, TimeMs, ""};
}

struct SelectCase {
    std::string_view Name;
    HistorySelector Selector;
    std::optional<HistoryPoint> First, Second;
    int Limit;
    bool Events;
    std::string_view Expected;
};

// m0..m9 a second apart, with a topic change (e1) between m4 and m5 and a join (e0) first.
TEST_F(HistoryFile, SelectorsByMessageIdAndTime)
{
    ASSERT_TRUE(Store.Open(Path));
    Store.Add("#c", "#C", Line("e0", T0 - 500, HistoryKind::Join));
    for (int i = 0; i < 10; ++i) {
        Store.Add("#c", "#C", Line("m" + std::to_string(i), T0 + i * 1000));
        if (i == 4) Store.Add("#c", "#C", Line("e1", T0 + 4500, HistoryKind::Topic));
    }
    Store.Add("#other", "#other", Line("x0", T0 + 2500));
    Store.EndPass(T0 + 10'000);

    using S = HistorySelector;
    const std::vector<SelectCase> cases = {
        {"latest", S::Latest, {}, {}, 3, false, "m7 m8 m9"},
        {"latest with events", S::Latest, {}, {}, 20, true, "e0 m0 m1 m2 m3 m4 e1 m5 m6 m7 m8 m9"},
        {"latest after an id", S::Latest, Id("m4"), {}, 20, false, "m5 m6 m7 m8 m9"},
        {"latest after a time", S::Latest, At(T0 + 4000), {}, 20, false, "m5 m6 m7 m8 m9"},
        {"latest after a time, the newest few", S::Latest, At(T0 + 4000), {}, 2, false, "m8 m9"},
        {"before an id", S::Before, Id("m6"), {}, 20, false, "m0 m1 m2 m3 m4 m5"},
        {"before a time, the nearest few", S::Before, At(T0 + 6000), {}, 2, false, "m4 m5"},
        {"before a time between lines", S::Before, At(T0 + 5500), {}, 3, true, "m4 e1 m5"},
        {"after an id", S::After, Id("m3"), {}, 20, false, "m4 m5 m6 m7 m8 m9"},
        {"after a time, the nearest few", S::After, At(T0 + 3000), {}, 3, false, "m4 m5 m6"},
        {"around an id, alone", S::Around, Id("m7"), {}, 1, false, "m7"},
        {"around an id", S::Around, Id("m7"), {}, 3, false, "m6 m7 m8"},
        {"around a time", S::Around, At(T0 + 7000), {}, 3, false, "m6 m7 m8"},
        {"around the oldest: the rest after it", S::Around, Id("m0"), {}, 4, false, "m0 m1 m2 m3"},
        {"between ids", S::Between, Id("m0"), Id("m9"), 20, false, "m1 m2 m3 m4 m5 m6 m7 m8"},
        {"between ids backwards", S::Between, Id("m9"), Id("m0"), 20, false, "m1 m2 m3 m4 m5 m6 m7 m8"},
        {"between ids, limited", S::Between, Id("m0"), Id("m9"), 3, false, "m1 m2 m3"},
        {"between ids backwards, limited", S::Between, Id("m9"), Id("m0"), 3, false, "m6 m7 m8"},
        {"between times", S::Between, At(T0), At(T0 + 9000), 3, false, "m1 m2 m3"},
        {"between times backwards", S::Between, At(T0 + 9000), At(T0), 3, false, "m6 m7 m8"},
        {"between an id and a time", S::Between, Id("m2"), At(T0 + 5000), 20, true, "m3 m4 e1"},
        {"an unknown id", S::Before, Id("nope"), {}, 20, false, ""},
        {"another target's id", S::After, Id("x0"), {}, 20, false, ""},
        {"no limit", S::Latest, {}, {}, 0, false, ""},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<HistoryLine> lines =
            Store.Select("#c", c.Selector, c.First ? &*c.First : nullptr, c.Second ? &*c.Second : nullptr,
                         c.Limit, c.Events);
        EXPECT_EQ(Ids(lines), c.Expected);
    }
    const std::vector<HistoryLine> one =
        Store.Select("#c", HistorySelector::Latest, nullptr, nullptr, 1, false);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].TimeMs, T0 + 9000);
    EXPECT_EQ(one[0].Line, ":ann!a@h PRIVMSG #c :m9");
}

TEST_F(HistoryFile, TargetsByTheirLatestMessage)
{
    ASSERT_TRUE(Store.Open(Path));
    Store.Add("#a", "#A", Line("a1", T0 + 1000));
    Store.Add("@ann bob", "Bob", Line("b1", T0 + 2000));
    Store.Add("#b", "#b", Line("c1", T0 + 3000));
    Store.Add("@ann cid", "Cid", Line("d1", T0 + 4000));
    Store.Add("@ann cid", "Cid", Line("d2", T0 + 4500, HistoryKind::Tagmsg)); // not a message
    Store.Add("@bob ann", "Ann", Line("b1", T0 + 2000));                      // Bob's view
    Store.Add("#a", "#A", Line("a2", T0 + 5000, HistoryKind::Join));          // not a message
    Store.EndPass(T0 + 6000);
    const std::vector<std::string> channels = {"#a", "#b", "#none"};
    const auto names = [](const std::vector<HistoryTarget>& Targets) {
        std::string text;
        for (const HistoryTarget& t : Targets)
            text += (text.empty() ? "" : " ") + t.Name + "@" + std::to_string(t.TimeMs - T0);
        return text;
    };
    EXPECT_EQ(names(Store.Targets(channels, "@ann ", 0, T0 + 10'000, 100)),
              "#A@1000 Bob@2000 #b@3000 Cid@4000");
    EXPECT_EQ(names(Store.Targets(channels, "@ann ", 0, T0 + 10'000, 2)), "#A@1000 Bob@2000");
    // Both ends are excluded.
    EXPECT_EQ(names(Store.Targets(channels, "@ann ", T0 + 1000, T0 + 4000, 100)), "Bob@2000 #b@3000");
    EXPECT_EQ(names(Store.Targets({}, "@bob ", 0, T0 + 10'000, 100)), "Ann@2000");
}

TEST_F(HistoryFile, RetentionByCountAndAge)
{
    ASSERT_TRUE(Store.Open(Path));
    Store.MaxLines = 20;
    Store.MaxAgeMs = 0;
    for (int i = 0; i < 100; ++i)
        Store.Add("#busy", "#busy", Line("m" + std::to_string(i), T0 + i));
    Store.Add("#quiet", "#quiet", Line("q0", T0));
    Store.EndPass(T0 + 100);
    // Reads never wait for the worker: until its turn is over they may still show what it prunes.
    Store.Flush();
    EXPECT_EQ(Store.Count("#busy"), 20);
    EXPECT_EQ(Ids(Store.Select("#busy", HistorySelector::Latest, nullptr, nullptr, 1, false)), "m99");
    EXPECT_EQ(Ids(Store.Select("#busy", HistorySelector::Before, nullptr, nullptr, 1, false)), "");
    const HistoryPoint gone = Id("m79");
    EXPECT_EQ(Ids(Store.Select("#busy", HistorySelector::After, &gone, nullptr, 5, false)), "");

    // By age, a few targets each second: lines older than the limit go, younger ones stay.
    Store.MaxAgeMs = 50;
    Store.EndPass(T0 + 140);
    Store.Flush();
    EXPECT_EQ(Store.Count("#busy"), 10); // m90..m99 are at most 50 ms old at T0 + 140
    EXPECT_EQ(Store.Count("#quiet"), 0);
    Store.MaxAgeMs = 0;
    Store.MaxLines = 0; // both limits off: nothing goes
    for (int i = 0; i < 100; ++i)
        Store.Add("#busy", "#busy", Line("n" + std::to_string(i), T0 + 200 + i));
    Store.EndPass(T0 + 500'000);
    Store.Flush();
    EXPECT_EQ(Store.Count("#busy"), 110);
}

TEST_F(HistoryFile, SwitchedOffChannelsAndForgetting)
{
    ASSERT_TRUE(Store.Open(Path));
    Store.Add("#priv", "#priv", Line("p0", T0));
    Store.SetOff("#priv", true);
    Store.Forget("#priv");
    Store.SetOff("#again", true);
    Store.SetOff("#again", false);
    Store.EndPass(T0);
    EXPECT_EQ(Store.Count("#priv"), 0);
    Store.Close();
    ASSERT_TRUE(Store.Open(Path));
    EXPECT_TRUE(Store.IsOff("#priv"));
    EXPECT_FALSE(Store.IsOff("#again"));
    EXPECT_TRUE(Reported.empty());
}

struct DamageCase {
    std::string_view Name;
    std::function<void(const std::string& Path)> Damage;
    bool SwitchesSurvive; // the owners' switches can still be read from the old file
};

TEST_F(HistoryFile, ADamagedFileIsSetAsideAndANewOneStarted)
{
    // A file with lines and one switched-off channel, closed in order.
    const auto healthy = [this] {
        HistoryStore good;
        ASSERT_TRUE(good.Open(Path));
        for (int i = 0; i < 2000; ++i)
            good.Add("#c" + std::to_string(i % 7), "#c", Line("m" + std::to_string(i), T0 + i));
        good.SetOff("#secret", true);
        good.EndPass(T0);
    };
    const auto writeAt = [](const std::string& File, std::streamoff Offset, std::string_view Bytes) {
        std::fstream file(File, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(Offset);
        file.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    };
    const std::vector<DamageCase> cases = {
        {"garbage",
         [](const std::string& P) { std::ofstream(P, std::ios::binary) << std::string(5000, '\x5A'); },
         false},
        {"cut short", [](const std::string& P) { fs::resize_file(P, fs::file_size(P) / 2); }, false},
        // The first page of the lines (page 2), not the one of the switches.
        {"a page overwritten", [&](const std::string& P) { writeAt(P, 4096, std::string(64, '\xFF')); },
         true},
        {"another program's SQLite file",
         [](const std::string& P) {
             fs::remove(P);
             sqlite3* other = nullptr;
             sqlite3_open(P.c_str(), &other);
             sqlite3_exec(other,
                          "CREATE TABLE history_off(channel TEXT); INSERT INTO history_off VALUES('#secret')",
                          nullptr, nullptr, nullptr);
             sqlite3_close(other);
         },
         false},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const std::string& aside : AsideFiles())
            fs::remove(Dir + "/" + aside);
        fs::remove(Path);
        healthy();
        c.Damage(Path);
        Reported.clear();
        ASSERT_TRUE(Store.Open(Path));
        ASSERT_EQ(AsideFiles().size(), 1u) << testing::PrintToString(AsideFiles());
        ASSERT_EQ(Reported.size(), 1u);
        EXPECT_NE(Reported[0].find("set aside as " + Path + ".damaged-"), std::string::npos) << Reported[0];
        EXPECT_EQ(Store.Count("#c0"), 0); // a new file
        EXPECT_EQ(Store.IsOff("#secret"), c.SwitchesSurvive);
        Store.Add("#c0", "#c0", Line("new", T0));
        Store.EndPass(T0);
        EXPECT_EQ(Store.Count("#c0"), 1);
        Store.Close();
    }
}

// The worker commits while the passes go on: every pass hands it what came since its last turn
// (no waiting a second here), and reads in between see every line added so far, retention
// included, in order.
TEST_F(HistoryFile, PassesGoOnWhileTheWorkerCommits)
{
    Store.CommitEveryMs = 0;
    Store.MaxLines = 300;
    ASSERT_TRUE(Store.Open(Path));
    int n = 0;
    for (int pass = 0; pass < 200; ++pass) {
        for (int i = 0; i < 25; ++i, ++n)
            Store.Add("#c" + std::to_string(n % 2), "#c", Line("m" + std::to_string(n), T0 + n));
        Store.EndPass(T0 + n);
        if (pass % 40 == 39) {
            const std::string last = "m" + std::to_string(n - 1);
            EXPECT_EQ(Ids(Store.Select("#c" + std::to_string((n - 1) % 2), HistorySelector::Latest, nullptr,
                                       nullptr, 1, false)),
                      last);
        }
    }
    // Retention runs with the worker's turns: the count is at the limit or a turn's lines above it
    // once the last turn is over.
    Store.Flush();
    const std::int64_t kept = Store.Count("#c0");
    EXPECT_GE(kept, 300);
    EXPECT_LE(kept, 300 + 30 + 25);
    EXPECT_EQ(Ids(Store.Select("#c1", HistorySelector::Latest, nullptr, nullptr, 2, false)), "m4997 m4999");
    Store.Close();
    EXPECT_TRUE(Reported.empty()) << testing::PrintToString(Reported);
    for (const std::string& file : {Path + ".recent", Path + ".recent2"})
        EXPECT_EQ(fs::file_size(file), 0u);
}

// Lines are committed about once a second, by a worker; the passes in between are in the files of
// recent lines, which a killed process leaves behind and the next start takes in. A pass cut short
// by the kill (here: garbage after the last whole one) is left out.
TEST_F(HistoryFile, AKilledProcessLeavesEveryEndedPass)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HistoryStore store;
        if (!store.Open(Path)) _exit(1);
        for (int pass = 0; pass < 50; ++pass) {
            for (int i = 0; i < 20; ++i)
                store.Add("#c", "#c", Line("m" + std::to_string(pass * 20 + i), T0 + pass * 20 + i));
            store.EndPass(T0 + pass * 20);
        }
        store.Add("#c", "#c", Line("unfinished", T0 + 5000));
        _exit(0); // no close, no destructor: as killed
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ofstream(Path + ".recent", std::ios::binary | std::ios::app) << std::string("\x40\0\0\0half", 8);
    ASSERT_TRUE(Store.Open(Path));
    ASSERT_EQ(Reported.size(), 2u);
    EXPECT_NE(Reported[0].find("ends in 8 bytes that are no whole pass"), std::string::npos) << Reported[0];
    // All passes but the first, or all of them when the kill came before the worker committed the
    // first.
    EXPECT_TRUE(Reported[1].find(" 980 lines") != std::string::npos ||
                Reported[1].find(" 1000 lines") != std::string::npos)
        << Reported[1];
    EXPECT_EQ(Store.Count("#c"), 1000);
    EXPECT_EQ(Ids(Store.Select("#c", HistorySelector::Latest, nullptr, nullptr, 1, false)), "m999");
    for (const std::string& file : {Path + ".recent", Path + ".recent2"})
        EXPECT_EQ(fs::file_size(file), 0u); // taken in: emptied
    // Private conversations are in the files: their owner's alone.
    for (const std::string& file : {Path, Path + ".recent", Path + ".recent2"})
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
}

// Changes travel with the lines: a forgotten target is forgotten for reads at once, before the
// worker's turn, and after a kill that came before it too; read markers the same.
TEST_F(HistoryFile, ChangesAreSeenAtOnceAndSurviveAKill)
{
    Store.CommitEveryMs = 1'000'000; // no turn of the worker but the one asked for
    ASSERT_TRUE(Store.Open(Path));
    for (int i = 0; i < 10; ++i)
        Store.Add("@ann/1 bob", "bob", Line("p" + std::to_string(i), T0 + i));
    Store.Add("#keep", "#keep", Line("k0", T0));
    Store.SetMarker("ann/1", "#keep", "2026-01-01T00:00:00.000Z");
    Store.Flush();
    Store.Add("@ann/1 bob", "bob", Line("p10", T0 + 10));
    Store.ForgetPrefix("@ann/1 ");
    Store.ForgetMarkers("ann/1");
    Store.Add("@ann/1 bob", "bob", Line("after", T0 + 11));
    Store.SetMarker("ann/1", "#keep", "2026-02-01T00:00:00.000Z");
    Store.SetMarker("ann/1", "#keep", "2026-01-15T00:00:00.000Z"); // never backwards
    EXPECT_EQ(Ids(Store.Select("@ann/1 bob", HistorySelector::Latest, nullptr, nullptr, 50, false)), "after");
    EXPECT_EQ(Store.Count("@ann/1 bob"), 1);
    const auto marker =
        std::vector<std::pair<std::string, std::string>>{{"#keep", "2026-02-01T00:00:00.000Z"}};
    EXPECT_EQ(Store.Markers("ann/1"), marker);
    const HistoryPoint gone = Id("p3");
    EXPECT_EQ(Ids(Store.Select("@ann/1 bob", HistorySelector::After, &gone, nullptr, 50, false)), "");

    // Killed after the pass ended: the changes are in the file of recent lines.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Store.EndPass(T0 + 20);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    HistoryStore again;
    ASSERT_TRUE(again.Open(Path));
    EXPECT_EQ(Ids(again.Select("@ann/1 bob", HistorySelector::Latest, nullptr, nullptr, 50, false)), "after");
    EXPECT_EQ(again.Markers("ann/1"), marker);
    EXPECT_EQ(again.Count("#keep"), 1);
    again.Close();
}

// A lowered limit prunes every target at the next turn, not only those that talk again, and those
// that go on talking are counted at the new, smaller step (76 lines grown towards a step of 1,000
// never meet the new step of 16 again).
TEST_F(HistoryFile, ALoweredLimitPrunesAtOnce)
{
    Store.MaxLines = 10000;
    ASSERT_TRUE(Store.Open(Path));
    for (int i = 0; i < 76; ++i) {
        Store.Add("#quiet", "#quiet", Line("q" + std::to_string(i), T0 + i));
        Store.Add("#talking", "#talking", Line("t" + std::to_string(i), T0 + i));
    }
    Store.EndPass(T0);
    Store.Flush();
    Store.MaxLines = 5;
    Store.EndPass(T0 + 2000);
    Store.Flush();
    for (int i = 76; i < 100; ++i)
        Store.Add("#talking", "#talking", Line("t" + std::to_string(i), T0 + i));
    Store.EndPass(T0 + 4000);
    Store.Flush();
    EXPECT_EQ(Store.Count("#quiet"), 5);
    EXPECT_LE(Store.Count("#talking"), 5 + 16);
    EXPECT_EQ(Ids(Store.Select("#quiet", HistorySelector::Latest, nullptr, nullptr, 1, false)), "q75");
}

// The whole file stays within its cap, the oldest lines of all targets going first, and the log
// is copied into the file and cut back while lines keep coming.
TEST_F(HistoryFile, TheFileStaysWithinItsCapAndTheLogIsCutBack)
{
    constexpr std::int64_t Cap = 4 * 1024 * 1024;
    Store.MaxBytes = Cap;
    Store.CommitEveryMs = 0;
    ASSERT_TRUE(Store.Open(Path));
    const std::string text(400, 'x');
    std::int64_t largestLog = 0;
    constexpr int Lines = 60'000;
    for (int n = 0; n < Lines;) {
        for (int i = 0; i < 500; ++i, ++n) {
            HistoryLine line = Line("m" + std::to_string(n), T0 + n);
            line.Line += text;
            Store.Add("#c" + std::to_string(n % 50), "#c", line);
        }
        Store.EndPass(T0 + n);
        largestLog = std::max(largestLog, Store.LogBytes());
    }
    Store.Flush();
    EXPECT_LT(largestLog, 64LL * 1024 * 1024);
    // The newest lines are there, the oldest are not.
    EXPECT_EQ(Ids(Store.Select("#c49", HistorySelector::Latest, nullptr, nullptr, 1, false)),
              "m" + std::to_string(Lines - 1));
    EXPECT_LT(Store.Count("#c0"), Lines / 50);
    Store.Close(); // the log copied in: the file is all there is
    EXPECT_LE(static_cast<std::int64_t>(fs::file_size(Path)), Cap + Cap / 4);
    EXPECT_TRUE(Reported.empty()) << testing::PrintToString(Reported);
}

// A file that cannot be had just now (here: another program holds it locked) is no damaged file:
// it stays where it is, the run keeps no history, and the log says why.
TEST_F(HistoryFile, AFileThatCannotBeOpenedNowIsLeftAlone)
{
    {
        HistoryStore first;
        ASSERT_TRUE(first.Open(Path));
        first.Add("#c", "#c", Line("kept", T0));
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(Path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_FALSE(Store.Open(Path));
    EXPECT_TRUE(AsideFiles().empty());
    ASSERT_EQ(Reported.size(), 1u);
    EXPECT_NE(Reported[0].find("no history is kept in this run"), std::string::npos) << Reported[0];
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_TRUE(Store.Open(Path));
    EXPECT_EQ(Ids(Store.Select("#c", HistorySelector::Latest, nullptr, nullptr, 5, false)), "kept");
}

ssize_t DiskFull(int, const void*, std::size_t)
{
    errno = ENOSPC;
    return -1;
}

// A disk that refuses the recent lines: the pass is committed at its end instead (the loop waits
// for the worker then, the one case but the last where it does), the failure told once.
TEST_F(HistoryFile, WhenTheRecentLinesCannotBeWrittenThePassIsCommitted)
{
    Store.CommitEveryMs = 0;
    ASSERT_TRUE(Store.Open(Path));
    Store.WriteBytes = DiskFull;
    for (int pass = 0; pass < 20; ++pass) {
        for (int i = 0; i < 10; ++i)
            Store.Add("#c", "#c", Line("m" + std::to_string(pass * 10 + i), T0 + pass * 10 + i));
        Store.EndPass(T0 + pass);
        EXPECT_EQ(Store.Count("#c"), (pass + 1) * 10);
    }
    EXPECT_EQ(
        std::count_if(Reported.begin(), Reported.end(),
                      [](const std::string& R) { return R.find("write recent lines") != std::string::npos; }),
        1);
    Store.Close();
    HistoryStore again;
    ASSERT_TRUE(again.Open(Path));
    EXPECT_EQ(again.Count("#c"), 200);
}

} // namespace
