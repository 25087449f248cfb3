/*
 * Builds, as plain strings, the command lines the admin menu sends to the server; both builders
 * return an empty string for empty input instead of a malformed command.
 */
#include "console/AdminCommands.h"

namespace Console
{

std::string BanLine(std::string_view Mask)
{
    if (Mask.empty()) return "";
    const std::string mask =
        Mask.find('@') == std::string_view::npos ? "*!*@" + std::string(Mask) : std::string(Mask);
    return "kline " + mask;
}

std::string AddAdminLine(std::string_view Nick)
{
    if (Nick.empty()) return "";
    return "privmsg operserv :set " + std::string(Nick) + " +A";
}

} // namespace Console
