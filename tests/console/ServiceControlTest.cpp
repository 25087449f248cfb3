/*
 * Tests the systemctl side of the console. RunServiceCommand maps each menu command to a systemctl
 * line and reports through a callback, with an empty string on success, once events are pumped.
 * AutoStart with an empty argument reads the start type; with a value it sets the type, returning
 * -1 and an error text on failure. As the cases use it, FakeSystemctl records the calls and takes
 * the is-enabled state, what systemctl writes, its exit status and whether it hangs. Later tests
 * count this process's children in /proc to show that finished commands are collected, and run the
 * real Console program as a child to read its stderr.
 */
#include "ConsoleTestSupport.h"

#include "console/ServiceControl.h"
#include "console/StatUp.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QObject>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace Console;

namespace
{

TEST(ServiceControl, MenuCommandsRunTheirSystemctlLines)
{
    struct CommandCase {
        ServiceCommand Command;
        const char* Line;
    };
    const CommandCase cases[] = {
        {ServiceCommand::Start, "start KvIrcd"},
        {ServiceCommand::Stop, "stop KvIrcd"},
        {ServiceCommand::Pause, "kill --signal=SIGSTOP KvIrcd"},
        {ServiceCommand::Continue, "kill --signal=SIGCONT KvIrcd"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.Line);
        // A fresh fake for each case, so Calls holds only this command's line.
        FakeSystemctl systemctl;
        std::optional<std::string> failure;
        // With no owner object the callback still runs, and the pump waits until it has.
        RunServiceCommand(c.Command, nullptr, [&failure](const std::string& Failure) { failure = Failure; });
        ASSERT_TRUE(PumpUntil([&failure] { return failure.has_value(); }));
        EXPECT_EQ(failure, "");
        EXPECT_EQ(systemctl.Calls(), std::vector<std::string>{c.Line});
    }
}

TEST(ServiceControl, StartTypeIsReadFromIsEnabled)
{
    // Only enabled and disabled map to a start type; anything else, empty output included, gives
    // Unknown.
    const std::pair<const char*, int> cases[] = {
        {"enabled", StartType::Automatic},
        {"disabled", StartType::OnDemand},
        {"static", StartType::Unknown},
        {"", StartType::Unknown},
    };
    for (const auto& [state, type] : cases) {
        SCOPED_TRACE(state);
        FakeSystemctl systemctl(state);
        EXPECT_EQ(AutoStart(""), type);
    }
}

TEST(ServiceControl, NoSystemctlAtAllMeansUnknown)
{
    const char* path = std::getenv("PATH");
    const std::string old = path != nullptr ? path : "";
    // With PATH pointing nowhere, systemctl cannot be found: reading gives Unknown, and setting
    // gives -1 with the errno text; PATH is restored afterwards.
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(AutoStart(""), StartType::Unknown);
    std::string error;
    EXPECT_EQ(AutoStart("2", &error), -1);
    EXPECT_EQ(error, "systemctl could not be started: No such file or directory");
    setenv("PATH", old.c_str(), 1);
}

TEST(ServiceControl, ARefusalCarriesSystemctlsOwnMessage)
{
    // Setting with "2" runs enable; the error holds systemctl's own message, then the command and
    // its status.
    FakeSystemctl systemctl("disabled", "Failed to enable unit: Access denied", 1);
    std::string error;
    EXPECT_EQ(AutoStart("2", &error), -1);
    EXPECT_EQ(error, "Failed to enable unit: Access denied\n"
                     "systemctl enable KvIrcd failed with exit status 1");
}

TEST(ServiceControl, AHungSystemctlIsEndedAtTheWaitLimit)
{
    FakeSystemctl systemctl("enabled", "", 0, true);
    // A hanging fake runs into a 300 ms limit: reading still gives Unknown, setting gives -1, and
    // the calls show that "3" ran disable.
    SetSystemctlWaitLimit(300);
    EXPECT_EQ(AutoStart(""), StartType::Unknown);
    std::string error;
    EXPECT_EQ(AutoStart("3", &error), -1);
    EXPECT_EQ(error, "systemctl did not answer within 300 ms and was ended");
    SetSystemctlWaitLimit(0);
    EXPECT_EQ(systemctl.Calls(), (std::vector<std::string>{"is-enabled KvIrcd", "disable KvIrcd"}));
}

// Children of this process: all of them, running or ended, or only those that have ended and were
// never collected.
int ChildrenOfThisProcess(bool EndedOnly)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Entries that are not processes have no stat file, so the failed getline skips them.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        // After the name in parentheses: the state, then the parent's pid.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // 'Z' is the state of a child that has ended and was never waited for.
        if (parent == getpid() && (!EndedOnly || state == 'Z')) ++count;
    }
    return count;
}

