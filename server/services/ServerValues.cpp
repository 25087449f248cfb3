// OperServ values: every server setting (ServerSettings.cpp) read and changed at run time. Each
// request is answered twice: numeric 690 for the administration console, which parses it, and a
// notice for a person.

#include "common/Text.h"
#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/ServerSettings.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/lists/Masks.h"
#include "server/services/ServiceRouter.h"

namespace
{

// Carries out the request; Text gets the value text to answer.
SettingOutcome Carry(IRCConnection& Conn, const ServerSetting* Entry, std::string_view Value, bool IsSet,
                     std::string& Text)
{
    IRCServer& server = *Conn.bindServer;
    if (Entry == nullptr || (IsSet ? Entry->Set == nullptr : Entry->Get == nullptr))
        return SettingOutcome::UnknownKey;
    if (!IsSet) {
        Text = Entry->Get(server, Conn.Language);
        return SettingOutcome::Done;
    }
    const SettingOutcome outcome = Entry->Set(server, Value);
    if (outcome == SettingOutcome::Unchanged) return outcome;
    // Answered as stored, so a converted value shows what it became.
    Text = Entry->Get(server, Conn.Language);
    if (outcome == SettingOutcome::Done && Entry->Slot != ServerSetting::NoSlot && server.DBase.IsOpen()) {
        if (Entry->Slots == 1) {
            server.DBase.SetGlobalVal(Entry->Slot, Text);
        } else if (const auto pieces = SlotPieces(*Entry, Text); pieces) {
            for (int i = 0; i < Entry->Slots; ++i)
                server.DBase.SetGlobalVal(Entry->Slot + i, (*pieces)[static_cast<std::size_t>(i)]);
        }
        server.DBase.Sync();
    }
    return outcome;
}

// At level 4 every line sent is logged; a secret value (the server password) must not be.
void Answer(IRCConnection& Conn, SettingOutcome Result, const std::string& Key, const std::string& Text,
            LineSecrecy Secrecy)
{
    Conn.SendSM(RPL_VALUES, Text, Key, Result == SettingOutcome::UnknownKey ? "0" : "1", Secrecy);
    if (Conn.State != ConnState::Registered) return;
    int notice = TextValueDone;
    if (Result == SettingOutcome::UnknownKey) notice = TextValueUnknownKey;
    if (Result == SettingOutcome::Refused) notice = TextValueRefused;
    SendServiceNotice("OperServ", GetLangText(notice, Conn.Language, Key, Text), Conn, Secrecy);
}

// Called once the answer is out: listening anew closes every registered connection, the asking
// one too. When neither the new port nor any of the ten after it can be had, the server goes
// back to the port it had rather than listen nowhere.
void ListenAnew(IRCServer& Server, std::int32_t PortBefore)
{
    Server.Start();
    if (Server.ircSock.State == SockState::Listening) return;
    WriteLog("ERROR ServerValues port " + std::to_string(Server.LocalIrcPort) + " cannot be used");
    Server.LocalIrcPort = PortBefore;
    if (Server.DBase.IsOpen()) {
        Server.DBase.SetGlobalVal(GlobalSlot::LocalIrcPort, std::to_string(PortBefore));
        Server.DBase.Sync();
    }
    Server.Start();
}

} // namespace

void ServerValues(IRCConnection& Conn, std::string_view Key, std::string_view Value, bool IsSet)
{
    if (Conn.ServerOpModes != OperLevel::Admin) {
        Conn.SendSM(ERR_NOPRIVILEGES, GetLangText(TextNoPrivileges, Conn.Language), "", "");
        return;
    }
    const std::string key = LowerCase(Key);
    const ServerSetting* entry = FindServerSetting(key);
    const std::int32_t portBefore = Conn.bindServer->LocalIrcPort;
    std::string text;
    const SettingOutcome outcome = Carry(Conn, entry, Value, IsSet, text);

    if (Conn.State == ConnState::Registered) {
        const bool secret = entry != nullptr && entry->Secret;
        Answer(Conn, outcome, key, text, secret ? LineSecrecy::Secret : LineSecrecy::Plain);
    }
    if (Conn.bindServer->LocalIrcPort != portBefore) ListenAnew(*Conn.bindServer, portBefore);
}
