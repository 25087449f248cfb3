#include "common/Base64.h"

#include <algorithm>
#include <array>

namespace
{

constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> DecodeTable()
{
    std::array<int, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < Alphabet.size(); ++i)
        table[static_cast<unsigned char>(Alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> Values = DecodeTable();

} // namespace

std::optional<std::string> DecodeBase64(std::string_view Text)
{
    if (Text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(Text.size() / 4 * 3);
    for (std::size_t i = 0; i < Text.size(); i += 4) {
        const bool last = i + 4 == Text.size();
        int padding = 0;
        unsigned value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = Text[i + k];
            if (c == '=' && last && k >= 2) {
                ++padding;
                value <<= 6;
                continue;
            }
            const int v = Values[static_cast<unsigned char>(c)];
            if (v < 0 || padding > 0) return std::nullopt; // a character after padding
            value = (value << 6) | static_cast<unsigned>(v);
        }
        out += static_cast<char>((value >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((value >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(value & 0xFF);
    }
    return out;
}

std::string EncodeBase64(std::string_view Bytes)
{
    std::string out;
    out.reserve((Bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < Bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, Bytes.size() - i);
        unsigned value = 0;
        for (std::size_t k = 0; k < 3; ++k)
            value = (value << 8) | (k < n ? static_cast<unsigned char>(Bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? Alphabet[(value >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}
