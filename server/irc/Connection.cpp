// The life of a connection: accept, reverse lookup, line assembly, the send buffer, the
// keep-alive and the close with its error and QUIT lines.

#include "server/irc/IRCConnection.h"

#include "common/Text.h"
#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/ItemValues.h"
#include "server/irc/Capabilities.h"
#include "server/irc/Commands.h"
#include "server/irc/History.h"
#include "server/lists/Masks.h"
#include "server/lists/WatchTable.h"
#include "server/support/DateTexts.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace
{

// A client may send at most this much without a line feed: a line of 8192 characters and
// its carriage return. More is closed like an over-long line, so nobody can grow our memory.
constexpr std::size_t MaxPendingLine = 8193;
constexpr std::size_t MaxSendBuffer = 8192;
// Buffers larger than this are given back as soon as they are empty (a burst such as the
// welcome or a long listing); smaller ones are kept for the next lines and given back by the
// keep-alive visit.
constexpr std::size_t IdleBufferCapacity = 1024;

std::string ThreeDigits(int Number)
{
    std::string text = std::to_string(Number);
    if (Number >= 0 && text.size() < 3) text.insert(0, 3 - text.size(), '0');
    return text;
}

} // namespace

IRCConnection::IRCConnection()
{
    wins.OnDataArrival = [this] { WinS_DataArrival(); };
    wins.OnSendComplete = [this] { wins_SendComplete(); };
    wins.OnHandshakeDone = [this] { wins_HandshakeDone(); };
    wins.OnClosed = [this] { wins_Closed(); };
    wins.OnError = [this](int Number, const std::string& Description) { wins_Error(Number, Description); };
}

IRCConnection::~IRCConnection()
{
    CloseConnection(QuitType::Destroyed, "");
    StopAllTimers(this);
}

int IRCConnection::Accept(CSocket& Socket)
{
    // Nothing is set up for a connection the listener could not hand over: the object stays free.
    const int refused = wins.Accept(Socket);
    if (refused != 0) return refused;
    ResetUserState();
    HostIP = wins.RemoteHost;
    if (CheckCloneCount()) {
        CloseConnection(QuitType::Clones, "");
        return 0;
    }
    if (CheckHandshakeCount()) {
        CloseConnection(QuitType::Handshakes, "");
        return 0;
    }
    InitConnection();
    return 0;
}

bool IRCConnection::CheckCloneCount()
{
    if (bindServer->MaxAllowedClones <= 0) return false;
    return bindServer->OpenConnections.Of(HostIP) > bindServer->MaxAllowedClones;
}

bool IRCConnection::CheckHandshakeCount() const
{
    const int limit = bindServer->MaxHandshakesPerAddress;
    return wins.HandshakePending() && limit > 0 && bindServer->OpenHandshakes.Of(HostIP) >= limit;
}

// Everything a user leaves on the object goes back to what a new connection starts with, in this
// one place and before anything is sent: a refused clone reads its error line in the server's
// language, not in the last user's. A new per-user field is reset here too.
void IRCConnection::ResetUserState()
{
    const IRCServer& server = *bindServer;
    Closing = false;
    RecvBuffer.clear();
    SendBuffer.clear();
    Nick.clear();
    UserID.clear();
    RealName.clear();
    SetHostname(""); // the indexes by host and by identified nick follow
    XHostName.clear();
    HostIP.clear();
    OldNick.clear();
    SetIdentNick("");
    AwayMsg.clear();
    ClientVStr.clear();
    PingTime = 0;
    Answered = true;
    PingArmed = false;
    InHandshake = false; // the last user's ended when it closed
    PingToken = 0;
    PassOK = server.ServerPassword.empty();
    LoginKeyGiven = false;
    Caps = 0;
    CapNegotiating = false;
    SaslStep = SaslPhase::None;
    SaslAnswer.clear();
    SaslFailures = 0;
    SaslAccount.clear();
    LineClientTags.clear();
    ResponseLabel.clear();
    LabeledLines.clear();
    ReadMarkers.clear();
    const int language = FindLanguage(server.DefaultLang);
    Language = language < 0 ? 0 : language;
    GlobChanMState = ChanMState::None;
    ServerOpModes = OperLevel::None;
    OwnClient = false;    // until the version answer names our own client
    AwayChanmode = false; // the same
    ChannelSlots = {};
    Invites.clear();
    SignOn = Now();
    IdleTime = TickCount() / 1000;
    FloodCount = 0;
    LastLineTick = 0;
    MessageFloodCount = 0;
    NickRegistrations = 0;
}

