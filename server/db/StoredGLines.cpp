#include "server/db/StoredGLines.h"

#include "server/db/ChainHelpers.h"
#include "server/db/GlobalSlots.h"
#include "server/db/KdbLayout.h"
#include "server/db/KvDataBase.h"
#include "server/db/TextPieces.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace
{

constexpr int LinesPerGLine = 6;
constexpr int MaskPieces = LinesPerGLine - 2;

// Line k of an entry: 0 who set it, 1 when, 2 to 5 the mask in pieces of 32 characters.
std::string Field(const StoredGLine& Entry, int Line)
{
    if (Line == 0) return Entry.SetBy;
    if (Line == 1) return Entry.SetDate;
    const std::size_t from = PieceLength * static_cast<std::size_t>(Line - 2);
    return from < Entry.Mask.size() ? Entry.Mask.substr(from, PieceLength) : std::string();
}

} // namespace

std::vector<StoredGLine> ReadStoredGLines(KvDataBase& DB, std::size_t MaxEntries)
{
    std::vector<StoredGLine> entries;
    if (!DB.IsOpen()) return entries;
    std::int32_t line = Kdb::FieldNumber(DB.GetGlobalVal(GlobalSlot::GLineChain));
    std::unordered_set<std::int32_t> seen; // a damaged chain that loops is cut, not followed
    std::string pieces[MaskPieces];
    for (int k = 0; line >= 2 && seen.insert(line).second; ++k) {
        const std::int32_t next = DB.GetNextItem(line);
        if (next < 2) break; // the end line carries no entry
        // A line taken from a fresh block may still hold NUL bytes where nothing was written.
        std::string value = DB.ReadValueByID(line);
        value.erase(std::find(value.begin(), value.end(), '\0'), value.end());
        const int field = k % LinesPerGLine;
        if (field == 0) {
            if (entries.size() >= MaxEntries) break;
            entries.push_back(StoredGLine{value, "", ""});
        } else if (field == 1) {
            entries.back().SetDate = value;
        } else {
            // A piece shorter than 32 characters lost its trailing spaces: a mask holds none, so
            // the pieces join up again.
            entries.back().Mask += value.substr(0, PieceLength);
        }
        line = next;
    }
    return entries;
}

// Lines are rewritten in place and the chain grows only through lines marked in use before they
// are linked, so a crash at any write leaves a chain that reads back as whole entries or one cut
// short, never a link to a free line.
bool WriteStoredGLines(KvDataBase& DB, const std::vector<StoredGLine>& Lines)
{
    if (!DB.IsOpen()) return false;
    std::int32_t line = Kdb::FieldNumber(DB.GetGlobalVal(GlobalSlot::GLineChain));
    if (line < 1) line = NewSlotChain(DB, GlobalSlot::GLineChain);
    if (line < 2) return false;
    std::unordered_set<std::int32_t> seen{line};
    for (const StoredGLine& entry : Lines) {
        for (int k = 0; k < LinesPerGLine; ++k) {
            if (!DB.WriteValueByID(line, Field(entry, k))) return false;
            std::int32_t next = DB.GetNextItem(line);
            if (next < 2 || !seen.insert(next).second) next = ExtendChain(DB, line);
            if (next < 2) return false;
            line = next;
        }
    }
    if (!DB.WriteValueByID(line, "")) return false;
    TruncateChain(DB, line);
    DB.Sync();
    return true;
}
