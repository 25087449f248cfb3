// StatServ: the client's answer to the version request, the client version query, and the
// channel statistics.

#include "common/Text.h"
#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/ItemValues.h"
#include "server/irc/Commands.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/services/ServiceRouter.h"

#include <algorithm>

namespace
{

constexpr std::size_t MaxClientVersion = 32;

} // namespace

// The welcome asks every client for its version in StatServ's name; the answer comes back here
// once. A later answer is an ordinary (unknown) command word.
bool SS_TakeClientVersion(IRCConnection& Conn, const ServiceWords& Words)
{
    if (!EqualsNoCase(std::string_view(Words.Word[1]).substr(0, 8), "\x01VERSION")) return false;
    if (!Conn.ClientVStr.empty()) return false;
    const std::string version = Words.From(2);
    // The closing byte 1 is dropped with the last character.
    if (version.size() > 1)
        Conn.ClientVStr = version.substr(0, std::min(version.size() - 1, MaxClientVersion));
    if (Conn.ClientVStr.compare(0, 7, "Korvane") != 0) return true;
    // Our own client reads the language files' own bytes, as it always has.
    Conn.Language |= FileBytesTexts;
    // Our own client reads its own status marks, and only it shows busy and away as channel modes;
    // it learns so from a new PREFIX and then hears who of its channels is busy or away.
    if (Conn.OwnClient) return true;
    Conn.OwnClient = true;
    Conn.AwayChanmode = Conn.bindServer->AwayChanmode;
    SendISupportModes(Conn);
    if (Conn.AwayChanmode) ShowMemberStates(Conn);
    return true;
}

void ShowMemberStates(IRCConnection& Conn)
{
    for (const ChannelSlot& slot : Conn.ChannelSlots) {
        if (!slot.InUse || slot.Channel == nullptr) continue;
        for (const IRCConnection* member : slot.Channel->Users) {
            if (member->GlobChanMState != ChanMState::Busy && member->GlobChanMState != ChanMState::Away)
                continue;
            const char letter = member->GlobChanMState == ChanMState::Busy ? 'x' : 'y';
            Conn.SendLine(":" + member->uID(0) + " MODE " + slot.Channel->Name + " +" + letter + " " +
                          member->Nick);
        }
    }
}

void SS_ClientVersion(IRCConnection& Conn, std::string_view VNick)
{
    if (Conn.ServerOpModes == OperLevel::None) {
        Conn.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    IRCServer& server = *Conn.bindServer;
    // "Version: " is a fixed label that programs read, not a sentence to translate.
    const std::string online = server.GetCVersion(VNick);
    if (!online.empty()) {
        SendServiceNotice("StatServ", "Version: " + online, Conn);
        return;
    }
    const std::int32_t id = server.DBase.GetUserID(VNick);
    if (id <= 0) {
        ServiceAnswer(Conn, "StatServ", TextNoSuchNick);
        return;
    }
    SendServiceNotice("StatServ", "Version: " + server.DBase.ReadValue(id, UserValue::ClientVStr), Conn);
}
