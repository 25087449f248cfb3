/*
 * Checks that a parsed address-range list answers membership as the table below says, and that
 * Parse refuses a malformed list by returning an empty optional. The cases cover CIDR prefixes,
 * single addresses, comma and space separators, IPv4 addresses written as IPv6, zone suffixes such
 * as "%eth0", an empty list and a text that is not an address.
 */
#include "server/lists/AddressRanges.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// One row: the list text, the address asked about, and whether Contains should answer yes.
struct RangeCase {
    std::string_view List, Address;
    bool Contained;
};

constexpr RangeCase RangeCases[] = {
    {"127.0.0.0/8,::1", "127.0.0.1", true},
    {"127.0.0.0/8,::1", "127.9.8.7", true},
    {"127.0.0.0/8,::1", "128.0.0.1", false},
    {"127.0.0.0/8,::1", "0::1", true}, // how the server writes ::1
    {"127.0.0.0/8,::1", "::2", false},
    {"127.0.0.1", "127.0.0.2", false},
    {"127.0.0.1", "::ffff:127.0.0.1", true}, // IPv4 seen on an IPv6 socket
    {"10.1.2.0/23", "10.1.3.255", true},
    {"10.1.2.0/23", "10.1.4.0", false},
    {"0.0.0.0/0", "192.0.2.1", true},
    {"0.0.0.0/0", "2001:db8::1", false}, // every IPv4 address, no IPv6 one
    {"fd00::/8 2001:db8::/32", "2001:db8:1::5", true},
    {"fd00::/8 2001:db8::/32", "fe80::1%eth0", false},
    {"fe80::/10", "fe80::1%eth0", true},
    {"", "127.0.0.1", false},
    {"127.0.0.1", "not an address", false},
};

TEST(AddressRanges, Table)
{
    for (const RangeCase& c : RangeCases) {
        SCOPED_TRACE(std::string(c.List) + " has " + std::string(c.Address));
        // Every list in the table, the empty one included, must parse; only the answer of Contains
        // differs from row to row.
        const std::optional<AddressRanges> list = AddressRanges::Parse(c.List);
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(list->Contains(c.Address), c.Contained);
    }
}

TEST(AddressRanges, MalformedListsAreRefusedWhole)
{
    // Each of these holds a bad prefix length, a bad number after the slash, a name, an incomplete
    // address or one bad item after a good one; any of them must fail the whole list.
    for (std::string_view bad : {"127.0.0.1/33", "::1/129", "127.0.0.1/", "127.0.0.1/8x", "localhost",
                                 "10.0.0.0/8,nonsense", "1.2.3.4/-1", "1.2.3"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(AddressRanges::Parse(bad).has_value());
    }
}

} // namespace
