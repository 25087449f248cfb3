/*
 * Splits a server line into tokens, joins a range of them back for the pane, and reads a token's
 * leading number; the connection runs each received line through these three.
 */
#include "console/LineTokens.h"

namespace Console
{

std::vector<std::string> SplitTokens(std::string_view Text)
{
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (tokens.size() < MaxTokens) {
        // Only a later token may take the rest: ":srv PRIVMSG x :hi there" gives ":srv",
        // "PRIVMSG", "x" and "hi there".
        if (!tokens.empty() && start < Text.size() && Text[start] == ':') {
            tokens.emplace_back(Text.substr(start + 1));
            break;
        }
        const std::size_t space = Text.find(' ', start);
        if (space == std::string_view::npos) {
            tokens.emplace_back(Text.substr(start));
            break;
        }
        tokens.emplace_back(Text.substr(start, space - start));
        start = space + 1;
    }
    return tokens;
}

std::string JoinTokens(const std::vector<std::string>& Tokens, std::size_t From, std::size_t To)
{
    std::string joined;
    for (std::size_t i = From; i <= To && i < Tokens.size() && i < MaxTokens; ++i) {
        if (!joined.empty()) joined += ' ';
        joined += Tokens[i];
    }
    return joined;
}

long TokenNumber(std::string_view Token)
{
    long number = 0;
    for (const char c : Token) {
        if (c < '0' || c > '9') break;
        // A flood of digits from a broken server must not overflow; no real numeric is that long.
        if (number > 100'000'000) break;
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace Console