void IRCConnection::InitConnection()
{
    IRCServer& server = *bindServer;
    ++server.ConCount;
    CountedAddress = HostIP;
    server.OpenConnections.Change(CountedAddress, 1);
    if (wins.HandshakePending()) {
        InHandshake = true;
        server.OpenHandshakes.Change(CountedAddress, 1);
        if (server.TlsHandshakeSeconds > 0)
            StartTimer(this, static_cast<long>(server.TlsHandshakeSeconds) * 1000, HandshakeTimer);
    }
    if (server.RegistrationSeconds > 0)
        StartTimer(this, static_cast<long>(server.RegistrationSeconds) * 1000, RegistrationTimer);
    if (server.ConCount > server.MaxUserCount) {
        server.MaxUserCount = server.ConCount;
        server.MaxUserDate = Now();
        if (server.DBase.IsOpen()) {
            server.DBase.SetGlobalVal(GlobalSlot::MaxUserCount, std::to_string(server.MaxUserCount));
            server.DBase.SetGlobalVal(GlobalSlot::MaxUserDate, StoredDateText(server.MaxUserDate));
        }
    }
    server.DefaultLang = GetLanguageSign(Language);
    State = ConnState::Resolving;
    QueueLookup(this);
}

void IRCConnection::DnsResEvent(const std::string& RemoteHostName)
{
    if (State == ConnState::Free) return;
    SetHostname(RemoteHostName.empty() ? HostIP : RemoteHostName);
    XHostName = bindServer->Cloak.Cloak(Hostname, bindServer->LHName);
    State = ConnState::HostKnown;
    // The lookup may end after NICK and USER came, or while the client still negotiates.
    if (RegistrationReady(*this)) SendPing();
}

// ---- Receive path -----------------------------------------------------------------------------

void IRCConnection::WinS_DataArrival()
{
    // One read per pass: what is left in the socket is still readable in the next pass, and in
    // between the answers so far leave and other connections get their turn. What a TLS session
    // holds already decrypted is not announced again, so it is read now too.
    bool first = true;
    while ((first || wins.HasBufferedInput()) && State != ConnState::Free && !Closing) {
        first = false;
        std::string chunk;
        if (wins.Receive(chunk) <= 0) return;
        RecvBuffer += chunk;
        std::size_t start = 0;
        for (;;) {
            const std::size_t lineFeed = RecvBuffer.find('\n', start);
            if (lineFeed == std::string::npos) break;
            std::size_t end = lineFeed;
            if (end > start && RecvBuffer[end - 1] == '\r') --end;
            std::string line = RecvBuffer.substr(start, end - start);
            // No text may carry a NUL: clients would cut the line there, and stored texts
            // would read as free space.
            std::erase(line, '\0');
            start = lineFeed + 1;
            ParseLine(line);
            if (Closing || State == ConnState::Free) return; // the command closed us
        }
        RecvBuffer.erase(0, start);
        if (RecvBuffer.empty() && RecvBuffer.capacity() > IdleBufferCapacity) std::string().swap(RecvBuffer);
        if (RecvBuffer.size() > MaxPendingLine) {
            CloseConnection(QuitType::Flooding, "");
            return;
        }
    }
}

// ---- Send path --------------------------------------------------------------------------------

void IRCConnection::SendLine(std::string_view Text, LineSecrecy Secrecy)
{
    // Whatever a line is built from (files, stored values, settings), a line end inside it would
    // let the rest pass for a line of its own: the line ends at the first one.
    QueueLine(FirstLine(Text), Secrecy);
}

