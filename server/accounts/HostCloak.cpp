#include "server/accounts/HostCloak.h"

#include "common/Text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// 64 bits of the HMAC: plenty to keep two hosts apart, short enough to read in a WHO line.
constexpr std::size_t ShownBytes = 8;
constexpr char HexDigits[] = "0123456789ABCDEF";

std::string HexText(std::string_view Bytes)
{
    std::string text;
    for (const char c : Bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        text += HexDigits[byte >> 4];
        text += HexDigits[byte & 15];
    }
    return text;
}

bool HexBytes(std::string_view Text, std::string& Bytes)
{
    if (Text.size() % 2 != 0) return false;
    Bytes.clear();
    for (std::size_t i = 0; i < Text.size(); i += 2) {
        const char* high = std::strchr(HexDigits, std::toupper(static_cast<unsigned char>(Text[i])));
        const char* low = std::strchr(HexDigits, std::toupper(static_cast<unsigned char>(Text[i + 1])));
        if (Text[i] == '\0' || Text[i + 1] == '\0' || high == nullptr || low == nullptr) return false;
        Bytes += static_cast<char>(((high - HexDigits) << 4) | (low - HexDigits));
    }
    return true;
}

bool IsAddress(const std::string& Host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, Host.c_str(), address) == 1 || inet_pton(AF_INET6, Host.c_str(), address) == 1;
}

// The server's domain: its name after the first dot, or the whole name when it has none.
std::string_view ServerDomain(std::string_view ServerName)
{
    const std::size_t dot = ServerName.find('.');
    return dot == std::string_view::npos ? ServerName : ServerName.substr(dot + 1);
}

std::string ReadSecretFile(const std::string& Path, std::string& Problem)
{
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) Problem = "ERROR HostCloak open " + Path + " " + std::strerror(errno);
        return {};
    }
    char buffer[2 * HostCloak::SecretBytes + 8];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    close(fd);
    std::string secret;
    std::string_view text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (!HexBytes(TrimSpaces(text), secret) || secret.size() != HostCloak::SecretBytes) {
        Problem =
            "ERROR HostCloak " + Path + " holds no secret; cloaks of this run will change at the next start";
        return {};
    }
    return secret;
}

// O_EXCL: a secret once made is never replaced, or every cloak (and every ban on one) would change.
bool WriteSecretFile(const std::string& Path, std::string_view Secret, std::string& Problem)
{
    const int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        Problem = "ERROR HostCloak create " + Path + " " + std::strerror(errno);
        return false;
    }
    const std::string text = HexText(Secret) + "\n";
    const bool whole = fchmod(fd, 0600) == 0 &&
                       write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       fsync(fd) == 0;
    if (!whole) Problem = "ERROR HostCloak write " + Path + " " + std::strerror(errno);
    close(fd);
    return whole;
}

} // namespace

bool HostCloak::LoadOrCreate(const std::string& Path, std::string& Problem)
{
    Problem.clear();
    Secret = ReadSecretFile(Path, Problem);
    if (!Secret.empty()) return true;
    std::string fresh(SecretBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(fresh.size())) != 1) {
        Problem = "ERROR HostCloak no random bytes for the secret";
        return false;
    }
    Secret = fresh;
    // A file that is there but unreadable stays as it is: the administrator decides about it.
    if (!Problem.empty()) return false;
    if (!WriteSecretFile(Path, Secret, Problem)) {
        unlink(Path.c_str()); // a half-written secret would be read as none at the next start
        return false;
    }
    return true;
}

std::string HostCloak::Hash(std::string_view Host) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), Secret.data(), static_cast<int>(Secret.size()),
         reinterpret_cast<const unsigned char*>(Host.data()), Host.size(), digest, &length);
    return HexText(
        std::string_view(reinterpret_cast<const char*>(digest), std::min<std::size_t>(length, ShownBytes)));
}

std::string HostCloak::Cloak(std::string_view Host, std::string_view ServerName) const
{
    // One host in any letter case is one cloak, so one ban covers it.
    const std::string host = LowerCase(Host);
    const std::string hash = "n-" + Hash(host);
    if (IsAddress(host) || host.find('.') == std::string::npos)
        return hash + "." + std::string(ServerDomain(ServerName));
    // The domain's last two labels stay readable; everything before them is in the hash only.
    std::size_t cut = host.rfind('.');
    if (cut != std::string::npos && cut > 0) cut = host.rfind('.', cut - 1);
    const std::string_view domain =
        cut == std::string::npos ? std::string_view(host) : std::string_view(host).substr(cut + 1);
    return hash + "." + std::string(domain);
}
