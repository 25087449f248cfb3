// ChanServ: registering a channel, handing it to another owner, dropping its registration. A
// registered channel's owner has every right in it, and its settings outlive its members.

#include "common/Text.h"
#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/ItemValues.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/services/ServiceRouter.h"

namespace
{

constexpr std::size_t ShortestPassword = 2;

void Answer(IRCConnection& Conn, int TextIndex, std::string_view P1 = "", std::string_view P2 = "")
{
    SendServiceNotice("ChanServ", GetLangText(TextIndex, Conn.Language, P1, P2), Conn);
}

void RefuseNoPrivileges(IRCConnection& Conn)
{
    Conn.SendSM(ERR_NOPRIVILEGES, GetLangText(TextNoPrivileges, Conn.Language), "", "");
}

bool IsOperator(const IRCConnection& Conn)
{
    return Conn.ServerOpModes == OperLevel::Admin || Conn.ServerOpModes == OperLevel::CoAdmin;
}

} // namespace

void CS_Register(IRCConnection& Conn, std::string_view ChanName, std::string_view Password)
{
    if (Password.size() < ShortestPassword) {
        Answer(Conn, TextWrongSyntax);
        return;
    }
    if (!Conn.IfUserIsRegisterable(ChanName)) {
        Answer(Conn, TextNoRegisterRight);
        return;
    }
    if (Conn.IdentNick.empty()) {
        Answer(Conn, TextIdentifyFirst);
        return;
    }
    IRCChannel& chan = *Conn.GetChannel(ChanName);
    KvDataBase& db = Conn.bindServer->DBase;
    const auto created = db.CreateChannel(chan.Name, Conn.IdentNick, Password);
    if (created == 1) {
        Answer(Conn, TextChannelAlreadyRegistered);
        return;
    }
    if (created != 0) return; // the database has logged why; nothing is registered
    db.Sync();
    chan.Owner = Conn.IdentNick;
    // A topic is saved when it changes; one set before the registration would be lost otherwise.
    chan.SaveTopic();
    Answer(Conn, TextChannelRegistered);
    if (Conn.State != ConnState::Registered) return;
    // The channel sees who owns it now.
    chan.SetMode("q", false, Conn, Conn.Nick);
    chan.SendModeBuffer(Conn, "", false);
}

void CS_SetOwner(IRCConnection& Conn, std::string_view ChanName, std::string_view NewOwner)
{
    IRCServer& server = *Conn.bindServer;
    KvDataBase& db = server.DBase;
    if (db.GetUserID(NewOwner) <= 0) {
        Answer(Conn, TextNewOwnerNotRegistered);
        return;
    }
    const std::int32_t id = db.GetChanID(ChanName);
    IRCChannel* live = server.FindOpenChannel(ChanName);
    if (live == nullptr && id <= 0) {
        Answer(Conn, TextNotOnChannel);
        return;
    }
    const std::string owner = live != nullptr ? live->Owner : db.ReadValue(id, ChanValue::Owner);
    // Only an identified owner counts: an empty owner must not let every unidentified user in.
    const bool isOwner = !Conn.IdentNick.empty() && Conn.IdentNick == owner;
    if (!isOwner && !IsOperator(Conn)) {
        RefuseNoPrivileges(Conn);
        return;
    }
    if (live != nullptr) live->Owner = std::string(NewOwner);
    if (id > 0) {
        if (db.WriteValue(id, ChanValue::Owner, NewOwner) != 0) return; // logged by the database
        db.Sync();
    }
    Answer(Conn, TextOwnerChanged, ChanName, NewOwner);
}

// The live channel is left as it is: its owner keeps his rights until the channel closes.
void IRCConnection::CS_Drop(std::string_view Channel)
{
    KvDataBase& db = bindServer->DBase;
    const std::int32_t id = db.GetChanID(Channel);
    if (id <= 0) {
        Answer(*this, TextChannelNotRegistered, Channel);
        return;
    }
    const bool isOwner = !IdentNick.empty() && EqualsNoCase(db.ReadValue(id, ChanValue::Owner), IdentNick);
    if (!isOwner && !IsOperator(*this)) {
        RefuseNoPrivileges(*this);
        return;
    }
    // The database frees the item's lines and its topic, ban and member chains with the entry.
    if (db.RemoveChan(Channel) != 0) return; // logged by the database
    db.Sync();
    Answer(*this, TextDropped, Channel);
}