void IRCConnection::QueueLine(std::string_view Line, LineSecrecy Secrecy)
{
    // Every connection belongs to a server, whose end of the pass writes what is queued here.
    assert(bindServer != nullptr);
    if (bindServer->Logging == 4 && Secrecy == LineSecrecy::Plain)
        WriteLog("-> " + uID(0) + " " + std::string(Line));
    if (wins.State != SockState::Connected) return;
    if (!ResponseLabel.empty()) {
        LabeledLines.push_back(TagsFor(*this).append(Line));
        return;
    }
    SendBuffer.append(TagsFor(*this));
    QueueFormedLine(Line);
}

void IRCConnection::QueueDelivery(std::string_view Line)
{
    std::string label = std::exchange(ResponseLabel, std::string());
    QueueLine(Line);
    ResponseLabel = std::move(label);
}

void IRCConnection::QueueFormedLine(std::string_view Line)
{
    if (wins.State != SockState::Connected) return;
    SendBuffer.append(Line).append("\r\n");
    if (FlushQueued) return;
    FlushQueued = true;
    bindServer->QueueFlush(*this);
}

void IRCConnection::FlushOutput()
{
    FlushQueued = false;
    if (wins.State != SockState::Connected) return;
    WritePending();
    // Only what the socket refused counts against the limit: a reader that keeps up never
    // reaches it, however much one pass produced for him.
    if (SendBuffer.size() > MaxSendBuffer) {
        CloseConnection(QuitType::Error, "Sendbuffer owerflow");
        return;
    }
    ReleaseIdleBuffers();
}

void IRCConnection::ReleaseIdleBuffers()
{
    // An idle connection should not keep the capacity of its largest burst.
    if (SendBuffer.empty() && SendBuffer.capacity() > IdleBufferCapacity) std::string().swap(SendBuffer);
}

void IRCConnection::wins_SendComplete()
{
    WritePending();
    ReleaseIdleBuffers();
}

void IRCConnection::WritePending()
{
    // Normally the first write takes everything; a TLS socket takes a record at a time. When the
    // socket is full, it reports again when it can take more.
    while (!SendBuffer.empty()) {
        const long accepted = wins.SendData(SendBuffer);
        if (accepted <= 0) return;
        SendBuffer.erase(0, static_cast<std::size_t>(accepted));
    }
}

// ---- Keep-alive and timers --------------------------------------------------------------------

void IRCConnection::TimerInterval()
{
    // A connection that has been quiet since its last visit gives back what its buffers held.
    if (SendBuffer.empty()) std::string().swap(SendBuffer);
    if (RecvBuffer.empty()) std::string().swap(RecvBuffer);
    if (!PingArmed && State != ConnState::Registered) {
        PingArmed = true;
        return;
    }
    if (Answered) {
        SendPing();
        Answered = false;
        return;
    }
    CloseConnection(QuitType::Timeout, "");
}

void IRCConnection::SendPing()
{
    PingToken = std::floor(SecondsSinceMidnight() * 100);
    SendLine("PING :" + std::to_string(static_cast<std::int64_t>(PingToken)));
}

void IRCConnection::wins_HandshakeDone()
{
    EndHandshake();
}

void IRCConnection::EndHandshake()
{
    if (!InHandshake) return;
    InHandshake = false;
    StopTimer(HandshakeTimer, this);
    bindServer->OpenHandshakes.Change(CountedAddress, -1);
}

void IRCConnection::TimerEvent(int TimerID)
{
    if (TimerID == HandshakeTimer) {
        if (InHandshake) CloseConnection(QuitType::Timeout, "");
        return;
    }
    if (TimerID == RegistrationTimer) {
        if (State != ConnState::Free && State != ConnState::Registered)
            CloseConnection(QuitType::Timeout, "");
        return;
    }
    if (TimerID != IdentifyTimer || State != ConnState::Registered) return;
    if (EqualsNoCase(IdentNick, Nick)) return;
    if (bindServer->DBase.IsOpen() && bindServer->DBase.GetUserID(Nick) > 0) AutoRename(Nick, "");
}

