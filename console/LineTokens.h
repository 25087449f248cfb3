#pragma once
// Splitting a line from the server into the console's tokens and joining them back for the
// message pane.

#include <string>
#include <string_view>
#include <vector>

namespace Console
{

// At most this many tokens; the rest of a longer line is dropped.
constexpr std::size_t MaxTokens = 33;

// Splits at single spaces (two spaces give an empty token, a trailing space an empty last token).
// A token after the first that begins with ":" takes the rest of the line without the ":".
std::vector<std::string> SplitTokens(std::string_view Text);

// Tokens From to To joined by single spaces; empty tokens before the first non-empty one vanish.
std::string JoinTokens(const std::vector<std::string>& Tokens, std::size_t From, std::size_t To);

// The leading decimal number of a token, 0 when it starts with no digit.
long TokenNumber(std::string_view Token);

} // namespace Console
