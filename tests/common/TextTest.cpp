// The one case-insensitive comparison: Windows-1252 bytes lower-cased with one table.

#include "common/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

namespace
{

struct Cp1252Case {
    const char* Cp1252;
    const char* Utf8;
};

// The letters of the German texts, the signs that differ from Latin-1 (0x80-0x9F) and the holes
// of the code page, which stay one character each.
const Cp1252Case Cp1252Cases[] = {
    {"f\xFCr", "f\xC3\xBCr"},       // für
    {"\xC4ndern", "\xC3\x84ndern"}, // Ändern
    {"Stra\xDF"
     "e",
     "Stra\xC3\x9F"
     "e"},                                      // Straße
    {"\x80", "\xE2\x82\xAC"},                   // €
    {"\x84x\x93", "\xE2\x80\x9Ex\xE2\x80\x9C"}, // „x“
    {"\x9F", "\xC5\xB8"},                       // Ÿ
    {"\x81", "\xC2\x81"},                       // a hole of the code page
    {"\xFF", "\xC3\xBF"},
    {"plain ASCII", "plain ASCII"},
};

TEST(Utf8, Cp1252TextsBecomeUtf8AndAreRecognised)
{
    for (const Cp1252Case& c : Cp1252Cases) {
        SCOPED_TRACE(c.Utf8);
        const std::string converted = Utf8FromCp1252(c.Cp1252);
        EXPECT_EQ(converted, c.Utf8);
        EXPECT_TRUE(IsUtf8(converted));
    }
}

struct Utf8Case {
    std::string_view Bytes;
    bool Valid;
    std::string_view Replaced; // each ill-formed part as U+FFFD, "" when the bytes are valid
};

#define REPL "\xEF\xBF\xBD"
const Utf8Case Utf8Cases[] = {
    {"", true, ""},
    {"\xC3\xBC", true, ""},                                    // ü
    {"\xF0\x9F\x98\x80", true, ""},                            // an emoji, four bytes
    {"\xF4\x8F\xBF\xBF", true, ""},                            // U+10FFFF, the last code point
    {"f\xFCr", false, "f" REPL "r"},                           // Windows-1252 ü
    {"\xC3", false, REPL},                                     // cut short
    {"\xE2\x82", false, REPL},                                 // cut short: one character's start
    {"\xC0\xAF", false, REPL REPL},                            // overlong '/'
    {"\xE0\x80\xAF", false, REPL REPL REPL},                   // overlong '/'
    {"\xED\xA0\x80", false, REPL REPL REPL},                   // a surrogate
    {"\xF4\x90\x80\x80", false, REPL REPL REPL REPL},          // above U+10FFFF
    {"\xC3\x28", false, REPL "("},                             // the second byte is no continuation
    {"\x80", false, REPL},                                     // a continuation without a lead
    {"ok \xC3\xBC then \xFC", false, "ok \xC3\xBC then " REPL} // a mixed line
};
#undef REPL

TEST(Utf8, MalformedSequencesAreRefusedOrReplaced)
{
    for (const Utf8Case& c : Utf8Cases) {
        SCOPED_TRACE(std::string(c.Bytes));
        EXPECT_EQ(IsUtf8(c.Bytes), c.Valid);
        EXPECT_EQ(Utf8Replaced(c.Bytes), c.Valid ? c.Bytes : c.Replaced);
    }
}

} // namespace