void IRCConnection::wins_Closed()
{
    CloseConnection(QuitType::PeerClosed, "");
}

void IRCConnection::wins_Error(int, const std::string&)
{
    if (State >= ConnState::HostKnown) CloseConnection(QuitType::Error, "");
}

// ---- Closing ----------------------------------------------------------------------------------

void IRCConnection::CloseConnection(int QuitType, std::string_view QuitMSG)
{
    // A refused clone is closed while its object is still free (State 0) and must still get its
    // error line, so the guard is the closing flag, not State: a send may ask to close again.
    if (Closing) return;
    Closing = true;
    // What the labeled command made so far goes out before the closing lines.
    FinishLabeledResponse(*this);
    CancelLookup(this);
    IRCServer& server = *bindServer;
    const std::string message(QuitMSG);
    // G-lined users and connections refused by number leave no CLOSE line: whoever sends them
    // could fill the log.
    if (server.Logging > 0 && QuitType != QuitType::GLined && QuitType != QuitType::Clones &&
        QuitType != QuitType::Handshakes)
        WriteLog(uID(0) + " CLOSE " + HostIP + " " + std::to_string(QuitType) + " :" + message);

    if (wins.State == SockState::Connected) {
        const std::string closing = "ERROR :" + GetLangText(TextClosingLink, Language);
        switch (QuitType) {
        case QuitType::Error:
            SendLine(std::string(TrimRight(closing + " " + message)));
            break;
        case QuitType::Timeout:
            SendLine(closing + " Timeout");
            break;
        case QuitType::Flooding:
            SendLine(closing + " Flooding");
            break;
        case QuitType::Killed:
            SendLine(closing + " " + message);
            break;
        // A client that quits, or whose nick its owner took back, is told so before the close, as
        // every server does it: clients wait for this line to tell a close from a broken link.
        case QuitType::Quit:
            SendLine(closing + " " + ClosedLinkName() + " (" +
                     (message.empty() ? GetLangText(TextQuitNoMessage, Language) : "Quit: " + message) + ")");
            break;
        case QuitType::NickTaken:
            SendLine(closing + " " + ClosedLinkName() + " (" + GetLangText(TextQuitNickReclaimed, Language) +
                     ")");
            break;
        case QuitType::GLined:
            SendLine(":" + server.LHName + " NOTICE " + Nick + " :*** " +
                     GetLangText(TextGLinedNotice, Language, server.NetworkName));
            SendLine(closing + " " + Nick + "[" + Hostname + "] (" +
                     GetLangText(TextGLinedReason, Language, server.NetworkName) + ")");
            break;
        case QuitType::Destroyed:
            SendLine(closing + " " + (Nick.empty() ? std::string("*") : Nick) + "[" + Hostname + "] (" +
                     GetLangText(TextServerShuttingDown, Language) + ")");
            break;
        case QuitType::Clones:
            SendLine(closing + " " +
                     GetLangText(TextTooManyClones, Language, std::to_string(server.MaxAllowedClones)));
            break;
        default:
            break;
        }
    }

    if (State == ConnState::Registered) {
        server.AddToWhoWas(Nick, UserID, RealName, XHostName);
        // Every entry of the leaving watcher goes, MONITOR's too: an entry left behind would name
        // a connection that no longer exists, and a new one made at its place would inherit it.
        for (const std::size_t position : server.WatchList.ForWatcher(*this))
            server.WatchList.Clear(position);
        server.CheckWatchedUser(*this, true);
        std::string quitText;
        switch (QuitType) {
        case QuitType::Error:
            quitText = "QUIT :" + GetLangText(TextQuitError, Language) + "(" + message + ")";
            break;
        case QuitType::Quit:
            quitText = message.empty() ? "QUIT :" + GetLangText(TextQuitNoMessage, Language)
                                       : "QUIT :Quit: " + message;
            break;
        case QuitType::PeerClosed:
            quitText = "QUIT :" + GetLangText(TextQuitPeerClosed, Language);
            break;
        case QuitType::Timeout:
            quitText = "QUIT :" + GetLangText(TextQuitTimeout, Language);
            break;
        case QuitType::Flooding:
            quitText = "QUIT :" + GetLangText(TextQuitFlooding, Language);
            break;
        case QuitType::NickTaken:
            quitText = "QUIT :" + GetLangText(TextQuitNickReclaimed, Language);
            break;
        case QuitType::Killed:
            quitText = "QUIT :" + message;
            break;
        default:
            break;
        }
        if (!quitText.empty()) SendQuitMsg(quitText);
        for (int slot = 0; slot < MaxChannelSlots; ++slot)
            LeaveChannelSlot(slot, true);
        SaveValues();
    }
    StopTimer(IdentifyTimer, this);
    StopTimer(RegistrationTimer, this);
    EndHandshake();
    if (wins.State > SockState::Closed) {
        // Read what the client still had in flight: closing with unread input resets the
        // connection and could swallow the error line we just sent.
        std::string discard;
        for (int i = 0; i < 16 && wins.Receive(discard) > 0; ++i) {
        }
        // The error line and whatever else this pass queued go out with the last write.
        if (!SendBuffer.empty()) wins.SendData(SendBuffer);
        wins.Disconnect();
    }
    if (State == ConnState::Registered) --server.RegisteredCount;
    if (State > ConnState::Free) {
        --server.ConCount;
        server.OpenConnections.Change(CountedAddress, -1);
        State = ConnState::Free;
        server.ReturnFreeConnection(*this);
    }
    server.UnindexNick(*this);
    RecvBuffer.clear();
    SendBuffer.clear();
    ChannelSlots = {}; // every slot was left above; a closed object keeps no table
}

