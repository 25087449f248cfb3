#pragma once
// The server's operating-system service KvIrcd, driven through systemctl: start, stop, pause and
// continue, and whether it starts with the system.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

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

// Runs systemctl with the arguments for Command in the background, in the Qt event loop: nothing
// waits for it. When it has ended, Done gets from the event loop "" when it did its work, or, when
// it failed (or could not run, or hung past the wait limit), what it said and a line naming the
// command. An Owner that is gone by then hears nothing.
void RunServiceCommand(ServiceCommand Command, QObject* Owner = nullptr,
                       std::function<void(const std::string& Failure)> Done = nullptr);

// Reads the start type (as AutoStart("")) in the background; Done gets it from the event loop
// unless Owner is gone by then. The window never waits for systemctl is-enabled.
void ReadStartTypeLater(QObject* Owner, std::function<void(int Type)> Done);

// Mode "" reads the start type (2, 3 or 0); a number sets it (2 enable, 3 disable; other numbers
// change nothing) and gives 0. An unsuccessful systemctl when setting gives -1. Messages, when
// given, gets what systemctl said on its error output, and after a failure a line naming the
// command, so the command line can pass it on.
int AutoStart(std::string_view Mode, std::string* Messages = nullptr);

// How many systemctl runs started in the background have not ended yet (tests wait for none before
// their windows go).
int SystemctlRunsPending();

// How long a systemctl that is waited for may take before it is ended (0 restores 10 s). Tests
// shorten it.
void SetSystemctlWaitLimit(int Ms);

} // namespace Console
