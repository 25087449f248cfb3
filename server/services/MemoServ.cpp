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

bool IsFreeLine(std::string_view Value)
{
    return TrimRight(Value).empty() || Value[0] == '\0';
}

// The text as it is stored: no marker can appear inside it, no piece of it is blank (a blank line
// would be taken for a free one by the next memo), and it is at most one memo long.
std::string MemoText(std::string_view Text)
{
    std::string text;
    text.reserve(Text.size());
    std::size_t spaces = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '|' && i + 1 < Text.size() && Text[i + 1] == '>') {
            text += ' ';
            spaces = 1;
            continue;
        }
        spaces = Text[i] == ' ' ? spaces + 1 : 0;
        if (spaces <= LongestSpaceRun) text += Text[i];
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

// Stores the memo in the box whose chain starts at Head; false when the box was full before the
// whole memo was written.
bool StoreMemo(KvDataBase& DB, std::int32_t Head, std::string_view Sender, std::string_view Text)
{
    const std::vector<std::string> pieces = CutPieces(Text);
    std::size_t phase = 0; // 0 looking for a free line, 1 the sender, 2 and on the pieces
    int lines = 0;
    std::int32_t cur = Head;
    do {
        std::int32_t next = DB.GetNextItem(cur);
        if (phase == 0) {
            if (IsFreeLine(DB.ReadValueByID(cur))) {
                DB.WriteValueByID(cur, std::string(MemoMarker) + StoredDateText(Now()));
                phase = 1;
            }
        } else if (phase == 1) {
            DB.WriteValueByID(cur, Sender);
            phase = 2;
        } else {
            DB.WriteValueByID(cur, pieces[phase - 2]);
            ++phase;
        }
        if (next < 2) next = ExtendChain(DB, cur);
        if (next < 2) return false; // logged by the database
        cur = next;
        ++lines;
    } while ((phase < 2 || phase - 2 < pieces.size()) && lines <= MaxSendLines);
    return lines <= MaxSendLines;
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
        } else if (!value.empty() && value[0] != '\0') {
            collected.Pieces.push_back(value);
        }
    }
    deliver();
    return memos;
}

} // namespace

void MS_Send(IRCConnection& Conn, std::string_view NickName, std::string_view Text)
{
    IRCServer& server = *Conn.bindServer;
    KvDataBase& db = server.DBase;
    const std::string recipient(NickName);
    const std::string text = MemoText(Text);
    if (!text.empty()) {
        const std::int32_t id = db.GetUserID(recipient);
        std::int32_t head = id > 0 ? db.GetSubItem(id, UserValue::MemoChain) : 0;
        if (id > 0 && head < 2) head = NewSubChain(db, id, UserValue::MemoChain);
        if (id <= 0) {
            ServiceAnswer(Conn, "MemoServ", TextMemoNotRegistered, recipient);
        } else if (head >= 2) {
            const bool stored = StoreMemo(db, head, Conn.Nick, text);
            db.Sync();
            if (stored)
                ServiceAnswer(Conn, "MemoServ", TextMemoStored, recipient);
            else
                ServiceAnswer(Conn, "MemoServ", TextMemoBoxFull, Conn.Nick, BoxCharacters);
        }
    }
    // Whoever uses the nick now hears of it, registered or not; it is he who reads the notice.
    IRCConnection* online = server.FindConnByNick(recipient, ConnState::Registered);
    if (online != nullptr) {
        const bool identified = EqualsNoCase(online->IdentNick, recipient);
        ServiceAnswer(*online, "MemoServ", identified ? TextMemoArrivedIdentified : TextMemoArrived,
                      Conn.Nick);
    }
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
        Conn.SendLine(prefix + memo.Sender + ": (" + HeaderDate(memo.When) + ")");
        Conn.SendLine(prefix + JoinPieces(memo.Pieces));
    }
    if (head >= 2) {
        TruncateChain(db, head);
        db.Sync();
    }
    if (ShowMsg && memos.empty()) ServiceAnswer(Conn, "MemoServ", TextNoMemos, Conn.Nick);
}
