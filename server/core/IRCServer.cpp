#include "server/core/IRCServer.h"

#include "common/Text.h"
#include "net/DnsRevRes.h"
#include "net/EventLoop.h"
#include "net/SocketModule.h"
#include "server/channels/IRCChannel.h"
#include "server/core/AppMain.h"
#include "server/core/LanguageTexts.h"
#include "server/core/ServerSettings.h"
#include "server/core/TextIds.h"
#include "server/irc/Capabilities.h"
#include "server/irc/History.h"
#include "server/irc/IRCConnection.h"
#include "server/services/PasswordChecks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char* DataBaseName = "KorvaneIRCD.kdb";
constexpr const char* HistoryName = "KorvaneIRCD.history";
constexpr const char* CloakSecretName = "KorvaneIRCD.cloak";
// The server's timers: the keep-alive tick that visits connections in turn, and the end of the
// listener's rest after the process ran out of descriptors.
constexpr int KeepAliveTimer = 1;
constexpr std::int64_t MinKeepAliveTickMs = 10;
constexpr std::int64_t MaxKeepAliveCatchUpMs = 1000;
constexpr int AcceptRetryTimer = 2;
// How long the listener rests when the process is out of descriptors or memory.
constexpr long AcceptRestMs = 500;

// Refusals that leave the connection waiting in the listener's backlog, so that the listener
// stays readable: retried right away, they would keep the loop spinning.
bool OutOfResources(int Error)
{
    return Error == EMFILE || Error == ENFILE || Error == ENOBUFS || Error == ENOMEM;
}

// Held in reserve for the moment every other descriptor is taken, so that the log line saying so
// can still be written.
int OpenSpareDescriptor()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

std::string UpperHex(std::uint32_t Value)
{
    static const char digits[] = "0123456789ABCDEF";
    if (Value == 0) return "0";
    std::string text;
    while (Value != 0) {
        text.insert(text.begin(), digits[Value & 15]);
        Value >>= 4;
    }
    return text;
}

// The login key makes whoever knows it an administrator, so it comes from the operating
// system's secure random source, never from a generator seeded with the time.
std::uint32_t SecureRandom24()
{
    std::uint32_t value = 0;
    if (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
        // getrandom cannot fail for four bytes once the pool is ready; fall back to urandom.
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (read(fd, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value))) value = 0;
            close(fd);
        }
    }
    return value & 0xFFFFFF;
}

} // namespace

IRCServer::IRCServer()
{
    SpareFd = OpenSpareDescriptor();
    StartLookupService();
    ServerVersion = KORV_VERSION;
    RefreshFromFile();
    DBase.LogError = [](const std::string& line) { WriteLog(line); };
    if (!DBase.OpenDataBase(AppPath + DataBaseName)) {
        DataBaseLocked = DBase.LastOpenFailure == OpenFailure::InUse;
        if (!DataBaseLocked) {
            // The server still runs, with default settings, as it would on a first start.
            const std::string reason =
                "ERROR OpenDataBase " + AppPath + DataBaseName + " " + DBase.OpenFailureText;
            WriteLog(reason);
            std::fprintf(stderr, "%s\n", reason.c_str());
        }
    }
    if (!DataBaseLocked) HashClearPasswords(DBase);
    if (std::string problem; !Cloak.LoadOrCreate(AppPath + CloakSecretName, problem)) WriteLog(problem);
    NetworkName = "Korvane";
    CloseChanIfEmpty = true;
    GetClientVersion = true;
    StartDate = Now();
    ReadSettings();
    // A history file that cannot be had costs the history, never the server; another server that
    // holds this directory keeps its own.
    History.Report = [](const std::string& line) { WriteLog(line); };
    if (!DataBaseLocked && History.Open(AppPath + HistoryName)) TidyHistoryAtStart(*this);
    ServerStat.OpenStat(AppPath + "Chanstat.dat", AppPath + "Totalcstat.dat");
    LoadGLinelist();
    // Commands ask for durability; the end of the pass provides it once, before answers leave.
    DBase.DeferSync = true;
    EventLoop::Get().SetPassEnd([this] { EndOfPass(); });
    ircSock.OnConnectionRequest = [this] { ircSock_ConnectionRequest(ircSock); };
    SmtpClient.OnError = [this](const std::string&) { SmtpClient_Error(); };
}

IRCServer::~IRCServer()
{
    Shutdown();
}

