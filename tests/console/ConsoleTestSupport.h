#pragma once
// Helpers of the console tests: a window stand-in that records what the connection tells it, a
// scripted IRC server on loopback, a fake systemctl, and loop pumping without sleeps.

#include "console/ConsoleView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct PaneEntry {
    std::string Text;
    std::uint32_t Color;
    bool operator==(const PaneEntry&) const = default;
};

class RecordingView final : public Console::ConsoleView
{
public:
    explicit RecordingView(std::string RootPath) : Root(std::move(RootPath)) {}
    void AddToBuff(const std::string& Text, std::uint32_t Color) override { Pane.push_back({Text, Color}); }
    void ReLoadVals(Console::IRCConnection& Conn) override;
    void SetChatLink(const std::string& Link) override { ChatLink = Link; }
    void DrawGUI(std::string_view GuiStr) override { Layouts.emplace_back(GuiStr); }
    void SetValueByName(std::string_view VName, std::string_view Value) override
    {
        Values.emplace_back(std::string(VName) + "=" + std::string(Value));
    }
    void SetElemVis(bool Visible) override { Visibility.push_back(Visible); }

    std::string Root;
    std::vector<PaneEntry> Pane;
    std::string ChatLink;
    std::vector<std::string> Layouts;
    std::vector<std::string> Values;
    std::vector<bool> Visibility;
};

// Runs loop passes (and Qt events, when there is an application) until Done or 5 s have passed.
bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 5000);

// A listening loopback socket that plays the server, line by line.
class ScriptedServer
{
public:
    // On 127.0.0.1, or on ::1 alone.
    explicit ScriptedServer(bool IPv6 = false);
    ~ScriptedServer();
    int Port() const { return ListenPort; }
    // Waits (pumping the loop) for the console to connect.
    bool Accept();
    // The next line the console sent, without its LF.
    std::optional<std::string> ReadLine();
    // Lines until one equals Line; false when it does not come.
    bool ExpectLine(const std::string& Line);
    void Send(const std::string& Raw);
    void CloseClient();
    std::vector<std::string> Seen;

private:
    int ListenFd = -1;
    int ClientFd = -1;
    int ListenPort = 0;
    std::string Buffer;
};

// A program directory of its own with a Login.dat.
class ConsoleDir
{
public:
    ConsoleDir();
    ~ConsoleDir();
    const std::string& Root() const { return Path; } // with trailing "/"
    void WriteLogin(const std::string& Host, int Port, const std::string& Key, const std::string& Password);
    void Write(const std::string& Name, const std::string& Content) const;

private:
    std::string Path;
};

// The fake systemctl first on PATH: records each call's arguments as one line and answers
// "is-enabled" with State. "enable" and "disable" print Says on stderr and end with Status; one
// that Hangs never ends by itself.
class FakeSystemctl
{
public:
    explicit FakeSystemctl(const std::string& State = "disabled", const std::string& Says = "",
                           int Status = 0, bool Hangs = false);
    ~FakeSystemctl();
    // The calls so far, "is-enabled KvIrcd", "enable KvIrcd", ...
    std::vector<std::string> Calls() const;
    // Waits for a call made in the background.
    bool WaitForCalls(std::size_t Count) const;

private:
    std::string Dir;
    std::string OldPath;
};
