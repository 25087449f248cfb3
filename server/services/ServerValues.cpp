// OperServ values: every server setting read and changed at run time. Each request is answered
// twice: numeric 690 for the administration console, which parses it, and a notice for a person.

#include "common/Text.h"
#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/lists/Masks.h"
#include "server/services/ServiceRouter.h"
#include "server/support/DateTexts.h"

#include <algorithm>
#include <sstream>

namespace
{

enum class Outcome {
    Done,       // read, or set and stored
    Unchanged,  // a set that needed no change: nothing stored, no value text
    Refused,    // the value was not acceptable; the setting stays
    UnknownKey, // no such key, or not one that can be set
};

constexpr int NoSlot = -1;
constexpr int LowestPingInterval = 6;
constexpr int LowestFloodKill = 5;
constexpr int HighestLogging = 4;
constexpr long long HighestPort = 65535;
constexpr std::size_t SlotLength = 32;

using Getter = std::string (*)(const IRCServer&, const IRCConnection&);
// Changes the setting from the value the administrator gave.
using Setter = Outcome (*)(IRCServer&, std::string_view);

struct ValueKey {
    std::string_view Key;
    int Slot;   // where a set is stored, NoSlot when it lives only until the end of the run
    Getter Get; // nullptr: cannot be read
    Setter Set; // nullptr: read only
};

// Numbers are stored as 16-bit values, as the server reads them back at start-up.
int SmallNumber(std::string_view Value)
{
    return static_cast<int>(std::clamp<long long>(WholeValue(Value), -32768, 32767));
}

bool Flag(std::string_view Value)
{
    return NumericValue(Value) != 0;
}

std::string FlagText(bool Value)
{
    return Value ? "1" : "0";
}

// Spaces and control characters become "_": every one of these texts ends up as a single
// parameter of some line or in the login file.
std::string MadeSafe(std::string_view Value)
{
    return CleanText(Value, 32, '_');
}

// A text setting that lives in a slot, as the slot keeps it: what is used now is what the server
// reads back at the next start.
std::string SlotText(std::string_view Value)
{
    return MadeSafe(Value.substr(0, SlotLength));
}

std::string CountText(double Value)
{
    std::ostringstream text;
    text.precision(15);
    text << Value;
    return text.str();
}

std::string DefaultLanguageName(const IRCServer& Server)
{
    const int index = FindLanguage(Server.DefaultLang);
    return GetLanguageName(index < 0 ? 0 : index);
}

Outcome SetPort(IRCServer& Server, std::string_view Value)
{
    const long long port = WholeValue(Value);
    // Listening on anything else would leave the server unreachable.
    if (port < 1 || port > HighestPort) return Outcome::Refused;
    if (port == Server.LocalIrcPort) return Outcome::Unchanged;
    Server.LocalIrcPort = static_cast<std::int32_t>(port);
    return Outcome::Done;
}

Outcome SetName(IRCServer& Server, std::string_view Value)
{
    // Every line the server sends starts with its name: it cannot be empty.
    std::string name = SlotText(Value);
    if (name.empty()) return Outcome::Refused;
    Server.LHName = std::move(name);
    return Outcome::Done;
}

Outcome SetPassword(IRCServer& Server, std::string_view Value)
{
    Server.ServerPassword = SlotText(Value);
    Server.ReGenerateLoginFile();
    return Outcome::Done;
}

Outcome SetNetworkName(IRCServer& Server, std::string_view Value)
{
    // An empty name reads back as the product word at the next start; so it does now.
    const std::string name = SlotText(Value);
    Server.NetworkName = name.empty() ? "Korvane" : name;
    return Outcome::Done;
}

Outcome SetDefaultLanguage(IRCServer& Server, std::string_view Value)
{
    const int index = FindLanguage(Value);
    if (index < 0) return Outcome::Refused;
    Server.DefaultLang = GetLanguageSign(index);
    return Outcome::Done;
}

Outcome SetPingInterval(IRCServer& Server, std::string_view Value)
{
    const int interval = SmallNumber(Value);
    if (interval < LowestPingInterval) return Outcome::Refused;
    Server.PingInterval = interval;
    return Outcome::Done;
}

Outcome SetFloodKill(IRCServer& Server, std::string_view Value)
{
    const int limit = SmallNumber(Value);
    if (limit != 0 && limit < LowestFloodKill) return Outcome::Refused;
    Server.AutoFloodKill = limit;
    return Outcome::Done;
}

const ValueKey ValueKeys[] = {
    {"port", GlobalSlot::LocalIrcPort,
     [](const IRCServer& s, const IRCConnection&) { return std::to_string(s.LocalIrcPort); }, SetPort},
    {"name", GlobalSlot::LHName, [](const IRCServer& s, const IRCConnection&) { return s.LHName; }, SetName},
    {"version", NoSlot, [](const IRCServer& s, const IRCConnection&) { return s.ServerVersion; },
     [](IRCServer& s, std::string_view v) {
         s.ServerVersion = MadeSafe(v);
         return Outcome::Done;
     }},
    {"pass", GlobalSlot::ServerPassword,
     [](const IRCServer& s, const IRCConnection&) { return s.ServerPassword; }, SetPassword},
    {"password", GlobalSlot::ServerPassword,
     [](const IRCServer& s, const IRCConnection&) { return s.ServerPassword; }, SetPassword},
    {"netname", GlobalSlot::NetworkName,
     [](const IRCServer& s, const IRCConnection&) { return s.NetworkName; }, SetNetworkName},
    {"chanclose", GlobalSlot::CloseChanIfEmpty,
     [](const IRCServer& s, const IRCConnection&) { return FlagText(s.CloseChanIfEmpty); },
     [](IRCServer& s, std::string_view v) {
         s.CloseChanIfEmpty = Flag(v);
         return Outcome::Done;
     }},
    {"clientversion", GlobalSlot::GetClientVersion,
     [](const IRCServer& s, const IRCConnection&) { return FlagText(s.GetClientVersion); },
     [](IRCServer& s, std::string_view v) {
         s.GetClientVersion = Flag(v);
         return Outcome::Done;
     }},
    {"connectcount", GlobalSlot::ConnectCount,
     [](const IRCServer& s, const IRCConnection&) { return CountText(s.ConnectCount); },
     [](IRCServer& s, std::string_view v) {
         s.ConnectCount = NumericValue(v);
         return Outcome::Done;
     }},
    {"maxusercount", GlobalSlot::MaxUserCount,
     [](const IRCServer& s, const IRCConnection&) { return std::to_string(s.MaxUserCount); },
     [](IRCServer& s, std::string_view v) {
         s.MaxUserCount = SmallNumber(v);
         return Outcome::Done;
     }},
    {"maxuserdate", NoSlot,
     [](const IRCServer& s, const IRCConnection&) { return StoredDateText(s.MaxUserDate); },
     [](IRCServer&, std::string_view) { return Outcome::Unchanged; }},
    {"deflang", GlobalSlot::DefaultLang,
     [](const IRCServer& s, const IRCConnection&) { return DefaultLanguageName(s); }, SetDefaultLanguage},
    {"logging", GlobalSlot::Logging,
     [](const IRCServer& s, const IRCConnection&) { return std::to_string(s.Logging); },
     [](IRCServer& s, std::string_view v) {
         // The level is read back within this range at start-up, so it is stored within it.
         s.Logging = std::clamp(SmallNumber(v), 0, HighestLogging);
         return Outcome::Done;
     }},
    {"pinginterval", GlobalSlot::PingInterval,
     [](const IRCServer& s, const IRCConnection&) { return std::to_string(s.PingInterval); },
     SetPingInterval},
    {"smtpserver", GlobalSlot::SmtpServer,
     [](const IRCServer& s, const IRCConnection&) { return s.SmtpClient.Server; },
     [](IRCServer& s, std::string_view v) {
         s.SmtpClient.Server = SlotText(v);
         return Outcome::Done;
     }},
    {"email", GlobalSlot::FromAddress,
     [](const IRCServer& s, const IRCConnection&) { return s.SmtpClient.FromAddress; },
     [](IRCServer& s, std::string_view v) {
         s.SmtpClient.FromAddress = SlotText(v);
         return Outcome::Done;
     }},
    {"floodkill", GlobalSlot::AutoFloodKill,
     [](const IRCServer& s, const IRCConnection&) { return std::to_string(s.AutoFloodKill); }, SetFloodKill},
    {"clones", GlobalSlot::MaxAllowedClones,
     [](const IRCServer& s, const IRCConnection&) { return std::to_string(s.MaxAllowedClones); },
     [](IRCServer& s, std::string_view v) {
         s.MaxAllowedClones = SmallNumber(v);
         return Outcome::Done;
     }},
    {"statcount", GlobalSlot::StatWriteCount,
     [](const IRCServer& s, const IRCConnection&) { return std::to_string(s.StatWriteCount); },
     [](IRCServer& s, std::string_view v) {
         s.StatWriteCount = SmallNumber(v);
         return Outcome::Done;
     }},
    {"evdaystat", GlobalSlot::EveryDayStat,
     [](const IRCServer& s, const IRCConnection&) { return FlagText(s.EveryDayStat); },
     [](IRCServer& s, std::string_view v) {
         s.EveryDayStat = Flag(v);
         return Outcome::Done;
     }},
    {"awaymode", GlobalSlot::AwayChanmode,
     [](const IRCServer& s, const IRCConnection&) { return FlagText(s.AwayChanmode); },
     [](IRCServer& s, std::string_view v) {
         s.AwayChanmode = Flag(v);
         return Outcome::Done;
     }},
    {"instdate", NoSlot, [](const IRCServer& s, const IRCConnection&) { return StoredDateText(s.InstDate); },
     nullptr},
    {"startdate", NoSlot,
     [](const IRCServer& s, const IRCConnection&) { return StoredDateText(s.StartDate); }, nullptr},
    {"usercount", NoSlot, [](const IRCServer& s, const IRCConnection&) { return std::to_string(s.ConCount); },
     nullptr},
    {"chancount", NoSlot,
     [](const IRCServer& s, const IRCConnection&) { return std::to_string(s.ChanCount); }, nullptr},
    // The console builds its settings page from this, in the reader's language.
    {"valuelist", NoSlot,
     [](const IRCServer&, const IRCConnection& c) { return " " + GetLangText(TextValueLayout, c.Language); },
     nullptr},
};

const ValueKey* FindValueKey(std::string_view Key)
{
    for (const ValueKey& entry : ValueKeys)
        if (entry.Key == Key) return &entry;
    return nullptr;
}

// Carries out the request; Text gets the value text to answer.
Outcome Carry(IRCConnection& Conn, const ValueKey* Entry, std::string_view Value, bool IsSet,
              std::string& Text)
{
    IRCServer& server = *Conn.bindServer;
    if (Entry == nullptr || (IsSet ? Entry->Set == nullptr : Entry->Get == nullptr))
        return Outcome::UnknownKey;
    if (!IsSet) {
        Text = Entry->Get(server, Conn);
        return Outcome::Done;
    }
    const Outcome outcome = Entry->Set(server, Value);
    if (outcome == Outcome::Unchanged) return outcome;
    // Answered as stored, so a converted value shows what it became.
    Text = Entry->Get(server, Conn);
    if (outcome == Outcome::Done && Entry->Slot != NoSlot && server.DBase.IsOpen()) {
        server.DBase.SetGlobalVal(Entry->Slot, Text);
        server.DBase.Sync();
    }
    return outcome;
}

void Answer(IRCConnection& Conn, Outcome Result, const std::string& Key, const std::string& Text)
{
    Conn.SendSM(RPL_VALUES, Text, Key, Result == Outcome::UnknownKey ? "0" : "1");
    if (Conn.State != ConnState::Registered) return;
    int notice = TextValueDone;
    if (Result == Outcome::UnknownKey) notice = TextValueUnknownKey;
    if (Result == Outcome::Refused) notice = TextValueRefused;
    SendServiceNotice("OperServ", GetLangText(notice, Conn.Language, Key, Text), Conn);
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
    const ValueKey* entry = FindValueKey(key);
    const std::int32_t portBefore = Conn.bindServer->LocalIrcPort;
    std::string text;
    const Outcome outcome = Carry(Conn, entry, Value, IsSet, text);

    if (Conn.State == ConnState::Registered) {
        // At level 4 every line sent is logged; the server password must not be.
        IRCServer& server = *Conn.bindServer;
        const int logging = server.Logging;
        if (entry != nullptr && entry->Slot == GlobalSlot::ServerPassword) server.Logging = 0;
        Answer(Conn, outcome, key, text);
        server.Logging = logging;
    }
    if (Conn.bindServer->LocalIrcPort != portBefore) ListenAnew(*Conn.bindServer, portBefore);
}
