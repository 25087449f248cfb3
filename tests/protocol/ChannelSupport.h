#pragma once
// Small helpers shared by the channel and message tests.

#include "server/core/LanguageTexts.h"
#include "support_lib/TestServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

// Joins and waits for the end of the NAMES reply, which ends a successful JOIN.
inline void JoinDone(TestClient& Client, std::string_view Channel)
{
    Client.Send("JOIN " + std::string(Channel));
    Client.Expect(" 366 ");
}

inline int CountContaining(const std::vector<std::string>& Lines, std::string_view What)
{
    return static_cast<int>(std::count_if(Lines.begin(), Lines.end(), [&](const std::string& line) {
        return line.find(What) != std::string::npos;
    }));
}

// The part of a line after its source: "JOIN :#a" of ":Ann!u@h JOIN :#a".
inline std::string AfterSource(std::string_view Line)
{
    const std::size_t space = Line.find(' ');
    return space == std::string_view::npos ? std::string() : std::string(Line.substr(space + 1));
}

// Every reply line of a command, without the sources, up to the answer of a PING barrier.
inline std::vector<std::string> Replies(TestClient& Client, std::string_view Command)
{
    Client.Sync(); // what arrived before the command is not part of its answer
    Client.Send(Command);
    std::vector<std::string> lines;
    for (const std::string& line : Client.Sync())
        lines.push_back(AfterSource(line));
    return lines;
}

// The host the server finds for a loopback address: its reverse name, or the address itself.
inline std::string HostOf(const char* Address)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, Address, &address.sin_addr);
    char name[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof(address), name, sizeof(name), nullptr, 0,
                    NI_NAMEREQD) != 0)
        return Address;
    return name;
}
