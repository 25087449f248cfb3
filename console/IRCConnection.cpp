#include "console/IRCConnection.h"

#include "common/Clock.h"
#include "common/Text.h"
#include "console/ConsoleView.h"
#include "console/LineTokens.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <cmath>

namespace Console
{

namespace
{

constexpr int AttemptTimer = 1;
// An address that neither takes nor refuses the connection (a route that swallows it, as a broken
// IPv6 route does) is left for the server's next address after this long.
constexpr int AddressTimer = 2;
constexpr long NextAddressMs = 300;
constexpr long DefaultIrcPort = 6667;
constexpr const char* LoginNick = "Administration";
// A server that sends without line ends cannot make the console hold more than this; the text
// is then treated as one (cut) line.
constexpr std::size_t MaxPendingLine = 16 * 1024;
// A connection that lived longer than this after its attempt began counts as a success: the
// pause before the next attempt starts again from the shortest.
constexpr long SuccessSeconds = 10;

long SecondsOfDay()
{
    return std::lround(SecondsSinceMidnight());
}

// The pause before attempt n + 1 while attempt n goes unanswered: 1, 4, 9, 16, 25 s, then 30 s.
long AttemptDelayMs(int AttemptCount)
{
    return AttemptCount < 6 ? static_cast<long>(AttemptCount) * AttemptCount * 1000 : 30000;
}

} // namespace

IRCConnection::IRCConnection(ConsoleView& TheView) : View(TheView), LookupContext(std::make_unique<QObject>())
{
    LookUp = [Context = LookupContext.get()](const std::string& Host,
                                             std::function<void(std::vector<std::string>)> Done) {
        // An address is its own answer, and an empty login file names nothing to look up.
        if (Host.empty() || !QHostAddress(QString::fromStdString(Host)).isNull()) {
            Done(Host.empty() ? std::vector<std::string>{} : std::vector<std::string>{Host});
            return;
        }
        QHostInfo::lookupHost(QString::fromStdString(Host), Context,
                              [Done = std::move(Done)](const QHostInfo& Info) {
                                  std::vector<std::string> found;
                                  for (const QHostAddress& address : Info.addresses())
                                      found.push_back(address.toString().toStdString());
                                  Done(std::move(found));
                              });
    };
}

IRCConnection::~IRCConnection()
{
    CloseConnection();
    StopAllTimers(this);
}

void IRCConnection::Connect()
{
    if (State == ConnState::Connected) return;
    AttemptCount = 0;
    SetUpConnection();
}

void IRCConnection::SetUpConnection()
{
    View.ReLoadVals(*this);
    // An IPv6 address goes in brackets, or its colons would read as the one before the port.
    const std::string host = Server.find(':') != std::string::npos ? "[" + Server + "]" : Server;
    View.SetChatLink("IRC://" + host + (Port != DefaultIrcPort ? ":" + std::to_string(Port) : "") + "/");
    ConnectStart = SecondsOfDay();
    State = ConnState::Connecting;
    if (!wins) {
        wins = std::make_unique<CSocket>();
        wins->OnConnected = [this] { wins_Connected(); };
        wins->OnError = [this](int, const std::string&) { wins_Error(); };
        wins->OnClosed = [this] { wins_Closed(); };
        wins->OnSendComplete = [this] { wins_SendComplete(); };
        wins->OnDataArrival = [this] { WinS_DataArrival(); };
    } else if (wins->State > SockState::Closed) {
        wins->Disconnect();
    }
    RecvBuffer.clear();
    Addresses.clear();
    NextAddress = 0;
    StopTimer(AddressTimer, this);
    AttemptCount += 1;
    Show("\xB7 Verbinden...   (" + std::to_string(AttemptCount) + ". versuch)", PaneColor::White);
    StartTimer(this, AttemptDelayMs(AttemptCount), AttemptTimer);
    // The connect waits for the name; the attempt's timer also covers a lookup that never ends.
    const std::uint64_t attempt = ++AttemptNumber;
    LookUp(Server, [this, attempt](std::vector<std::string> Found) { HostFound(attempt, std::move(Found)); });
}

void IRCConnection::HostFound(std::uint64_t Attempt, std::vector<std::string> Found)
{
    if (Attempt != AttemptNumber || State != ConnState::Connecting) return;
    Addresses = std::move(Found);
    NextAddress = 0;
    ConnectNext();
}

// A host with IPv6 and IPv4 addresses may be reachable on only one of them: each is tried in
// turn until one takes the connection. With none left, the attempt's timer makes the next attempt.
void IRCConnection::ConnectNext()
{
    StopTimer(AddressTimer, this);
    while (NextAddress < Addresses.size()) {
        wins->Connect(Addresses[NextAddress++], Port);
        if (wins->State == SockState::Closed) continue;
        if (NextAddress < Addresses.size()) StartTimer(this, NextAddressMs, AddressTimer);
        return;
    }
}

void IRCConnection::wins_Error()
{
    if (State == ConnState::Connecting) ConnectNext();
}

void IRCConnection::TimerEvent(int TimerID)
{
    if (TimerID == AddressTimer) {
        if (State == ConnState::Connecting) ConnectNext();
        return;
    }
    if (TimerID != AttemptTimer || State >= ConnState::Connected) return;
    Show("\xB7 Timeout", PaneColor::Red);
    SetUpConnection();
}

void IRCConnection::wins_Connected()
{
    StopTimer(AddressTimer, this);
    SendReady = 0;
    SendQueue.clear();
    // The login key first: with it no G-line can keep the administration out. The server
    // password follows for servers that want it (the key already passes, so it is ignored).
    if (!NickPass.empty()) SendLine("PASS " + NickPass);
    if (!ServerPass.empty()) SendLine("PASS " + ServerPass);
    Nick = LoginNick;
    SendLine(std::string("NICK ") + LoginNick);
    SendLine(std::string("USER ") + LoginNick + " * * :Administration interfaice");
    State = ConnState::Connected;
    View.ReLoadVals(*this);
    Show("\xB7 Verbunden", PaneColor::Green);
}

bool IRCConnection::SendLine(std::string_view Data)
{
    // A line end inside Data would start a second command the caller never meant to send.
    Data = Data.substr(0, Data.find_first_of("\r\n"));
    if (Data.empty()) return true;
    if (!wins || wins->State != SockState::Connected) return false;
    std::string line(Data);
    line += '\n';
    if (SendReady == 1) {
        const long sent = wins->SendData(line);
        if (sent == static_cast<long>(line.size())) return true;
        // The socket took part of the line or nothing now; the rest leaves when it can take
        // more, so no line is cut short.
        if (sent > 0) line.erase(0, static_cast<std::size_t>(sent));
    }
    SendQueue += line;
    SendReady = 0;
    return true;
}

void IRCConnection::wins_SendComplete()
{
    FlushQueue();
    if (SendQueue.empty()) SendReady = 1;
}

void IRCConnection::FlushQueue()
{
    while (!SendQueue.empty() && wins) {
        const long sent = wins->SendData(SendQueue);
        if (sent <= 0) return;
        SendQueue.erase(0, static_cast<std::size_t>(sent));
    }
}

void IRCConnection::WinS_DataArrival()
{
    std::string chunk;
    while (wins && wins->Receive(chunk) > 0) {
        RecvBuffer += chunk;
        std::size_t lineEnd;
        while ((lineEnd = RecvBuffer.find('\n')) != std::string::npos) {
            std::string line = RecvBuffer.substr(0, lineEnd);
            RecvBuffer.erase(0, lineEnd + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            HandleLine(line);
        }
        if (RecvBuffer.size() > MaxPendingLine) {
            const std::string line = std::move(RecvBuffer);
            RecvBuffer.clear();
            HandleLine(line);
        }
    }
}

void IRCConnection::HandleLine(std::string_view Text)
{
    const std::vector<std::string> tokens = SplitTokens(Text);
    const std::size_t last = tokens.size() - 1;
    auto token = [&](std::size_t Index) -> const std::string& {
        static const std::string none;
        return Index < tokens.size() ? tokens[Index] : none;
    };

    if (!token(0).empty() && token(0)[0] == ':') {
        std::string sender = token(0).substr(1);
        sender = sender.substr(0, sender.find('!'));
        const std::string command = LowerCase(token(1));
        if (command == "001") {
            SendLine("privmsg nickserv :identify " + NickPass);
            SendLine("privmsg operserv :values get valuelist");
        } else if (command == "433") {
            // Another "Administration" is online: try Administration2, 3, ... (a final 9 gives 10).
            const char lastChar = Nick.empty() ? '\0' : Nick.back();
            if (lastChar >= '0' && lastChar <= '9') {
                Nick.pop_back();
                Nick += std::to_string(lastChar - '0' + 1);
            } else {
                Nick += '2';
            }
            SendLine("NICK " + Nick);
        } else if (command == "690") {
            if (TokenNumber(token(4)) != 1) return;
            if (LowerCase(token(3)) == "valuelist")
                View.DrawGUI(token(5));
            else
                View.SetValueByName(token(3), token(5));
        } else if (command == "privmsg" || command == "notice") {
            Show("- " + sender + ": " + JoinTokens(tokens, 3, last),
                 command == "privmsg" ? PaneColor::White : PaneColor::Grey);
        } else {
            const long number = TokenNumber(token(1));
            Show("- " + JoinTokens(tokens, 1, last),
                 number >= 400 && number < 600 ? PaneColor::Red : PaneColor::White);
        }
        return;
    }
    const std::string command = LowerCase(token(0));
    if (command == "ping") {
        SendLine("PONG :" + token(1));
        return;
    }
    Show("- " + JoinTokens(tokens, 0, last), command == "error" ? PaneColor::Red : PaneColor::Yellow);
}

void IRCConnection::Show(std::string Text, std::uint32_t Color)
{
    if (!NickPass.empty()) {
        for (std::size_t at = Text.find(NickPass); at != std::string::npos; at = Text.find(NickPass, at + 1))
            Text.replace(at, NickPass.size(), std::string(NickPass.size(), '*'));
    }
    View.AddToBuff(Text, Color);
}

void IRCConnection::CloseConnection()
{
    StopTimer(AttemptTimer, this);
    StopTimer(AddressTimer, this);
    if (wins && wins->State > SockState::Closed) wins->Disconnect();
    View.SetElemVis(false);
    State = ConnState::Closed;
    // Lines the socket had not taken yet are gone with the connection; the operator hears of it.
    const auto unsent = std::count(SendQueue.begin(), SendQueue.end(), '\n');
    SendQueue.clear();
    if (unsent > 0)
        Show("\xB7 " + std::to_string(unsent) + (unsent == 1 ? " Zeile" : " Zeilen") + " nicht gesendet",
             PaneColor::Red);
    Show("\xB7 Getrennt", PaneColor::Yellow);
    const long now = SecondsOfDay();
    if (now > ConnectStart + SuccessSeconds || now < ConnectStart) AttemptCount = 0;
}

void IRCConnection::wins_Closed()
{
    CloseConnection();
    if (ExitMode) return;
    StartTimer(this, AttemptCount > 1 ? static_cast<long>(AttemptCount) * AttemptCount * 1000 : 1,
               AttemptTimer);
}

} // namespace Console
