#include "console/ServiceControl.h"

#include "common/Text.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace Console
{

namespace
{

// systemctl normally answers at once; a hung one must not hold the console for ever.
constexpr int WaitLimitMs = 10000;

struct Arguments {
    std::vector<std::string> Texts;
    std::vector<char*> Pointers; // built before fork: the child may only exec

    explicit Arguments(std::vector<std::string> Args) : Texts(std::move(Args))
    {
        Texts.insert(Texts.begin(), "systemctl");
        for (std::string& text : Texts)
            Pointers.push_back(text.data());
        Pointers.push_back(nullptr);
    }
};

// In the child after fork: stdin and stderr to /dev/null, stdout to OutFd (or /dev/null).
[[noreturn]] void ExecSystemctl(char** Argv, int OutFd)
{
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(OutFd >= 0 ? OutFd : null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    execvp("systemctl", Argv);
    _exit(127);
}

// Runs systemctl and waits; its exit status (-1 when it could not run or took too long).
// Output, when asked for, is what it printed to stdout.
int RunAndWait(std::vector<std::string> Args, std::string* Output)
{
    Arguments args(std::move(Args));
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) ExecSystemctl(args.Pointers.data(), pipeFds[1]);
    close(pipeFds[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs);
    std::string text;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd watch{pipeFds[0], POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[256];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Only the first line matters; a chatty tool cannot grow this.
        if (text.size() < 4096) text.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (Output != nullptr) *Output = text;
    if (timedOut || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs systemctl without waiting for it: the intermediate child exits at once, so the tool is
// adopted by init and never lingers as a zombie of the console.
void RunDetached(std::vector<std::string> Args)
{
    Arguments args(std::move(Args));
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) ExecSystemctl(args.Pointers.data(), -1);
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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

int AutoStart(std::string_view Mode)
{
    if (Mode.empty()) {
        std::string output;
        RunAndWait({"is-enabled", ServiceName}, &output);
        const std::string_view state = TrimSpaces(std::string_view(output).substr(0, output.find('\n')));
        if (state == "enabled") return StartType::Automatic;
        if (state == "disabled") return StartType::OnDemand;
        return StartType::Unknown;
    }
    const long long type = WholeValue(Mode);
    if (type != StartType::Automatic && type != StartType::OnDemand) return 0;
    const int status =
        RunAndWait({type == StartType::Automatic ? "enable" : "disable", ServiceName}, nullptr);
    return status == 0 ? 0 : -1;
}

} // namespace Console