std::string IRCConnection::ClosedLinkName() const
{
    // Before the reverse lookup ended there is no cloak yet; the address is his own to see.
    return (Nick.empty() ? std::string("*") : Nick) + "[" + (XHostName.empty() ? HostIP : XHostName) + "]";
}

std::vector<IRCConnection*> IRCConnection::ChannelPeers(bool WithSelf) const
{
    std::vector<IRCConnection*> peers;
    for (const ChannelSlot& slot : ChannelSlots) {
        if (!slot.InUse) continue;
        for (IRCConnection* member : slot.Channel->Users)
            if (member->State > ConnState::Free && (WithSelf || member != this)) peers.push_back(member);
    }
    std::sort(peers.begin(), peers.end(),
              [](const IRCConnection* a, const IRCConnection* b) { return a->ConnIndex < b->ConnIndex; });
    peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
    return peers;
}

// Each connection that shares at least one channel with the user gets the QUIT once.
void IRCConnection::SendQuitMsg(std::string_view Text)
{
    const std::string line = ":" + uID(0) + " " + std::string(FirstLine(Text));
    const RelayTags tags = NewRelayTags(*this);
    const RelayScope relay(tags);
    for (IRCConnection* receiver : ChannelPeers(true))
        receiver->SendLine(line);
    RecordUserEvent(*this, HistoryKind::Quit, line, tags);
}

void IRCConnection::SendNickChange(std::string_view NewNick)
{
    const std::string line = ":" + uID(0) + " NICK :" + std::string(FirstLine(NewNick));
    const RelayTags tags = NewRelayTags(*this);
    const RelayScope relay(tags);
    for (IRCConnection* peer : ChannelPeers(false))
        peer->SendLine(line);
    RecordUserEvent(*this, HistoryKind::Nick, line, tags);
}

