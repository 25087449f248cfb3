/*
 * Checks a record database image without changing it and builds a report: a line for the file and
 * its blocks, then the global slots, every nick and channel entry, notes and inconsistencies, and
 * a closing result line. The exit status is 0 when consistent, 1 when not, and 2 when the file
 * could not be read. CheckDataBaseFile reads the file until two passes agree and hands that image
 * to a Checker. Run classifies each whole block by its header, walks both index chains from their
 * slots, then follows each item chain and its memo, member, topic and ban sub-chains, plus the
 * G-line list. Those walks fill one table of line owners, which shows loops, lines shared by two
 * chains and, at the end, lines in use that no chain reaches.
 */
#include "server/db/KdbCheck.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <unistd.h>

#include "common/Text.h"
#include "server/db/GlobalSlots.h"
#include "server/db/ItemValues.h"
#include "server/db/KdbLayout.h"
#include "server/db/StoredPassword.h"

using namespace Kdb;

namespace
{

// The order of the five kinds matters: ClassifyBlocks keeps one counter per kind in counts[],
// indexed by the enumerator's integer value.
enum class BlockKind { Free, Data, UserIndex, ChanIndex, Unknown };

// One in-use line of an index block: Key is its first field without trailing spaces, Position is
// where the entry line starts, and ItemID is the number in its second field, the first line of the
// item's chain.
struct Entry {
    std::string Key;
    std::int32_t Position = 0;
    std::int32_t ItemID = 0;
    std::vector<std::int32_t> Lines; // the item's chain, as far as it is whole
};

// Lets WalkIndex, CheckEntries and CheckCounters serve both indexes: the words for report text,
// the slot holding the count, and the block kind and title an index block must have.
struct IndexKind {
    const char* Noun;  // "nick", "channel"
    const char* Index; // "user index", "channel index"
    int CountSlot;
    BlockKind Kind;
    std::string_view Title;
};

constexpr IndexKind UserKind{"nick", "user index", GlobalSlot::UserCount, BlockKind::UserIndex,
                             UserIndexTitle};
constexpr IndexKind ChanKind{"channel", "channel index", GlobalSlot::ChanCount, BlockKind::ChanIndex,
                             ChanIndexTitle};

std::string Quoted(std::string_view Text)
{
    return "\"" + std::string(Text) + "\"";
}

// Holds one image and builds one report; Run moves the report out, so each Checker runs once.
class Checker
{
public:
    explicit Checker(std::string_view Image) : File(Image) {}
    KdbCheckReport Run();

private:
    std::string_view File;
    // Stays 0 when the file is too large to address, and Run then skips every check.
    std::int32_t Length = 0;
    KdbCheckReport Report;
    // Only Problem raises this count, so notes never change the result or the exit status.
    int Problems = 0;
    std::vector<BlockKind> Kinds; // per whole block of the file
    std::vector<bool> Chained;    // per block: part of an index chain
    // Indexed by LineNumber, which counts every line from FirstBlock, block headers included; the
    // stored number is an index into Owners.
    std::vector<int> LineOwner;   // per line of the block area: which chain holds it, -1 none
    std::vector<std::string> Owners;

    void Problem(const std::string& Text)
    {
        Report.Lines.push_back("inconsistent: " + Text);
        ++Problems;
    }
    void Note(const std::string& Text) { Report.Lines.push_back("note: " + Text); }
    // Positions are 1-based, so position 1 is the first byte of the file; substr shortens a view
    // that would run past the end.
    std::string_view Bytes(std::int32_t Pos, std::int32_t Size) const
    {
        return File.substr(static_cast<std::size_t>(Pos - 1), static_cast<std::size_t>(Size));
    }
    // Slot k is the k-th field counted from the start of the file, so slot 0 begins at position 1.
    std::string_view Slot(int Index) const { return Bytes(FieldSize * Index + 1, FieldSize); }
    std::int32_t BlockNumber(std::int32_t Pos) const { return (Pos - FirstBlock) / BlockSize; }
    std::int32_t LineNumber(std::int32_t Pos) const { return (Pos - FirstBlock) / LineSize; }
    // Kinds holds only whole blocks, so the cut-short tail of a file is never taken for a block.
    bool IsWholeBlock(std::int32_t Pos) const
    {
        return IsBlockPosition(Pos) && BlockNumber(Pos) < static_cast<std::int32_t>(Kinds.size());
    }