int Zombies()
{
    return ChildrenOfThisProcess(true);
}

int Children()
{
    return ChildrenOfThisProcess(false);
}

// What a service command's systemctl said reaches the caller only when it failed, with the command
// named last; a systemctl that is missing says so too.
TEST(ServiceControl, AFailedCommandReportsWhatSystemctlSaid)
{
    struct ReportCase {
        const char* Name;
        const char* Says;
        int Status;
        std::string Report; // "": it did its work
    };
    // A silent refusal still names the command and its status; success reports an empty string.
    const ReportCase cases[] = {
        {"done", "", 0, ""},
        {"refused", "Failed to start KvIrcd.service: Access denied", 1,
         "Failed to start KvIrcd.service: Access denied\nsystemctl start KvIrcd failed with exit status 1"},
        {"refused silently", "", 5, "systemctl start KvIrcd failed with exit status 5"},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeSystemctl systemctl("disabled", c.Says, c.Status);
        std::optional<std::string> report;
        QObject owner;
        RunServiceCommand(ServiceCommand::Start, &owner,
                          [&](const std::string& Failure) { report = Failure; });
        ASSERT_TRUE(PumpUntil([&] { return report.has_value(); }));
        EXPECT_EQ(report, c.Report);
    }
    const char* path = std::getenv("PATH");
    const std::string old = path != nullptr ? path : "";
    // Without systemctl on PATH the report starts with the could-not-start text; rfind at position
    // 0 checks only that start.
    setenv("PATH", "/nonexistent", 1);
    std::optional<std::string> report;
    RunServiceCommand(ServiceCommand::Stop, nullptr, [&](const std::string& Failure) { report = Failure; });
    EXPECT_TRUE(PumpUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report.value_or("").rfind("systemctl could not be started", 0), 0u) << report.value_or("");

    // An owner that is gone by the end hears nothing.
    FakeSystemctl refusing("disabled", "Access denied", 1);
    bool heard = false;
    {
        QObject gone;
        // The owner is destroyed at the closing brace while systemctl still runs, so this callback
        // must never be called.
        RunServiceCommand(ServiceCommand::Stop, &gone, [&heard](const std::string&) { heard = true; });
    }
    // A second command, with an owner that stays, ends after the first.
    std::optional<std::string> second;
    QObject stays;
    RunServiceCommand(ServiceCommand::Stop, &stays,
                      [&second](const std::string& Failure) { second = Failure; });
    // The second command's report plus no children left means the first command has ended too; a
    // further 100 ms of pumping gives any late callback time to show.
    ASSERT_TRUE(PumpUntil([&] { return second.has_value() && Children() == 0; }));
    PumpUntil([] { return false; }, 100);
    EXPECT_FALSE(heard);
}

TEST(ServiceControl, CommandsLeftRunningAreCollectedWhenTheyEnd)
{
    FakeSystemctl systemctl;
    int ended = 0;
    // Three commands with no owner and none awaited; once all three calls are made, every callback
    // must run and no zombie may remain.
    for (int i = 0; i < 3; ++i)
        RunServiceCommand(ServiceCommand::Start, nullptr, [&ended](const std::string&) { ++ended; });
    ASSERT_TRUE(systemctl.WaitForCalls(3));
    EXPECT_TRUE(PumpUntil([&ended] { return Zombies() == 0 && ended == 3; }));
}