void IRCConnection::SaveValues()
{
    KvDataBase& db = bindServer->DBase;
    if (IdentNick.empty() || !db.IsOpen()) return;
    const std::int32_t id = db.GetUserID(IdentNick);
    if (id <= 0) return;
    db.WriteValue(id, UserValue::GlobChanMState, std::to_string(GlobChanMState));
    db.WriteValue(id, UserValue::SaveDate, StoredDateText(Now()));
    db.WriteValue(id, UserValue::AwayMsg, AwayMsg);
    db.WriteValue(id, UserValue::ClientVStr, ClientVStr);
    db.WriteValue(id, UserValue::ServerOpModes, std::to_string(ServerOpModes));
    db.WriteValue(id, UserValue::PassMailHost, "");
    db.WriteValue(id, UserValue::Language, GetLanguageSign(Language));
    db.Sync();
}

// ---- Small helpers ----------------------------------------------------------------------------

std::string IRCConnection::NumericHead(int Number, std::string_view To) const
{
    std::string head;
    head.reserve(bindServer->LHName.size() + To.size() + 8);
    head.append(":").append(bindServer->LHName).append(" ").append(ThreeDigits(Number)).append(" ");
    // Before a nick is chosen, "*" keeps the line well-formed for clients.
    head.append(To.empty() ? std::string_view("*") : To);
    return head;
}

void IRCConnection::Reply(int Number, int TextId, std::string_view Parameter1, std::string_view Parameter2)
{
    SendSM(Number, GetLangText(TextId, Language), Parameter1, Parameter2);
}

void IRCConnection::SendSM(int Number, std::string_view Text, std::string_view Parameter1,
                           std::string_view Parameter2, LineSecrecy Secrecy)
{
    std::string line = NumericHead(Number, Nick);
    line.reserve(line.size() + Parameter1.size() + Parameter2.size() + Text.size() + 4);
    if (!Parameter1.empty()) line.append(" ").append(Parameter1);
    if (!Parameter2.empty()) line.append(" ").append(Parameter2);
    if (!Text.empty()) line.append(" :").append(Text);
    SendLine(line, Secrecy);
}

std::string IRCConnection::GetUserModeByIndex(int Index) const
{
    switch (Index) {
    case 1:
        return "A";
    case 2:
        return "C";
    case 3:
        return "O";
    default:
        return "";
    }
}

std::string IRCConnection::UserModes() const
{
    std::string modes = GetUserModeByIndex(ServerOpModes) + "wx";
    if (!IdentNick.empty() && EqualsNoCase(IdentNick, Nick)) modes += "r";
    return modes;
}

void IRCConnection::AnnounceUserModes(std::string_view Before)
{
    const std::string after = UserModes();
    std::string added, removed;
    for (const char letter : after)
        if (Before.find(letter) == std::string_view::npos) added += letter;
    for (const char letter : Before)
        if (after.find(letter) == std::string::npos) removed += letter;
    if (added.empty() && removed.empty()) return;
    std::string change;
    if (!removed.empty()) change += "-" + removed;
    if (!added.empty()) change += "+" + added;
    SendLine(":" + Nick + " MODE " + Nick + " " + change);
}

std::string IRCConnection::uID(int RealHost) const
{
    return Nick + "!" + UserID + "@" + (RealHost != 0 ? Hostname : XHostName);
}

void IRCConnection::SetHostname(std::string_view NewHostname)
{
    const std::string oldHost = Hostname;
    Hostname = std::string(NewHostname);
    bindServer->IndexHost(*this, oldHost);
}

void IRCConnection::SetIdentNick(std::string_view NewIdentNick)
{
    const std::string oldIdent = IdentNick;
    IdentNick = std::string(NewIdentNick);
    bindServer->IndexIdentNick(*this, oldIdent);
    // Channel members who asked are told of the account, or of its end.
    if (State == ConnState::Registered && oldIdent != IdentNick)
        NotifyCommonChannels(*this, Cap::AccountNotify, "ACCOUNT " + (IdentNick.empty() ? "*" : IdentNick),
                             true);
}

void IRCConnection::SetNick(std::string_view NewNick)
{
    const std::string oldNick = Nick;
    Nick = std::string(NewNick);
    bindServer->IndexNick(*this, oldNick);
}
