// ChanServ HISTORY: whether a registered channel keeps its history. The switch lives in the
// history file, so the record of the channel stays as it is.

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/ItemValues.h"
#include "server/irc/History.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/services/ServiceRouter.h"

void CS_History(IRCConnection& Conn, std::string_view ChanName, std::string_view Switch)
{
    IRCServer& server = *Conn.bindServer;
    KvDataBase& db = server.DBase;
    const std::int32_t id = db.IsOpen() ? db.GetChanID(ChanName) : 0;
    if (id <= 0) {
        ServiceAnswer(Conn, "ChanServ", TextChannelNotRegistered, ChanName);
        return;
    }
    // The owner decides; operators may too, as they may drop the channel.
    const bool isOwner =
        !Conn.IdentNick.empty() && EqualsNoCase(db.ReadValue(id, ChanValue::Owner), Conn.IdentNick);
    if (!isOwner && !IsOperator(Conn.ServerOpModes)) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    HistoryStore& store = server.History;
    if (!store.IsOpen()) {
        ServiceAnswer(Conn, "ChanServ", TextHistoryUnavailable);
        return;
    }
    // The name as registered, the way members see it.
    const std::string name = db.ReadValue(id, ChanValue::Name);
    const std::string key = ChannelHistoryKey(name);
    const std::string word = LowerCase(Switch);
    if (word == "off" && !store.IsOff(key)) {
        store.SetOff(key, true);
        // Switching off is about what was said as much as what will be: nothing stays behind.
        store.Forget(key);
        ServiceAnswer(Conn, "ChanServ", TextHistoryOff, name);
        ServiceAnswer(Conn, "ChanServ", TextHistoryForgotten, name);
        return;
    }
    if (word == "on") store.SetOff(key, false);
    if (!word.empty() && word != "on" && word != "off") {
        ServiceAnswer(Conn, "ChanServ", TextWrongSyntax);
        return;
    }
    ServiceAnswer(Conn, "ChanServ", store.IsOff(key) ? TextHistoryOff : TextHistoryOn, name);
}
