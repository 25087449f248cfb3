#include "server/stats/Utf8Text.h"

#include "common/Text.h"
#include "server/stats/StatBlocks.h"

#include <algorithm>
#include <optional>

namespace
{

// The length of the character a UTF-8 lead byte starts; 0 for a byte that starts none.
std::size_t SequenceLength(unsigned char Lead)
{
    if (Lead >= 0xC2 && Lead <= 0xDF) return 2;
    if (Lead >= 0xE0 && Lead <= 0xEF) return 3;
    if (Lead >= 0xF0 && Lead <= 0xF4) return 4;
    return 0;
}

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// UTF-8 text whose only flaw is a last character the end cuts short: the text before that stump.
std::optional<std::string_view> BeforeCutCharacter(std::string_view Text)
{
    for (std::size_t cut = 1; cut <= 3 && cut < Text.size(); ++cut) {
        const std::string_view stump = Text.substr(Text.size() - cut);
        if (SequenceLength(static_cast<unsigned char>(stump[0])) <= cut) continue;
        if (!std::all_of(stump.begin() + 1, stump.end(), IsContinuation)) continue;
        const std::string_view before = Text.substr(0, Text.size() - cut);
        if (IsUtf8(before)) return before;
    }
    return std::nullopt;
}

} // namespace

std::string TextAsUtf8(std::string_view Text)
{
    if (IsUtf8(Text)) return std::string(Text);
    if (Text.size() == StatFieldSize)
        if (const std::optional<std::string_view> whole = BeforeCutCharacter(Text))
            return std::string(*whole);
    return Utf8FromCp1252(Text);
}
