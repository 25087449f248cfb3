// Operator commands: KILL, SHOWCLONES, SETOP and the G-line list with its place in the record database.

#include "server/irc/IRCConnection.h"

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/StoredGLines.h"
#include "server/irc/Commands.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/lists/Masks.h"
#include "server/services/ServiceRouter.h"
#include "server/support/DateTexts.h"

#include <algorithm>

namespace
{

// The reason of a KILL reaches every channel the victim was in, inside one QUIT line.
constexpr std::size_t MaxKillReason = 256;

} // namespace

// ---- Refusal at registration ------------------------------------------------------------------

bool IRCServer::IsGLined(const IRCConnection& Conn) const
{
    return GLines.Matches(Conn.uID(0), Conn.XHostName, Conn.uID(1), Conn.Hostname);
}

// ---- KILL and SHOWCLONES ----------------------------------------------------------------------

void KillMatching(IRCConnection& Oper, std::string_view Mask, std::string_view Reason)
{
    if (!IsOperator(Oper.ServerOpModes)) {
        Oper.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    IRCServer& server = *Oper.bindServer;
    const std::string pattern = ExpandMask(Mask);
    std::string message = GetLangText(TextKilledBy, Oper.Language, Oper.Nick);
    if (!Reason.empty()) message += ": " + std::string(Reason.substr(0, MaxKillReason));
    int killed = 0;
    // Closing keeps every object in ircConns, so positions stay valid while we close.
    for (std::size_t i = 0; i < server.ircConns.size(); ++i) {
        IRCConnection& conn = *server.ircConns[i];
        if (conn.State != ConnState::Registered) continue;
        if (!MatchMask(pattern, conn.uID(0)) && !MatchMask(pattern, conn.uID(1))) continue;
        conn.CloseConnection(QuitType::Killed, message);
        ++killed;
    }
    if (Oper.State != ConnState::Registered) return; // the operator killed himself
    // A plain nick that is not online is answered as for any command about a nick.
    if (killed == 0 && Mask.find_first_of("*!@") == std::string_view::npos) {
        Oper.Reply(ERR_NOSUCHNICK, TextNoSuchNick, Mask);
        return;
    }
    ServiceAnswer(Oper, "OperServ", TextKillCount, std::to_string(killed));
}

void KillCommand(IRCConnection& Conn, const Tokens& Params)
{
    KillMatching(Conn, Params[1], Params.Joined(2));
}

void ShowClones(IRCConnection& Oper, std::string_view NickName)
{
    const IRCServer& server = *Oper.bindServer;
    const IRCConnection* target = server.FindConnByNick(NickName, ConnState::Registered);
    if (target == nullptr) {
        ServiceAnswer(Oper, "OperServ", TextNoSuchUser);
        return;
    }
    ServiceAnswer(Oper, "OperServ", TextClonesStart, target->Nick);
    for (const IRCConnection* conn : server.ConnsOnHost(target->Hostname)) {
        if (conn->State != ConnState::Registered || conn->Hostname != target->Hostname) continue;
        SendServiceNotice("OperServ", "- " + ClockText(conn->SignOn) + "  " + conn->uID(0), Oper);
    }
    ServiceAnswer(Oper, "OperServ", TextClonesEnd);
}

void ShowClonesCommand(IRCConnection& Conn, const Tokens& Params)
{
    ShowClones(Conn, Params[1]);
}

// ---- SETOP ------------------------------------------------------------------------------------

namespace
{

int LevelOfLetter(std::string_view Letter)
{
    if (Letter == "A") return OperLevel::Admin;
    if (Letter == "C") return OperLevel::CoAdmin;
    if (Letter == "O") return OperLevel::Operator;
    return OperLevel::None;
}

} // namespace

void SetOperLevel(IRCConnection& Oper, std::string_view User, std::string_view Rank)
{
    IRCConnection* target = Oper.bindServer->FindConnByNick(User, ConnState::Registered);
    if (target == nullptr) {
        Oper.Reply(ERR_NOSUCHCHANNEL, TextNoSuchUser, User);
        return;
    }
    const bool hasSign = !Rank.empty() && (Rank[0] == '+' || Rank[0] == '-');
    const std::size_t at = hasSign ? 1 : 0;
    std::string letter;
    if (at < Rank.size()) {
        const char c = Rank[at];
        letter = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const int level = LevelOfLetter(letter);
    if (level == OperLevel::None) {
        Oper.Reply(ERR_UNKNOWNMODE, TextUnknownMode, letter);
        return;
    }
    // A lower number is the higher level: an operator acts only on those below him and grants
    // only levels below his own; level A may do anything.
    const int own = Oper.ServerOpModes;
    const int theirs = target->ServerOpModes;
    const bool allowed =
        own >= OperLevel::Admin &&
        (own == OperLevel::Admin || ((theirs == OperLevel::None || own < theirs) && own < level));
    if (!allowed) {
        Oper.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    const std::string oldLetter = target->GetUserModeByIndex(theirs);
    const std::string prefix = ":" + Oper.Nick + " MODE " + target->Nick;
    if (Rank[0] == '-') {
        if (letter != oldLetter) return;
        ServiceAnswer(Oper, "OperServ", TextOperLevelRemoved, target->Nick, letter);
        target->ServerOpModes = OperLevel::None;
        target->SendLine(prefix + " -" + oldLetter);
        target->SaveValues();
        return;
    }
    if (letter == oldLetter) return;
    ServiceAnswer(Oper, "OperServ", TextOperLevelGiven, target->Nick, letter);
    target->ServerOpModes = level;
    if (!oldLetter.empty()) target->SendLine(prefix + " -" + oldLetter);
    target->SendLine(prefix + " +" + letter);
    target->SaveValues();
}

void SetOpCommand(IRCConnection& Conn, const Tokens& Params)
{
    SetOperLevel(Conn, Params[1], Params[2]);
}

// ---- GLINE, KLINE, UNGLINE, UNKLINE -----------------------------------------------------------

namespace
{

void ListGLines(IRCConnection& Oper)
{
    if (Oper.ServerOpModes == OperLevel::None) {
        Oper.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    const GLineTable& lines = Oper.bindServer->GLines;
    for (int i = 0; i < GLineTable::MaxEntries; ++i) {
        const BanEntry& entry = lines.At(i);
        if (entry.Mask.empty()) continue;
        SendServiceNotice("OperServ",
                          entry.Mask + " (" + entry.SetBy + " " + StoredDateText(entry.SetDate) + ")", Oper);
    }
    ServiceAnswer(Oper, "OperServ", TextEndOfGLines);
}

// The mask, "+" + mask to add, "-" + mask to remove; empty lists the lines.
void ChangeGLines(IRCConnection& Oper, std::string_view Argument)
{
    if (Argument.empty()) {
        ListGLines(Oper);
        return;
    }
    if (!IsOperator(Oper.ServerOpModes)) {
        Oper.Reply(ERR_NOPRIVILEGES, TextNoPrivileges);
        return;
    }
    IRCServer& server = *Oper.bindServer;
    GLineTable& lines = server.GLines;
    const bool remove = Argument.front() == '-';
    std::string mask(Argument.front() == '+' || remove ? Argument.substr(1) : Argument);
    if (mask.find_first_of("*@") == std::string::npos) {
        const IRCConnection* user = server.FindConnByNick(mask, ConnState::Registered);
        // The real host, so that a new nick or a new cloak does not get the user past the line.
        mask = user != nullptr ? "*!*@" + user->Hostname : ExpandMask(mask);
    } else {
        mask = ExpandMask(mask);
    }
    // An entry holds 120 characters; comparing the uncut mask would add a longer one again and again.
    mask = std::string(TrimSpaces(std::string_view(mask).substr(0, BanEntry::MaskLength)));
    if (remove) {
        const int index = lines.FindNoCase(mask);
        if (index >= 0) {
            lines.Clear(index);
            ServiceAnswer(Oper, "OperServ", TextGLineRemoved, mask);
        }
    } else if (MatchMask(mask, Oper.uID(0)) || MatchMask(mask, Oper.uID(1))) {
        ServiceAnswer(Oper, "OperServ", TextGLineMatchesYou, mask);
    } else {
        const int index = lines.FindExact(mask) >= 0 ? -1 : lines.FirstFree();
        if (index >= 0 && !mask.empty()) {
            lines.Set(index, BanEntry{Now(), Oper.Nick, mask});
            server.SaveGLinelist(); // stored before anybody is disconnected by it
            ServiceAnswer(Oper, "OperServ", TextGLineAdded, mask);
            KillMatching(Oper, mask, GetLangText(TextGLinedReason, Oper.Language, server.NetworkName));
            return;
        }
    }
    server.SaveGLinelist();
}

} // namespace

void GLineCommand(IRCConnection& Conn, const Tokens& Params)
{
    ChangeGLines(Conn, Params[1]);
}

// Without a mask the removal words list the G-lines like GLINE alone.
void UnGLineCommand(IRCConnection& Conn, const Tokens& Params)
{
    ChangeGLines(Conn, Params[1].empty() ? std::string() : "-" + Params[1]);
}

// ---- The stored form --------------------------------------------------------------------------

void IRCServer::SaveGLinelist()
{
    std::vector<StoredGLine> lines;
    for (int i = 0; i < GLineTable::MaxEntries; ++i) {
        const BanEntry& entry = GLines.At(i);
        if (!entry.Mask.empty()) lines.push_back({entry.SetBy, StoredDateText(entry.SetDate), entry.Mask});
    }
    WriteStoredGLines(DBase, lines);
}

void IRCServer::LoadGLinelist()
{
    const std::vector<StoredGLine> lines = ReadStoredGLines(DBase, GLineTable::MaxEntries);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        BanEntry entry{0, lines[i].SetBy, lines[i].Mask.substr(0, BanEntry::MaskLength)};
        if (!ReadStoredDate(lines[i].SetDate, entry.SetDate)) entry.SetDate = 0;
        GLines.Set(static_cast<int>(i), entry);
    }
}