void IRCServer::ReadSettings()
{
    for (const ServerSetting& setting : ServerSettings()) {
        if (setting.Read == nullptr) continue;
        // A value kept in several slots is their words again.
        std::vector<std::string> pieces;
        for (int slot = setting.Slot; DBase.IsOpen() && slot < setting.Slot + setting.Slots; ++slot)
            pieces.push_back(DBase.GetGlobalVal(slot));
        setting.Read(*this, JoinSlotPieces(setting, pieces));
    }
    if (DBase.IsOpen()) DBase.Sync();
}

void IRCServer::Start()
{
    if (ircSock.State >= SockState::Listening) {
        for (std::size_t i = 0; i < ircConns.size(); ++i) {
            IRCConnection& conn = *ircConns[i];
            if (conn.State == ConnState::Registered) conn.CloseConnection(QuitType::Error, "Port change");
        }
        ircSock.Disconnect();
    }
    if (LocalIrcPort == 0) LocalIrcPort = 6667;
    ircSock.LocalAddress = ListenAddress;
    for (std::int32_t port = LocalIrcPort; port < LocalIrcPort + PortsTried() && port <= 65535; ++port) {
        ircSock.LocalPort = port;
        ircSock.Listen();
        if (ircSock.State == SockState::Listening) {
            if (LHName.empty()) LHName = GetLocalHostName();
            LocalIrcPort = port;
            break;
        }
    }
    if (ircSock.State != SockState::Listening) NotePortProblem("IRC", LocalIrcPort, ircSock.ListenError);
    GlobalKey = UpperHex(SecureRandom24()) + UpperHex(SecureRandom24());
    ReGenerateLoginFile();
}

std::int32_t IRCServer::PortsTried() const
{
    return StrictPorts ? 1 : 11;
}

void IRCServer::NotePortProblem(std::string_view Kind, std::int32_t Port, int Error)
{
    if (!StrictPorts) return;
    std::string problem = std::string(Kind) + " port " + std::to_string(Port);
    problem += Error == EADDRINUSE
                   ? " is already in use"
                   : " cannot be opened: " + std::string(Error != 0 ? std::strerror(Error) : "?");
    PortProblem += (PortProblem.empty() ? "" : "; ") + problem;
}

void IRCServer::ReGenerateLoginFile()
{
    const std::string text = GetLocalHostName() + "\r\n" + std::to_string(LocalIrcPort) + "\r\n" + GlobalKey +
                             "\r\n" + ServerPassword + "\r\n";
    const std::string path = AppPath + "Login.dat";
    // The file carries the login key: only the server's own user may read it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        WriteLog("ERROR ReGenerateLoginFile " + path + " " + std::strerror(errno));
        return;
    }
    if (fchmod(fd, 0600) != 0)
        WriteLog("ERROR ReGenerateLoginFile chmod " + std::string(std::strerror(errno)));
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            WriteLog("ERROR ReGenerateLoginFile " + path + " " + std::strerror(errno));
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    close(fd);
}

void IRCServer::RefreshFromFile()
{
    LoadLanguages(AppPath);
    LoadRankValues(AppPath + "Rank.cfg");
    LoadMotd(AppPath);
}

void IRCServer::LoadMotd(const std::string& Path)
{
    std::ifstream file(Path + "MOTD.txt", std::ios::binary);
    if (!file) return;
    std::ostringstream text;
    text << file.rdbuf();
    MotdBuffer = text.str();
}

std::string IRCServer::IsOnline(std::string_view User) const
{
    // The first registered connection in collection order whose nick or identified nick is the name:
    // the earlier of the first match of each index.
    IRCConnection* found = FindConnByNick(User, ConnState::Registered);
    const auto idents = IdentIndex.find(LowerCase(User));
    if (idents != IdentIndex.end()) {
        for (IRCConnection* conn : idents->second) {
            if (conn->State != ConnState::Registered || !EqualsNoCase(conn->IdentNick, User)) continue;
            if (found == nullptr || conn->ConnIndex < found->ConnIndex) found = conn;
            break;
        }
    }
    return found != nullptr ? found->Nick : "";
}

std::string IRCServer::GetCVersion(std::string_view User) const
{
    const IRCConnection* conn = FindConnByNick(User, ConnState::Registered);
    return conn != nullptr ? conn->ClientVStr : std::string();
}

