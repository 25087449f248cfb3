#include "console/ServiceControl.h"

#include "common/Text.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace Console
{

namespace
{

// systemctl normally answers at once; a hung one must not hold the console for ever.
constexpr int DefaultWaitLimitMs = 10000;
int WaitLimitMs = DefaultWaitLimitMs;
// Only the first lines matter; a chatty tool cannot grow what is kept.
constexpr std::size_t MaxKept = 4096;

// A descriptor closed when its owner goes.
struct Fd {
    int Value = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    void Close()
    {
        if (Value >= 0) close(Value);
        Value = -1;
    }
};

bool OpenPipe(Fd& Read, Fd& Write)
{
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    Read.Value = fds[0];
    Write.Value = fds[1];
    return true;
}

// What the child gets: its standard descriptors and a clean signal state. The console is a
// threaded Qt program, so the child is made by posix_spawn, which does nothing between fork and
// exec that is unsafe there.
class SpawnSetup
{
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Out and Err are the write ends of pipes, or -1 for /dev/null. A new session keeps a
    // detached tool apart from the console's terminal and its signals.
    bool Prepare(int Out, int Err, bool NewSession)
    {
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (NewSession) flags |= POSIX_SPAWN_SETSID;
        sigset_t none;
        sigemptyset(&none);
        // The console ignores SIGPIPE; the tool should die of a closed pipe as usual.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        return posix_spawnattr_setflags(&Attributes, flags) == 0 &&
               posix_spawnattr_setsigmask(&Attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&Attributes, &defaults) == 0 &&
               posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
               Redirect(STDOUT_FILENO, Out) && Redirect(STDERR_FILENO, Err) &&
               // Nothing else of the console's (sockets, the loop's descriptors) goes along.
               posix_spawn_file_actions_addclosefrom_np(&Actions, STDERR_FILENO + 1) == 0;
    }

    // The pid, or -1 with errno set.
    pid_t Spawn(std::vector<std::string> Args)
    {
        Args.insert(Args.begin(), "systemctl");
        std::vector<char*> argv;
        for (std::string& arg : Args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int error = posix_spawnp(&pid, "systemctl", &Actions, &Attributes, argv.data(), environ);
        if (error == 0) return pid;
        errno = error;
        return -1;
    }

private:
    bool Redirect(int Target, int From)
    {
        if (From < 0)
            return posix_spawn_file_actions_addopen(&Actions, Target, "/dev/null", O_WRONLY, 0) == 0;
        return posix_spawn_file_actions_adddup2(&Actions, From, Target) == 0;
    }

    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
};

void Reap(pid_t Pid)
{
    int status = 0;
    while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
}

struct RunResult {
    int Status = -1; // exit status; -1 when it could not run, took too long or died of a signal
    std::string Output;
    std::string Errors; // its stderr, or why it could not run
};

// Runs systemctl and waits for it, at most WaitLimitMs, reading what it prints.
RunResult RunAndWait(std::vector<std::string> Args)
{
    RunResult result;
    Fd outRead, outWrite, errRead, errWrite;
    SpawnSetup setup;
    if (!OpenPipe(outRead, outWrite) || !OpenPipe(errRead, errWrite) ||
        !setup.Prepare(outWrite.Value, errWrite.Value, false)) {
        result.Errors = std::string("systemctl could not be started: ") + std::strerror(errno);
        return result;
    }
    const pid_t pid = setup.Spawn(std::move(Args));
    if (pid < 0) {
        result.Errors = std::string("systemctl could not be started: ") + std::strerror(errno);
        return result;
    }
    // Only the child holds the write ends now: both pipes end when it does.
    outWrite.Close();
    errWrite.Close();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs);
    bool timedOut = false;
    while (outRead.Value >= 0 || errRead.Value >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd watch[2] = {{outRead.Value, POLLIN, 0}, {errRead.Value, POLLIN, 0}};
        const int ready = poll(watch, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (watch[i].revents == 0) continue;
            Fd& from = i == 0 ? outRead : errRead;
            std::string& into = i == 0 ? result.Output : result.Errors;
            char buffer[256];
            const ssize_t got = read(from.Value, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                from.Close(); // poll passes over a negative descriptor
                continue;
            }
            if (into.size() < MaxKept) into.append(buffer, static_cast<std::size_t>(got));
        }
    }
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        result.Errors = "systemctl did not answer within " +
                        (WaitLimitMs % 1000 == 0 ? std::to_string(WaitLimitMs / 1000) + " s"
                                                 : std::to_string(WaitLimitMs) + " ms") +
                        " and was ended";
        return result;
    }
    if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
    return result;
}

// Runs systemctl without waiting for it. A thread of its own collects it when it ends, so it
// never lingers as a zombie of the console.
void RunDetached(std::vector<std::string> Args)
{
    SpawnSetup setup;
    if (!setup.Prepare(-1, -1, true)) return;
    const pid_t pid = setup.Spawn(std::move(Args));
    if (pid < 0) return;
    try {
        std::thread([pid] { Reap(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the zombie stays until the console ends, which is harmless.
    }
}

std::string CommandText(const std::vector<std::string>& Args)
{
    std::string text = "systemctl";
    for (const std::string& arg : Args)
        text += " " + arg;
    return text;
}

} // namespace

std::vector<std::string> ServiceCommandArgs(ServiceCommand Command)
{
    switch (Command) {
    case ServiceCommand::Start:
        return {"start", ServiceName};
    case ServiceCommand::Stop:
        return {"stop", ServiceName};
    case ServiceCommand::Pause:
        return {"kill", "--signal=SIGSTOP", ServiceName};
    case ServiceCommand::Continue:
        return {"kill", "--signal=SIGCONT", ServiceName};
    }
    return {};
}

void RunServiceCommand(ServiceCommand Command)
{
    RunDetached(ServiceCommandArgs(Command));
}

int AutoStart(std::string_view Mode, std::string* Messages)
{
    if (Mode.empty()) {
        const RunResult run = RunAndWait({"is-enabled", ServiceName});
        const std::string& output = run.Output;
        const std::string_view state = TrimSpaces(std::string_view(output).substr(0, output.find('\n')));
        if (state == "enabled") return StartType::Automatic;
        if (state == "disabled") return StartType::OnDemand;
        return StartType::Unknown;
    }
    const long long type = WholeValue(Mode);
    if (type != StartType::Automatic && type != StartType::OnDemand) return 0;
    const std::vector<std::string> args{type == StartType::Automatic ? "enable" : "disable", ServiceName};
    const RunResult run = RunAndWait(args);
    if (Messages != nullptr) {
        // systemctl says itself what it did or what went wrong ("Created symlink ...", "Failed to
        // enable unit ..."); after a failure a last line names the command.
        std::string text = run.Errors;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0)
            text.pop_back();
        if (run.Status > 0) {
            if (!text.empty()) text += "\n";
            text += CommandText(args) + " failed with exit status " + std::to_string(run.Status);
        } else if (run.Status < 0 && text.empty()) {
            text = CommandText(args) + " failed";
        }
        *Messages = text;
    }
    return run.Status == 0 ? 0 : -1;
}

void SetSystemctlWaitLimit(int Ms)
{
    WaitLimitMs = Ms > 0 ? Ms : DefaultWaitLimitMs;
}

} // namespace Console
