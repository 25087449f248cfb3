#pragma once
// Nick and channel passwords through scrypt: what goes into the database for a password, and
// whether a typed password is the one stored (hashed, or still clear in an older database).

#include <string>
#include <string_view>

// The stored form of Password (any length, any bytes) with a fresh random salt; "" when the
// system gave no random bytes or the derivation failed (the caller stores nothing then).
std::string HashPassword(std::string_view Password);
// Whether Password is the one Stored holds. The comparison takes as long wherever a guess goes
// wrong. An empty password matches nothing, not even an empty value.
bool PasswordMatchesStored(std::string_view Stored, std::string_view Password);
// A clear value of an older database, which wants hashing; false for a hash and for an empty value.
bool IsClearPassword(std::string_view Stored);
// A password for the user to type: Length letters and digits from the system's random source.
std::string RandomPassword(std::size_t Length);
// Two secrets compared in constant time (both are hashed first, so not even the length shows).
bool SecretsEqual(std::string_view A, std::string_view B);
