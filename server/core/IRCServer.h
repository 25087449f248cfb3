#pragma once
// The one server object: settings, the collections of connections and channels, the database,
// the listening socket and the mail client; the keep-alive tick and the login file.

#include "common/Clock.h"
#include "net/CSocket.h"
#include "net/SelfTimer.h"
#include "net/TlsTransport.h"
#include "net/WebSocket.h"
#include "server/accounts/HostCloak.h"
#include "server/core/WebPages.h"
#include "server/db/GlobalSlots.h"
#include "server/db/KvDataBase.h"
#include "server/history/HistoryStore.h"
#include "server/lists/AddressCounter.h"
#include "server/lists/ByteBudget.h"
#include "server/lists/GLineTable.h"
#include "server/lists/LoginThrottle.h"
#include "server/lists/RegistrationLimits.h"
#include "server/lists/WatchTable.h"
#include "server/lists/WhoWasHistory.h"
#include "server/services/StatClass.h"
#include "server/support/SmtpClass.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IRCConnection;
class IRCChannel;

// One step of the keep-alive round: when the next tick comes and how many connections it visits.
struct KeepAliveStep {
    std::int64_t IntervalMs = 0;
    int Visits = 1;
};
// Spreads a round of RoundMs over Connections visits. Ticks come at least MinTickMs apart; with
// more connections than a round has such ticks, a tick visits what the round owes for the
// ElapsedMs since the last one, up to a second (Credit carries the fraction). Timers fire late
// rather than early, so counting the time that really passed keeps every connection visited once
// per round, neither sooner nor later.
KeepAliveStep NextKeepAliveStep(int Connections, std::int64_t RoundMs, std::int64_t MinTickMs,
                                std::int64_t ElapsedMs, std::int64_t& Credit);

// Ranks and skills of the channel permission model.
constexpr int RankCount = 6;
constexpr int SkillCount = 19;

class IRCServer final : public TimerOwner
{
public:
    IRCServer();
    ~IRCServer();
    IRCServer(const IRCServer&) = delete;
    IRCServer& operator=(const IRCServer&) = delete;

