#include "common/Text.h"

#include <array>
#include <cmath>
#include <limits>

namespace
{

constexpr std::array<unsigned char, 256> MakeLowerTable()
{
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(i);
    for (int i = 'A'; i <= 'Z'; ++i)
        table[i] = static_cast<unsigned char>(i + 32);
    // Latin-1 capitals À..Þ, except the multiplication sign.
    for (int i = 0xC0; i <= 0xDE; ++i)
        if (i != 0xD7) table[i] = static_cast<unsigned char>(i + 32);
    table[0x8A] = 0x9A; // Š š
    table[0x8C] = 0x9C; // Œ œ
    table[0x8E] = 0x9E; // Ž ž
    table[0x9F] = 0xFF; // Ÿ ÿ
    return table;
}

constexpr std::array<unsigned char, 256> LowerTable = MakeLowerTable();

} // namespace

unsigned char LowerByte(unsigned char c)
{
    return LowerTable[c];
}

std::string LowerCase(std::string_view Text)
{
    std::string result(Text);
    for (char& c : result)
        c = static_cast<char>(LowerTable[static_cast<unsigned char>(c)]);
    return result;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerTable[static_cast<unsigned char>(a[i])] != LowerTable[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

std::size_t FindNoCase(std::string_view Text, std::string_view What, std::size_t From)
{
    if (What.empty()) return From <= Text.size() ? From : std::string_view::npos;
    if (What.size() > Text.size()) return std::string_view::npos;
    for (std::size_t i = From; i + What.size() <= Text.size(); ++i)
        if (EqualsNoCase(Text.substr(i, What.size()), What)) return i;
    return std::string_view::npos;
}

double NumericValue(std::string_view Text)
{
    std::size_t i = 0;
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) negative = Text[i++] == '-';
    double value = 0;
    bool any = false;
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9') {
        value = value * 10 + (Text[i++] - '0');
        any = true;
    }
    if (i < Text.size() && Text[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9') {
            value += (Text[i++] - '0') * scale;
            scale /= 10;
            any = true;
        }
    }
    if (!any) return 0;
    return negative ? -value : value;
}

long long WholeValue(std::string_view Text)
{
    const double value = std::nearbyint(NumericValue(Text));
    constexpr double limit = 9.0e18;
    if (value > limit) return static_cast<long long>(limit);
    if (value < -limit) return static_cast<long long>(-limit);
    return static_cast<long long>(value);
}

std::string_view TrimSpaces(std::string_view Text)
{
    while (!Text.empty() && Text.front() == ' ')
        Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ')
        Text.remove_suffix(1);
    return Text;
}

std::string_view TrimRight(std::string_view Text)
{
    while (!Text.empty() && Text.back() == ' ')
        Text.remove_suffix(1);
    return Text;
}

std::string_view FirstLine(std::string_view Text)
{
    // Every line sent passes through here, so one plain scan: find_first_of would call memchr
    // over the set once per character.
    for (std::size_t i = 0; i < Text.size(); ++i)
        if (Text[i] == '\r' || Text[i] == '\n') return Text.substr(0, i);
    return Text;
}

namespace
{

// The code points of the bytes 0x80 to 0x9F; every other byte is the code point of the same
// number. The five holes of the code page map to themselves, so every byte stays one character.
constexpr char16_t HighControls[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

std::string Utf8FromCp1252(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size() + Text.size() / 8);
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
            continue;
        }
        const char32_t code = byte < 0xA0 ? HighControls[byte - 0x80] : byte;
        if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

namespace
{

// The length of the well-formed UTF-8 character at Text[At]; 0 when none starts there, with Bad
// then the length of the ill-formed part to skip: the longest start of a character that is still
// a possible one, at least one byte. Overlong forms, surrogates and code points above U+10FFFF
// are ill-formed.
std::size_t Utf8Character(std::string_view Text, std::size_t At, std::size_t& Bad)
{
    const auto lead = static_cast<unsigned char>(Text[At]);
    Bad = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The range of the second byte narrows what the first allows: no overlong form, no
    // surrogate, nothing past U+10FFFF.
    unsigned char low = 0x80;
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
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (At + k >= Text.size()) {
            Bad = k;
            return 0;
        }
        const auto next = static_cast<unsigned char>(Text[At + k]);
        const bool fits = k == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
        if (!fits) {
            Bad = k;
            return 0;
        }
    }
    return length;
}

} // namespace

bool IsUtf8(std::string_view Text)
{
    std::size_t bad = 0;
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t length = Utf8Character(Text, i, bad);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string Utf8Replaced(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t length = Utf8Character(Text, i, bad);
        if (length != 0) {
            out.append(Text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD"); // U+FFFD
            i += bad;
        }
    }
    return out;
}

std::string_view CutBytes(std::string_view Text, std::size_t Limit)
{
    if (Text.size() <= Limit) return Text;
    // A UTF-8 character is at most four bytes: its start is at most three before the cut.
    std::size_t start = Limit;
    while (start > 0 && Limit - start < 3 && (static_cast<unsigned char>(Text[start]) & 0xC0) == 0x80)
        --start;
    std::size_t bad = 0;
    if (start < Limit && Utf8Character(Text, start, bad) > Limit - start) return Text.substr(0, start);
    return Text.substr(0, Limit);
}
