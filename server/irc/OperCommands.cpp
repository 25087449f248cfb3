// Operator commands: KILL, SHOWCLONES and the G-line list with its place in the record database.

#include "server/irc/IRCConnection.h"

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/Masks.h"
#include "server/core/TextIds.h"
#include "server/db/ChainHelpers.h"
#include "server/db/KdbLayout.h"
#include "server/irc/Numerics.h"
#include "server/services/ServiceRouter.h"
#include "server/support/DateTexts.h"

#include <algorithm>
#include <unordered_set>

namespace
{

// The reason of a KILL reaches every channel the victim was in, inside one QUIT line.
constexpr std::size_t MaxKillReason = 256;
// A G-line is stored in six database lines of 32 characters: who, when, and the mask in four pieces.
constexpr int LinesPerGLine = 6;
constexpr std::size_t PieceLength = 32;

bool MayChangeGLines(const IRCConnection& Conn)
{
    return Conn.ServerOpModes == OperLevel::Admin || Conn.ServerOpModes == OperLevel::CoAdmin;
}

} // namespace

// ---- Refusal at registration ------------------------------------------------------------------

bool IRCServer::IsGLined(const IRCConnection& Conn) const
{
    return GLines.Matches(Conn.uID(0), Conn.XHostName, Conn.uID(1), Conn.Hostname);
}

// ---- KILL and SHOWCLONES ----------------------------------------------------------------------

void IRCConnection::KillConnection(std::string_view Mask, std::string_view Reason)
{
    if (!MayChangeGLines(*this)) {
        SendSM(ERR_NOPRIVILEGES, GetLangText(TextNoPrivileges, Language), "", "");
        return;
    }
    IRCServer& server = *bindServer;
    const std::string pattern = ExpandMask(Mask);
    std::string message = GetLangText(TextKilledBy, Language, Nick);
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
    if (State != ConnState::Registered) return; // the operator killed himself
    SendServiceNotice("OperServ", GetLangText(TextKillCount, Language, std::to_string(killed)), *this);
}

void IRCConnection::CloneList(std::string_view NickName)
{
    IRCServer& server = *bindServer;
    const IRCConnection* target = server.FindConnByNick(NickName, ConnState::Registered);
    if (target == nullptr) {
        SendServiceNotice("OperServ", GetLangText(TextNoSuchUser, Language), *this);
        return;
    }
    const std::string host = target->Hostname;
    SendServiceNotice("OperServ", GetLangText(TextClonesStart, Language, target->Nick), *this);
    // A copy: a notice that overflows our own buffer closes us and changes the index.
    const std::vector<IRCConnection*> sameHost = server.ConnsOnHost(host);
    for (const IRCConnection* conn : sameHost) {
        if (State != ConnState::Registered) return;
        if (conn->State != ConnState::Registered || conn->Hostname != host) continue;
        SendServiceNotice("OperServ", "- " + ClockText(conn->SignOn) + "  " + conn->uID(0), *this);
    }
    if (State != ConnState::Registered) return;
    SendServiceNotice("OperServ", GetLangText(TextClonesEnd, Language), *this);
}

// ---- GLINE, KLINE, UNGLINE, UNKLINE -----------------------------------------------------------

void IRCServer::AddToGLineList(std::string_view Argument, IRCConnection& Oper)
{
    if (Argument.empty()) {
        ListGLines(Oper);
        return;
    }
    if (!MayChangeGLines(Oper)) {
        Oper.SendSM(ERR_NOPRIVILEGES, GetLangText(TextNoPrivileges, Oper.Language), "", "");
        return;
    }
    const bool remove = Argument.front() == '-';
    std::string mask(Argument.front() == '+' || remove ? Argument.substr(1) : Argument);
    if (mask.find_first_of("*@") == std::string::npos) {
        const IRCConnection* user = FindConnByNick(mask, ConnState::Registered);
        // The real host, so that a new nick or a new cloak does not get the user past the line.
        mask = user != nullptr ? "*!*@" + user->Hostname : ExpandMask(mask);
    } else {
        mask = ExpandMask(mask);
    }
    // An entry holds 120 characters; comparing the uncut mask would add a longer one again and again.
    mask = std::string(TrimSpaces(std::string_view(mask).substr(0, BanEntry::MaskLength)));
    if (remove) {
        const int index = GLines.FindNoCase(mask);
        if (index >= 0) {
            GLines.Clear(index);
            SendServiceNotice("OperServ", GetLangText(TextGLineRemoved, Oper.Language, mask), Oper);
        }
    } else if (MatchMask(mask, Oper.uID(0)) || MatchMask(mask, Oper.uID(1))) {
        SendServiceNotice("OperServ", GetLangText(TextGLineMatchesYou, Oper.Language, mask), Oper);
    } else {
        const int index = GLines.FindExact(mask) >= 0 ? -1 : GLines.FirstFree();
        if (index >= 0 && !mask.empty()) {
            GLines.Set(index, BanEntry{Now(), Oper.Nick, mask});
            SaveGLinelist(); // stored before anybody is disconnected by it
            SendServiceNotice("OperServ", GetLangText(TextGLineAdded, Oper.Language, mask), Oper);
            Oper.KillConnection(mask, GetLangText(TextGLinedReason, Oper.Language, NetworkName));
            return;
        }
    }
    SaveGLinelist();
}

