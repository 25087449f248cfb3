#include "console/LineTokens.h"

#include <gtest/gtest.h>

using namespace Console;

struct SplitCase {
    std::string_view Line;
    std::vector<std::string> Tokens;
};

TEST(SplitTokens, Table)
{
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
    ASSERT_EQ(tokens.size(), MaxTokens);
    EXPECT_EQ(tokens.back(), "w32");
}

TEST(JoinTokens, LeadingEmptyTokensVanishLaterOnesKeepTheirSpace)
{
    const std::vector<std::string> tokens = {"x", "", "", "a", "", "b"};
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
