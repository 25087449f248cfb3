/*
 * Tests of HostCloak covering five behaviours. Cloaks of IP addresses must show no part of the
 * address, in any spelling. Host names keep the last two labels of their domain and ignore letter
 * case. Cloaks depend on both the secret and the host. The secret file is created once with mode
 * 0600 and then reused, while a file that holds no secret is left untouched. WithSecret gives
 * repeatable cloaks from a fixed secret, and Pieces splits a cloak so that each piece can be
 * compared with the forbidden parts.
 */
#include "server/accounts/HostCloak.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Each call with the same secret gives an object that cloaks the same way, as the test of equal
// cloaks relies on.
HostCloak WithSecret(std::string_view Secret)
{
    HostCloak cloak;
    cloak.SetSecret(Secret);
    return cloak;
}

// The pieces of a cloak between dots and dashes.
std::vector<std::string> Pieces(const std::string& Text)
{
    // Empty pieces are kept: "a..b" gives {"a", "", "b"}, so index 1 is always the text after the
    // first separator, which for "n-<hash>.example.net" is the hash.
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : Text) {
        if (c == '.' || c == '-' || c == ':') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    return pieces;
}

struct AddressCase {
    const char* Address;
    // Decimal and hexadecimal spellings of the address's parts; none may be a whole piece of the
    // cloak.
    std::vector<std::string> Parts; // what must not show in any form
};

TEST(HostCloak, AddressesShowNoOctet)
{
    const HostCloak cloak = WithSecret("server secret one");
    const AddressCase cases[] = {
        {"127.0.33.44", {"127", "33", "44", "7F", "21", "2C", "373231"}},
        {"192.168.1.10", {"192", "168", "10", "C0", "A8", "323931"}},
        {"10.200.3.77", {"200", "77", "C8", "4D"}},
        {"2001:db8::5", {"2001", "db8", "DB8"}},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.Address);
        const std::string shown = cloak.Cloak(c.Address, "irc.example.net");
        // rfind with position 0 returns 0 only when the text starts with "n-".
        EXPECT_EQ(shown.rfind("n-", 0), 0u) << shown;
        // ".example.net" has 12 characters; an address has no domain of its own, so the cloak ends
        // with the server name minus its first label.
        EXPECT_EQ(shown.substr(shown.size() - 12), ".example.net") << shown;
        const std::string hash = Pieces(shown)[1];
        EXPECT_EQ(hash.size(), 16u) << shown;
        for (const std::string& piece : Pieces(shown))
            for (const std::string& part : c.Parts)
                EXPECT_NE(piece, part) << shown;
        // Only parts of three or more characters are searched inside the hash, because short ones
        // such as "10" or "4D" could turn up in 16 random characters by chance.
        for (const std::string& part : c.Parts)
            if (part.size() >= 3) {
                EXPECT_EQ(hash.find(part), std::string::npos) << shown;
            }
    }
}

struct NameCase {
    const char* Host;
    const char* Domain;      // shown after the hash
    const char* Hidden = ""; // must not show
};

TEST(HostCloak, NamesKeepTheDomainsLastTwoLabels)
{
    const HostCloak cloak = WithSecret("server secret one");
    const NameCase cases[] = {
        {"host42.dsl.provider.example.org", ".example.org", "dsl"},
        {"Host42.DSL.Example.ORG", ".example.org", "host42"},
        {"example.org", ".example.org"},
        {"localhost", ".example.net", "localhost"}, // no dot: the server's domain, as for an address
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.Host);
        const std::string shown = cloak.Cloak(c.Host, "irc.example.net");
        EXPECT_EQ(shown.rfind("n-", 0), 0u) << shown;
        // The cloak must end with exactly the expected domain, compared over its length, so
        // "Host42.DSL.Example.ORG" must end in lower case ".example.org".
        EXPECT_EQ(shown.substr(shown.size() - std::strlen(c.Domain)), c.Domain) << shown;
        // Cases without a Hidden text leave it empty and skip this check.
        if (*c.Hidden != '\0') {
            EXPECT_EQ(shown.find(c.Hidden), std::string::npos) << shown;
        }
    }
    // Letter case makes no other cloak, so one ban covers the host.
    EXPECT_EQ(cloak.Cloak("Host42.DSL.Example.ORG", "x"), cloak.Cloak("host42.dsl.example.org", "x"));
}

TEST(HostCloak, DiffersBySecretAndByHost)
{
    const HostCloak one = WithSecret("server secret one");
    const HostCloak two = WithSecret("server secret two");
    // Two objects made with the same secret give equal cloaks, so a cloak is stable across
    // restarts that keep the secret.
    EXPECT_EQ(one.Cloak("127.0.33.44", "irc"), WithSecret("server secret one").Cloak("127.0.33.44", "irc"));
    EXPECT_NE(one.Cloak("127.0.33.44", "irc"), two.Cloak("127.0.33.44", "irc"));
    // Neighbouring addresses have unrelated cloaks: no part of the address survives.
    EXPECT_NE(Pieces(one.Cloak("127.0.33.44", "irc"))[1].substr(0, 4),
              Pieces(one.Cloak("127.0.33.45", "irc"))[1].substr(0, 4));
}

class CloakSecretFile : public ::testing::Test
{
protected:
    // The process id in the directory name keeps concurrent test runs from sharing one secret
    // file; SetUp creates the directory and TearDown removes it with all it holds.
    std::string Dir = std::filesystem::temp_directory_path() / ("cloak-" + std::to_string(getpid()));
    std::string Path = Dir + "/KorvaneIRCD.cloak";
    void SetUp() override { std::filesystem::create_directories(Dir); }
    void TearDown() override { std::filesystem::remove_all(Dir); }
};

TEST_F(CloakSecretFile, MadeOnceWithMode0600AndKept)
{
    HostCloak first;
    std::string problem;
    // The file does not exist yet, so this call must create it.
    ASSERT_TRUE(first.LoadOrCreate(Path, problem)) << problem;
    struct stat info {
    };
    ASSERT_EQ(stat(Path.c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits: owner read and write, nothing for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    HostCloak second;
    // The second object finds the file and must read the same secret rather than make a new one.
    ASSERT_TRUE(second.LoadOrCreate(Path, problem)) << problem;
    EXPECT_EQ(first.Cloak("127.0.0.1", "irc"), second.Cloak("127.0.0.1", "irc"));
}

TEST_F(CloakSecretFile, AFileWithoutASecretIsLeftAlone)
{
    {
        std::ofstream file(Path);
        file << "not a secret\n";
    }
    HostCloak cloak;
    std::string problem;
    // The call reports failure and explains it in problem, yet must not overwrite the file.
    EXPECT_FALSE(cloak.LoadOrCreate(Path, problem));
    EXPECT_NE(problem.find("holds no secret"), std::string::npos) << problem;
    std::ifstream file(Path);
    std::string content;
    std::getline(file, content);
    EXPECT_EQ(content, "not a secret");
    // The run goes on with a secret of its own.
    EXPECT_EQ(cloak.Cloak("127.0.0.1", "irc").rfind("n-", 0), 0u);
}

} // namespace
