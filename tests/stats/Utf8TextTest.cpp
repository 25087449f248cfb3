// Stored nicks and channel names as UTF-8: kept when they are UTF-8 already, read as Windows-1252
// otherwise.

#include "server/stats/Utf8Text.h"
#include "common/Text.h"

#include <gtest/gtest.h>

namespace
{

// One row: What names the case in the failure trace, Stored is the input to TextAsUtf8 and Shown
// the exact output expected.
struct TextCase {
    std::string What;
    std::string Stored;
    std::string Shown;
};

const std::vector<TextCase>& TextCases()
{
    // The full-field rows are each 32 bytes long (28+4, 31+1, 1+30+1); the short lead-byte row
    // shows the same trailing byte converted, not dropped, in a shorter text.
    static const std::vector<TextCase> cases = {
        {"ASCII", "Ann_[x]", "Ann_[x]"},
        {"Windows-1252 umlauts", "J\xFCrgen \xC4\xD6\xDC\xDF",
         "J\xC3\xBCrgen \xC3\x84\xC3\x96\xC3\x9C\xC3\x9F"},
        {"the code page's own signs above 0x7F", "\x80\x85\x8A\x9F",
         "\xE2\x82\xAC\xE2\x80\xA6\xC5\xA0\xC5\xB8"},
        {"UTF-8 stays as it is", "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x98\x80",
         "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"an overlong form is no UTF-8", "\xC0\x80", "\xC3\x80\xE2\x82\xAC"},
        {"a short text ending in a lone lead byte is Windows-1252", "Ren\xC3", "Ren\xC3\x83"},
        {"a full field cut inside its last character loses the stump",
         std::string(28, 'a') + "\xC3\xBC\xE2\x82", std::string(28, 'a') + "\xC3\xBC"},
        {"a full field ending in a Windows-1252 umlaut is no cut character", std::string(31, 'a') + "\xFC",
         std::string(31, 'a') + "\xC3\xBC"},
        {"nor is one with Windows-1252 before the end", "\xE4" + std::string(30, 'a') + "\xC3",
         "\xC3\xA4" + std::string(30, 'a') + "\xC3\x83"},
    };
    return cases;
}

TEST(Utf8Text, Table)
{
    for (const TextCase& c : TextCases()) {
        // Tags any failure in this iteration with the row's description.
        SCOPED_TRACE(c.What);
        EXPECT_EQ(TextAsUtf8(c.Stored), c.Shown);
        // Each expected output must itself pass IsUtf8, so a wrongly written Shown fails here too.
        EXPECT_TRUE(IsUtf8(c.Shown));
    }
}

} // namespace
