// The command dispatcher: flood and length limits, tokens, the registration gate and the command
// table, plus the small commands carried out right here.

#include "server/irc/IRCConnection.h"

#include "common/Text.h"
#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Capabilities.h"
#include "server/irc/Commands.h"
#include "server/irc/History.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/lists/Masks.h"
#include "server/services/ServiceRouter.h"

#include <cmath>
#include <iterator>
#include <unordered_map>

namespace
{

constexpr std::size_t MaxLineLength = 8192;
constexpr int MaxTokens = 128;
constexpr std::int32_t FloodWindowMs = 1500;
constexpr std::int32_t MaxFloodLines = 1024;

using CommandHandler = void (*)(IRCConnection&, const Tokens&);

struct CommandRow {
    std::string_view Word; // lower case, as it is looked up
    CommandHandler Handler;
    bool BeforeRegistration; // may be sent before the welcome
    int MinParams;           // fewer parameters are answered with 461
};

// A new command is one row here and one function in its topic file.
// clang-format off
constexpr CommandRow CommandTable[] = {
    {"pass", PassCommand, true, 0},
    {"user", UserCommand, true, 0},
    {"nick", NickCommand, true, 0},
    {"pong", PongCommand, true, 0},
    {"cap", CapCommand, true, 0},
    {"authenticate", AuthenticateCommand, true, 0},
    {"setname", SetNameCommand, false, 1},
    {"markread", MarkreadCommand, false, 0},
    {"ping", PingCommand, true, 1},
    {"quit", QuitCommand, true, 0},
    {"list", ListCommand, false, 0},
    {"join", JoinCommand, false, 0},
    {"part", PartCommand, false, 0},
    {"names", NamesCommand, false, 0},
    {"invite", InviteCommand, false, 2},
    {"mode", ModeCommand, false, 1},
    {"topic", TopicCommand, false, 0},
    {"kick", KickCommand, false, 0},
    {"privmsg", PrivmsgCommand, false, 0},
    {"notice", NoticeCommand, false, 0},
    {"tagmsg", TagmsgCommand, false, 0},
    {"chathistory", ChatHistoryCommand, false, 0},
    {"motd", MotdCommand, false, 0},
    {"rules", MotdCommand, false, 0},
    {"away", AwayCommand, false, 0},
    {"busy", BusyCommand, false, 0},
    {"sleep", SleepCommand, false, 0},
    {"language", LanguageCommand, false, 0},
    {"myip", MyIpCommand, false, 0},
    {"rereg", ReRegCommand, false, 0},
    {"version", VersionCommand, false, 0},
    {"time", TimeCommand, false, 0},
    {"lusers", LusersCommand, false, 0},
    {"admin", AdminCommand, false, 0},
    {"info", InfoCommand, false, 0},
    {"who", WhoCommand, false, 0},
    {"whois", WhoisCommand, false, 0},
    {"userhost", UserhostCommand, false, 0},
    {"userip", UseripCommand, false, 0},
    {"ison", IsonCommand, false, 0},
    {"map", MapCommand, false, 0},
    {"watch", WatchCommand, false, 0},
    {"monitor", MonitorCommand, false, 1},
    {"whowas", WhowasCommand, false, 1},
    {"setop", SetOpCommand, false, 0},
    {"showclones", ShowClonesCommand, false, 0},
    {"kill", KillCommand, false, 0},
    {"gline", GLineCommand, false, 0},
    {"kline", GLineCommand, false, 0},
    {"ungline", UnGLineCommand, false, 0},
    {"unkline", UnGLineCommand, false, 0},
    {"stats", StatsCommand, false, 1},
};
// clang-format on
static_assert(std::size(CommandTable) <= IRCServer::MaxCommandRows, "IRCServer::CommandUses needs more rows");

const CommandRow* FindCommand(const std::string& Word)
{
    static const std::unordered_map<std::string_view, const CommandRow*> byWord = [] {
        std::unordered_map<std::string_view, const CommandRow*> map;
        for (const CommandRow& row : CommandTable)
            map.emplace(row.Word, &row);
        return map;
    }();
    const auto found = byWord.find(Word);
    return found == byWord.end() ? nullptr : found->second;
}

// One table of tokens serves every connection: only one line is dispatched at a time, and a table
// of 128 strings in each connection would cost 4 KB for every idle user. Its strings keep their
// capacity between lines; every entry is empty while the table waits.
std::vector<std::string>& TokenTable()
{
    static std::vector<std::string> table(MaxTokens);
    return table;
}

// Cuts the line into the shared table; the index of the last token filled.
int Tokenise(std::string_view Line, std::vector<std::string>& Words)
{
    std::size_t pos = 0;
    int index = 0;
    for (;;) {
        if (index >= 1 && pos < Line.size() && Line[pos] == ':') {
            Words[static_cast<std::size_t>(index)].assign(Line.substr(pos + 1));
            break;
        }
        const std::size_t space = Line.find(' ', pos);
        Words[static_cast<std::size_t>(index)].assign(
            Line.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos));
        if (space == std::string_view::npos || index == MaxTokens - 1) break;
        pos = space + 1;
        ++index;
        if (pos >= Line.size()) break; // a trailing space gives one last empty token
    }
    for (int i = 0; i <= index; ++i)
        for (char& c : Words[static_cast<std::size_t>(i)])
            if (c >= 4 && c <= 31) c = ' ';
    return index;
}

