#pragma once
// One chat channel. Channel objects are never freed while the server runs: a closed channel
// keeps its place in the server's ircChannels with State 0 and is reused by the next JOIN of
// a new name, so pointers held in connection slots stay valid.

#include "common/Clock.h"
#include "server/lists/BanEntry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class IRCConnection;
class IRCServer;
class IRCChannel;

// One of a connection's 32 channel memberships.
struct ChannelSlot {
    IRCChannel* Channel = nullptr;
    bool InUse = false;
    bool StatusV = false;
    bool StatusH = false;
    bool StatusO = false;
    bool StatusQ = false;
    bool StatusA = false;
    std::int32_t StatLines = 0;
    std::int32_t StatWords = 0;
    std::int64_t JoinedMs = 0; // wall clock: how far back the member may read the history
};

constexpr int MaxChannelSlots = 32;

// A connection's table of channel slots. Most users sit in a few channels and many in none, so
// the slots take memory from the first join until the connection closes; a table without it
// reads as 32 empty slots. Writing through operator[] gives the table its memory.
class ChannelSlotTable
{
public:
    using Slots = std::array<ChannelSlot, MaxChannelSlots>;

    ChannelSlot& operator[](std::size_t Index)
    {
        if (!Table) Table = std::make_unique<Slots>();
        return (*Table)[Index];
    }
    const ChannelSlot& operator[](std::size_t Index) const { return View()[Index]; }
    const ChannelSlot* begin() const { return View().data(); }
    const ChannelSlot* end() const { return View().data() + MaxChannelSlots; }
    bool HasMemory() const { return Table != nullptr; }

private:
    const Slots& View() const
    {
        static const Slots empty{};
        return Table ? *Table : empty;
    }
    std::unique_ptr<Slots> Table;
};
constexpr int MaxBans = 64;

// Mode numbers; also the skill numbers of the rank table.
namespace ChanMode
{
constexpr int Moderated = 1;  // m
constexpr int NoExternal = 2; // n
constexpr int TopicLock = 3;  // t
constexpr int Private = 4;    // p
constexpr int Secret = 5;     // s
constexpr int InviteOnly = 6; // i
constexpr int Key = 7;        // k
constexpr int HideStatus = 8; // j
constexpr int Ban = 9;        // b
constexpr int Voice = 10;     // v
constexpr int HalfOp = 11;    // h
constexpr int Op = 12;        // o
constexpr int Admin = 13;     // a
constexpr int Owner = 14;     // q
} // namespace ChanMode

// A channel object's state: open, or a free object that the next new channel name reuses.
namespace ChanState
{
constexpr int Free = 0;
constexpr int Open = 1;
} // namespace ChanState

class IRCChannel
{
public:
    std::string ModeKStr;
    std::vector<IRCConnection*> Users;
    int State = ChanState::Free;
    std::string Name;
    std::string Topic;
    std::string Owner;
    Date FoundDate = 0;
    Date TopicDate = 0;
    // nick!user@host of who set the topic; only the nick after a restart (it is stored so).
    std::string TopicSetter;
    bool WriteStat = false;
    IRCServer* bindServer = nullptr;

    int GetMode(int MType) const;
    void SendModelist(IRCConnection& Sender);
    std::string GetModelist(bool WithBr) const;
    bool IsBanned(const IRCConnection& User) const;
    void SendBanlist(IRCConnection& Sender);
    void SetMode(std::string_view Mode, bool Remove, IRCConnection& Sender, std::string_view Parameter);
    void AddToModeBuffer(IRCConnection& Sender, std::string_view Mode, bool Remove,
                         std::string_view Parameter, std::string_view SenderStr, bool NotToMe);
    void SendModeBuffer(IRCConnection& Sender, std::string_view SenderStr, bool NotToMe);
    void SaveChanVals();
    void SaveTopic();
    void LoadTopic();
    void SaveBanlist();
    void LoadChanVals();
    void LoadBanlist();
    void InitChannel(std::string_view ChanName);
    void Send(std::string_view Data, IRCConnection& Sender, bool NotToMe, std::string_view SenderStr = "");
    // The same, only to the members whose client shows busy and away as channel modes (x and y).
    void SendStateMode(std::string_view Data, IRCConnection& Sender, bool NotToMe);

    // Membership is kept on both sides; these change the channel's side only and are
    // called by the connection's join and leave operations.
    void AddUser(IRCConnection* Conn);
    void RemoveUser(IRCConnection* Conn);
    // The member with that nick, or nullptr.
    IRCConnection* FindMember(std::string_view MemberNick) const;
    // State 0, one open channel less, out of the server's name index. Saving is the caller's.
    void CloseChannel();

private:
    std::array<int, 15> ModeFlags{};             // by mode number 1..14; -1 set, 0 unset
    std::array<BanEntry, MaxBans + 1> BanList{}; // slots 1..64
    int BanCount = 0;
    std::string ModeBufModes;
    std::string ModeBufParams;
    int ModeBufCount = 0;
    bool ModeBufDenied = false;
    std::string ModeBufBadModes;
};
