// ChanServ: registering a channel, handing it to another owner, dropping its registration. A
// registered channel's owner has every right in it, and its settings outlive its members.

#include "common/Text.h"
#include "server/accounts/PasswordHash.h"
#include "server/channels/IRCChannel.h"
#include "server/channels/Ranks.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/ItemValues.h"
#include "server/irc/History.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/services/ServiceRouter.h"

namespace
{

constexpr std::size_t ShortestPassword = 2;

// Whether the user's rank in that channel, one of his, allows registering it.
bool IfUserIsRegisterable(const IRCConnection& Conn, std::string_view Channel)
{
    for (const ChannelSlot& slot : Conn.ChannelSlots)
        if (slot.InUse && EqualsNoCase(slot.Channel->Name, Channel))
            return Conn.CheckRank(*slot.Channel, Skill::Register, false);
    return false;
}

// ChanServ's own address, the source of the mode lines it causes.
std::string ChanServSource(const IRCServer& Server)
{
    return "ChanServ!ChanServ@" + Server.LHName;
}

// The members see the owner's status move: the old owner's members lose "q", the new owner's gain it.
void HandOverLiveChannel(IRCConnection& Conn, IRCChannel& Chan, std::string_view OldOwner,
                         std::string_view NewOwner)
{
    Chan.Owner = std::string(NewOwner);
    const std::string from = ChanServSource(*Conn.bindServer);
    for (IRCConnection* member : Chan.Users) {
        if (member->IdentNick.empty()) continue;
        const bool wasOwner = EqualsNoCase(member->IdentNick, OldOwner);
        const bool isOwner = EqualsNoCase(member->IdentNick, NewOwner);
        if (wasOwner == isOwner) continue;
        if (member->SetUserMode("q", !isOwner, Chan.Name))
            Chan.AddToModeBuffer(Conn, "q", !isOwner, member->Nick, from, false);
    }
    Chan.SendModeBuffer(Conn, from, false);
}

} // namespace

void CS_Register(IRCConnection& Conn, std::string_view ChanName, std::string_view Password)
{
    if (Password.size() < ShortestPassword) {
        ServiceAnswer(Conn, "ChanServ", TextWrongSyntax);
        return;
    }
    if (!IfUserIsRegisterable(Conn, ChanName)) {
        ServiceAnswer(Conn, "ChanServ", TextNoRegisterRight);
        return;
    }
    if (Conn.IdentNick.empty()) {
        ServiceAnswer(Conn, "ChanServ", TextIdentifyFirst);
        return;
    }
    IRCServer& server = *Conn.bindServer;
    const std::int64_t now = GetClock().UpTimeMs();
    const std::string owner = LowerCase(Conn.IdentNick);
    // The administrator sets up the server's channels and is trusted with any number.
    const bool limited = Conn.ServerOpModes != OperLevel::Admin;
    if (limited && (!server.ChannelLimitsByHost.MayRegister(Conn.HostIP, now) ||
                    !server.ChannelLimitsByOwner.MayRegister(owner, now))) {
        ServiceAnswer(Conn, "ChanServ", TextChannelRegistrationLimit);
        return;
    }
    IRCChannel& chan = *Conn.GetChannel(ChanName);
    KvDataBase& db = server.DBase;
    const std::string hashed = HashPassword(Password);
    const auto created = hashed.empty() ? -1 : db.CreateChannel(chan.Name, Conn.IdentNick, hashed);
    if (created == 1) {
        ServiceAnswer(Conn, "ChanServ", TextChannelAlreadyRegistered);
        return;
    }
    if (created != 0) { // the database has logged why (a full disk); nothing is registered
        ServiceAnswer(Conn, "ChanServ", TextRegistrationFailed);
        return;
    }
    db.Sync();
    if (limited) {
        server.ChannelLimitsByHost.CountRegistration(Conn.HostIP, now);
        server.ChannelLimitsByOwner.CountRegistration(owner, now);
    }
    chan.Owner = Conn.IdentNick;
    // A topic is saved when it changes; one set before the registration would be lost otherwise.
    chan.SaveTopic();
    ServiceAnswer(Conn, "ChanServ", TextChannelRegistered);
    // The channel sees who owns it now.
    chan.SetMode("q", false, Conn, Conn.Nick);
    chan.SendModeBuffer(Conn, "", false);
}

void CS_SetOwner(IRCConnection& Conn, std::string_view ChanName, std::string_view NewOwner)
{
    IRCServer& server = *Conn.bindServer;
    KvDataBase& db = server.DBase;
    if (db.GetUserID(NewOwner) <= 0) {
        ServiceAnswer(Conn, "ChanServ", TextNewOwnerNotRegistered);
        return;
    }
    const std::int32_t id = db.GetChanID(ChanName);
    IRCChannel* live = server.FindOpenChannel(ChanName);
    if (live == nullptr && id <= 0) {
        ServiceAnswer(Conn, "ChanServ", TextNotOnChannel);
        return;
    }
    const std::string owner = live != nullptr ? live->Owner : db.ReadValue(id, ChanValue::Owner);
    // Only an identified owner counts: an empty owner must not let every unidentified user in.
    const bool isOwner = !Conn.IdentNick.empty() && Conn.IdentNick == owner;
    if (!isOwner && !IsOperator(Conn.ServerOpModes)) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    if (id > 0) {
        if (db.WriteValue(id, ChanValue::Owner, NewOwner) != 0) return; // logged by the database
        db.Sync();
    }
    if (live != nullptr) HandOverLiveChannel(Conn, *live, owner, NewOwner);
    ServiceAnswer(Conn, "ChanServ", TextOwnerChanged, ChanName, NewOwner);
}

// The live channel stays open with its members and statuses; it is no longer registered (-r), and
// its former owner keeps only the statuses he has.
void CS_Drop(IRCConnection& Conn, std::string_view ChanName)
{
    IRCServer& server = *Conn.bindServer;
    KvDataBase& db = server.DBase;
    const std::int32_t id = db.GetChanID(ChanName);
    if (id <= 0) {
        ServiceAnswer(Conn, "ChanServ", TextChannelNotRegistered, ChanName);
        return;
    }
    const bool isOwner =
        !Conn.IdentNick.empty() && EqualsNoCase(db.ReadValue(id, ChanValue::Owner), Conn.IdentNick);
    if (!isOwner && !IsOperator(Conn.ServerOpModes)) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    // The database frees the item's lines and its topic, ban and member chains with the entry.
    if (db.RemoveChan(ChanName) != 0) return; // logged by the database
    db.Sync();
    // What the registered channel kept is not for whoever comes next.
    ForgetChannelHistory(server, ChanName);
    if (IRCChannel* live = server.FindOpenChannel(ChanName); live != nullptr && !live->Owner.empty()) {
        live->Owner.clear();
        live->Send("MODE " + live->Name + " -r", Conn, false, ChanServSource(server));
    }
    ServiceAnswer(Conn, "ChanServ", TextDropped, ChanName);
}