    void ListSlots();
    void ClassifyBlocks();
    std::vector<Entry> WalkIndex(const IndexKind& Kind, int StartSlot);
    void CheckEntries(const IndexKind& Kind, std::vector<Entry>& Entries);
    std::vector<std::int32_t> WalkChain(const std::string& Owner, std::int32_t First,
                                        const std::string& From);
    void WalkSubChain(const Entry& Item, const IndexKind& Kind, std::int16_t Value, const char* What);
    void CheckCounters(std::size_t Users, std::size_t Channels);
    void NoteOrphans();
    void CountPasswords(const std::vector<Entry>& Items, std::int16_t Value, const char* Noun);
};

KdbCheckReport Checker::Run()
{
    // Positions are 32-bit, so a larger file cannot be checked; the problem recorded here makes
    // Run skip every other step.
    if (File.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        Problem("the file is larger than positions in it can address");
    } else {
        Length = static_cast<std::int32_t>(File.size());
    }
    // The empty case has to come first, since a length of 0 is also below NewFileLength; an empty
    // file is only a note.
    if (Problems == 0 && Length == 0) {
        Note("the file is empty: the server makes a new database of it when it next opens it");
    } else if (Problems == 0 && Length < NewFileLength) {
        Problem("the file is " + DecimalText(Length) + " bytes long; a record database has at least " +
                DecimalText(NewFileLength));
    } else if (Problems == 0) {
        // Must run first: it sizes Kinds, Chained and LineOwner, which every later step indexes.
        ClassifyBlocks();
        ListSlots();
        std::vector<Entry> users = WalkIndex(UserKind, GlobalSlot::UserIndexBlock);
        std::vector<Entry> channels = WalkIndex(ChanKind, GlobalSlot::ChanIndexBlock);
        // Once both index walks are done, Chained marks every index block reached from a slot; an
        // index block left over is only noted.
        for (std::size_t block = 0; block < Kinds.size(); ++block) {
            const bool index = Kinds[block] == BlockKind::UserIndex || Kinds[block] == BlockKind::ChanIndex;
            if (index && !Chained[block])
                Note("index block " + DecimalText(FirstBlock + static_cast<std::int32_t>(block) * BlockSize) +
                     " belongs to no index chain (an overflow claim cut short)");
        }
        // CheckEntries fills each entry's Lines, which the sub-chain walks below read, so it has
        // to run before them.
        CheckEntries(UserKind, users);
        CheckEntries(ChanKind, channels);
        for (const Entry& user : users)
            WalkSubChain(user, UserKind, UserValue::MemoChain, "memos");
        for (const Entry& channel : channels) {
            WalkSubChain(channel, ChanKind, ChanValue::MemberChain, "member statuses");
            WalkSubChain(channel, ChanKind, ChanValue::TopicChain, "topic");
            WalkSubChain(channel, ChanKind, ChanValue::BanChain, "bans");
        }
        // A value below 1 in the slot means there is no G-line list to walk.
        const std::int32_t glines = FieldNumber(Slot(GlobalSlot::GLineChain));
        if (glines >= 1) WalkChain("the G-line list", glines, "slot 12");
        CountPasswords(users, UserValue::Password, "nick");
        CountPasswords(channels, ChanValue::Password, "channel");
        CheckCounters(users.size(), channels.size());
        // Comes last because it needs every chain to have claimed its lines.
        NoteOrphans();
    }
    // For example, three problems give "result: 3 inconsistencies".
    Report.Lines.push_back(Problems == 0 ? "result: consistent"
                                         : "result: " + DecimalText(Problems) +
                                               (Problems == 1 ? " inconsistency" : " inconsistencies"));
    Report.ExitStatus = Problems == 0 ? 0 : 1;
    return std::move(Report);
}

// Whether the passwords are hashed or still in clear (an older file the server has not opened since);
// the passwords themselves never appear in the report.
void Checker::CountPasswords(const std::vector<Entry>& Items, std::int16_t Value, const char* Noun)
{
    int hashed = 0;
    int clear = 0;
    for (const Entry& item : Items) {
        // Value v of an item is line v of its chain, so an item whose chain broke before that line
        // has no password to count.
        if (item.Lines.size() <= static_cast<std::size_t>(Value)) continue;
        const std::string_view field =
            Bytes(item.Lines[static_cast<std::size_t>(Value)] + FieldSize, FieldSize);
        // A field that starts with a zero byte was never written; a blank field is an empty
        // password; neither is counted.
        if (field.front() == '\0') continue;
        const std::string_view stored = TrimTrailingSpaces(field);
        if (stored.empty()) continue;
        ++(StoredPassword::IsHash(stored) ? hashed : clear);
    }
    std::string line = "passwords of " + std::string(Noun) + "s: " + DecimalText(hashed) + " hashed, " +
                       DecimalText(clear) + " in clear";
    if (clear > 0) line += " (the server hashes them when it next starts)";
    Report.Lines.push_back(line);
}

void Checker::ClassifyBlocks()
{
    // The blocks are the whole blocks after the global area; LineOwner gets LinesPerBlock entries
    // per block.
    const std::int32_t blocks = (Length - GlobalAreaSize) / BlockSize;
    Kinds.assign(static_cast<std::size_t>(blocks), BlockKind::Free);
    Chained.assign(static_cast<std::size_t>(blocks), false);
    LineOwner.assign(static_cast<std::size_t>(blocks * LinesPerBlock), -1);
    std::int32_t counts[5] = {};
    for (std::int32_t n = 0; n < blocks; ++n) {
        const std::int32_t p = FirstBlock + n * BlockSize;
        const std::string_view header = Bytes(p, LineSize);
        BlockKind kind = BlockKind::Free;
        // The first byte of the header decides whether the block is in use; the title is its
        // second field, with trailing spaces and zero bytes stripped. Any title starting with "D"
        // marks a data block.
        if (IsInUse(header[0])) {
            std::string_view title = header.substr(static_cast<std::size_t>(FieldSize));
            while (!title.empty() && (title.back() == ' ' || title.back() == '\0'))
                title.remove_suffix(1);
            if (title.substr(0, 1) == "D")
                kind = BlockKind::Data;
            else if (title == UserIndexTitle)
                kind = BlockKind::UserIndex;
            else if (title == ChanIndexTitle)
                kind = BlockKind::ChanIndex;
            else
                kind = BlockKind::Unknown;
            if (kind == BlockKind::Unknown)
                Problem("block " + DecimalText(p) + " is in use but has the unknown title " + Quoted(title));
        }
        Kinds[static_cast<std::size_t>(n)] = kind;
        ++counts[static_cast<int>(kind)];
    }
    // The bytes left after the last whole block, if any.
    const std::int32_t tail = (Length - GlobalAreaSize) % BlockSize;
    Report.Lines.insert(Report.Lines.begin(),
                        "file: " + DecimalText(Length) + " bytes, " + DecimalText(blocks) + " blocks (" +
                            DecimalText(counts[static_cast<int>(BlockKind::UserIndex)]) + " user index, " +
                            DecimalText(counts[static_cast<int>(BlockKind::ChanIndex)]) + " channel index, " +
                            DecimalText(counts[static_cast<int>(BlockKind::Data)]) + " data, " +
                            DecimalText(counts[static_cast<int>(BlockKind::Free)]) + " free)");
    // A leftover that starts with an in-use mark is a block cut short; a free leftover is not
    // reported. File is 0-based, so index Length - tail is the byte at position Length - tail + 1.
    if (tail != 0 && IsInUse(File[static_cast<std::size_t>(Length - tail)]))
        Problem("the block at " + DecimalText(Length - tail + 1) + " is cut short by the end of the file");
}

void Checker::ListSlots()
{
    // Only slots whose first byte shows they were written are listed; a slot past the named list
    // is listed by its number alone.
    for (int k = 0; k < SlotCount; ++k) {
        const std::string_view field = Slot(k);
        if (field.front() == '\0') continue; // never written
        std::string line = "slot " + std::to_string(k);
        if (k < static_cast<int>(std::size(GlobalSlot::Names)))
            line += " (" + std::string(GlobalSlot::Names[static_cast<std::size_t>(k)]) + ")";
        const std::string_view text = TrimSpaces(field);
        // A password has no business in a report that may be pasted anywhere.
        if (k == GlobalSlot::ServerPassword)
            line += text.empty() ? ": empty" : ": set";
        else
            line += ": " + Quoted(text);
        Report.Lines.push_back(line);
    }
}

std::vector<Entry> Checker::WalkIndex(const IndexKind& Kind, int StartSlot)
{
    std::vector<Entry> entries;
    const std::string name = Kind.Index;
    std::int32_t block = FieldNumber(Slot(StartSlot));
    std::string from = "slot " + std::to_string(StartSlot);
    // An index whose slot holds no whole block is a problem, unlike a later link of 0, which ends
    // the chain normally.
    if (!IsWholeBlock(block)) {
        Problem(from + " does not hold the first block of the " + name + " (it reads " + DecimalText(block) +
                ")");
        return entries;
    }
    // Each block is checked in turn for alignment, for lying inside the file, for a loop (already
    // chained) and for the right title; the first failure ends the walk.
    while (block != 0) {
        if (!IsBlockPosition(block)) {
            Problem(from + " links to " + DecimalText(block) + ", which is not the start of a block");
            break;
        }
        if (!IsWholeBlock(block)) {
            Problem(from + " links to block " + DecimalText(block) + ", outside the file");
            break;
        }
        const auto n = static_cast<std::size_t>(BlockNumber(block));
        if (Chained[n]) {
            Problem("the " + name + " loops back to block " + DecimalText(block));
            break;
        }
        if (Kinds[n] != Kind.Kind) {
            Problem(from + " links to block " + DecimalText(block) + ", which is not a block titled " +
                    Quoted(Kind.Title) + " in use");
            break;
        }
        Chained[n] = true;
        for (std::int32_t line = 1; line < LinesPerBlock; ++line) {
            const std::int32_t p = block + line * LineSize;
            const std::string_view bytes = Bytes(p, LineSize);
            if (!IsInUse(bytes[0])) continue;
            entries.push_back(Entry{std::string(TrimTrailingSpaces(bytes.substr(0, FieldSize))),
                                    p,
                                    FieldNumber(bytes.substr(FieldSize)),
                                    {}});
        }
        // The next problem is then reported against the block it came from.
        from = name + " block " + DecimalText(block);
        block = FieldNumber(Bytes(block, FieldSize));
    }
    return entries;
}

void Checker::CheckEntries(const IndexKind& Kind, std::vector<Entry>& Entries)
{
    // Duplicates are found by exact key; a key in another letter case does not count as a
    // duplicate but is caught by the lower-case check below.
    std::map<std::string, std::int32_t> first;
    for (Entry& item : Entries) {
        Report.Lines.push_back(std::string(Kind.Noun) + " " + item.Key + " item " + DecimalText(item.ItemID));
        const auto [seen, isNew] = first.emplace(item.Key, item.Position);
        if (!isNew)
            Problem(std::string(Kind.Noun) + " " + Quoted(item.Key) + " is registered twice (entries " +
                    DecimalText(seen->second) + " and " + DecimalText(item.Position) + ")");
        // Lookups use the lower-case key, so an entry with any capital letter is unreachable.
        if (LowerCase(item.Key) != item.Key)
            Problem(std::string(Kind.Index) + " entry " + Quoted(item.Key) + " at " +
                    DecimalText(item.Position) + " is not in lower case, so no lookup ever finds it");
        item.Lines = WalkChain(std::string(Kind.Noun) + " " + item.Key, item.ItemID,
                               std::string(Kind.Index) + " entry " + Quoted(item.Key) + " at " +
                                   DecimalText(item.Position));
    }
}

// Follows a chain from First and claims its lines for Owner. Stops at the first link that leads
// anywhere a chain may not go, reporting it against the line (or entry, or slot) it came from.
std::vector<std::int32_t> Checker::WalkChain(const std::string& Owner, std::int32_t First,
                                             const std::string& From)
{
    Owners.push_back(Owner);
    // Each walk gets its own owner number, even the sub-chains of one item, so a sub-chain that
    // runs into its item's chain counts as a line reachable from two chains.
    const int owner = static_cast<int>(Owners.size()) - 1;
    std::vector<std::int32_t> lines;
    std::string from = From;
    // The tests run in order: inside the file, a line of a whole block, in a data block, in use,
    // not yet claimed. The first failure ends the walk, and the lines gathered so far are
    // returned, which is why an entry's chain is kept only as far as it is whole.
    for (std::int32_t p = First;;) {
        const std::string target = DecimalText(p);
        // A line that starts at p ends at p + LineSize - 1, so any start past Length - LineSize +
        // 1 runs off the end.
        if (p > Length - LineSize + 1) {
            Problem(from + " leads to position " + target + ", outside the file");
            break;
        }
        if (!IsLinePosition(p) || !IsWholeBlock(BlockStart(p))) {
            Problem(from + " leads to position " + target + ", which is not a line of a block");
            break;
        }
        if (Kinds[static_cast<std::size_t>(BlockNumber(p))] != BlockKind::Data) {
            Problem(from + " leads to line " + target + ", which is not in a data block");
            break;
        }
        if (!IsInUse(File[static_cast<std::size_t>(p - 1)])) {
            Problem(from + " leads to free line " + target);
            break;
        }
        int& holder = LineOwner[static_cast<std::size_t>(LineNumber(p))];
        // The same owner again means this chain loops; any other owner means two chains share the
        // line.
        if (holder == owner) {
            Problem("the chain of " + Owner + " loops back to line " + target);
            break;
        }
        if (holder >= 0) {
            Problem("line " + target + " is reachable from two chains: " +
                    Owners[static_cast<std::size_t>(holder)] + " and " + Owner);
            break;
        }
        holder = owner;
        lines.push_back(p);
        // A line's first field holds the next line's position; a value below 2, such as the "1" a
        // chain's last line carries, ends the chain.
        const std::int32_t next = FieldNumber(Bytes(p, FieldSize));
        if (next < 2) break;
        from = "line " + target + " of " + Owner;
        p = next;
    }
    return lines;
}

void Checker::WalkSubChain(const Entry& Item, const IndexKind& Kind, std::int16_t Value, const char* What)
{
    // An item chain that broke before line Value has no sub-chain to follow.
    if (static_cast<std::size_t>(Value) >= Item.Lines.size()) return;
    const std::int32_t line = Item.Lines[static_cast<std::size_t>(Value)];
    // The value field of that line holds the position of the sub-chain's first line.
    const std::int32_t head = FieldNumber(Bytes(line + FieldSize, FieldSize));
    if (head < 1) return; // empty, or a "[temp]" placeholder
    const std::string owner = std::string(Kind.Noun) + " " + Item.Key;
    WalkChain(std::string(What) + " of " + owner, head, "value " + std::to_string(Value) + " of " + owner);
}

// The counters are written just after the index entry, so a crash in between leaves one of them
// off by one, which the server corrects when it opens the file. Anything more is damage.
void Checker::CheckCounters(std::size_t Users, std::size_t Channels)
{
    const std::int64_t counted[2] = {FieldNumber(Slot(GlobalSlot::UserCount)),
                                     FieldNumber(Slot(GlobalSlot::ChanCount))};
    const std::int64_t actual[2] = {static_cast<std::int64_t>(Users), static_cast<std::int64_t>(Channels)};
    const IndexKind* kinds[2] = {&UserKind, &ChanKind};
    // The two differences are added: counted 5 and 2 against 4 and 2 gives 1, so a note; 5 and 3
    // against 4 and 2 gives 2, so both are problems. The 64-bit values keep the differences from
    // overflowing.
    const bool oneOff = (std::llabs(counted[0] - actual[0]) + std::llabs(counted[1] - actual[1])) == 1;
    for (int i = 0; i < 2; ++i) {
        if (counted[i] == actual[i]) continue;
        const std::string text = "slot " + std::to_string(kinds[i]->CountSlot) + " counts " +
                                 DecimalText(counted[i]) + " registered " + kinds[i]->Noun + "s but the " +
                                 kinds[i]->Index + " holds " + DecimalText(actual[i]);
        if (oneOff)
            Note(text +
                 " (a registration or removal was cut short; the server corrects the count when it next "
                 "opens the file)");
        else
            Problem(text);
    }
}

void Checker::NoteOrphans()
{
    std::int32_t orphans = 0;
    for (std::size_t n = 0; n < Kinds.size(); ++n) {
        if (Kinds[n] != BlockKind::Data) continue;
        const std::int32_t block = FirstBlock + static_cast<std::int32_t>(n) * BlockSize;
        for (std::int32_t line = 1; line < LinesPerBlock; ++line) {
            const std::int32_t p = block + line * LineSize;
            if (IsInUse(File[static_cast<std::size_t>(p - 1)]) &&
                LineOwner[static_cast<std::size_t>(LineNumber(p))] < 0)
                ++orphans;
        }
    }
    if (orphans > 0)
        Note(DecimalText(orphans) + " line(s) in use belong to no chain (left by operations cut short; "
                                    "they are never handed out again)");
}

// One pass over the file; a server may be writing meanwhile.
bool ReadWhole(int File, std::string& Image)
{
    Image.clear();
    char buffer[65536];
    for (off_t offset = 0;;) {
        // pread takes its offset explicitly, so the descriptor's own file position is never used;
        // an interrupted read is retried, and 0 means the end of the file.
        const ssize_t n = pread(File, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        Image.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

} // namespace

KdbCheckReport CheckDataBaseImage(std::string_view Image)
{
    return Checker(Image).Run();
}

KdbCheckReport CheckDataBaseFile(const std::string& Path)
{
    KdbCheckReport unreadable;
    // Status 2 keeps an unreadable file apart from one found inconsistent (status 1).
    unreadable.ExitStatus = 2;
    // Read-only and without a lock: a running server holds the exclusive lock, and the check must
    // neither wait for it nor get in its way.
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        unreadable.Lines.push_back("cannot open " + Path + ": " + std::strerror(errno));
        return unreadable;
    }
    // A server may write while we read: two passes that agree make a snapshot that no single
    // write was torn across.
    std::string image;
    std::string again;
    bool stable = false;
    bool readable = true;
    // Up to five attempts of two passes each; the loop stops at the first read error or when the
    // two passes agree.
    for (int attempt = 0; attempt < 5 && readable && !stable; ++attempt) {
        readable = ReadWhole(fd, image) && ReadWhole(fd, again);
        stable = readable && image == again;
    }
    // Saved before close, which may change errno; it is only used when a read failed.
    const int error = errno;
    close(fd);
    if (!readable) {
        unreadable.Lines.push_back("cannot read " + Path + ": " + std::strerror(error));
        return unreadable;
    }
    if (!stable) {
        unreadable.Lines.push_back("cannot read " + Path + ": it kept changing while it was read");
        return unreadable;
    }
    // The check runs on a copy that both passes of one attempt agreed on.
    KdbCheckReport report = CheckDataBaseImage(image);
    report.Lines.insert(report.Lines.begin(), "database " + Path);
    return report;
}
