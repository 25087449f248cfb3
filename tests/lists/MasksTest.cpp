#include "server/lists/Masks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

struct ExpandCase {
    std::string_view Mask, Expanded;
};
constexpr ExpandCase ExpandCases[] = {
    {"", "!*@*"},
    {"bob", "bob!*@*"},
    {"!", "*!*@*"},
    {"bob!", "bob!*@*"},
    {"!user", "*!user@*"},
    {"bob!user", "bob!user@*"},
    {"@", "*!@*"},
    {"!user@", "*!user@*"},
    {"bob!user@", "bob!user@*"},
    {"user@", "*!user@*"},
    {"@host", "*!*@host"},
    {"@host!x", "*!*@host!x"}, // "@" first wins over a later "!"
    {"!user@host", "*!user@host"},
    {"bob!user@host", "bob!user@host"},
    {"user@host", "*!user@host"},
};
TEST(ExpandMask, Table)
{
    for (const ExpandCase& c : ExpandCases) {
        SCOPED_TRACE(std::string(c.Mask));
        EXPECT_EQ(ExpandMask(c.Mask), c.Expanded);
    }
}

struct MaskCase {
    std::string_view Mask, Text;
    bool Matches;
};
constexpr MaskCase MaskCases[] = {
    {"*!*@host", "nick!user@HOST", true},
    {"Bob!*@*", "bOB!ann@host.example", true}, // case never matters
    {"\xC4*", "\xE4x", true},                  // Windows-1252 letters too
    {"!*@*", "Ann!ann@host.example", true},    // WHO without a mask lists everyone
    {"*!*@*.example", "Ann!ann@host.example", true},
    {"*!*@*.example", "Ann!ann@example", false}, // "*." needs the dot
    {"*@host", "a@host.x", false},               // the last piece ends the text
    {"ab", "ab", true},
    {"ab", "xab", false}, // without a star the pattern is the whole text
    {"ab", "abab", false},
    {"", "", true},
    {"", "x", false},
    {"*", "", true},
    {"*", "anything", true},
    {"bob!*@*", "jimbob!u@h", true}, // the first piece is not tied to the start
    {"a*", "xay", true},
    {"a**b", "ab", false}, // "**" inside never matches
    {"a**b", "axxb", false},
    {"**b", "b", false},
    {"a**", "abc", true},   // at the end it does no harm
    {"ab*b", "ab", true},   // pieces may overlap
    {"ab*ab", "ab", false}, // but each starts after the one before
    {"*b", "b", false},     // so a leading star stands for at least one character
    {"*!*b", "x!ab", true},
    {"*!*b", "x!bab", true}, // the last piece ends the text wherever else it occurs
    {"*!*@*.1", "n!u@127.1.2.1", true},
    {"*!*@*.1", "n!u@127.3.3.1", true},
    {"*!*@*.1", "n!u@127.1.2.10", false},
    {"*a*a", "xaa", true},
    {"*a*a", "xa", false},
};
TEST(MatchMask, Table)
{
    for (const MaskCase& c : MaskCases) {
        SCOPED_TRACE(std::string(c.Mask) + " vs " + std::string(c.Text));
        EXPECT_EQ(MatchMask(c.Mask, c.Text), c.Matches);
    }
}

