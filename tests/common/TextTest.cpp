// The one case-insensitive comparison: Windows-1252 bytes lower-cased with one table.

#include "common/Text.h"

#include <gtest/gtest.h>

namespace
{

struct CaseCase {
    unsigned char Upper, Lower;
    bool Equal;
};

constexpr CaseCase CaseCases[] = {
    {'A', 'a', true},    {'Z', 'z', true},   {0xC4, 0xE4, true}, // Ä ä
    {0xC0, 0xE0, true},                                          // À à, first of the Latin-1 capitals
    {0xDE, 0xFE, true},                                          // Þ þ, the last of them
    {0xD7, 0xF7, false},                                         // × ÷ are signs, not a letter pair
    {0x8A, 0x9A, true},  {0x8C, 0x9C, true}, {0x8E, 0x9E, true}, // Š š, Œ œ, Ž ž
    {0x9F, 0xFF, true},                                          // Ÿ ÿ
    {0xDF, 0xFF, false},                                         // ß has no capital here
    {'[', '{', false},   {'\\', '|', false}, {'^', '~', false},  // the ASCII case mapping
    {'@', '`', false},
};

TEST(CaseTable, PairsFoldTogetherAndSignsStayApart)
{
    for (const CaseCase& c : CaseCases) {
        SCOPED_TRACE(std::to_string(c.Upper) + " vs " + std::to_string(c.Lower));
        const std::string upper(1, static_cast<char>(c.Upper));
        const std::string lower(1, static_cast<char>(c.Lower));
        EXPECT_EQ(EqualsNoCase(upper, lower), c.Equal);
        EXPECT_EQ(LowerByte(c.Lower), c.Lower); // a lower-case byte never changes
        EXPECT_EQ(LowerCase("x" + upper) == "x" + lower, c.Equal);
    }
    // The signs are left as they are, so neither matches the other in any direction.
    EXPECT_EQ(LowerByte(0xD7), 0xD7);
    EXPECT_EQ(LowerByte(0xF7), 0xF7);
    EXPECT_EQ(FindNoCase("a\xD7"
                         "b",
                         "\xF7"),
              std::string::npos);
    EXPECT_EQ(FindNoCase("\xDE"
                         "orn",
                         "\xFE"
                         "ORN"),
              0u);
}

} // namespace
