#pragma once
// The login file the server writes at every start: host, port, login key, connection password.

#include <optional>
#include <string>

namespace Console
{

struct LoginData {
    std::optional<std::string> Server;
    std::optional<long> Port;
    std::optional<std::string> NickPass;
    std::optional<std::string> ServerPass;
};

// Reads RootPath + "Login.dat". A missing file or a missing or unreadable line leaves that field
// empty, so the caller keeps what it had.
LoginData ReadLoginFile(const std::string& RootPath);

} // namespace Console
