/*
 * Parses a list of addresses and CIDR ranges into 16-byte addresses with prefix lengths, and tests
 * addresses against them. IPv4 is stored in the IPv4-mapped IPv6 form with its prefix moved 96
 * bits along, so one bitwise prefix compare serves both families. Contains reads the candidate
 * address the same way before comparing.
 */
#include "server/lists/AddressRanges.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace
{

// The IPv4 part of an IPv4-mapped IPv6 address starts after these 96 bits.
constexpr int MappedPrefixBits = 96;

// Compares the first Bits bits: whole bytes first, then the top bits of the next byte. For Bits
// 100 that is 12 bytes, then mask 0xF0 on byte 12.
bool SamePrefix(const std::array<std::uint8_t, 16>& A, const std::array<std::uint8_t, 16>& B, int Bits)
{
    const int whole = Bits / 8;
    if (std::memcmp(A.data(), B.data(), static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = Bits % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    const auto index = static_cast<std::size_t>(whole);
    return (A[index] & mask) == (B[index] & mask);
}

} // namespace

std::optional<std::array<std::uint8_t, 16>> AddressRanges::ReadAddress(std::string_view Text)
{
    const std::string text(Text);
    std::array<std::uint8_t, 16> bytes{};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        // Setting bytes 10 and 11 to 0xFF gives the ::ffff:a.b.c.d form, which an IPv4 address
        // seen on an IPv6 socket also has, so the two compare equal.
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &v4, 4);
        return bytes;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(bytes.data(), &v6, 16);
        return bytes;
    }
    return std::nullopt;
}

std::optional<AddressRanges> AddressRanges::Parse(std::string_view Text)
{
    AddressRanges list;
    for (std::size_t pos = 0; pos < Text.size();) {
        // When no separator follows, find_first_of gives npos, which is clamped to the end;
        // doubled separators yield empty entries that are skipped below.
        const std::size_t end = std::min(Text.find_first_of(", ", pos), Text.size());
        const std::string_view entry = Text.substr(pos, end - pos);
        pos = end + 1;
        if (entry.empty()) continue;
        const std::size_t slash = entry.find('/');
        const std::optional<std::array<std::uint8_t, 16>> bytes = ReadAddress(entry.substr(0, slash));
        if (!bytes) return std::nullopt;
        const bool v4 = entry.substr(0, slash).find(':') == std::string_view::npos;
        // Without a slash the range is the single address.
        Range range{*bytes, 128};
        if (slash != std::string_view::npos) {
            const std::string_view bits = entry.substr(slash + 1);
            int prefix = -1;
            const auto [end2, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
            if (error != std::errc() || end2 != bits.data() + bits.size() || bits.empty() || prefix < 0 ||
                prefix > (v4 ? 32 : 128))
                return std::nullopt;
            range.PrefixBits = v4 ? MappedPrefixBits + prefix : prefix;
        }
        list.Ranges.push_back(range);
    }
    return list;
}

bool AddressRanges::Contains(std::string_view Address) const
{
    // A zone ("fe80::1%eth0") names the interface, not the address.
    const std::optional<std::array<std::uint8_t, 16>> bytes =
        ReadAddress(Address.substr(0, Address.find('%')));
    // Unreadable text matches nothing.
    if (!bytes) return false;
    for (const Range& range : Ranges)
        if (SamePrefix(range.Bytes, *bytes, range.PrefixBits)) return true;
    return false;
}
