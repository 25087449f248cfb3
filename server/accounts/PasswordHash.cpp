#include "server/accounts/PasswordHash.h"

#include "server/db/StoredPassword.h"

#include <cstdint>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace
{

// scrypt's cost: every check runs on the event loop, so it has to stay at a few milliseconds
// (about 2.6 ms of CPU here, with 1 MiB of memory); guessing online is held back by the failure
// limits, and this cost is what a stolen copy of the database makes an attacker pay per guess.
constexpr std::uint64_t CostN = 1 << 10;
constexpr std::uint64_t BlockSizeR = 8;
constexpr std::uint64_t ParallelP = 1;
constexpr std::uint64_t MaxMemory = 4 << 20;

bool Derive(std::string_view Password, std::string_view Salt, std::string& Key)
{
    Key.assign(StoredPassword::KeyBytes, '\0');
    return EVP_PBE_scrypt(Password.data(), Password.size(),
                          reinterpret_cast<const unsigned char*>(Salt.data()), Salt.size(), CostN, BlockSizeR,
                          ParallelP, MaxMemory, reinterpret_cast<unsigned char*>(Key.data()),
                          Key.size()) == 1;
}

// Equal-length digests compared without an early exit, so neither the length of the stored value
// nor the place of the first wrong character shows in the time taken.
bool SameInConstantTime(std::string_view A, std::string_view B)
{
    unsigned char digestA[SHA256_DIGEST_LENGTH];
    unsigned char digestB[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(A.data()), A.size(), digestA);
    SHA256(reinterpret_cast<const unsigned char*>(B.data()), B.size(), digestB);
    return CRYPTO_memcmp(digestA, digestB, sizeof(digestA)) == 0;
}

} // namespace

std::string HashPassword(std::string_view Password)
{
    std::string salt(StoredPassword::SaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
        return {};
    std::string key;
    if (!Derive(Password, salt, key)) return {};
    return StoredPassword::Join(salt, key);
}

bool PasswordMatchesStored(std::string_view Stored, std::string_view Password)
{
    if (Password.empty() || Stored.empty()) return false;
    StoredPassword::Parts parts;
    if (!StoredPassword::Split(Stored, parts)) return SameInConstantTime(Stored, Password);
    std::string key;
    if (!Derive(Password, parts.Salt, key)) return false;
    return CRYPTO_memcmp(key.data(), parts.Key.data(), key.size()) == 0;
}

bool SecretsEqual(std::string_view A, std::string_view B)
{
    return SameInConstantTime(A, B);
}

bool IsClearPassword(std::string_view Stored)
{
    return !Stored.empty() && !StoredPassword::IsHash(Stored);
}

std::string RandomPassword(std::size_t Length)
{
    // No 0/O or 1/l/I: the password is read from a mail and typed.
    constexpr std::string_view Letters = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string password;
    while (password.size() < Length) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) return {};
        // Bytes beyond the last whole round of the alphabet are skipped, so no letter is likelier.
        const unsigned limit = 256 - 256 % Letters.size();
        if (byte < limit) password += Letters[byte % Letters.size()];
    }
    return password;
}
