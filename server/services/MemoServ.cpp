// MemoServ: memos left for registered nicks, delivered on identify or on request.
//
// A nick's memos live in one sub-chain of its item, memo after memo: a marker line with the time,
// the sender, and the text in pieces of 32 characters. The chain ends with one empty line, where
// the next memo starts; delivery empties the box by cutting the chain back to its first line.

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/ChainHelpers.h"
#include "server/db/ItemValues.h"
#include "server/db/KvDataBase.h"
#include "server/db/TextPieces.h"
#include "server/irc/IRCConnection.h"
#include "server/services/ServiceRouter.h"
#include "server/support/DateTexts.h"

#include <unordered_set>
#include <vector>

namespace
{

constexpr std::string_view MemoMarker = "|>TIME:";
// One memo is at most 63 pieces; one send passes or writes at most 320 lines, which bounds a box.
constexpr std::size_t MaxMemoLength = 63 * PieceLength;
constexpr int MaxSendLines = 320;
constexpr std::string_view BoxCharacters = "10240";
// A run of spaces this long could fill a whole piece, and a blank line counts as free.
constexpr std::size_t LongestSpaceRun = PieceLength - 1;

// A line is free when nothing was ever written to it (a fresh block holds NUL bytes) or it was
// emptied. Memo texts hold no NUL, so no written piece can look free.
bool IsFreeLine(std::string_view Value)
{
    return Value.find_first_not_of(std::string_view(" \0", 2)) == std::string_view::npos;
}

// The text as it is stored: no marker can appear inside it, no piece of it is blank (a blank line
// would be taken for a free one by the next memo), no NUL or line end (the reader would get a cut
// line), and it is at most one memo long.
std::string MemoText(std::string_view Text)
{
    std::string text;
    text.reserve(Text.size());
    std::size_t spaces = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\0') continue;
        if (Text[i] == '|' && i + 1 < Text.size() && Text[i + 1] == '>') {
            text += ' ';
            spaces = 1;
            continue;
        }
        const char c = Text[i] == '\r' || Text[i] == '\n' ? ' ' : Text[i];
        spaces = c == ' ' ? spaces + 1 : 0;
        if (spaces <= LongestSpaceRun) text += c;
    }
    text = std::string(TrimRight(text));
    if (text.size() > MaxMemoLength) text = std::string(TrimRight(text.substr(0, MaxMemoLength)));
    return text;
}

// "dd.mm.yy hh:nn:ss" from the stored "yyyy-mm-dd hh:nn:ss".
std::string HeaderDate(Date When)
{
    const std::string stored = StoredDateText(When);
    if (stored.size() != 19) return "00.00.00 00:00:00";
    return stored.substr(8, 2) + "." + stored.substr(5, 2) + "." + stored.substr(2, 2) + " " +
           stored.substr(11);
}

enum class Stored { Whole, BoxFull, Failed };

// The line after Line in the chain, added when Line is the last: the chain always ends with a
// line where the next memo can start.
std::int32_t NextLine(KvDataBase& DB, std::int32_t Line)
{
    const std::int32_t next = DB.GetNextItem(Line);
    return next >= 2 ? next : ExtendChain(DB, Line);
}

// Stores the memo in the box whose chain starts at Head, whole or not at all: a box that cannot
// take all of it is left as it was.
Stored StoreMemo(KvDataBase& DB, std::int32_t Head, std::string_view Sender, std::string_view Text)
{
    const std::vector<std::string> pieces = CutPieces(Text);
    const int needed = 2 + static_cast<int>(pieces.size()); // marker, sender, pieces
    int lines = 0;
    std::int32_t cur = Head;
    std::unordered_set<std::int32_t> seen;
    while (!IsFreeLine(DB.ReadValueByID(cur))) {
        if (++lines + needed > MaxSendLines || !seen.insert(cur).second) return Stored::BoxFull;
        cur = NextLine(DB, cur);
        if (cur < 2) return Stored::Failed; // logged by the database
    }
    if (lines + needed > MaxSendLines) return Stored::BoxFull;

    std::vector<std::string> values;
    values.reserve(static_cast<std::size_t>(needed));
    values.push_back(std::string(MemoMarker) + StoredDateText(Now()));
    values.emplace_back(Sender);
    values.insert(values.end(), pieces.begin(), pieces.end());
    std::vector<std::int32_t> written;
    for (const std::string& value : values) {
        const bool ok = DB.WriteValueByID(cur, value);
        if (ok) written.push_back(cur);
        const std::int32_t next = ok ? NextLine(DB, cur) : 0;
        if (next < 2) {
            // The database failed (and logged it): what was written is emptied again, so the
            // reader never takes a part of this memo for the rest of the one before.
            for (const std::int32_t line : written)
                DB.WriteValueByID(line, "");
            return Stored::Failed;
        }
        cur = next;
    }
    return Stored::Whole;
}