void IRCServer::ListGLines(IRCConnection& Oper)
{
    if (Oper.ServerOpModes == OperLevel::None) {
        Oper.SendSM(ERR_NOPRIVILEGES, GetLangText(TextNoPrivileges, Oper.Language), "", "");
        return;
    }
    for (int i = 0; i < GLineTable::MaxEntries; ++i) {
        if (Oper.State != ConnState::Registered) return;
        const BanEntry& entry = GLines.At(i);
        if (entry.Mask.empty()) continue;
        SendServiceNotice("OperServ",
                          entry.Mask + " (" + entry.SetBy + " " + StoredDateText(entry.SetDate) + ")", Oper);
    }
    if (Oper.State != ConnState::Registered) return;
    SendServiceNotice("OperServ", GetLangText(TextEndOfGLines, Oper.Language), Oper);
}

// ---- The stored form --------------------------------------------------------------------------

namespace
{

// Line k of an entry: 0 who set it, 1 when, 2 to 5 the mask in pieces of 32 characters.
std::string GLineField(const BanEntry& Entry, int Line)
{
    if (Line == 0) return Entry.SetBy;
    if (Line == 1) return StoredDateText(Entry.SetDate);
    const std::size_t from = PieceLength * static_cast<std::size_t>(Line - 2);
    return from < Entry.Mask.size() ? Entry.Mask.substr(from, PieceLength) : std::string();
}

} // namespace

// Six lines per entry in list order, then one end line. Lines are rewritten in place and the chain
// grows only through lines marked in use before they are linked, so a crash at any write leaves a
// chain that reads back as whole entries or one cut short, never a link to a free line.
void IRCServer::SaveGLinelist()
{
    if (!DBase.IsOpen()) return;
    std::int32_t line = Kdb::FieldNumber(DBase.GetGlobalVal(GlobalSlot::GLineChain));
    if (line < 1) line = NewSlotChain(DBase, GlobalSlot::GLineChain);
    if (line < 2) return;
    std::unordered_set<std::int32_t> seen{line}; // a damaged chain that loops is cut, not followed
    for (int i = 0; i < GLineTable::MaxEntries; ++i) {
        const BanEntry& entry = GLines.At(i);
        if (entry.Mask.empty()) continue;
        for (int k = 0; k < LinesPerGLine; ++k) {
            if (!DBase.WriteValueByID(line, GLineField(entry, k))) return;
            std::int32_t next = DBase.GetNextItem(line);
            if (next < 2 || !seen.insert(next).second) next = ExtendChain(DBase, line);
            if (next < 2) return;
            line = next;
        }
    }
    if (!DBase.WriteValueByID(line, "")) return;
    TruncateChain(DBase, line);
    DBase.Sync();
}

void IRCServer::LoadGLinelist()
{
    if (!DBase.IsOpen()) return;
    std::int32_t line = Kdb::FieldNumber(DBase.GetGlobalVal(GlobalSlot::GLineChain));
    if (line < 1) return;
    std::unordered_set<std::int32_t> seen;
    BanEntry entry;
    int index = -1;
    const auto keep = [&] {
        if (index >= 0) GLines.Set(index, entry);
    };
    for (int k = 0; line >= 2 && seen.insert(line).second; ++k) {
        const std::int32_t next = DBase.GetNextItem(line);
        if (next < 2) break; // the end line carries no entry
        // A line taken from a fresh block may still hold NUL bytes where nothing was written.
        std::string value = DBase.ReadValueByID(line);
        value.erase(std::find(value.begin(), value.end(), '\0'), value.end());
        const int field = k % LinesPerGLine;
        if (field == 0) {
            keep();
            if (++index >= GLineTable::MaxEntries) return;
            entry = BanEntry{0, value, std::string(BanEntry::MaskLength, ' ')};
        } else if (field == 1) {
            if (!ReadStoredDate(value, entry.SetDate)) entry.SetDate = 0;
        } else {
            const std::size_t from = PieceLength * static_cast<std::size_t>(field - 2);
            const std::string piece = value.substr(0, std::min(PieceLength, BanEntry::MaskLength - from));
            entry.Mask.replace(from, piece.size(), piece);
        }
        line = next;
    }
    keep();
}
