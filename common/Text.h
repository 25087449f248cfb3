#pragma once
// Text is bytes in std::string, passed on never re-encoded: what users write is UTF-8 in today's
// clients, the server's files are Windows-1252. Every comparison of names (nicks, channels,
// command words, service and language names) goes through these helpers.

#include <string>
#include <string_view>

// Lower-cases one Windows-1252 byte ("Ä" becomes "ä"); never pass a plain char to std::tolower.
unsigned char LowerByte(unsigned char c);
std::string LowerCase(std::string_view Text);
// Case-insensitive equality: both sides lower-cased with the one table, then compared exactly.
bool EqualsNoCase(std::string_view a, std::string_view b);
// Case-insensitive search; the position of the first match at or after From, or npos.
std::size_t FindNoCase(std::string_view Text, std::string_view What, std::size_t From = 0);

// The numeric value of a text: its leading number (optional spaces, sign, digits, fraction),
// 0 when it has none. "12abc" is 12, "abc" is 0.
double NumericValue(std::string_view Text);
// NumericValue rounded to the nearest whole number and clamped to the range of the target.
long long WholeValue(std::string_view Text);

// Removes leading and trailing spaces.
std::string_view TrimSpaces(std::string_view Text);
// Removes trailing spaces only.
std::string_view TrimRight(std::string_view Text);

// The text up to its first CR or LF: a text that reaches a client's line must never carry a
// line end of its own, or the client would read the rest as a line from the server.
std::string_view FirstLine(std::string_view Text);

// The longest line, tags aside, that every client reads whole: 512 bytes with its CR LF.
constexpr std::size_t MaxLineBytes = 510;
// The text cut to at most Limit bytes. A cut that would fall inside a well-formed UTF-8 character
// moves back to where that character starts, so a UTF-8 reader never gets half of one; other
// bytes (Windows-1252) are cut where the limit falls.
std::string_view CutBytes(std::string_view Text, std::size_t Limit);

// Windows-1252 bytes as UTF-8: how the server's own texts (stored in Windows-1252 files) reach
// clients, which today all read UTF-8.
std::string Utf8FromCp1252(std::string_view Text);
// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF), so that a reader can tell UTF-8 lines from Windows-1252 ones.
bool IsUtf8(std::string_view Text);
// The text as well-formed UTF-8: each ill-formed part becomes U+FFFD, one for each longest run
// that could still have begun a character (so "caf\xE9" reads "caf\uFFFD"), as browsers and most
// libraries decode it.
std::string Utf8Replaced(std::string_view Text);
