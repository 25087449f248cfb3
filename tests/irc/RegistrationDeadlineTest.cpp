// The deadline for registering, on a fake clock: a connection that never finishes (no CAP END, no
// USER, no answer to the registration PING) is closed a minute after it came, long before the
// keep-alive would end it; a registered one is not. The server runs in this process; clients talk
// to it over loopback TCP.

#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct UnfinishedCase {
    const char* Name;
    std::vector<std::string> Lines; // all the client ever sends
};

TEST(RegistrationDeadline, UnfinishedRegistrationsEndAtTheDeadline)
{
    const UnfinishedCase cases[] = {
        {"silent", {}},
        {"CAP negotiation never ended", {"CAP LS 302", "NICK Cappy", "USER cappy 0 * :Cappy"}},
        {"NICK without USER", {"NICK Halfway"}},
        {"registration PING never answered", {"NICK Mute", "USER mute 0 * :Mute"}},
    };
    for (const UnfinishedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        InProcessServer server;
        IRCServer& irc = *server.Server;
        TestClient user = server.RegisteredClient("Regular");
        TestClient idle = server.Client();
        for (const std::string& line : c.Lines)
            idle.Send(line);
        ASSERT_TRUE(server.PumpUntil([&] { return irc.ConCount == 2; }));
        idle.Sync();

        server.Advance(irc.RegistrationSeconds * 1000 - 1);
        EXPECT_FALSE(idle.WaitClosed(50));
        server.Advance(1);
        EXPECT_EQ(idle.Expect("ERROR :"), "ERROR :" + GetLangText(TextClosingLink, 0) + " Timeout");
        EXPECT_TRUE(idle.WaitClosed());
        EXPECT_EQ(irc.ConCount, 1);
        // The registered user was never on the clock.
        user.Send("PING :still");
        user.Expect("PONG");
    }
}

TEST(RegistrationDeadline, ARegistrationJustInTimeStays)
{
    InProcessServer server;
    IRCServer& irc = *server.Server;
    TestClient late = server.Client();
    late.Send("CAP LS 302");
    late.Sync();
    server.Advance(irc.RegistrationSeconds * 1000 - 1);
    late.Send("CAP END");
    ASSERT_TRUE(late.Register("Late"));
    server.Advance(irc.RegistrationSeconds * 1000);
    late.Send("PING :still");
    late.Expect("PONG");
    EXPECT_FALSE(late.Closed());
}

} // namespace
