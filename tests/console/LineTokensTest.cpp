/*
 * Checks how the console parses server lines. SplitTokens cuts at every single space; a token
 * opening with a colon after the first takes the rest of the line without that colon, and at most
 * MaxTokens come out. JoinTokens, TokenNumber and the decoding of UTF-8 or Windows-1252 text are
 * checked beside it.
 */
#include "console/LineTokens.h"
#include "console/Cp1252.h"

#include <gtest/gtest.h>

using namespace Console;

struct SplitCase {
    std::string_view Line;
    std::vector<std::string> Tokens;
};

TEST(SplitTokens, Table)
{
    // The first token keeps its colon; a rest that starts after a later colon keeps its own
    // leading space.
    const SplitCase cases[] = {
        {":srv 001 Administration :Welcome home", {":srv", "001", "Administration", "Welcome home"}},
        {"PING :abc", {"PING", "abc"}},
        {"a  b", {"a", "", "b"}},                                   // two spaces give an empty token
        {"a b ", {"a", "b", ""}},                                   // a trailing space an empty last one
        {":x 690 n port 1 :", {":x", "690", "n", "port", "1", ""}}, // ":" at the end: empty rest
        {":srv 690 n valuelist 1 : i:port:P", {":srv", "690", "n", "valuelist", "1", " i:port:P"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(std::string(c.Line));
        EXPECT_EQ(SplitTokens(c.Line), c.Tokens);
    }
}

TEST(SplitTokens, StopsAfterThirtyThreeTokens)
{
    std::string line;
    for (int i = 0; i < 40; ++i)
        line += "w" + std::to_string(i) + " ";
    const std::vector<std::string> tokens = SplitTokens(line);
    // 40 words with a cap of 33 end at w32, the 33rd, and nothing of the remainder is added to it.
    ASSERT_EQ(tokens.size(), MaxTokens);
    EXPECT_EQ(tokens.back(), "w32");
}

TEST(JoinTokens, LeadingEmptyTokensVanishLaterOnesKeepTheirSpace)
{
    const std::vector<std::string> tokens = {"x", "", "", "a", "", "b"};
    // The range is inclusive: indices 1 to 5 give "", "", "a", "", "b"; the two leading empties
    // vanish and the later one keeps both spaces, giving "a  b". A range past the end gives "".
    EXPECT_EQ(JoinTokens(tokens, 1, 5), "a  b");
    EXPECT_EQ(JoinTokens(tokens, 6, 9), "");
}

TEST(TokenNumber, LeadingDigitsOnly)
{
    EXPECT_EQ(TokenNumber("481"), 481);
    EXPECT_EQ(TokenNumber("1abc"), 1);
    EXPECT_EQ(TokenNumber("PRIVMSG"), 0);
    EXPECT_EQ(TokenNumber(""), 0);
}

// Lines from the server are UTF-8 today, Windows-1252 from older servers and from stored values
// written by older consoles; both must show the same letters.
TEST(ServerText, Utf8AndWindows1252LinesShowTheSameLetters)
{
    const struct {
        std::string_view Bytes;
        QString Shown;
    } cases[] = {
        {"f\xC3\xBCr", QString::fromUtf8("f\xC3\xBCr")},
        {"f\xFCr", QString::fromUtf8("f\xC3\xBCr")},
        {"\x80 5", QString::fromUtf8("\xE2\x82\xAC 5")},
        {"\xE2\x82\xAC 5", QString::fromUtf8("\xE2\x82\xAC 5")},
        {"plain", QStringLiteral("plain")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Bytes));
        EXPECT_EQ(FromServer(c.Bytes), c.Shown);
    }
    EXPECT_EQ(ToServer(QString::fromUtf8("\xC3\x84ndern")), "\xC3\x84ndern");
}
