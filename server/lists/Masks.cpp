#include "server/lists/Masks.h"

#include "common/Text.h"

#include <cstdint>

std::string ExpandMask(std::string_view Mask)
{
    // Positions counted from 1; npos + 1 wraps to 0, meaning absent.
    const std::size_t at = Mask.find('@') + 1;
    const std::size_t bang = Mask.find('!') + 1;
    const std::string mask(Mask);
    if (at == 0 && bang == 0) return mask + "!*@*";
    if (at == 0) {
        if (Mask == "!") return "*!*@*";
        if (bang == Mask.size()) return mask + "*@*";
        if (bang == 1) return "*" + mask + "@*";
        return mask + "@*";
    }
    if (at == Mask.size()) {
        if (bang == 1) return "*" + mask + "*";
        if (bang > 0) return mask + "*";
        return "*!" + mask + "*";
    }
    if (at == 1) return "*!*" + mask;
    if (bang == 1) return "*" + mask;
    if (bang > 0) return mask;
    return "*!" + mask;
}

// The pieces between the stars are looked for in order, each after the start of the one before.
// Masks have always matched this way, and users' ban lists rely on it: the first piece is not tied
// to the start of the text unless there is no star at all (so "bob!*@*" also bans "jimbob"), and
// pieces may overlap. A "**" followed by more text never matches, because an empty piece inside
// moves past the end.
bool MatchMask(std::string_view Pattern, std::string_view Text)
{
    if (Pattern.find('*') == std::string_view::npos) return EqualsNoCase(Pattern, Text);
    std::size_t position = 0; // where the latest piece starts, counted from 1
    std::size_t pieceStart = 0;
    for (bool first = true;; first = false) {
        const std::size_t star = Pattern.find('*', pieceStart);
        if (star == std::string_view::npos) break;
        const std::string_view piece = Pattern.substr(pieceStart, star - pieceStart);
        if (piece.empty()) {
            position = first ? 1 : Text.size() + 1;
        } else {
            // The first place is the best: it leaves the most room to the pieces after it.
            const std::size_t found = FindNoCase(Text, piece, position);
            if (found == std::string_view::npos) return false;
            position = found + 1;
        }
        pieceStart = star + 1;
    }
    // The last piece belongs at the very end, not where it first occurs: "127.1.2.1" ends in ".1"
    // although ".1" comes earlier too, and "*.1" must ban it.
    const std::string_view last = Pattern.substr(pieceStart);
    if (last.empty()) return true;
    if (last.size() > Text.size()) return false;
    const std::size_t end = Text.size() - last.size();
    return end >= position && EqualsNoCase(Text.substr(end), last);
}

std::string JoinTokens(std::span<const std::string> Params, int ParamCount, int k)
{
    constexpr int lastIndex = 127;
    int last = ParamCount < lastIndex ? ParamCount : lastIndex;
    if (last >= static_cast<int>(Params.size())) last = static_cast<int>(Params.size()) - 1;
    std::string text;
    for (int i = k < 0 ? 0 : k; i <= last; ++i) {
        if (!text.empty()) text += ' ';
        text += Params[static_cast<std::size_t>(i)];
    }
    return text;
}

std::string CleanText(std::string_view Text, unsigned char LastCode, char Replacement)
{
    // Codes 1 to 3 stay: they carry client-to-client requests, bold and colour.
    std::string text(Text);
    for (char& c : text) {
        const unsigned char code = static_cast<unsigned char>(c);
        if (code >= 4 && code <= LastCode) c = Replacement;
    }
    return text;
}
