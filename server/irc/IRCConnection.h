#pragma once
// One client connection: its socket, the user's identity and channel memberships, line assembly,
// the send path, the keep-alive and the closing with its error and QUIT lines. The commands are
// free functions, one file per command group (server/irc/Commands.h).

#include "common/Clock.h"
#include "net/CSocket.h"
#include "net/DnsRevRes.h"
#include "net/SelfTimer.h"
#include "server/channels/IRCChannel.h"
#include "server/core/AppMain.h"
#include "server/irc/ConnCodes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IRCServer;

// Target (lower case) to the time it was read up to, "2026-12-13T05:40:00.123Z".
using ReadMarkerTable = std::unordered_map<std::string, std::string>;

class IRCConnection final : public TimerOwner, public LookupClient
{
public:
    IRCConnection();
    ~IRCConnection(); // closes with quit type -1
    IRCConnection(const IRCConnection&) = delete;
    IRCConnection& operator=(const IRCConnection&) = delete;

    int State = ConnState::Free;
    std::string Nick;
    std::string RealName;
    std::string UserID;
    int Language = 0;
    std::string Hostname;
    std::string XHostName;
    std::string HostIP;
    std::int32_t PingTime = 0;
    bool Answered = true;
    std::int32_t IdleTime = 0;
    Date SignOn = 0;
    std::string IdentNick;
    int GlobChanMState = ChanMState::None;
    std::string OldNick;
    std::string AwayMsg;
    int ServerOpModes = 0;
    std::string ClientVStr;
    // Our own client, known by its answer to the version request: it reads the status marks "*"
    // and "!" as owner and admin. Every other client reads "~" and "&" so, as clients commonly do.
    bool OwnClient = false;
    // Busy and away shown as channel modes x and y (status marks ~ and &): only our own client.
    bool AwayChanmode = false;
    IRCServer* bindServer = nullptr;
    CSocket wins;
    // Position of this object in the server's ircConns; the nick index keeps collection order by it.
    std::size_t ConnIndex = 0;
    // Nicks registered over this connection (NickServ allows a few).
    int NickRegistrations = 0;
    // The token of the last PING sent, which the PONG must echo.
    double PingToken = 0;
    // False until PASS gave the server password, when the server has one.
    bool PassOK = true;
    // PASS gave the login key before registration: the administration's way in, which no G-line
    // may shut (a G-line set by mistake would otherwise lock out the only one who can lift it).
    bool LoginKeyGiven = false;
    // IRCv3 capabilities the client asked for (Cap:: bits), and whether it is still negotiating,
    // which holds its registration until CAP END.
    std::uint32_t Caps = 0;
    bool CapNegotiating = false;
    // SASL: the step of an exchange in progress, the answer so far, failed tries, and the account
    // it logged in as (identified for at the welcome).
    SaslPhase SaslStep = SaslPhase::None;
    std::string SaslAnswer;
    int SaslFailures = 0;
    std::string SaslAccount;
    // The client-only tags of the line being handled, as they are passed on.
    std::string LineClientTags;
    // labeled-response: while a labeled line is handled, what it makes this client get waits
    // here (tags included), to go out labeled or in a batch once the command is done.
    std::string ResponseLabel;
    std::vector<std::string> LabeledLines;
    // draft/read-marker: what this client has read up to, by target, while it is not identified
    // (an identified user's markers belong to his account, on the server).
    ReadMarkerTable ReadMarkers;
    // Messages in a row less than two seconds apart (the message flood limit).
    std::int32_t MessageFloodCount = 0;

    // Life cycle (Connection.cpp)
    // Takes the next connection of the listener: 0, or the errno of a refused accept (nothing is
    // set up then).
    int Accept(CSocket& Socket);
    void ResetUserState();
    void InitConnection();
    void TimerInterval();
    void DnsResEvent(const std::string& RemoteHostName) override;
    const std::string& GetHostIP() const override { return HostIP; }
    // Really closes, now: the error line, QUIT to the channels, leaving them, the socket. A
    // handler that closes its own connection returns right after.
    void CloseConnection(int QuitType, std::string_view QuitMSG);
    void SendQuitMsg(std::string_view Text);
    // "nick[host]" in the error line of a close, with the host others see.
    std::string ClosedLinkName() const;
    // Every other member of the user's channels once, in collection order (WithSelf: the user too).
    std::vector<IRCConnection*> ChannelPeers(bool WithSelf) const;
    // The NICK line, built with the old nick, to everyone who shares a channel with the user, once each.
    void SendNickChange(std::string_view NewNick);
    // Tells the client how its user modes differ from Before (a UserModes text): "-X+Y".
    void AnnounceUserModes(std::string_view Before);
    void SaveValues();
    void SendPing();
    bool CheckCloneCount();
    void TimerEvent(int TimerID) override;
    std::string GetUserModeByIndex(int Index) const;
    std::string UserModes() const;
    std::string uID(int RealHost) const;
    // Changes Nick and keeps the server's nick index in step.
    void SetNick(std::string_view NewNick);
    // Changes IdentNick and keeps the server's index of identified nicks in step.
    void SetIdentNick(std::string_view NewIdentNick);
    // Changes Hostname and keeps the server's host index in step.
    void SetHostname(std::string_view NewHostname);
    bool CheckNick(std::string_view NewNick) const;
    // Gives the user GivenNick, or a free guest nick when it is empty.
    void AutoRename(std::string_view OldName, std::string_view GivenNick);

