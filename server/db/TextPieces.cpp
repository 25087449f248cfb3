/*
 * Splits texts into 32-character pieces and joins pieces read back.
 */
#include "server/db/TextPieces.h"

std::vector<std::string> CutPieces(std::string_view Text)
{
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < Text.size(); at += PieceLength)
        pieces.emplace_back(Text.substr(at, PieceLength));
    return pieces;
}

std::string JoinPieces(const std::vector<std::string>& Pieces)
{
    std::string text;
    for (std::size_t i = 0; i < Pieces.size(); ++i) {
        text += Pieces[i];
        // The last piece is never padded: pieces of 30 and 5 characters join to 32 + 5 = 37.
        if (i + 1 < Pieces.size() && Pieces[i].size() < PieceLength)
            text.append(PieceLength - Pieces[i].size(), ' ');
    }
    return text;
}