struct Memo {
    Date When = 0;
    std::string Sender;
    std::vector<std::string> Pieces;
};

// The memos of the chain in the order they were stored.
std::vector<Memo> ReadMemos(KvDataBase& DB, std::int32_t Head)
{
    std::vector<Memo> memos;
    Memo collected;
    bool senderNext = false;
    const auto deliver = [&] {
        if (!collected.Pieces.empty()) memos.push_back(collected);
        collected = Memo{};
    };
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t cur = Head; cur >= 2 && seen.insert(cur).second; cur = DB.GetNextItem(cur)) {
        const std::string value = DB.ReadValueByID(cur);
        if (value.rfind(MemoMarker, 0) == 0) {
            deliver();
            ReadStoredDate(std::string_view(value).substr(MemoMarker.size()), collected.When);
            senderNext = true;
        } else if (senderNext) {
            collected.Sender = value;
            senderNext = false;
        } else if (!IsFreeLine(value)) {
            collected.Pieces.push_back(value);
        }
    }
    deliver();
    return memos;
}

} // namespace

bool MS_Send(IRCConnection& Conn, std::string_view NickName, std::string_view Text)
{
    IRCServer& server = *Conn.bindServer;
    KvDataBase& db = server.DBase;
    const std::string recipient(NickName);
    const std::string text = MemoText(Text);
    if (text.empty()) return false;
    const std::int32_t id = db.GetUserID(recipient);
    if (id <= 0) {
        ServiceAnswer(Conn, "MemoServ", TextMemoNotRegistered, recipient);
        return false;
    }
    std::int32_t head = db.GetSubItem(id, UserValue::MemoChain);
    if (head < 2) head = NewSubChain(db, id, UserValue::MemoChain);
    if (head < 2) return false; // logged by the database
    const Stored stored = StoreMemo(db, head, Conn.Nick, text);
    db.Sync();
    if (stored == Stored::BoxFull) ServiceAnswer(Conn, "MemoServ", TextMemoBoxFull, Conn.Nick, BoxCharacters);
    if (stored != Stored::Whole) return false;
    ServiceAnswer(Conn, "MemoServ", TextMemoStored, recipient);

    // Whoever uses the nick now hears of it; it is he who reads the notice.
    IRCConnection* online = server.FindConnByNick(recipient, ConnState::Registered);
    if (online != nullptr) {
        const bool identified = EqualsNoCase(online->IdentNick, recipient);
        ServiceAnswer(*online, "MemoServ", identified ? TextMemoArrivedIdentified : TextMemoArrived,
                      Conn.Nick);
    }
    return true;
}

void MS_Recv(IRCConnection& Conn, bool ShowMsg)
{
    IRCServer& server = *Conn.bindServer;
    KvDataBase& db = server.DBase;
    const std::int32_t id = Conn.IdentNick.empty() ? 0 : db.GetUserID(Conn.IdentNick);
    const std::int32_t head = id > 0 ? db.GetSubItem(id, UserValue::MemoChain) : 0;
    const std::vector<Memo> memos = head >= 2 ? ReadMemos(db, head) : std::vector<Memo>();
    const std::string prefix = ":MemoServ!MemoServ@" + server.LHName + " PRIVMSG " + Conn.Nick + " :";
    for (std::size_t i = 0; i < memos.size(); ++i) {
        const Memo& memo = memos[i];
        if (i > 0) Conn.SendLine(prefix + "-");
        // Memos stored by older versions may hold NUL bytes, which no client line may carry.
        std::string sender = memo.Sender;
        std::string text = JoinPieces(memo.Pieces);
        std::erase(sender, '\0');
        std::erase(text, '\0');
        Conn.SendLine(prefix + sender + ": (" + HeaderDate(memo.When) + ")");
        Conn.SendLine(prefix + text);
    }
    if (head >= 2) {
        TruncateChain(db, head);
        db.Sync();
    }
    if (ShowMsg && memos.empty()) ServiceAnswer(Conn, "MemoServ", TextNoMemos, Conn.Nick);
}
