#pragma once
// The host others see in place of a user's real host: a keyed hash (HMAC-SHA256) of the whole
// host under a secret of this server, so nobody without the secret can tell the address or name
// from it or work back to it by trying hosts. Names keep their domain's last two labels, so that
// bans on a domain ("*.example.org") still work.

#include <string>
#include <string_view>

class HostCloak
{
public:
    static constexpr std::size_t SecretBytes = 32;

    // Reads the secret kept in Path, or makes one there on the first start (mode 0600, never
    // overwritten). When the file cannot be read or made, or holds no secret, a secret for this run
    // only is used, cloaks change at the next start, and Problem says why.
    bool LoadOrCreate(const std::string& Path, std::string& Problem);
    void SetSecret(std::string_view Key) { Secret = std::string(Key); }

    // The cloak of Host (a name, or an address when no name was found); ServerName gives the
    // domain shown after an address or a name without a dot.
    std::string Cloak(std::string_view Host, std::string_view ServerName) const;

private:
    std::string Hash(std::string_view Host) const;
    std::string Secret;
};
