// Base64 as SASL carries it: what clients send decodes, and anything else is refused whole.

#include "common/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace
{

TEST(Base64, DecodesWhatItEncodesAndRefusesGarbage)
{
    const std::string plain("\0Ann\0secret1", 12);
    const struct {
        std::string_view Text;
        std::optional<std::string> Bytes;
    } cases[] = {
        {"AEFubgBzZWNyZXQx", plain},  {"", std::string()},
        {"QQ==", std::string("A")},   {"QUI=", std::string("AB")},
        {"QUJD", std::string("ABC")}, {"QQ=", std::nullopt}, // not a multiple of four
        {"Q===", std::nullopt},                              // too much padding
        {"QQ==QUJD", std::nullopt},                          // padding before the end
        {"QU=D", std::nullopt},                              // a character after padding
        {"QUJ!", std::nullopt},                              // not of the alphabet
        {"QUJ\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Text));
        EXPECT_EQ(DecodeBase64(c.Text), c.Bytes);
    }
    for (std::size_t length = 0; length < 40; ++length) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i)
            bytes += static_cast<char>(i * 37 + 11);
        EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
    }
}

} // namespace