IRCChannel* IRCServer::GetChannel(std::string_view Channel) const
{
    if (IRCChannel* open = FindOpenChannel(Channel); open != nullptr) {
        // An open channel is the answer unless a closed object with the same name stands before it.
        for (const auto& chan : ircChannels) {
            if (chan.get() == open) return open;
            if (EqualsNoCase(chan->Name, Channel)) return chan.get();
        }
    }
    for (const auto& chan : ircChannels)
        if (EqualsNoCase(chan->Name, Channel)) return chan.get();
    return nullptr;
}

void IRCServer::SendGlobalMsg(std::string_view Text)
{
    const std::string head = ":Global!Global@" + LHName + " NOTICE ";
    for (std::size_t i = 0; i < ircConns.size(); ++i) {
        IRCConnection& conn = *ircConns[i];
        if (conn.State != ConnState::Registered) continue;
        conn.SendLine(head + conn.Nick + " :" + std::string(Text));
    }
}

IRCConnection& IRCServer::TakeFreeConnection()
{
    // The lowest free object, as a walk of the collection would find it.
    while (!FreeConns.empty()) {
        const std::size_t index = *FreeConns.begin();
        FreeConns.erase(FreeConns.begin());
        if (ircConns[index]->State == ConnState::Free) return *ircConns[index];
    }
    auto& added = ircConns.emplace_back(std::make_unique<IRCConnection>());
    added->ConnIndex = ircConns.size() - 1;
    return *added;
}

void IRCServer::ReturnFreeConnection(IRCConnection& Conn)
{
    if (Conn.State == ConnState::Free && !ShutDown) FreeConns.insert(Conn.ConnIndex);
}

void IRCServer::ircSock_ConnectionRequest(CSocket& Listener)
{
    if (BreakMode) return;
    IRCConnection& conn = TakeFreeConnection();
    conn.bindServer = this;
    const int refused = conn.Accept(Listener);
    // Refused (a clone, or the accept failed): the object stays free.
    ReturnFreeConnection(conn);
    if (refused != 0) {
        AcceptRefused(refused);
        return;
    }
    if (RefusedAccepts > 0) {
        WriteLog("ircSock accepting again after " + std::to_string(RefusedAccepts) + " refused attempts");
        RefusedAccepts = 0;
    }
    if (ConCount == 1) KeepAliveTick(true);
}

// Out of descriptors or memory, the listener rests for a moment instead of being asked again and
// again; one log line tells of the whole episode.
void IRCServer::AcceptRefused(int Error)
{
    if (!OutOfResources(Error)) {
        WriteLog("ERROR ircSock accept " + std::string(std::strerror(Error)));
        return;
    }
    if (RefusedAccepts++ == 0) {
        if (SpareFd >= 0) close(SpareFd);
        WriteLog("ERROR ircSock accept " + std::string(std::strerror(Error)));
        SpareFd = OpenSpareDescriptor();
    }
    // Every listener: they all run out of descriptors alike.
    for (const CSocket* listener : {&ircSock, &ircTlsSock, &ircWsSock})
        if (listener->State == SockState::Listening) EventLoop::Get().Modify(listener->SocketHandle, 0);
    StartTimer(this, AcceptRestMs, AcceptRetryTimer);
}

void IRCServer::TimerEvent(int TimerID)
{
    if (TimerID == KeepAliveTimer) KeepAliveTick(false);
    if (TimerID != AcceptRetryTimer) return;
    for (const CSocket* listener : {&ircSock, &ircTlsSock, &ircWsSock})
        if (listener->State == SockState::Listening) EventLoop::Get().Modify(listener->SocketHandle, EPOLLIN);
}

void IRCServer::SaveConnectCount()
{
    if (!DBase.IsOpen()) return;
    std::ostringstream text;
    text.precision(15);
    text << ConnectCount;
    DBase.SetGlobalVal(GlobalSlot::ConnectCount, text.str());
    DBase.Sync();
}

KeepAliveStep NextKeepAliveStep(int Connections, std::int64_t RoundMs, std::int64_t MinTickMs,
                                std::int64_t ElapsedMs, std::int64_t& Credit)
{
    KeepAliveStep step;
    step.IntervalMs = RoundMs / std::max(Connections, 1);
    if (step.IntervalMs >= MinTickMs) {
        Credit = 0;
        return step;
    }
    step.IntervalMs = MinTickMs;
    // After a stall (or a time without users) the round goes on at its pace instead of catching
    // up in a burst: a burst would visit users whose answers are still unread.
    const std::int64_t elapsed = std::clamp<std::int64_t>(ElapsedMs, 0, MaxKeepAliveCatchUpMs);
    Credit += static_cast<std::int64_t>(Connections) * elapsed;
    step.Visits = static_cast<int>(std::min<std::int64_t>(Credit / RoundMs, Connections));
    Credit %= RoundMs;
    return step;
}

