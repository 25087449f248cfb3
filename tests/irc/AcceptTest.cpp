// Accepting connections when the process has no descriptor left: nothing may be set up for a
// connection that was not accepted, and the server must not spin on its listener.

#include "net/SocketModule.h"
#include "server/core/IRCServer.h"
#include "server/irc/IRCConnection.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A client whose connect the kernel completes from the listener's backlog, before the server
// takes it.
int ConnectWaiting(int Port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Lowers the soft descriptor limit to the lowest free descriptor, so that no new one can be
// opened; the old limit comes back at the end of the scope.
class NoFreeDescriptors
{
public:
    NoFreeDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &Saved);
        const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(lowestFree);
        rlimit tight = Saved;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        EXPECT_LT(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
    }
    ~NoFreeDescriptors() { Restore(); }
    void Restore() { setrlimit(RLIMIT_NOFILE, &Saved); }

private:
    rlimit Saved{};
};

int CountLines(const std::string& Text, std::string_view What)
{
    int count = 0;
    for (std::size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1))
        ++count;
    return count;
}

TEST(Accept, OutOfDescriptorsSetsNothingUpAndBacksOff)
{
    InProcessServer server;
    TestClient ann = server.RegisteredClient("Ann");
    IRCServer& irc = *server.Server;
    const std::size_t objects = irc.ircConns.size();
    // The undefined-behaviour sanitizer opens a pipe the first time it checks a call through a
    // type it has not seen: the server's timer is called once while descriptors are still there.
    server.Advance(30000);
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(ConnectWaiting(irc.LocalIrcPort));

    // Nothing is checked while the descriptors are short: a failing check could not even print.
    NoFreeDescriptors limit;
    for (int pass = 0; pass < 200; ++pass)
        server.Pump();
    const int usersAfterPasses = irc.ConCount;
    const std::size_t objectsAfterPasses = irc.ircConns.size();
    // Time passes, the descriptors stay short.
    for (int step = 0; step < 10; ++step)
        server.Advance(1000);
    const int usersAfterRests = irc.ConCount;
    // The registered user is served all along.
    ann.Send("PING :still");
    std::optional<std::string> pong;
    while ((pong = ann.ReadLine()) && pong->find("PONG") == std::string::npos) {
    }
    limit.Restore();
    // Nobody was taken on: no users counted, no objects made, one log line for it all.
    EXPECT_EQ(usersAfterPasses, 1);
    EXPECT_LE(objectsAfterPasses, objects + 1);
    EXPECT_EQ(usersAfterRests, 1);
    EXPECT_TRUE(pong.has_value());
    const std::string log = server.Dir.Read("KorvaneIRCD.log");
    EXPECT_EQ(CountLines(log, "ERROR ircSock accept"), 1) << log;

    server.Advance(1000);
    EXPECT_TRUE(server.PumpUntil([&] { return irc.ConCount == 4; }));
    EXPECT_LE(irc.ircConns.size(), objects + 3);
    for (const int fd : waiting)
        close(fd);
}

} // namespace