    // Never erased while the server runs: closed objects keep their place and are reused,
    // so pointers to them stay valid.
    std::vector<std::unique_ptr<IRCConnection>> ircConns;
    std::vector<std::unique_ptr<IRCChannel>> ircChannels;
    KvDataBase DBase;
    std::string LHName;
    std::int32_t LocalIrcPort = 0;
    std::string ServerVersion;
    Date InstDate = 0;
    Date StartDate = 0;
    int ConCount = 0;
    // Connections past the welcome: the users LUSERS counts.
    int RegisteredCount = 0;
    // The most registered users at once since the start, as LUSERS tells it: connections that
    // never registered count in MaxUserCount (the record kept in the database), not here.
    int MostRegistered = 0;
    int ChanCount = 0;
    std::string ServerPassword;
    std::string NetworkName = "Korvane";
    bool CloseChanIfEmpty = true;
    bool GetClientVersion = true;
    double ConnectCount = 0;
    std::string DefaultLang;
    int Logging = 0;
    int PingInterval = 180;
    int AutoFloodKill = 0;
    int MaxAllowedClones = 0;
    int StatWriteCount = 0;
    bool EveryDayStat = false;
    int MaxUserCount = 0;
    Date MaxUserDate = 0;
    bool AwayChanmode = true;
    std::string GlobalKey;
    bool BreakMode = false;
    std::string MotdBuffer;
    CSocket ircSock;
    // Set by --strict-ports (the systemd unit): each listener takes exactly its configured port and
    // never walks on to the next free one, so clients never reach whatever holds the port instead.
    bool StrictPorts = false;
    // Why a configured port could not be opened in strict mode ("IRC port 6667 is already in
    // use"); empty when every listener got its port.
    std::string PortProblem;
    // How many ports from the configured one a listener tries: 11, or 1 in strict mode.
    std::int32_t PortsTried() const;
    // Notes in PortProblem that the Kind listener could not open Port (strict mode only).
    void NotePortProblem(std::string_view Kind, std::int32_t Port, int Error);
    // The TLS port of this run (0: none), its listener and its certificate (TlsListener.cpp).
    std::int32_t TlsPort = 6697;
    CSocket ircTlsSock;
    TlsContext TlsCerts;
    // The WebSocket port of this run (0: none), its listener and what it lets in
    // (WebSocketListener.cpp). Browsers connect there, over TLS too when the TLS port is on.
    std::int32_t WebSocketPort = 0;
    CSocket ircWsSock;
    WebSocketPolicy WsPolicy;
    // What the WebSocket port serves to a browser: the chat page, the statistics page, the health
    // check and the figures (WebPages.cpp).
    WebPages Pages{*this};
    // Figures for monitoring: messages sent (PRIVMSG, NOTICE), the copies delivered of them, and
    // passwords refused. The password checks add to FailedLogins.
    std::uint64_t MessagesIn = 0;
    std::uint64_t Deliveries = 0;
    std::uint64_t FailedLogins = 0;
    // The history file beside the database, and what it keeps: lines per channel or conversation
    // and days (0: no limit), whether unregistered channels keep any, the size of the whole file
    // (MB, 0: no cap), and how far back a member reads: all that is kept, or from his join less
    // a grace (server/irc/History*.cpp).
    HistoryStore History;
    int HistoryLines = 10000;
    int HistoryDays = 30;
    bool HistoryRegisteredOnly = false;
    int HistoryMegabytes = 1000;
    bool HistoryFromJoin = false;
    int HistoryGraceMinutes = 10;
    // What one address may have kept: a burst, then a steady rate. Beyond it lines are still
    // delivered, only not kept.
    static constexpr std::int64_t HistoryBurstBytes = 256 * 1024;
    static constexpr std::int64_t HistoryBytesPerSecond = 4 * 1024;
    ByteBudget HistoryBudget{HistoryBurstBytes, HistoryBytesPerSecond};
    // The key each account's history goes under (its name and registration time), found once.
    std::unordered_map<std::string, std::string> AccountHistoryKeys;
    SmtpClass SmtpClient;
    StatClass ServerStat;
    GLineTable GLines;
    // How often each command of the dispatcher's table came since the start, and its bytes (STATS m);
    // by the command's row in the table.
    struct CommandUse {
        std::uint64_t Count = 0;
        std::uint64_t Bytes = 0;
    };
    static constexpr std::size_t MaxCommandRows = 96;
    std::array<CommandUse, MaxCommandRows> CommandUses{};
    WatchTable WatchList;
    WhoWasHistory WhoWasList;
    // draft/read-marker: by account history key, target to the time read up to; taken from the
    // history file at an account's first use and kept there with each change.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> AccountReadMarkers;
    // Registrations per hour: nicks per address (and per connection, counted there), and channels
    // per address and per owning nick. OperServ values; 0 is no limit, and the administrator has none.
    static constexpr int DefaultNicksPerConnection = 3;
    static constexpr int DefaultNicksPerAddress = 10;
    static constexpr int DefaultChannelsPerAddress = 5;
    static constexpr int DefaultChannelsPerOwner = 3;
    int NicksPerConnection = DefaultNicksPerConnection;
    RegistrationLimits NickLimits{DefaultNicksPerAddress};
    RegistrationLimits ChannelLimitsByHost{DefaultChannelsPerAddress};
    RegistrationLimits ChannelLimitsByOwner{DefaultChannelsPerOwner};

    // Failed password checks per address and account, which hold guessing back (PasswordChecks.cpp).
    LoginThrottle LoginFailures;
    // The keyed cloak of every user's host, its secret kept beside the database.
    HostCloak Cloak;

    // Address the listener binds; empty means every local address.
    std::string ListenAddress;
    // A TLS client that has not finished its handshake cannot even be told why it is closed, and
    // holds a descriptor and a session meanwhile: the handshake has a deadline of its own, and an
    // address may have only a few unfinished at a time (0: no limit). A WebSocket upgrade counts
    // the same way.
    int TlsHandshakeSeconds = 10;
    int MaxHandshakesPerAddress = 8;
    // A connection that has not registered by then (one that never ends CAP negotiation, never
    // sends NICK and USER, never answers the registration PING) is closed: otherwise only the
    // keep-alive would end it, many minutes later (0: no deadline).
    int RegistrationSeconds = 60;
    // Another server holds the database of this program directory: this one must not run.
    bool DataBaseLocked = false;

    void Start();
    void ReGenerateLoginFile();
    void RefreshFromFile();
    std::string IsOnline(std::string_view User) const;
    std::string GetCVersion(std::string_view User) const;
    void TimerEvent(int TimerID) override;
    IRCChannel* GetChannel(std::string_view Channel) const;
    // A notice from Global to every registered user.
    void SendGlobalMsg(std::string_view Text);

    // Ranks (server/channels/Ranks.cpp)
    std::string LoadRankValues(const std::string& Path);
    std::uint8_t GetRankSkills(int Skill, int UserMode) const;

    // The G-line list, the watch list and WHOWAS.
    bool IsGLined(const IRCConnection& Conn) const;
    void AddToWatchList(std::string_view WatchNick, IRCConnection& Conn);
    // Without a nick: every entry of that watcher goes, silently.
    void RemFromWatchList(std::string_view WatchNick, IRCConnection& Conn);
    // Tells the watchers of the user's nick that he came or went.
    void CheckWatchedUser(IRCConnection& Conn, bool Offline, bool WatchOnly = false);
    void AddToWhoWas(std::string_view WNick, std::string_view WUser, std::string_view WRealName,
                     std::string_view WHost);
    void SaveGLinelist();
    void LoadGLinelist();

