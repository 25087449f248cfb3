#pragma once
// Texts longer than a value (topics, memos) are stored as a run of lines of 32 characters each.
// A value is read back without its trailing spaces, so a space at the end of a piece would be lost;
// every piece but the last was a whole piece when written, which gives those spaces back.

#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t PieceLength = 32;

// The text in pieces of 32 characters, the last one shorter; none for an empty text.
std::vector<std::string> CutPieces(std::string_view Text);
// The pieces of one text as read back, joined: all but the last padded to a whole piece again.
std::string JoinPieces(const std::vector<std::string>& Pieces);
