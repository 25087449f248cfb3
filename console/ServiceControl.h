#pragma once
// The server's operating-system service KvIrcd, driven through systemctl: start, stop, pause and
// continue, and whether it starts with the system.

#include <string>
#include <string_view>
#include <vector>

namespace Console
{

constexpr const char* ServiceName = "KvIrcd";

// Start types as the settings page and the command line know them.
namespace StartType
{
constexpr int Unknown = 0; // no such service, or no service manager
constexpr int Automatic = 2;
constexpr int OnDemand = 3;
} // namespace StartType

enum class ServiceCommand { Start, Stop, Pause, Continue };

// The systemctl arguments of a service command.
std::vector<std::string> ServiceCommandArgs(ServiceCommand Command);

// Runs systemctl with the arguments for Command in the background: no waiting, output discarded,
// a failure goes unnoticed (the operator sees the outcome in the message pane).
void RunServiceCommand(ServiceCommand Command);

// Mode "" reads the start type (2, 3 or 0); a number sets it (2 enable, 3 disable; other numbers
// change nothing) and gives 0. An unsuccessful systemctl when setting gives -1. Messages, when
// given, gets what systemctl said on its error output, and after a failure a line naming the
// command, so the command line can pass it on.
int AutoStart(std::string_view Mode, std::string* Messages = nullptr);

// How long a systemctl that is waited for may take before it is ended (0 restores 10 s). Tests
// shorten it.
void SetSystemctlWaitLimit(int Ms);

} // namespace Console