void Dispatch(IRCConnection& Conn, const Tokens& Params, std::size_t LineBytes)
{
    const std::string word = LowerCase(Params[0]);
    const CommandRow* row = FindCommand(word);
    if (Conn.State < ConnState::Registered && (row == nullptr || !row->BeforeRegistration)) return;
    if (row == nullptr) {
        if (ServiceShortWord(Conn, word, Params)) return;
        Conn.Reply(ERR_UNKNOWNCOMMAND, TextUnknownCommand, Params[0]);
        return;
    }
    IRCServer::CommandUse& use = Conn.bindServer->CommandUses[static_cast<std::size_t>(row - CommandTable)];
    ++use.Count;
    use.Bytes += LineBytes;
    if (Params.Count() < row->MinParams) {
        std::string shown = word;
        for (char& c : shown)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        Conn.Reply(ERR_NEEDMOREPARAMS, TextNeedMoreParams, shown);
        return;
    }
    row->Handler(Conn, Params);
}

} // namespace

std::string Tokens::Joined(int FromIndex) const
{
    return JoinTokens(Words, Last, FromIndex);
}

void IRCConnection::ParseLine(std::string_view Line)
{
    IRCServer& server = *bindServer;
    // Tags before the command: the client-only ones are kept for the message they come with.
    LineClientTags.clear();
    std::string label;
    if (!Line.empty() && Line.front() == '@') {
        const std::size_t space = Line.find(' ');
        std::optional<ReceivedTags> tags = ParseReceivedTags(
            Line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1));
        if (!tags) {
            Reply(ERR_INPUTTOOLONG, TextInputTooLong);
            return;
        }
        LineClientTags = std::move(tags->ClientTags);
        if ((Caps & Cap::LabeledResponse) != 0) label = std::move(tags->Label);
        Line = space == std::string_view::npos ? std::string_view() : Line.substr(space + 1);
        while (!Line.empty() && Line.front() == ' ')
            Line.remove_prefix(1);
    }
    if (server.Logging == 4) WriteLog("<- " + uID(0) + " " + HideSecrets(Line));
    if (server.BreakMode || State == ConnState::Free) return;
    if (!PassFloodLimit()) return;
    if (Line.size() > MaxLineLength) {
        CloseConnection(QuitType::Flooding, "");
        return;
    }
    std::vector<std::string>& words = TokenTable();
    const Tokens params(words, Tokenise(Line, words));
    ResponseLabel = std::move(label);
    Dispatch(*this, params, Line.size());
    FinishLabeledResponse(*this);
    for (int i = 0; i <= params.Count(); ++i)
        words[static_cast<std::size_t>(i)].clear();
}

// Lines that follow each other within 1.5 s count up; too many in a row is flooding.
bool IRCConnection::PassFloodLimit()
{
    const std::int32_t now = TickCount();
    if (static_cast<std::int64_t>(now) < static_cast<std::int64_t>(LastLineTick) + FloodWindowMs) {
        ++FloodCount;
        const int limit = bindServer->AutoFloodKill;
        if ((limit > 0 && FloodCount > 3 * limit) || FloodCount > MaxFloodLines) {
            CloseConnection(QuitType::Flooding, "");
            return false;
        }
    } else {
        FloodCount = 0;
    }
    LastLineTick = now;
    return true;
}

void SendCommandUsage(IRCConnection& Conn)
{
    const IRCServer& server = *Conn.bindServer;
    const std::string head = Conn.NumericHead(RPL_STATSCOMMANDS, Conn.Nick) + " ";
    for (std::size_t i = 0; i < std::size(CommandTable); ++i) {
        const IRCServer::CommandUse& use = server.CommandUses[i];
        if (use.Count == 0) continue;
        std::string shown(CommandTable[i].Word);
        for (char& c : shown)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // A server of its own: no command ever comes from another server (the remote count).
        Conn.SendLine(head + shown + " " + std::to_string(use.Count) + " " + std::to_string(use.Bytes) +
                      " 0");
    }
}

