#pragma once
// The lines the admin menu sends to the server.

#include <string>
#include <string_view>

namespace Console
{

constexpr const char* RefreshLine = "privmsg operserv :refresh";
// KILL with the mask "*" disconnects every registered user.
constexpr const char* KillAllLine = "kill *";

// A K-line for an address mask; a mask without "@" is a host mask and gets "*!*@" in front.
// "" for an empty mask (nothing is sent).
std::string BanLine(std::string_view Mask);
// Gives a connected user administrator level; "" for an empty nick.
std::string AddAdminLine(std::string_view Nick);

} // namespace Console