TEST(ServiceControl, CommandLineSetsTheStartTypeWithoutAWindow)
{
    struct LineCase {
        std::vector<std::string> Args;
        const char* Call;
    };
    // Both words are matched without regard to case.
    const LineCase cases[] = {
        {{"autostart", "on"}, "enable KvIrcd"},
        {{"AUTOSTART", "ON"}, "enable KvIrcd"},
        {{"autostart", "off"}, "disable KvIrcd"},
    };
    // No display at all: the window is not needed for these.
    unsetenv("DISPLAY");
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
        FakeSystemctl systemctl;
        // argv points into the copies in args, which outlive the call; the final nullptr is not
        // counted in argc.
        std::vector<char*> argv = {const_cast<char*>("Console")};
        std::vector<std::string> args = c.Args;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(Console::Main(static_cast<int>(argv.size() - 1), argv.data()), 0);
        EXPECT_EQ(systemctl.Calls(), std::vector<std::string>{c.Call});
    }
}

// Runs the real Console program and gives its exit status and what it wrote to stderr.
std::pair<int, std::string> RunConsole(const std::vector<std::string>& Args, bool WithPlatform)
{
    int errPipe[2];
    // Gives -1 and no text if the pipe cannot be made.
    if (pipe(errPipe) != 0) return {-1, ""};
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's stderr goes into the pipe; the display variables are removed, and
        // QT_QPA_PLATFORM too unless WithPlatform is set.
        dup2(errPipe[1], STDERR_FILENO);
        close(errPipe[0]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (!WithPlatform) unsetenv("QT_QPA_PLATFORM");
        std::vector<char*> argv = {const_cast<char*>(KORV_CONSOLE_BIN)};
        std::vector<std::string> args = Args;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(KORV_CONSOLE_BIN, argv.data());
        _exit(127);
    }
    // The parent closes its write end, so read returns 0 once the child has exited and closed its
    // copies.
    close(errPipe[1]);
    std::string text;
    std::array<char, 512> buffer{};
    ssize_t got;
    // Reads to end of file before waitpid, so a child that writes a lot cannot block on a full
    // pipe.
    while ((got = read(errPipe[0], buffer.data(), buffer.size())) > 0)
        text.append(buffer.data(), static_cast<std::size_t>(got));
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 when the child did not exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(ConsoleProgram, WithoutADisplayItSaysSoAndFails)
{
    const auto [status, text] = RunConsole({}, false);
    // With no display the program writes a line containing "needs a display" and exits with 1.
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("needs a display"), std::string::npos) << text;
}

TEST(ConsoleProgram, AutostartSaysWhySystemctlRefusedAndFails)
{
    FakeSystemctl systemctl("disabled", "Failed to disable unit: Unit file KvIrcd.service does not exist.",
                            1);
    const auto [status, text] = RunConsole({"autostart", "off"}, false);
    EXPECT_EQ(status, 1);
    // Stderr holds exactly systemctl's message and the failure line, each ending in a newline.
    EXPECT_EQ(text, "Failed to disable unit: Unit file KvIrcd.service does not exist.\n"
                    "systemctl disable KvIrcd failed with exit status 1\n");
}

TEST(ConsoleProgram, AutostartPassesOnWhatASuccessfulSystemctlSays)
{
    FakeSystemctl systemctl("disabled",
                            "Created symlink /etc/systemd/system/multi-user.target.wants/KvIrcd.service.");
    const auto [status, text] = RunConsole({"autostart", "on"}, false);
    EXPECT_EQ(status, 0);
    // On success, what systemctl wrote is passed on to stderr and the status is 0.
    EXPECT_EQ(text, "Created symlink /etc/systemd/system/multi-user.target.wants/KvIrcd.service.\n");
}

TEST(ConsoleProgram, AutostartWithTwoSpacesIsNotTheCommand)
{
    // One argument with two spaces is not "autostart on": the window is wanted, and there is none.
    FakeSystemctl systemctl;
    const auto [status, text] = RunConsole({"autostart  on"}, false);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(systemctl.Calls().empty());
}

} // namespace
