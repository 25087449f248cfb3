/*
 * Checks that CutPieces splits each sample text into the expected number of pieces, none longer
 * than PieceLength, and that JoinPieces rebuilds the exact text from pieces whose trailing spaces
 * were stripped.
 */
#include "server/db/TextPieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Pieces come back as a value reads: without trailing spaces.
std::vector<std::string> AsRead(const std::vector<std::string>& Pieces)
{
    std::vector<std::string> read;
    for (std::string piece : Pieces) {
        // For a piece of only spaces, find_last_not_of returns npos, and npos + 1 wraps to 0, so
        // the whole piece is erased.
        piece.erase(piece.find_last_not_of(' ') + 1);
        read.push_back(piece);
    }
    return read;
}

TEST(TextPieces, TextComesBackWithSpacesAtPieceEnds)
{
    const std::string cases[] = {
        "",
        "short",
        std::string(32, 'a'),
        std::string(31, 'a') + " " + std::string(31, 'b') + " " + "tail", // spaces end two pieces
        std::string(31, 'a') + std::string(33, ' ') + "z",                // a whole piece of spaces
        std::string(70, 'x'),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const std::vector<std::string> pieces = CutPieces(text);
        // Rounds up to whole 32-character pieces: 70 characters give (70 + 31) / 32 = 3 pieces,
        // and the empty text gives 0.
        EXPECT_EQ(pieces.size(), (text.size() + 31) / 32);
        for (const std::string& piece : pieces)
            EXPECT_LE(piece.size(), PieceLength);
        EXPECT_EQ(JoinPieces(AsRead(pieces)), text);
    }
}

} // namespace
