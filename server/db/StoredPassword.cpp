/*
 * Turns a stored 32-character value into salt and key bytes and back; IsHash is Split with the
 * parts thrown away, so both accept exactly the same values.
 */
#include "server/db/StoredPassword.h"

#include "common/Base64.h"

#include <optional>

namespace StoredPassword
{

bool Split(std::string_view Stored, Parts& Result)
{
    if (Stored.size() != Length || Stored.substr(0, Marker.size()) != Marker) return false;
    const std::optional<std::string> salt = DecodeBase64(Stored.substr(Marker.size(), SaltChars));
    const std::optional<std::string> key = DecodeBase64(Stored.substr(Marker.size() + SaltChars));
    // The decoded sizes are checked too, since the field lengths alone do not fix how many bytes
    // the decoder returns.
    if (!salt || !key || salt->size() != SaltBytes || key->size() != KeyBytes) return false;
    Result.Salt = *salt;
    Result.Key = *key;
    return true;
}

bool IsHash(std::string_view Stored)
{
    Parts parts;
    return Split(Stored, parts);
}

std::string Join(std::string_view Salt, std::string_view Key)
{
    return std::string(Marker) + EncodeBase64(Salt) + EncodeBase64(Key);
}

} // namespace StoredPassword
