// The mail relay is reached by name: the name is looked up away from the event loop, so a slow
// resolver holds up the password mail and nothing else.

#include "net/DnsRevRes.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A resolver that answers only when the test lets it, as a resolver waiting on a slow name
// server would. It never keeps a test hanging: after five seconds it answers anyway.
class HeldResolver
{
public:
    HeldResolver()
    {
        SetForwardResolver([this](const std::string& Name) {
            std::unique_lock<std::mutex> lock(Lock);
            Asked.push_back(Name);
            Changed.notify_all();
            Changed.wait_for(lock, std::chrono::seconds(5), [this] { return Released; });
            return std::string("127.0.0.1");
        });
    }
    ~HeldResolver()
    {
        Release();
        SetForwardResolver({});
    }
    void Release()
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Released = true;
        Changed.notify_all();
    }
    std::vector<std::string> Names()
    {
        const std::lock_guard<std::mutex> guard(Lock);
        return Asked;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Released = false;
    std::vector<std::string> Asked;
};

int ListenOnLoopback(int& Port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(fd, 4), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(address.sin_port);
    return fd;
}

TEST(RelayLookup, SlowNameLookupHoldsUpNobody)
{
    HeldResolver resolver;
    InProcessServer server(
        {{GlobalSlot::SmtpServer, "relay.example"}, {GlobalSlot::FromAddress, "irc@example.org"}});
    int relayPort = 0;
    const int relay = ListenOnLoopback(relayPort);
    server.Server->SmtpClient.Port = std::to_string(relayPort);
    {
        TestClient owner = server.RegisteredClient("Owner");
        owner.Send("NS register secret1 owner@example.org");
        owner.Expect(GetLangText(TextIdentified, 0));
    }
    TestClient asker = server.RegisteredClient("Asker");
    TestClient other = server.RegisteredClient("Other");
    asker.Send("NS getpass Owner");
    asker.Expect(GetLangText(TextPasswordMailSent, 0));
    // The lookup is still running, and everybody is served meanwhile.
    ASSERT_TRUE(server.PumpUntil([&] { return resolver.Names().size() == 1; }));
    EXPECT_EQ(resolver.Names().front(), "relay.example");
    other.Send("PING :alive");
    other.Expect("PONG");
    pollfd waiting{relay, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0);

    // Once the name is known, the mail goes to its address.
    resolver.Release();
    EXPECT_TRUE(server.PumpUntil([&] { return poll(&waiting, 1, 0) > 0; }));
    close(relay);
}

} // namespace