namespace
{

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether Piece stands in Text at At, ignoring case.
bool StandsAt(std::string_view Text, std::size_t At, std::string_view Piece)
{
    if (At + Piece.size() > Text.size()) return false;
    for (std::size_t i = 0; i < Piece.size(); ++i)
        if (AsciiLower(Text[At + i]) != AsciiLower(Piece[i])) return false;
    return true;
}

// What a mask means, written for clarity rather than speed: the pattern cut at every star gives
// pieces that stand at places in the text, each after the place of the one before; an empty first
// piece stands at the start and an empty later piece at the end; the last piece ends the text.
// Every choice of places is tried.
bool PiecesMatch(const std::vector<std::string>& Pieces, std::size_t Index, std::size_t From,
                 std::string_view Text)
{
    const std::string& piece = Pieces[Index];
    std::vector<std::size_t> places;
    if (piece.empty()) {
        places.push_back(Index == 0 ? 0 : Text.size());
    } else {
        for (std::size_t at = From; at <= Text.size(); ++at)
            if (StandsAt(Text, at, piece)) places.push_back(at);
    }
    const bool last = Index + 1 == Pieces.size();
    for (const std::size_t at : places) {
        if (last ? at + piece.size() == Text.size() : PiecesMatch(Pieces, Index + 1, at + 1, Text))
            return true;
    }
    return false;
}

bool ReferenceMatch(std::string_view Pattern, std::string_view Text)
{
    // Without a star the pattern is the whole text.
    if (Pattern.find('*') == std::string_view::npos)
        return Pattern.size() == Text.size() && StandsAt(Text, 0, Pattern);
    std::vector<std::string> pieces(1);
    for (const char c : Pattern) {
        if (c == '*')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return PiecesMatch(pieces, 0, 0, Text);
}

} // namespace

// Many small masks and texts over a few letters, where pieces repeat and overlap; half of the
// texts are made from their mask, so that matches are as common as misses. The generator's raw
// numbers are the same everywhere, so every run sees the same cases.
TEST(MatchMask, AgreesWithTheReferenceOnGeneratedCases)
{
    std::mt19937 random(20240519);
    const auto pick = [&random](std::string_view From) { return From[random() % From.size()]; };
    int matches = 0;
    std::vector<std::string> wrong;
    for (int i = 0; i < 40000; ++i) {
        std::string mask;
        for (std::uint32_t n = random() % 8; n > 0; --n)
            mask += pick("aAb.1**");
        std::string text;
        if (i % 2 == 0) {
            for (const char c : mask) {
                if (c != '*') {
                    text += random() % 4 == 0 ? AsciiLower(c) : c;
                    continue;
                }
                for (std::uint32_t n = random() % 4; n > 0; --n)
                    text += pick("aBb.1");
            }
        } else {
            for (std::uint32_t n = random() % 10; n > 0; --n)
                text += pick("aBb.1");
        }
        const bool expected = ReferenceMatch(mask, text);
        matches += expected ? 1 : 0;
        if (MatchMask(mask, text) != expected && wrong.size() < 20)
            wrong.push_back("\"" + mask + "\" vs \"" + text + "\" should be " +
                            (expected ? "true" : "false"));
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    // Both answers are well represented, or the comparison would prove little.
    EXPECT_GT(matches, 8000);
    EXPECT_LT(matches, 32000);
}

struct JoinCase {
    std::vector<std::string> Tokens;
    int ParamCount, k;
    std::string Joined;
};
TEST(JoinTokens, Table)
{
    const JoinCase cases[] = {
        {{"PRIVMSG", "a", "b", "c"}, 3, 1, "a b c"},
        {{"PRIVMSG", "a", "b", "c"}, 3, 2, "b c"},
        {{"PRIVMSG", "a", "b", "c"}, 2, 1, "a b"},      // tokens after ParamCount are not read
        {{"AWAY", "", "", "x", "", "y"}, 5, 1, "x  y"}, // leading empty tokens vanish, inner ones stay
        {{"AWAY", "x", ""}, 2, 1, "x "},
        {{"AWAY"}, 0, 1, ""},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.k) + ": " + c.Joined);
        std::array<std::string, 128> params;
        for (std::size_t i = 0; i < c.Tokens.size(); ++i)
            params[i] = c.Tokens[i];
        EXPECT_EQ(JoinTokens(params, c.ParamCount, c.k), c.Joined);
    }
}

TEST(JoinTokens, ReadsNoFurtherThanIndex127)
{
    std::vector<std::string> params(200, "t");
    params[127] = "last";
    EXPECT_EQ(JoinTokens(params, 199, 126), "t last");
}

struct CleanCase {
    std::string_view Text;
    unsigned char LastCode;
    char Replacement;
    std::string_view Cleaned;
};
constexpr CleanCase CleanCases[] = {
    {"a\tb", 31, ' ', "a b"},
    {"\x01\x02\x03", 31, ' ', "\x01\x02\x03"}, // client requests, bold and colour survive
    {"\x04x\x1fy", 31, ' ', " x y"},
    {"two words", 31, ' ', "two words"},
    {"two words", 32, '_', "two_words"}, // a setting stays one word
    {"\x04x\x1fy", 32, '_', "_x_y"},
    {"\x7f\xa0!", 32, '_', "\x7f\xa0!"},
};
TEST(CleanText, Table)
{
    for (const CleanCase& c : CleanCases) {
        SCOPED_TRACE(std::string(c.Text));
        EXPECT_EQ(CleanText(c.Text, c.LastCode, c.Replacement), c.Cleaned);
    }
}
