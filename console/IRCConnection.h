#pragma once
// The console's one connection to the server: it finds the server through the login file, logs
// in as "Administration", becomes administrator with the login key, and hands what the server
// says to the window. Attempts repeat with a growing pause for as long as the program runs.

#include "net/CSocket.h"
#include "net/SelfTimer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace Console
{

class ConsoleView;

namespace ConnState
{
constexpr int Idle = 0; // before the first attempt
constexpr int Closed = 1;
constexpr int Connecting = 3; // an attempt is under way
constexpr int Connected = 4;
} // namespace ConnState

// Looks a host name up away from the window thread, so that a slow name server never freezes the
// window. Done is called once, on the window thread, with the host's addresses in the order to
// try them, IPv6 and IPv4 alike (none when the name is unknown); a lookup may be answered after a
// newer one was started.
using HostLookup = std::function<void(const std::string& Host,
                                      std::function<void(std::vector<std::string> Addresses)> Done)>;

class IRCConnection final : public TimerOwner
{
public:
    explicit IRCConnection(ConsoleView& View);
    ~IRCConnection(); // CloseConnection
    IRCConnection(const IRCConnection&) = delete;
    IRCConnection& operator=(const IRCConnection&) = delete;

    std::string Server;
    long Port = 0;
    int State = ConnState::Idle;
    std::string Nick;
    std::string NickPass;
    std::string ServerPass;
    // Set by the window after the operator stopped the server: a close by the server is then not
    // followed by a new attempt.
    bool ExitMode = false;

    // Qt's lookup, which runs on a thread of its own; tests put their own in its place.
    HostLookup LookUp;

    void Connect();
    void SetUpConnection();
    // False when there is no connection to the server: the line is dropped, not kept for a later
    // connection, where it might no longer be what the operator wants.
    bool SendLine(std::string_view Data);
    void CloseConnection();
    void TimerEvent(int TimerID) override;

    // Lines waiting for the socket (for the close prompt, which lets them leave first).
    bool HasQueuedOutput() const { return !SendQueue.empty(); }

private:
    // The addresses of the attempt numbered Attempt; answers for an earlier attempt are dropped.
    void HostFound(std::uint64_t Attempt, std::vector<std::string> Found);
    // Tries the next address of the server, when there is one left.
    void ConnectNext();
    void wins_Connected();
    void wins_Error();
    void wins_Closed();
    void wins_SendComplete();
    void WinS_DataArrival();
    void HandleLine(std::string_view Text);
    // A pane entry with the login key blotted out, should the server ever echo it back.
    void Show(std::string Text, std::uint32_t Color);
    // Hands as much of SendQueue to the socket as it takes now.
    void FlushQueue();

    ConsoleView& View;
    std::unique_ptr<CSocket> wins;
    std::string SendQueue;
    int SendReady = 0;
    std::string RecvBuffer;
    int AttemptCount = 0;
    long ConnectStart = 0;
    std::uint64_t AttemptNumber = 0;
    std::vector<std::string> Addresses;
    std::size_t NextAddress = 0;
    // Qt delivers lookup answers to this object's thread, and not at all once it is gone.
    std::unique_ptr<QObject> LookupContext;
};

} // namespace Console
