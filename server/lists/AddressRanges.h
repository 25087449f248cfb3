#pragma once
// A list of addresses and address ranges ("127.0.0.1", "10.0.0.0/8", "::1", "fd00::/8"), for
// what only some hosts may reach. IPv4 addresses seen on an IPv6 socket ("::ffff:127.0.0.1")
// match the IPv4 entries.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AddressRanges
{
public:
    // Entries separated by commas or spaces; nothing when one of them is no address or range
    // (the list in use then stays as it is).
    static std::optional<AddressRanges> Parse(std::string_view Text);
    bool Contains(std::string_view Address) const;
    bool Empty() const { return Ranges.empty(); }

private:
    struct Range {
        std::array<std::uint8_t, 16> Bytes{}; // IPv4 as an IPv4-mapped IPv6 address
        int PrefixBits = 128;
    };
    static std::optional<std::array<std::uint8_t, 16>> ReadAddress(std::string_view Text);
    std::vector<Range> Ranges;
};