    // Indexes: lower-cased name to object, giving the same answer as a walk of the
    // collection for "the first match" (collection order is kept per name).
    IRCConnection* FindConnByNick(std::string_view WhoNick, int MinState) const;
    void IndexNick(IRCConnection& Conn, std::string_view OldNick);
    void UnindexNick(IRCConnection& Conn);
    void IndexIdentNick(IRCConnection& Conn, std::string_view OldIdent);
    // The connections identified for Account (any letter case; some may be closing).
    const std::vector<IRCConnection*>& IdentifiedAs(std::string_view Account) const;
    void IndexHost(IRCConnection& Conn, std::string_view OldHost);
    // The connections whose real host is that text exactly, in collection order; closed ones may be
    // among them until their objects are reused, so callers check State.
    const std::vector<IRCConnection*>& ConnsOnHost(const std::string& Host) const;
    IRCChannel* FindOpenChannel(std::string_view Name) const;
    void IndexChannel(IRCChannel& Channel);
    void UnindexChannel(IRCChannel& Channel);

    // Takes a free connection object (or a new one) for a connection waiting on Listener
    // (ircSock, ircTlsSock for TLS, ircWsSock for WebSocket).
    void ircSock_ConnectionRequest(CSocket& Listener);
    // Loads or makes the certificate and listens on TlsPort or the first free of the next ten.
    void StartTls();
    // Listens for WebSocket clients on WebSocketPort or the first free of the next ten (none
    // when it is 0); a listener already open is closed first, its connections stay.
    void StartWebSocket();
    // Reads the certificate and key again (SIGHUP) for the connections to come; a pair that cannot
    // be used leaves the one in use, with an ERROR in the log.
    void ReloadTls();
    // accept() failed: the listener rests for a moment (descriptors run out) and the episode
    // is logged once.
    void AcceptRefused(int Error);
    void SmtpClient_Error() {}

    // Output leaves once per pass of the event loop: SendLine queues the connection here, and the
    // end of the pass makes the database durable, gives each queued connection one write, and makes
    // durable what closing the overflowed ones wrote.
    void QueueFlush(IRCConnection& Conn);

    // Open connections per address (the clone limit), and of them those whose TLS handshake or
    // WebSocket upgrade is not done yet.
    AddressCounter OpenConnections;
    AddressCounter OpenHandshakes;
    // A connection object that became free goes back to the pool, which hands out the lowest.
    void ReturnFreeConnection(IRCConnection& Conn);
    void EndOfPass();

    // A copy of the database beside it, KorvaneIRCD.kdb.bak, written at the end of the pass that
    // asks for it (SIGUSR1, OperServ BACKUP), when every operation of the pass is complete. Requester
    // is the administrator to tell how it went, or nullptr; Cause names the request in the log.
    void RequestBackup(IRCConnection* Requester, std::string_view Cause);

    // Program end: every connection closed with quit type -1, counters written, files closed.
    void Shutdown();
    // Writes the connection counter (midnight and at the end).
    void SaveConnectCount();

    // Rank table: skills by rank 1..6 and skill 1..19.
    std::array<std::array<std::uint8_t, SkillCount + 1>, RankCount + 1> RankSkills{};

private:
    void ReadSettings();
    void WriteBackup();
    void LoadMotd(const std::string& Path);
    void KeepAliveTick(bool Restart);
    void VisitNextConnection();
    IRCConnection& TakeFreeConnection();

    // Accept refusals in the present episode of missing descriptors, and the descriptor held back
    // to write the log line about it.
    int RefusedAccepts = 0;
    int SpareFd = -1;
    int PingRoundIndex = 0;
    int PingWaitTicks = 0;
    std::int64_t VisitCredit = 0;
    std::int64_t LastVisitTickMs = -1;
    std::int32_t LastTickSecond = 0;
    bool ShutDown = false;
    bool BackupWanted = false;
    std::string BackupCauses;
    std::vector<IRCConnection*> BackupRequesters;
    std::unordered_map<std::string, std::vector<IRCConnection*>> NickIndex;
    std::unordered_map<std::string, IRCChannel*> ChannelIndex;
    std::vector<IRCConnection*> PendingFlush;
    std::set<std::size_t> FreeConns;
    std::unordered_map<std::string, std::vector<IRCConnection*>> IdentIndex;
    std::unordered_map<std::string, std::vector<IRCConnection*>> HostIndex;
};
