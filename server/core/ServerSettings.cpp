#include "server/core/ServerSettings.h"

#include "common/Clock.h"
#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "server/irc/History.h"
#include "server/lists/Masks.h"
#include "server/support/DateTexts.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>

namespace
{

constexpr int NoSlot = ServerSetting::NoSlot;
constexpr int DefaultPingInterval = 180;
constexpr int LowestPingInterval = 6;
constexpr int LowestFloodKill = 5;
constexpr int HighestLogging = 4;
constexpr long long HighestPort = 65535;
constexpr std::size_t SlotLength = 32;

// Numbers are stored as 16-bit values: both ways of taking one keep it in that range.
int SmallNumber(std::string_view Text)
{
    return static_cast<int>(std::clamp<long long>(WholeValue(Text), -32768, 32767));
}

// A number setting takes a whole number within its range and nothing else: "20k" read as 20, or
// "ten" as 0 (no limit), would store something other than what was typed, and a negative count
// would mean no limit at all.
std::optional<long long> WholeNumber(std::string_view Text, long long Lowest, long long Highest)
{
    const std::string_view digits = TrimSpaces(Text);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    if (first != last && *first == '+') ++first;
    long long value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last || value < Lowest || value > Highest)
        return std::nullopt;
    return value;
}

constexpr long long HighestSmallNumber = 32767;

bool Flag(std::string_view Value)
{
    return NumericValue(Value) != 0;
}

// A switch as typed: 0 or 1 (or false and true); anything else is refused.
std::optional<bool> TypedFlag(std::string_view Value)
{
    const std::string_view word = TrimSpaces(Value);
    if (EqualsNoCase(word, "true")) return true;
    if (EqualsNoCase(word, "false")) return false;
    const std::optional<long long> number = WholeNumber(word, 0, 1);
    if (!number) return std::nullopt;
    return *number != 0;
}