// ---- The small commands -----------------------------------------------------------------------

void PingCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& name = Conn.bindServer->LHName;
    Conn.SendLine(":" + name + " PONG " + name + " :" + Params[1]);
}

void QuitCommand(IRCConnection& Conn, const Tokens& Params)
{
    Conn.CloseConnection(QuitType::Quit, std::string_view(Params[1]).substr(0, 128));
}

void NickCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& NewNick = Params[1];
    if (!Conn.CheckNick(NewNick)) {
        Conn.Reply(ERR_ERRONEUSNICKNAME, TextErroneousNick, NewNick);
        return;
    }
    IRCServer& server = *Conn.bindServer;
    if (!EqualsNoCase(NewNick, Conn.Nick) &&
        server.FindConnByNick(NewNick, ConnState::Resolving) != nullptr &&
        !TakeOverFromOwnSession(Conn, Conn.SaslAccount, NewNick)) {
        Conn.OldNick = NewNick;
        Conn.Reply(ERR_NICKNAMEINUSE, TextNickInUse, NewNick);
        return;
    }
    if (NewNick != Conn.Nick) {
        const bool registered = Conn.State == ConnState::Registered;
        // MONITOR says nothing when only the letter case changes: the nick it watches stays online.
        const bool caseOnly = EqualsNoCase(NewNick, Conn.Nick);
        if (registered) server.CheckWatchedUser(Conn, true, caseOnly);
        if (!Conn.Nick.empty()) Conn.SendLine(":" + Conn.uID(0) + " NICK " + NewNick);
        const std::string modesBefore = Conn.UserModes();
        if (registered) Conn.SendNickChange(NewNick);
        Conn.SetNick(NewNick);
        if (registered) {
            // After the change: the warning is for the new nick and goes to it.
            CheckIfNickIsRegistered(Conn, NewNick);
            server.CheckWatchedUser(Conn, false, caseOnly);
            Conn.AnnounceUserModes(modesBefore); // leaving or taking the identified nick changes +r
        }
    }
    if (RegistrationReady(Conn)) Conn.SendPing();
}

void PongCommand(IRCConnection& Conn, const Tokens& Params)
{
    if (Conn.State < ConnState::Registered) {
        RegistrationPong(Conn, Params[1]);
        return;
    }
    const double value = NumericValue(Params[1]);
    if (value >= MaxPingToken || value != Conn.PingToken) return;
    Conn.Answered = true;
    const double sent = std::floor(std::nearbyint(value) / 100);
    double delay = std::nearbyint(SecondsSinceMidnight() - sent);
    if (delay < 0) delay += 86400;
    Conn.PingTime = static_cast<std::int32_t>(delay);
}

void AwayCommand(IRCConnection& Conn, const Tokens& Params)
{
    if (!Params[1].empty()) {
        const std::string message = Params.Joined(1);
        const bool wasAway = Conn.GlobChanMState == ChanMState::Away;
        // The message first: those told of the away state get it with it.
        Conn.AwayMsg = message;
        Conn.SetGlobalChanState(ChanMState::Away, "1");
        if (wasAway) NotifyCommonChannels(Conn, Cap::AwayNotify, "AWAY :" + message, false);
    } else {
        Conn.SetGlobalChanState(ChanMState::Away, "0");
    }
}

void BusyCommand(IRCConnection& Conn, const Tokens& Params)
{
    Conn.SetGlobalChanState(ChanMState::Busy, Params[1]);
}

void SleepCommand(IRCConnection& Conn, const Tokens& Params)
{
    Conn.SetGlobalChanState(ChanMState::Away, Params[1]);
}

void LanguageCommand(IRCConnection& Conn, const Tokens& Params)
{
    if (Params.Count() >= 1) {
        const int found = FindLanguage(Params[1]);
        if (found < 0) return;
        Conn.Language = found | (Conn.Language & FileBytesTexts);
        Conn.SendSM(RPL_LANGUAGE, GetLangText(TextLanguageSet, Conn.Language, GetLanguageName(found)),
                    GetLanguageSign(found), "");
        return;
    }
    Conn.SendSM(RPL_LANGUAGE, GetLangText(TextLanguageList, Conn.Language, GetLanguageList(true)), "*", "");
}

void MyIpCommand(IRCConnection& Conn, const Tokens&)
{
    SendServiceNotice("OperServ", Conn.HostIP, Conn);
}

// The old short form of NickServ's SETPASS: the old and the new password as two parameters.
void ReRegCommand(IRCConnection& Conn, const Tokens& Params)
{
    NS_SetPass(Conn, Params[1], Params[2]);
}
