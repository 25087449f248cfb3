#pragma once
// How a password is kept in its 32-character database value: never in clear, but as a marker, a
// salt and the key a slow derivation made of the password with that salt, all in Base64. A value
// without the marker is a clear password of an older database, which the server replaces by its
// hash when it opens the file.

#include <cstddef>
#include <string>
#include <string_view>

namespace StoredPassword
{
// "$" and the letter "s" (scrypt) with the format's version: no Base64 text starts so, and a clear
// password of exactly this form would have had to be typed as 32 characters of Base64 behind it.
constexpr std::string_view Marker = "$s1$";
constexpr std::size_t SaltBytes = 6;
constexpr std::size_t KeyBytes = 15;
// Both lengths are multiples of three, so their Base64 needs no padding.
constexpr std::size_t SaltChars = SaltBytes / 3 * 4;
constexpr std::size_t KeyChars = KeyBytes / 3 * 4;
constexpr std::size_t Length = Marker.size() + SaltChars + KeyChars;
static_assert(Length == 32, "a hashed password fills one database value exactly");

// The salt and key of a stored hash, as bytes.
struct Parts {
    std::string Salt;
    std::string Key;
};

// Whether Stored is a hash in this format (marker, then Base64 of the right lengths).
bool IsHash(std::string_view Stored);
// The salt and key of a hash; false for anything IsHash refuses.
bool Split(std::string_view Stored, Parts& Result);
// The stored form of a salt and a key of the lengths above.
std::string Join(std::string_view Salt, std::string_view Key);
} // namespace StoredPassword