// The keep-alive's next connection in turn: its visit may send a PING or close it.
void IRCServer::VisitNextConnection()
{
    int restarts = 0;
    const int count = static_cast<int>(ircConns.size());
    while (count > 0) {
        ++PingRoundIndex;
        if (PingRoundIndex > count) {
            PingRoundIndex = 1;
            if (++restarts >= 3) return;
        }
        IRCConnection& conn = *ircConns[static_cast<std::size_t>(PingRoundIndex - 1)];
        if (conn.State > ConnState::Free) {
            conn.TimerInterval();
            return;
        }
    }
}

// Visits one connection per tick, so a thousand users cost the same per tick as ten.
void IRCServer::KeepAliveTick(bool Restart)
{
    const double t = SecondsSinceMidnight();
    if (t + 3600 < LastTickSecond) { // a new day has begun
        SaveConnectCount();
        if (EveryDayStat) ServerStat.NewDay();
    }
    LastTickSecond = static_cast<std::int32_t>(t + 0.5);
    if (ConCount == 0) return;
    const std::int64_t round = static_cast<std::int64_t>(PingInterval) * 1000;
    // A restart only sets the pace again; the credit belongs to ticks that visit.
    const std::int64_t nowMs = GetClock().UpTimeMs();
    const std::int64_t elapsed = LastVisitTickMs < 0 ? MinKeepAliveTickMs : nowMs - LastVisitTickMs;
    std::int64_t credit = VisitCredit;
    const KeepAliveStep step = NextKeepAliveStep(ConCount, round, MinKeepAliveTickMs, elapsed, credit);
    const std::int64_t interval = step.IntervalMs;
    if (!Restart) {
        VisitCredit = credit;
        LastVisitTickMs = nowMs;
        ++PingWaitTicks;
        if (PingWaitTicks > interval / 30000) {
            PingWaitTicks = 0;
            for (int i = 0; i < step.Visits; ++i)
                VisitNextConnection();
        }
    }
    StartTimer(this, static_cast<long>(std::min<std::int64_t>(interval, 30000)), KeepAliveTimer);
}

void IRCServer::Shutdown()
{
    if (ShutDown) return;
    ShutDown = true;
    if (ircSock.State > SockState::Closed) ircSock.Disconnect();
    if (ircTlsSock.State > SockState::Closed) ircTlsSock.Disconnect();
    if (ircWsSock.State > SockState::Closed) ircWsSock.Disconnect();
    StopTimer(KeepAliveTimer, this);
    // Channels that stay open when empty are never saved by their last member leaving.
    for (auto& chan : ircChannels) {
        if (chan->State != ChanState::Open) continue;
        chan->SaveChanVals();
        chan->SaveTopic();
    }
    StopTimer(AcceptRetryTimer, this);
    if (SpareFd >= 0) close(SpareFd);
    SpareFd = -1;
    // Everybody hears why before the line goes: a notice, then the ERROR line with the reason.
    for (auto& conn : ircConns) {
        if (conn->State == ConnState::Registered && (conn->Caps & Cap::StandardReplies) != 0)
            StandardReply(*conn, "NOTE", "*", "SERVER_SHUTDOWN", "",
                          GetLangText(TextServerShuttingDown, conn->Language));
        else if (conn->State == ConnState::Registered)
            conn->SendLine(":" + LHName + " NOTICE " + conn->Nick + " :*** " +
                           GetLangText(TextServerShuttingDown, conn->Language));
        conn->CloseConnection(QuitType::Destroyed, "");
    }
    SaveConnectCount();
    History.Close();
    if (DBase.IsOpen()) DBase.CloseDataBase();
    if (ServerStat.IsOpen()) ServerStat.CloseStat();
    ReleaseLookupService();
    PendingFlush.clear();
    EventLoop::Get().SetPassEnd(nullptr);
}

void IRCServer::QueueFlush(IRCConnection& Conn)
{
    PendingFlush.push_back(&Conn);
}