// A stored boolean: empty gives the default, otherwise the text read as a boolean ("0", "False"
// are false; "True" or any other number is true).
bool StoredFlag(const std::string& Text, bool Default)
{
    if (Text.empty()) return Default;
    if (EqualsNoCase(Text, "true")) return true;
    if (EqualsNoCase(Text, "false")) return false;
    return NumericValue(Text) != 0;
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

// A control character in a value would reach clients and the login file raw, or cut a line; such
// a value is refused, so the administrator sees it was not taken.
bool HasControlBytes(std::string_view Value)
{
    return std::any_of(Value.begin(), Value.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

SettingOutcome SetSlotText(std::string& Target, std::string_view Value)
{
    if (HasControlBytes(Value)) return SettingOutcome::Refused;
    Target = SlotText(Value);
    return SettingOutcome::Done;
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

// ---- At start-up ------------------------------------------------------------------------------

void ReadInstallDate(IRCServer& Server, const std::string& Stored)
{
    Date date = 0;
    if (ReadStoredDate(Stored, date)) {
        Server.InstDate = date;
        return;
    }
    // The first start dates the installation, once.
    Server.InstDate = Now();
    if (Server.DBase.IsOpen())
        Server.DBase.SetGlobalVal(GlobalSlot::InstDate, StoredDateText(Server.InstDate));
}

void ReadMaxUserDate(IRCServer& Server, const std::string& Stored)
{
    Date date = 0;
    if (ReadStoredDate(Stored, date)) Server.MaxUserDate = date;
}

// The names go into every client line: a line end in a stored name ends the name.
void ReadNetworkName(IRCServer& Server, const std::string& Stored)
{
    const std::string network(FirstLine(Stored));
    if (!network.empty()) Server.NetworkName = network;
}

void ReadName(IRCServer& Server, const std::string& Stored)
{
    Server.LHName = FirstLine(Stored);
}

void ReadPort(IRCServer& Server, const std::string& Stored)
{
    Server.LocalIrcPort =
        static_cast<std::int32_t>(std::clamp<long long>(WholeValue(Stored), 0, HighestPort));
}

// Any stored interval is taken, as it always was; only 0 (never set) means the default.
void ReadPingInterval(IRCServer& Server, const std::string& Stored)
{
    Server.PingInterval = SmallNumber(Stored);
    if (Server.PingInterval == 0) Server.PingInterval = DefaultPingInterval;
}

int LoggingLevel(std::string_view Text)
{
    return std::clamp(SmallNumber(Text), 0, HighestLogging);
}

// ---- At a set ---------------------------------------------------------------------------------

SettingOutcome SetPort(IRCServer& Server, std::string_view Value)
{
    // Listening on anything else would leave the server unreachable.
    const std::optional<long long> typed = WholeNumber(Value, 1, HighestPort);
    if (!typed) return SettingOutcome::Refused;
    const long long port = *typed;
    if (port == Server.LocalIrcPort) return SettingOutcome::Unchanged;
    // Two listeners on one port: the next start would give it to one and lose the other.
    if ((Server.TlsPort > 0 && port == Server.TlsPort) ||
        (Server.WebSocketPort > 0 && port == Server.WebSocketPort))
        return SettingOutcome::Refused;
    Server.LocalIrcPort = static_cast<std::int32_t>(port);
    return SettingOutcome::Done;
}

SettingOutcome SetName(IRCServer& Server, std::string_view Value)
{
    // Every line the server sends starts with its name: it cannot be empty, and with "!", "@" or a
    // leading ":" the lines would read as if a user had sent them.
    if (HasControlBytes(Value) || Value.find_first_of("!@") != std::string_view::npos ||
        (!Value.empty() && Value.front() == ':'))
        return SettingOutcome::Refused;
    std::string name = SlotText(Value);
    if (name.empty()) return SettingOutcome::Refused;
    Server.LHName = std::move(name);
    return SettingOutcome::Done;
}

SettingOutcome SetPassword(IRCServer& Server, std::string_view Value)
{
    const SettingOutcome outcome = SetSlotText(Server.ServerPassword, Value);
    if (outcome == SettingOutcome::Done) Server.ReGenerateLoginFile();
    return outcome;
}

SettingOutcome SetNetworkName(IRCServer& Server, std::string_view Value)
{
    // An empty name reads back as the product word at the next start; so it does now.
    if (HasControlBytes(Value)) return SettingOutcome::Refused;
    const std::string name = SlotText(Value);
    Server.NetworkName = name.empty() ? "Korvane" : name;
    return SettingOutcome::Done;
}

SettingOutcome SetDefaultLanguage(IRCServer& Server, std::string_view Value)
{
    const int index = FindLanguage(Value);
    if (index < 0) return SettingOutcome::Refused;
    Server.DefaultLang = GetLanguageSign(index);
    return SettingOutcome::Done;
}

SettingOutcome SetPingInterval(IRCServer& Server, std::string_view Value)
{
    const std::optional<long long> interval = WholeNumber(Value, LowestPingInterval, HighestSmallNumber);
    if (!interval) return SettingOutcome::Refused;
    Server.PingInterval = static_cast<int>(*interval);
    return SettingOutcome::Done;
}

SettingOutcome SetWebSocketPort(IRCServer& Server, std::string_view Value)
{
    const std::optional<long long> typed = WholeNumber(Value, 0, HighestPort);
    if (!typed) return SettingOutcome::Refused;
    const long long port = *typed;
    // One port, one listener: the next start would give it to one and lose the other.
    if (port != 0 && (port == Server.LocalIrcPort || port == Server.TlsPort)) return SettingOutcome::Refused;
    const bool listening = Server.ircWsSock.State == SockState::Listening;
    if (port == Server.WebSocketPort && (port == 0 || listening)) return SettingOutcome::Unchanged;
    // The listener moves at once; connections made on the old port stay.
    Server.WebSocketPort = static_cast<std::int32_t>(port);
    Server.StartWebSocket();
    return port != 0 && Server.WebSocketPort == 0 ? SettingOutcome::Refused : SettingOutcome::Done;
}

// Origins are kept as whole words in four slots: a word longer than a slot, or more than they
// hold, is refused rather than cut into something else.
SettingOutcome SetOrigins(IRCServer& Server, std::string_view Value)
{
    if (HasControlBytes(Value)) return SettingOutcome::Refused;
    std::string words(Value);
    std::replace(words.begin(), words.end(), ',', ' ');
    const std::optional<std::vector<std::string>> pieces = PackWords(words, 4);
    if (!pieces) return SettingOutcome::Refused;
    std::string joined;
    for (const std::string& piece : *pieces)
        if (!piece.empty()) joined.append(joined.empty() ? "" : " ").append(piece);
    Server.WsPolicy.AllowedOrigins = std::move(joined);
    return SettingOutcome::Done;
}

// The web folder: an absolute path to a folder, or empty for the one in the program directory.
// Cut into four slots, so it may not hold spaces.
SettingOutcome SetWebRoot(IRCServer& Server, std::string_view Value)
{
    const std::string_view path = TrimSpaces(Value);
    if (HasControlBytes(path) || path.find(' ') != std::string_view::npos || path.size() > 4 * SlotLength)
        return SettingOutcome::Refused;
    if (!path.empty()) {
        struct stat info {
        };
        if (path.front() != '/' || stat(std::string(path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return SettingOutcome::Refused;
    }
    Server.Pages.RootSetting = std::string(path);
    return SettingOutcome::Done;
}

// Who may read /health and /metrics: addresses and ranges, kept without spaces.
SettingOutcome SetMetricsAllow(IRCServer& Server, std::string_view Value)
{
    std::string list(TrimSpaces(Value));
    std::replace(list.begin(), list.end(), ' ', ',');
    std::string compact;
    for (const char c : list)
        if (c != ',' || (!compact.empty() && compact.back() != ',')) compact += c;
    if (!compact.empty() && compact.back() == ',') compact.pop_back();
    if (HasControlBytes(compact) || compact.size() > 4 * SlotLength ||
        !Server.Pages.SetMetricsAllowed(compact))
        return SettingOutcome::Refused;
    return SettingOutcome::Done;
}

// History limits: a number of lines or days, 0 for none; a slot never written means the default.
constexpr long long HighestHistoryLimit = 10'000'000;

template <int IRCServer::*Field, int Default>
void ReadHistoryLimit(IRCServer& Server, const std::string& Stored)
{
    Server.*Field = Stored.empty()
                        ? Default
                        : static_cast<int>(std::clamp<long long>(WholeValue(Stored), 0, HighestHistoryLimit));
}

template <int IRCServer::*Field> SettingOutcome SetHistoryLimit(IRCServer& Server, std::string_view Value)
{
    const std::optional<long long> limit = WholeNumber(Value, 0, HighestHistoryLimit);
    if (!limit) return SettingOutcome::Refused;
    Server.*Field = static_cast<int>(*limit);
    return SettingOutcome::Done;
}

// The grace before a member's join that he may still read, in minutes.
constexpr long long HighestGraceMinutes = 7 * 24 * 60;

SettingOutcome SetHistoryGrace(IRCServer& Server, std::string_view Value)
{
    const std::optional<long long> minutes = WholeNumber(Value, 0, HighestGraceMinutes);
    if (!minutes) return SettingOutcome::Refused;
    Server.HistoryGraceMinutes = static_cast<int>(*minutes);
    return SettingOutcome::Done;
}

void ReadHistoryGrace(IRCServer& Server, const std::string& Stored)
{
    Server.HistoryGraceMinutes =
        Stored.empty() ? 10
                       : static_cast<int>(std::clamp<long long>(WholeValue(Stored), 0, HighestGraceMinutes));
}

// How far back members read: "none" (all that is kept) or "join" (from their join, less the grace).
SettingOutcome SetHistoryReadFrom(IRCServer& Server, std::string_view Value)
{
    const std::string_view word = TrimSpaces(Value);
    if (!EqualsNoCase(word, "none") && !EqualsNoCase(word, "join")) return SettingOutcome::Refused;
    Server.HistoryFromJoin = EqualsNoCase(word, "join");
    return SettingOutcome::Done;
}

// Switched on, what unregistered channels kept goes at once: nobody could read it any more.
SettingOutcome SetHistoryRegisteredOnly(IRCServer& Server, std::string_view Value)
{
    const std::optional<bool> on = TypedFlag(Value);
    if (!on) return SettingOutcome::Refused;
    Server.HistoryRegisteredOnly = *on;
    if (*on) ForgetUnregisteredChannelHistory(Server);
    return SettingOutcome::Done;
}

SettingOutcome SetFloodKill(IRCServer& Server, std::string_view Value)
{
    const std::optional<long long> typed = WholeNumber(Value, 0, HighestSmallNumber);
    if (!typed || (*typed != 0 && *typed < LowestFloodKill)) return SettingOutcome::Refused;
    const int limit = static_cast<int>(*typed);
    Server.AutoFloodKill = limit;
    return SettingOutcome::Done;
}

// ---- Rows of the common kinds -------------------------------------------------------------------

// A number kept in a 16-bit slot, taken as it is.
template <int IRCServer::*Field> void ReadNumber(IRCServer& Server, const std::string& Stored)
{
    Server.*Field = SmallNumber(Stored);
}

template <int IRCServer::*Field> SettingOutcome SetNumber(IRCServer& Server, std::string_view Value)
{
    const std::optional<long long> number = WholeNumber(Value, 0, HighestSmallNumber);
    if (!number) return SettingOutcome::Refused;
    Server.*Field = static_cast<int>(*number);
    return SettingOutcome::Done;
}

template <int IRCServer::*Field> std::string GetNumber(const IRCServer& Server, int)
{
    return std::to_string(Server.*Field);
}

// A registration limit (0: none): a slot never written keeps the limit the server always had.
int StoredLimit(const std::string& Stored, int Default)
{
    return Stored.empty() ? Default : std::max(SmallNumber(Stored), 0);
}

SettingOutcome TakeLimit(std::string_view Value, int& Limit)
{
    const std::optional<long long> limit = WholeNumber(Value, 0, HighestSmallNumber);
    if (!limit) return SettingOutcome::Refused;
    Limit = static_cast<int>(*limit);
    return SettingOutcome::Done;
}

template <int IRCServer::*Field, int Default> void ReadLimit(IRCServer& Server, const std::string& Stored)
{
    Server.*Field = StoredLimit(Stored, Default);
}

template <int IRCServer::*Field> SettingOutcome SetLimit(IRCServer& Server, std::string_view Value)
{
    return TakeLimit(Value, Server.*Field);
}

// The same for a limit per hour, which lives in its table of recent registrations.
template <RegistrationLimits IRCServer::*Field, int Default>
void ReadHourLimit(IRCServer& Server, const std::string& Stored)
{
    (Server.*Field).SetLimit(StoredLimit(Stored, Default));
}

template <RegistrationLimits IRCServer::*Field>
SettingOutcome SetHourLimit(IRCServer& Server, std::string_view Value)
{
    int limit = 0;
    const SettingOutcome outcome = TakeLimit(Value, limit);
    if (outcome == SettingOutcome::Done) (Server.*Field).SetLimit(limit);
    return outcome;
}

template <RegistrationLimits IRCServer::*Field> std::string GetHourLimit(const IRCServer& Server, int)
{
    return std::to_string((Server.*Field).Limit());
}

// A switch whose slot, while never written, means on.
template <bool IRCServer::*Field> void ReadFlagOn(IRCServer& Server, const std::string& Stored)
{
    Server.*Field = StoredFlag(Stored, true);
}

template <bool IRCServer::*Field> SettingOutcome SetFlag(IRCServer& Server, std::string_view Value)
{
    const std::optional<bool> on = TypedFlag(Value);
    if (!on) return SettingOutcome::Refused;
    Server.*Field = *on;
    return SettingOutcome::Done;
}

template <bool IRCServer::*Field> std::string GetFlag(const IRCServer& Server, int)
{
    return FlagText(Server.*Field);
}

// ---- The table --------------------------------------------------------------------------------

std::string GetPassword(const IRCServer& Server, int)
{
    return Server.ServerPassword;
}

const ServerSetting Settings[] = {
    {"port", GlobalSlot::LocalIrcPort, ReadPort, SetPort,
     [](const IRCServer& s, int) { return std::to_string(s.LocalIrcPort); }, false},
    {"name", GlobalSlot::LHName, ReadName, SetName, [](const IRCServer& s, int) { return s.LHName; }, false},
    {"version", NoSlot, nullptr,
     [](IRCServer& s, std::string_view v) {
         if (HasControlBytes(v)) return SettingOutcome::Refused;
         s.ServerVersion = MadeSafe(v);
         return SettingOutcome::Done;
     },
     [](const IRCServer& s, int) { return s.ServerVersion; }, false},
    {"pass", GlobalSlot::ServerPassword, [](IRCServer& s, const std::string& t) { s.ServerPassword = t; },
     SetPassword, GetPassword, true},
    // The same setting under its other key; start-up reads it through "pass".
    {"password", GlobalSlot::ServerPassword, nullptr, SetPassword, GetPassword, true},
    {"netname", GlobalSlot::NetworkName, ReadNetworkName, SetNetworkName,
     [](const IRCServer& s, int) { return s.NetworkName; }, false},
    {"chanclose", GlobalSlot::CloseChanIfEmpty, ReadFlagOn<&IRCServer::CloseChanIfEmpty>,
     SetFlag<&IRCServer::CloseChanIfEmpty>, GetFlag<&IRCServer::CloseChanIfEmpty>, false},
    {"clientversion", GlobalSlot::GetClientVersion, ReadFlagOn<&IRCServer::GetClientVersion>,
     SetFlag<&IRCServer::GetClientVersion>, GetFlag<&IRCServer::GetClientVersion>, false},
    {"connectcount", GlobalSlot::ConnectCount,
     [](IRCServer& s, const std::string& t) { s.ConnectCount = NumericValue(t); },
     [](IRCServer& s, std::string_view v) {
         s.ConnectCount = NumericValue(v);
         return SettingOutcome::Done;
     },
     [](const IRCServer& s, int) { return CountText(s.ConnectCount); }, false},
    {"maxusercount", GlobalSlot::MaxUserCount, ReadNumber<&IRCServer::MaxUserCount>,
     SetNumber<&IRCServer::MaxUserCount>, GetNumber<&IRCServer::MaxUserCount>, false},
    // The date of the peak goes with the peak: it is never set by hand.
    {"maxuserdate", GlobalSlot::MaxUserDate, ReadMaxUserDate,
     [](IRCServer&, std::string_view) { return SettingOutcome::Unchanged; },
     [](const IRCServer& s, int) { return StoredDateText(s.MaxUserDate); }, false},
    {"deflang", GlobalSlot::DefaultLang, [](IRCServer& s, const std::string& t) { s.DefaultLang = t; },
     SetDefaultLanguage, [](const IRCServer& s, int) { return DefaultLanguageName(s); }, false},
    {"logging", GlobalSlot::Logging, [](IRCServer& s, const std::string& t) { s.Logging = LoggingLevel(t); },
     [](IRCServer& s, std::string_view v) {
         const std::optional<long long> level = WholeNumber(v, 0, HighestLogging);
         if (!level) return SettingOutcome::Refused;
         s.Logging = static_cast<int>(*level);
         return SettingOutcome::Done;
     },
     [](const IRCServer& s, int) { return std::to_string(s.Logging); }, false},
    {"pinginterval", GlobalSlot::PingInterval, ReadPingInterval, SetPingInterval,
     [](const IRCServer& s, int) { return std::to_string(s.PingInterval); }, false},
    {"smtpserver", GlobalSlot::SmtpServer,
     [](IRCServer& s, const std::string& t) { s.SmtpClient.Server = t; },
     [](IRCServer& s, std::string_view v) { return SetSlotText(s.SmtpClient.Server, v); },
     [](const IRCServer& s, int) { return s.SmtpClient.Server; }, false},
    {"email", GlobalSlot::FromAddress,
     [](IRCServer& s, const std::string& t) { s.SmtpClient.FromAddress = t; },
     [](IRCServer& s, std::string_view v) { return SetSlotText(s.SmtpClient.FromAddress, v); },
     [](const IRCServer& s, int) { return s.SmtpClient.FromAddress; }, false},
    {"floodkill", GlobalSlot::AutoFloodKill,
     [](IRCServer& s, const std::string& t) { s.AutoFloodKill = SmallNumber(t); }, SetFloodKill,
     [](const IRCServer& s, int) { return std::to_string(s.AutoFloodKill); }, false},
    {"clones", GlobalSlot::MaxAllowedClones, ReadNumber<&IRCServer::MaxAllowedClones>,
     SetNumber<&IRCServer::MaxAllowedClones>, GetNumber<&IRCServer::MaxAllowedClones>, false},
    {"nicksperconnection", GlobalSlot::NicksPerConnection,
     ReadLimit<&IRCServer::NicksPerConnection, IRCServer::DefaultNicksPerConnection>,
     SetLimit<&IRCServer::NicksPerConnection>, GetNumber<&IRCServer::NicksPerConnection>, false},
    {"nicksperaddress", GlobalSlot::NicksPerAddress,
     ReadHourLimit<&IRCServer::NickLimits, IRCServer::DefaultNicksPerAddress>,
     SetHourLimit<&IRCServer::NickLimits>, GetHourLimit<&IRCServer::NickLimits>, false},
    {"channelsperowner", GlobalSlot::ChannelsPerOwner,
     ReadHourLimit<&IRCServer::ChannelLimitsByOwner, IRCServer::DefaultChannelsPerOwner>,
     SetHourLimit<&IRCServer::ChannelLimitsByOwner>, GetHourLimit<&IRCServer::ChannelLimitsByOwner>, false},
    {"channelsperaddress", GlobalSlot::ChannelsPerAddress,
     ReadHourLimit<&IRCServer::ChannelLimitsByHost, IRCServer::DefaultChannelsPerAddress>,
     SetHourLimit<&IRCServer::ChannelLimitsByHost>, GetHourLimit<&IRCServer::ChannelLimitsByHost>, false},
    {"statcount", GlobalSlot::StatWriteCount, ReadNumber<&IRCServer::StatWriteCount>,
     SetNumber<&IRCServer::StatWriteCount>, GetNumber<&IRCServer::StatWriteCount>, false},
    // Unlike the other switches, a slot never written means off.
    {"evdaystat", GlobalSlot::EveryDayStat,
     [](IRCServer& s, const std::string& t) { s.EveryDayStat = Flag(t); }, SetFlag<&IRCServer::EveryDayStat>,
     GetFlag<&IRCServer::EveryDayStat>, false},
    {"awaymode", GlobalSlot::AwayChanmode, ReadFlagOn<&IRCServer::AwayChanmode>,
     SetFlag<&IRCServer::AwayChanmode>, GetFlag<&IRCServer::AwayChanmode>, false},
    {"wsport", GlobalSlot::WebSocketPort,
     [](IRCServer& s, const std::string& t) {
         s.WebSocketPort = static_cast<std::int32_t>(std::clamp<long long>(WholeValue(t), 0, HighestPort));
     },
     SetWebSocketPort, [](const IRCServer& s, int) { return std::to_string(s.WebSocketPort); }, false},
    {"wsorigins", GlobalSlot::WebSocketOrigins,
     [](IRCServer& s, const std::string& t) { s.WsPolicy.AllowedOrigins = t; }, SetOrigins,
     [](const IRCServer& s, int) { return s.WsPolicy.AllowedOrigins; }, false, 4},
    {"historylines", GlobalSlot::HistoryLines, ReadHistoryLimit<&IRCServer::HistoryLines, 10000>,
     SetHistoryLimit<&IRCServer::HistoryLines>, GetNumber<&IRCServer::HistoryLines>, false},
    {"historydays", GlobalSlot::HistoryDays, ReadHistoryLimit<&IRCServer::HistoryDays, 30>,
     SetHistoryLimit<&IRCServer::HistoryDays>, GetNumber<&IRCServer::HistoryDays>, false},
    // Unlike most switches, a slot never written means off: every channel keeps history.
    {"historyregistered", GlobalSlot::HistoryRegisteredOnly,
     [](IRCServer& s, const std::string& t) { s.HistoryRegisteredOnly = StoredFlag(t, false); },
     SetHistoryRegisteredOnly, GetFlag<&IRCServer::HistoryRegisteredOnly>, false},
    {"historymegabytes", GlobalSlot::HistoryMegabytes, ReadHistoryLimit<&IRCServer::HistoryMegabytes, 1000>,
     SetHistoryLimit<&IRCServer::HistoryMegabytes>, GetNumber<&IRCServer::HistoryMegabytes>, false},
    {"historyreadfrom", GlobalSlot::HistoryReadFrom,
     [](IRCServer& s, const std::string& t) { s.HistoryFromJoin = EqualsNoCase(t, "join"); },
     SetHistoryReadFrom,
     [](const IRCServer& s, int) { return std::string(s.HistoryFromJoin ? "join" : "none"); }, false},
    {"historygrace", GlobalSlot::HistoryGraceMinutes, ReadHistoryGrace, SetHistoryGrace,
     GetNumber<&IRCServer::HistoryGraceMinutes>, false},
    {"webroot", GlobalSlot::WebRoot, [](IRCServer& s, const std::string& t) { s.Pages.RootSetting = t; },
     SetWebRoot, [](const IRCServer& s, int) { return s.Pages.RootSetting; }, false, 4, true},
    {"metricsallow", GlobalSlot::MetricsAllow,
     [](IRCServer& s, const std::string& t) { s.Pages.SetMetricsAllowed(t); }, SetMetricsAllow,
     [](const IRCServer& s, int) { return s.Pages.MetricsAllowText; }, false, 4, true},
    {"instdate", GlobalSlot::InstDate, ReadInstallDate, nullptr,
     [](const IRCServer& s, int) { return StoredDateText(s.InstDate); }, false},
    {"startdate", NoSlot, nullptr, nullptr,
     [](const IRCServer& s, int) { return StoredDateText(s.StartDate); }, false},
    {"usercount", NoSlot, nullptr, nullptr,
     [](const IRCServer& s, int) { return std::to_string(s.ConCount); }, false},
    {"chancount", NoSlot, nullptr, nullptr,
     [](const IRCServer& s, int) { return std::to_string(s.ChanCount); }, false},
    // The console builds its settings page from this, in the reader's language.
    {"valuelist", NoSlot, nullptr, nullptr,
     [](const IRCServer&, int Language) { return " " + GetLangText(TextValueLayout, Language); }, false},
};

} // namespace

std::span<const ServerSetting> ServerSettings()
{
    return Settings;
}

std::optional<std::vector<std::string>> PackWords(std::string_view Text, int Slots)
{
    std::vector<std::string> pieces(static_cast<std::size_t>(std::max(Slots, 0)));
    std::size_t slot = 0;
    for (std::size_t pos = 0; pos < Text.size();) {
        const std::size_t space = std::min(Text.find(' ', pos), Text.size());
        const std::string_view word = Text.substr(pos, space - pos);
        pos = space + 1;
        if (word.empty()) continue;
        if (word.size() > SlotLength) return std::nullopt;
        while (slot < pieces.size() &&
               pieces[slot].size() + (pieces[slot].empty() ? 0 : 1) + word.size() > SlotLength)
            ++slot;
        if (slot == pieces.size()) return std::nullopt;
        pieces[slot].append(pieces[slot].empty() ? "" : " ").append(word);
    }
    return pieces;
}

std::optional<std::vector<std::string>> SlotPieces(const ServerSetting& Entry, std::string_view Text)
{
    if (!Entry.Cut) return PackWords(Text, Entry.Slots);
    // Slots read back trimmed: a cut value holds no spaces, so no piece can lose one.
    if (Text.find(' ') != std::string_view::npos ||
        Text.size() > SlotLength * static_cast<std::size_t>(Entry.Slots))
        return std::nullopt;
    std::vector<std::string> pieces(static_cast<std::size_t>(Entry.Slots));
    for (std::size_t i = 0; i < pieces.size() && i * SlotLength < Text.size(); ++i)
        pieces[i] = std::string(Text.substr(i * SlotLength, SlotLength));
    return pieces;
}

std::string JoinSlotPieces(const ServerSetting& Entry, const std::vector<std::string>& Pieces)
{
    std::string joined;
    for (const std::string& piece : Pieces)
        if (!piece.empty()) joined.append(joined.empty() || Entry.Cut ? "" : " ").append(piece);
    return joined;
}

const ServerSetting* FindServerSetting(std::string_view Key)
{
    for (const ServerSetting& setting : Settings)
        if (setting.Key == Key) return &setting;
    return nullptr;
}
