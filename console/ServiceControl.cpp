#include "console/ServiceControl.h"

#include "common/Text.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QVariant>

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

namespace Console
{

namespace
{

// systemctl normally answers at once; a hung one must not hold the console for ever.
constexpr int DefaultWaitLimitMs = 10000;
int WaitLimitMs = DefaultWaitLimitMs;
int PendingRuns = 0;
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

struct RunResult {
    int Status = -1; // exit status; -1 when it could not run, took too long or died of a signal
    std::string Output;
    std::string Errors; // its stderr, or why it could not run
};

std::string WaitLimitText()
{
    return "systemctl did not answer within " +
           (WaitLimitMs % 1000 == 0 ? std::to_string(WaitLimitMs / 1000) + " s"
                                    : std::to_string(WaitLimitMs) + " ms") +
           " and was ended";
}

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
        result.Errors = WaitLimitText();
        return result;
    }
    if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
    return result;
}

std::string CommandText(const std::vector<std::string>& Args)
{
    std::string text = "systemctl";
    for (const std::string& arg : Args)
        text += " " + arg;
    return text;
}

int StartTypeOf(const std::string& IsEnabledOutput)
{
    const std::string_view state =
        TrimSpaces(std::string_view(IsEnabledOutput).substr(0, IsEnabledOutput.find('\n')));
    if (state == "enabled") return StartType::Automatic;
    if (state == "disabled") return StartType::OnDemand;
    return StartType::Unknown;
}

// Runs systemctl in Qt's event loop and hands its result to Done there, unless an Owner was given
// and is gone by then. The process is nobody's child, so that an owner going away never hears of
// it half destroyed; it is collected when it ends, and ended at the wait limit.
void RunInBackground(std::vector<std::string> Args, QObject* Owner,
                     std::function<void(const RunResult&)> Done)
{
    auto* process = new QProcess();
    if (Owner != nullptr) {
        const QPointer<QObject> owner(Owner);
        Done = [owner, Done](const RunResult& Result) {
            if (owner && Done) Done(Result);
        };
    }
    QStringList arguments;
    for (const std::string& arg : Args)
        arguments << QString::fromStdString(arg);
    process->setProgram("systemctl");
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    // Done runs once: after the end, or after a start that failed (then no end follows).
    ++PendingRuns;
    auto finish = [process, limit, Done](RunResult Result) {
        --PendingRuns;
        limit->stop();
        QObject::disconnect(process, nullptr, nullptr, nullptr);
        // Deleted once back in the event loop (or with its owner, should that come first).
        process->deleteLater();
        if (Done) Done(Result);
    };
    QObject::connect(limit, &QTimer::timeout, process, [process] {
        process->setProperty("timedOut", true);
        process->kill();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, finish](int Code, QProcess::ExitStatus How) {
                         RunResult result;
                         result.Output = process->readAllStandardOutput().left(MaxKept).toStdString();
                         result.Errors = process->readAllStandardError().left(MaxKept).toStdString();
                         if (process->property("timedOut").toBool()) {
                             result.Errors = WaitLimitText();
                         } else if (How == QProcess::NormalExit) {
                             result.Status = Code;
                         }
                         finish(result);
                     });
    QObject::connect(
        process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError Error) {
            if (Error != QProcess::FailedToStart) return;
            RunResult result;
            result.Errors = "systemctl could not be started: " + process->errorString().toStdString();
            finish(result);
        });
    limit->start(WaitLimitMs);
    process->start();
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

// What a failed systemctl leaves for the operator: its own words ("Failed to start KvIrcd.service:
// Access denied"), then a line naming the command; "" when it did its work.
std::string FailureText(const std::vector<std::string>& Args, const RunResult& Run)
{
    std::string text = Run.Errors;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0)
        text.pop_back();
    if (Run.Status > 0) {
        if (!text.empty()) text += "\n";
        text += CommandText(Args) + " failed with exit status " + std::to_string(Run.Status);
    } else if (Run.Status < 0 && text.empty()) {
        text = CommandText(Args) + " failed";
    }
    return text;
}

void RunServiceCommand(ServiceCommand Command, QObject* Owner, std::function<void(const std::string&)> Done)
{
    const std::vector<std::string> args = ServiceCommandArgs(Command);
    RunInBackground(args, Owner, [args, Done](const RunResult& Run) {
        if (Done) Done(Run.Status == 0 ? std::string() : FailureText(args, Run));
    });
}

void ReadStartTypeLater(QObject* Owner, std::function<void(int)> Done)
{
    RunInBackground({"is-enabled", ServiceName}, Owner,
                    [Done](const RunResult& Run) { Done(StartTypeOf(Run.Output)); });
}

int AutoStart(std::string_view Mode, std::string* Messages)
{
    if (Mode.empty()) return StartTypeOf(RunAndWait({"is-enabled", ServiceName}).Output);
    const long long type = WholeValue(Mode);
    if (type != StartType::Automatic && type != StartType::OnDemand) return 0;
    const std::vector<std::string> args{type == StartType::Automatic ? "enable" : "disable", ServiceName};
    const RunResult run = RunAndWait(args);
    // systemctl says itself what it did or what went wrong ("Created symlink ...", "Failed to
    // enable unit ..."); after a failure a last line names the command.
    if (Messages != nullptr) *Messages = FailureText(args, run);
    return run.Status == 0 ? 0 : -1;
}

int SystemctlRunsPending()
{
    return PendingRuns;
}

void SetSystemctlWaitLimit(int Ms)
{
    WaitLimitMs = Ms > 0 ? Ms : DefaultWaitLimitMs;
}

} // namespace Console