void IRCServer::EndOfPass()
{
    // An answer is an acknowledgement: what it confirms must be on disk before it leaves.
    if (DBase.SyncPending()) DBase.SyncNow();
    // Before the flush, so that the administrator who asked hears the outcome in this pass.
    if (BackupWanted) WriteBackup();
    // What the pass said is kept before anybody reads it: its lines go to the file of recent lines.
    History.MaxLines = HistoryLines;
    History.MaxAgeMs = static_cast<std::int64_t>(HistoryDays) * 24 * 3600 * 1000;
    History.MaxBytes = static_cast<std::int64_t>(HistoryMegabytes) * 1024 * 1024;
    History.EndPass(GetClock().WallMs());
    // A flush may close a connection whose QUIT queues lines for others: they join the list and
    // are written in this same pass.
    for (std::size_t i = 0; i < PendingFlush.size(); ++i)
        PendingFlush[i]->FlushOutput();
    PendingFlush.clear();
    // The closes of overflowed connections store the users' values and leave channels. Left for a
    // later pass, that may wait for ever when nobody else is connected.
    if (DBase.SyncPending()) DBase.SyncNow();
    History.EndPass(GetClock().WallMs());
}

// ---- Indexes -------------------------------------------------------------------------------

IRCConnection* IRCServer::FindConnByNick(std::string_view WhoNick, int MinState) const
{
    const auto found = NickIndex.find(LowerCase(WhoNick));
    if (found == NickIndex.end()) return nullptr;
    for (IRCConnection* conn : found->second)
        if (conn->State >= MinState && EqualsNoCase(conn->Nick, WhoNick)) return conn;
    return nullptr;
}

void IRCServer::UnindexNick(IRCConnection& Conn)
{
    const auto found = NickIndex.find(LowerCase(Conn.Nick));
    if (found == NickIndex.end()) return;
    std::erase(found->second, &Conn);
    if (found->second.empty()) NickIndex.erase(found);
}

namespace
{

using ConnIndexMap = std::unordered_map<std::string, std::vector<IRCConnection*>>;

// Moves a connection from one key to another, each holder list kept in collection order.
void Reindex(ConnIndexMap& Map, IRCConnection& Conn, const std::string& OldKey, const std::string& NewKey)
{
    if (!OldKey.empty()) {
        const auto old = Map.find(OldKey);
        if (old != Map.end()) {
            std::erase(old->second, &Conn);
            if (old->second.empty()) Map.erase(old);
        }
    }
    if (NewKey.empty()) return;
    std::vector<IRCConnection*>& holders = Map[NewKey];
    const auto at = std::lower_bound(
        holders.begin(), holders.end(), &Conn,
        [](const IRCConnection* a, const IRCConnection* b) { return a->ConnIndex < b->ConnIndex; });
    if (at == holders.end() || *at != &Conn) holders.insert(at, &Conn);
}

} // namespace

// A closed connection may stay listed until its object is reused; lookups check State and the
// name again.
void IRCServer::IndexNick(IRCConnection& Conn, std::string_view OldNick)
{
    Reindex(NickIndex, Conn, LowerCase(OldNick), LowerCase(Conn.Nick));
}

const std::vector<IRCConnection*>& IRCServer::IdentifiedAs(std::string_view Account) const
{
    static const std::vector<IRCConnection*> none;
    const auto found = IdentIndex.find(LowerCase(Account));
    return found == IdentIndex.end() ? none : found->second;
}

void IRCServer::IndexIdentNick(IRCConnection& Conn, std::string_view OldIdent)
{
    Reindex(IdentIndex, Conn, LowerCase(OldIdent), LowerCase(Conn.IdentNick));
}

void IRCServer::IndexHost(IRCConnection& Conn, std::string_view OldHost)
{
    Reindex(HostIndex, Conn, std::string(OldHost), Conn.Hostname);
}

const std::vector<IRCConnection*>& IRCServer::ConnsOnHost(const std::string& Host) const
{
    static const std::vector<IRCConnection*> none;
    const auto found = HostIndex.find(Host);
    return found == HostIndex.end() ? none : found->second;
}

IRCChannel* IRCServer::FindOpenChannel(std::string_view Name) const
{
    const auto found = ChannelIndex.find(LowerCase(Name));
    return found == ChannelIndex.end() ? nullptr : found->second;
}

void IRCServer::IndexChannel(IRCChannel& Channel)
{
    ChannelIndex.emplace(LowerCase(Channel.Name), &Channel);
}

void IRCServer::UnindexChannel(IRCChannel& Channel)
{
    const auto found = ChannelIndex.find(LowerCase(Channel.Name));
    if (found != ChannelIndex.end() && found->second == &Channel) ChannelIndex.erase(found);
}