    // The send path (Connection.cpp). Sending only queues: nothing is written and nothing is
    // closed until the end of the event loop's pass, when each queued connection gets one write
    // and one whose buffer overflowed is closed. So no send makes this or any other connection
    // vanish under a handler, and nobody leaves a channel's Users while it is walked.
    //
    // Queues one line; it ends at the first CR or LF in Text.
    void SendLine(std::string_view Text, LineSecrecy Secrecy = LineSecrecy::Plain);
    // The same for a line already known to hold no CR or LF (one line sent to many). Every line to
    // this client passes here, so what differs per recipient is decided here and nowhere else.
    void QueueLine(std::string_view Line, LineSecrecy Secrecy = LineSecrecy::Plain);
    // A line whose tags are settled already (the labeled answers): queued as it stands.
    void QueueFormedLine(std::string_view Line);
    // A message this client gets as its recipient: never part of the answer to a labeled
    // command, even when the client sent it to itself.
    void QueueDelivery(std::string_view Line);
    // A numeric: ":server NNN nick [Parameter1] [Parameter2] [:Text]".
    void SendSM(int Number, std::string_view Text, std::string_view Parameter1, std::string_view Parameter2,
                LineSecrecy Secrecy = LineSecrecy::Plain);
    // A numeric whose text is one of the language texts, in the user's language.
    void Reply(int Number, int TextId, std::string_view Parameter1 = "", std::string_view Parameter2 = "");
    // ":server NNN To", the start of every numeric line; loops that send many lines of one
    // numeric build it once.
    std::string NumericHead(int Number, std::string_view To) const;
    // One write of what this pass queued; a connection whose socket leaves more than the send
    // buffer limit unsent is closed.
    void FlushOutput();
    void ReleaseIdleBuffers();
    void WritePending();

    // Channels: membership and status (server/channels)
    std::string GetSignedNick(const IRCChannel& Channel, const IRCConnection& ReqConn) const;
    IRCChannel* GetChannel(std::string_view ChanName) const;
    // The status marks as Viewer reads them (StatusMarks).
    std::string GetChannelListString(bool SelfList, const IRCConnection& Viewer) const;
    std::string GetHModeChar(std::string_view ChanName, const IRCConnection& Viewer) const;
    // The marks this client reads for the statuses q, a, o, h and v, in that order.
    std::string_view StatusMarks() const;
    bool SetUserMode(std::string_view Mode, bool Remove, std::string_view ChanName);
    void SetGlobalChanState(int StType, std::string_view Param);
    bool CheckRank(const IRCChannel& Channel, int Skill, bool Remove) const;
    void ReloadChanValues();
    void KickMe(std::string_view ChanName);
    void SaveUChanVals(int ChannelIndex);
    void LoadUChanVals(int ChannelIndex);
    // Both sides of a membership change together: slot and the channel's Users.
    int EnterChannel(IRCChannel& Channel); // the slot index, -1 when all 32 are taken
    // MayClose: a channel left empty closes (when the server closes empty channels).
    void LeaveChannelSlot(int ChannelIndex, bool MayClose);
    // The slot in use for the channel of that name, or for that channel object; -1 when none.
    int FindChannelSlot(std::string_view ChanName) const;
    int FindChannelSlot(const IRCChannel& Channel) const;
    ChannelSlotTable ChannelSlots;
    // Channels this user was invited to (lower case), each good for one JOIN past mode i; the
    // oldest goes when more arrive, so nobody can grow the list without bound.
    std::vector<std::string> Invites;
    static constexpr std::size_t MaxInvites = 16;

private:
    friend class ConnectionTestAccess;

    // Life cycle (Connection.cpp)
    void WinS_DataArrival();
    void wins_SendComplete();
    void wins_HandshakeDone();
    // Whether the address has as many unfinished handshakes (TLS, WebSocket upgrade) as it may.
    bool CheckHandshakeCount() const;
    // The handshake is over (done, or the connection closes): the count and the deadline end.
    void EndHandshake();
    void wins_Closed();
    void wins_Error(int Number, const std::string& Description);

    // The receive side of the dispatcher (Dispatcher.cpp): limits, then the command.
    void ParseLine(std::string_view Line);
    bool PassFloodLimit();

    std::string RecvBuffer;
    // Lines waiting for the end of the pass, then whatever the socket did not take.
    std::string SendBuffer;
    // The address this connection is counted under for the clone limit.
    std::string CountedAddress;
    // True while this connection is on the server's list for the end-of-pass write.
    bool FlushQueued = false;
    bool PingArmed = false;
    // Counted among the address's unfinished handshakes, with the deadline running.
    bool InHandshake = false;
    std::int32_t FloodCount = 0;
    std::int32_t LastLineTick = 0;
    bool Closing = false;
};
