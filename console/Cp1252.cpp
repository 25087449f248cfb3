#include "console/Cp1252.h"

#include "common/Text.h"

#include <array>

namespace Console
{

namespace
{

// 0x80 to 0x9F; every other byte is the Unicode code point of the same number. The five holes of
// the code page map to themselves, so every byte survives the round trip.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

QString FromCp1252(std::string_view Bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(Bytes.size()));
    for (const char c : Bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text.append(QChar(byte >= 0x80 && byte < 0xA0 ? HighControls[byte - 0x80] : char16_t{byte}));
    }
    return text;
}

std::string ToCp1252(const QString& Text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(Text.size()));
    for (const QChar ch : Text) {
        const char16_t code = ch.unicode();
        if (code < 0x80 || (code >= 0xA0 && code < 0x100)) {
            bytes += static_cast<char>(code);
            continue;
        }
        char out = '?';
        for (std::size_t i = 0; i < HighControls.size(); ++i)
            if (HighControls[i] == code) out = static_cast<char>(0x80 + i);
        bytes += out;
    }
    return bytes;
}

QString FromServer(std::string_view Bytes)
{
    if (IsUtf8(Bytes)) return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
    return FromCp1252(Bytes);
}

std::string ToServer(const QString& Text)
{
    return Text.toStdString();
}

} // namespace Console
