#include "server/stats/Utf8Text.h"

#include "server/stats/StatBlocks.h"

#include <array>
#include <cstdint>

namespace
{

constexpr char32_t Replacement = 0xFFFD;

// Windows-1252 0x80..0x9F; the five bytes the code page leaves undefined read as U+FFFD.
constexpr std::array<char32_t, 32> HighControls = {
    0x20AC,      Replacement, 0x201A, 0x0192, 0x201E, 0x2026,      0x2020, 0x2021,
    0x02C6,      0x2030,      0x0160, 0x2039, 0x0152, Replacement, 0x017D, Replacement,
    Replacement, 0x2018,      0x2019, 0x201C, 0x201D, 0x2022,      0x2013, 0x2014,
    0x02DC,      0x2122,      0x0161, 0x203A, 0x0153, Replacement, 0x017E, 0x0178};

void AppendUtf8(std::string& Out, char32_t Code)
{
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

struct Utf8Scan {
    std::size_t Valid = 0; // bytes of whole, valid characters from the start
    bool CutAtEnd = false; // what follows is the start of a valid character the text ends inside
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Scan ScanUtf8(std::string_view Text)
{
    std::size_t i = 0;
    while (i < Text.size()) {
        const auto lead = static_cast<unsigned char>(Text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80; // the range of the first continuation byte
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return {i, false};
        }
        for (std::size_t j = 1; j < length; ++j) {
            if (i + j == Text.size()) return {i, true};
            const auto next = static_cast<unsigned char>(Text[i + j]);
            if (next < (j == 1 ? low : 0x80) || next > (j == 1 ? high : 0xBF)) return {i, false};
        }
        i += length;
    }
    return {i, false};
}

} // namespace

bool IsUtf8(std::string_view Text)
{
    return ScanUtf8(Text).Valid == Text.size();
}

std::string Utf8FromCp1252(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size() * 2);
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        AppendUtf8(out, byte >= 0x80 && byte <= 0x9F ? HighControls[byte - 0x80] : byte);
    }
    return out;
}

std::string TextAsUtf8(std::string_view Text)
{
    const Utf8Scan scan = ScanUtf8(Text);
    if (scan.Valid == Text.size()) return std::string(Text);
    if (scan.CutAtEnd && Text.size() == StatFieldSize) return std::string(Text.substr(0, scan.Valid));
    return Utf8FromCp1252(Text);
}
