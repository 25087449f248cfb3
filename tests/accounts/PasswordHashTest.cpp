/*
 * Tests of password storage. Every password, whatever its length or bytes, hashes to a value of
 * StoredPassword::Length that matches only that password. Salting makes two hashes of one password
 * differ. Clear values from older databases match only exactly, and a value that starts like a
 * hash but is not a whole one still counts as clear. RandomPassword gives letters and digits, and
 * SecretsEqual compares whole strings.
 */
#include "server/accounts/PasswordHash.h"
#include "server/db/StoredPassword.h"

#include <gtest/gtest.h>

#include <cctype>

namespace
{

// Lengths and bytes a password may have now that it is no longer kept in a 32-character value.
const std::string PasswordCases[] = {
    "pw",
    std::string(32, 'p'),
    std::string(33, 'p'),
    std::string(400, 'x'),
    "p\xC3\xA4sswort \xE2\x82\xAC", // UTF-8 with a space, as SASL may carry it
    std::string("nul\0inside", 10),
};

TEST(PasswordHash, EveryPasswordFitsOneValueAndMatchesOnlyItself)
{
    for (const std::string& password : PasswordCases) {
        SCOPED_TRACE(password.size());
        const std::string stored = HashPassword(password);
        // Even the 400-byte password and the one with a NUL byte give a stored value of the same
        // fixed length.
        ASSERT_EQ(stored.size(), StoredPassword::Length);
        EXPECT_TRUE(StoredPassword::IsHash(stored));
        EXPECT_FALSE(IsClearPassword(stored));
        // The stored value must not contain the password text itself.
        EXPECT_EQ(stored.find(password), std::string::npos);
        EXPECT_TRUE(PasswordMatchesStored(stored, password));
        // Wrong at the first byte, at the last, one byte short, one byte more.
        std::string first = password;
        // Flipping the lowest bit changes one byte only; "pw" becomes "qw", so the length and
        // every other byte stay the same.
        first.front() ^= 1;
        std::string last = password;
        last.back() ^= 1;
        EXPECT_FALSE(PasswordMatchesStored(stored, first));
        EXPECT_FALSE(PasswordMatchesStored(stored, last));
        EXPECT_FALSE(PasswordMatchesStored(stored, password.substr(0, password.size() - 1)));
        EXPECT_FALSE(PasswordMatchesStored(stored, password + "x"));
        // An empty password never matches a hash.
        EXPECT_FALSE(PasswordMatchesStored(stored, ""));
    }
}

TEST(PasswordHash, SaltMakesEveryHashDifferent)
{
    // A salt makes two hashes of one password differ, so equal passwords cannot be spotted by
    // equal stored values.
    EXPECT_NE(HashPassword("secret1"), HashPassword("secret1"));
}

struct ClearCase {
    const char* Name;
    std::string Stored, Typed;
    bool Matches;
};

TEST(PasswordHash, ClearValuesOfOlderDatabasesStillMatchExactly)
{
    const ClearCase cases[] = {
        {"the same", "secret1", "secret1", true},
        {"letter case counts", "secret1", "Secret1", false},
        {"a prefix is not enough", "secret1", "secret", false},
        {"nor a longer text", "secret1", "secret12", false},
        {"an empty value matches nothing", "", "", false},
        {"an empty password matches nothing", "secret1", "", false},
    };
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PasswordMatchesStored(c.Stored, c.Typed), c.Matches);
    }
    EXPECT_TRUE(IsClearPassword("secret1"));
    EXPECT_FALSE(IsClearPassword(""));
}

TEST(PasswordHash, MarkerWithoutAWholeHashIsAClearValue)
{
    const std::string stored = HashPassword("secret1");
    // Cut to 31 characters, with the last four replaced by "!", or just the marker: none is a
    // whole hash, so each is taken as a clear value.
    EXPECT_TRUE(IsClearPassword(stored.substr(0, 31)));
    EXPECT_TRUE(IsClearPassword(stored.substr(0, 28) + "!!!!"));
    EXPECT_TRUE(IsClearPassword("$s1$"));
}

TEST(PasswordHash, RandomPasswordsAreLettersAndDigitsAndDiffer)
{
    const std::string a = RandomPassword(12);
    const std::string b = RandomPassword(12);
    ASSERT_EQ(a.size(), 12u);
    // Two calls must give different texts.
    EXPECT_NE(a, b);
    for (const char c : a)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << a;
}

TEST(PasswordHash, SecretsCompareWhole)
{
    EXPECT_TRUE(SecretsEqual("ABC123", "ABC123"));
    // A prefix is not equal, so the lengths count as well as the bytes.
    EXPECT_FALSE(SecretsEqual("ABC123", "ABC12"));
    EXPECT_FALSE(SecretsEqual("ABC123", "ABC124"));
    EXPECT_FALSE(SecretsEqual("ABC123", ""));
}

} // namespace
