// The TLS port and IPv6 over real connections against the real server: a TLS client talks with
// a plain one, the certificate is made once, garbage instead of a handshake harms nobody, the
// flood limit holds over TLS; an IPv6 client is cloaked, can be banned by its cloak and counts
// for the clone limit.

#include "net/TlsTransport.h"
#include "protocol/ChannelSupport.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

TestClient RegisteredOverTls(std::string_view Nick, int Port)
{
    TestClient client;
    if (client.ConnectTls(Port)) client.Register(Nick);
    return client;
}

TestClient RegisteredOverIPv6(std::string_view Nick, int Port)
{
    TestClient client;
    if (client.ConnectIPv6(Port)) client.Register(Nick);
    return client;
}

bool HaveIPv6Loopback()
{
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// The host part of the nick!user@host source of a line.
std::string SourceHost(std::string_view Line)
{
    const std::size_t at = Line.find('@');
    const std::size_t space = Line.find(' ');
    if (at == std::string_view::npos || space == std::string_view::npos || at > space) return "";
    return std::string(Line.substr(at + 1, space - at - 1));
}

class Tls : public ::testing::Test
{
protected:
    TestServer Server;
};

} // namespace

TEST_F(Tls, ClientTalksWithAPlainClient)
{
    ASSERT_GT(Server.TlsPort(), 0);
    TestClient tia = RegisteredOverTls("Tia", Server.TlsPort());
    ASSERT_FALSE(tia.Closed());
    TestClient pam = Registered("Pam", Server.Port());
    JoinDone(tia, "#mix");
    JoinDone(pam, "#mix");
    tia.Sync();
    tia.Send("PRIVMSG #mix :hello over TLS");
    EXPECT_EQ(AfterSource(pam.Expect(" PRIVMSG ")), "PRIVMSG #mix :hello over TLS");
    pam.Send("PRIVMSG #mix :hello in plain text");
    EXPECT_EQ(AfterSource(tia.Expect(" PRIVMSG ")), "PRIVMSG #mix :hello in plain text");
    // A long reply arrives whole: many lines in one go, more than one TLS record.
    std::string burst;
    for (int i = 0; i < 40; ++i)
        burst += "MOTD\r\n";
    tia.SendRaw(burst);
    int ends = 0;
    for (const std::string& line : tia.Sync())
        ends += line.find(" 376 Tia ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(ends, 40);
    tia.Send("QUIT :done");
    EXPECT_EQ(AfterSource(pam.Expect(" QUIT ")), "QUIT :Quit: done");
    EXPECT_TRUE(tia.WaitClosed());
}

// A burst written in one go arrives in one TLS record, which the session decrypts at once: what
// is left of it after the server's first read waits in the session, not in the socket, and must
// still be read although the socket never becomes readable again.
TEST_F(Tls, ABurstInOneRecordIsReadToTheEnd)
{
    TestClient tia = RegisteredOverTls("Tia", Server.TlsPort());
    std::string burst;
    for (int i = 0; i < 300; ++i)
        burst += "PING :p" + std::to_string(i) + "\r\n";
    tia.SendRaw(burst);
    tia.Expect(":p299", 5000);
}

TEST_F(Tls, CertificateIsMadeOnceAndKept)
{
    ASSERT_GT(Server.TlsPort(), 0);
    struct stat key {
    };
    ASSERT_EQ(stat(Server.Dir().File("KorvaneIRCD.key").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    EXPECT_NE(Server.Dir().Read("KorvaneIRCD.crt").find("BEGIN CERTIFICATE"), std::string::npos);
    const std::string made = "Made a self-signed TLS certificate";
    EXPECT_NE(Server.Dir().Read("KorvaneIRCD.log").find(made), std::string::npos);
    const std::string certificate = Server.Dir().Read("KorvaneIRCD.crt");

    Server.Stop();
    Server.Start();
    ASSERT_GT(Server.TlsPort(), 0);
    EXPECT_EQ(Server.Dir().Read("KorvaneIRCD.crt"), certificate);
    const std::string log = Server.Dir().Read("KorvaneIRCD.log");
    EXPECT_EQ(log.find(made), log.rfind(made)); // logged once
    TestClient tia = RegisteredOverTls("Tia", Server.TlsPort());
    EXPECT_FALSE(tia.Closed());
}

namespace
{

// Signals are read between two events, like lines: a PING sent after the signal is answered at the
// end of the pass that handled the signal, or of a later one.
void SignalAndWait(TestServer& Server, TestClient& Barrier, int Signal)
{
    Server.Signal(Signal);
    Barrier.Send("PING :signal-done");
    Barrier.Expect(":signal-done");
}

int CountOf(const std::string& Text, const std::string& Part)
{
    int count = 0;
    for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++count;
    return count;
}

} // namespace

// An ACME client renews the pair and asks for a reload: the connections that follow get the new
// certificate, those made before go on with theirs, and a pair that cannot be used is not taken.
TEST_F(Tls, SighupTakesARenewedCertificate)
{
    ASSERT_GT(Server.TlsPort(), 0);
    TestDir& dir = Server.Dir();
    const std::string firstCert = dir.Read("KorvaneIRCD.crt"), firstKey = dir.Read("KorvaneIRCD.key");
    TlsContext renewal;
    ASSERT_EQ(renewal.LoadOrCreate(dir.File("renewed.crt"), dir.File("renewed.key"), "renewed.example"),
              TlsContext::Setup::Generated)
        << renewal.ErrorText;
    const std::string secondCert = dir.Read("renewed.crt"), secondKey = dir.Read("renewed.key");
    ASSERT_NE(secondCert, firstCert);

    TestClient pam = Registered("Pam", Server.Port());
    TestClient tia = RegisteredOverTls("Tia", Server.TlsPort());
    EXPECT_EQ(tia.PeerCertificate(), firstCert);
    dir.Write("KorvaneIRCD.crt", secondCert);
    dir.Write("KorvaneIRCD.key", secondKey);
    SignalAndWait(Server, pam, SIGHUP);
    TestClient ted = RegisteredOverTls("Ted", Server.TlsPort());
    EXPECT_EQ(ted.PeerCertificate(), secondCert);
    EXPECT_NE(dir.Read("KorvaneIRCD.log").find("Reloaded the TLS certificate"), std::string::npos);
    // Tia's session goes on with the pair it began with.
    tia.Send("PRIVMSG Ted :still here");
    EXPECT_EQ(AfterSource(ted.Expect(" PRIVMSG ")), "PRIVMSG Ted :still here");

    const struct {
        std::string What, Cert, Key; // "" for Key: no key file
    } unusable[] = {
        {"not a certificate", "renewal went wrong\n", secondKey},
        {"the key of another pair", firstCert, secondKey},
        {"no key", firstCert, ""},
    };
    for (const auto& u : unusable) {
        SCOPED_TRACE(u.What);
        const int errors = CountOf(dir.Read("KorvaneIRCD.log"), "ERROR ReloadTls ");
        dir.Write("KorvaneIRCD.crt", u.Cert);
        if (u.Key.empty()) {
            std::remove(dir.File("KorvaneIRCD.key").c_str());
        } else {
            dir.Write("KorvaneIRCD.key", u.Key);
        }
        SignalAndWait(Server, pam, SIGHUP);
        EXPECT_EQ(CountOf(dir.Read("KorvaneIRCD.log"), "ERROR ReloadTls "), errors + 1);
        TestClient late = RegisteredOverTls("Late", Server.TlsPort());
        EXPECT_EQ(late.PeerCertificate(), secondCert);
        late.Send("QUIT");
        EXPECT_TRUE(late.WaitClosed());
    }
    // The first pair again is taken like any other.
    dir.Write("KorvaneIRCD.key", firstKey);
    SignalAndWait(Server, pam, SIGHUP);
    TestClient sam = RegisteredOverTls("Sam", Server.TlsPort());
    EXPECT_EQ(sam.PeerCertificate(), firstCert);
}

TEST_F(Tls, GarbageInsteadOfAHandshakeHarmsNobody)
{
    ASSERT_GT(Server.TlsPort(), 0);
    TestClient tia = RegisteredOverTls("Tia", Server.TlsPort());
    TestClient pam = Registered("Pam", Server.Port());
    JoinDone(tia, "#mix");
    JoinDone(pam, "#mix");
    pam.Sync();
    const std::vector<std::string> garbage = {
        "NICK eve\r\nUSER eve 0 * :Eve\r\n",          // a plain client on the TLS port
        std::string("\x16\x03\x01\x00\x05hello", 10), // a record that is no handshake
        std::string(5000, '\xFF'),
        "", // connects and goes away without a word
    };
    for (const std::string& bytes : garbage) {
        TestClient eve(Server.TlsPort());
        eve.SendRaw(bytes);
        if (bytes.empty())
            eve.Close();
        else
            EXPECT_TRUE(eve.WaitClosed());
    }
    // Half a handshake, then nothing: the others go on meanwhile.
    TestClient slow(Server.TlsPort());
    slow.SendRaw(std::string("\x16\x03\x01", 3));
    tia.Send("PRIVMSG #mix :still here");
    EXPECT_EQ(AfterSource(pam.Expect(" PRIVMSG ")), "PRIVMSG #mix :still here");
    EXPECT_EQ(pam.Sync(), std::vector<std::string>{});
    TestClient late = RegisteredOverTls("Late", Server.TlsPort());
    EXPECT_FALSE(late.Closed());
}

TEST(TlsFlood, TheFloodLimitHoldsOverTls)
{
    TestServer server({{GlobalSlot::AutoFloodKill, "5"}});
    ASSERT_GT(server.TlsPort(), 0);
    TestClient tia = RegisteredOverTls("Tia", server.TlsPort());
    std::string burst;
    for (int i = 0; i < 40; ++i)
        burst += "PING :x\r\n";
    tia.SendRaw(burst);
    EXPECT_NE(tia.Expect("ERROR :").find(" Flooding"), std::string::npos);
    EXPECT_TRUE(tia.WaitClosed());
}

TEST(IPv6, ClientIsCloakedAndCanBeBannedByItsCloak)
{
    if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    TestServer server;
    TestClient six = RegisteredOverIPv6("Six", server.Port());
    ASSERT_FALSE(six.Closed());
    TestClient ann = Registered("Ann", server.Port());
    JoinDone(ann, "#room");
    JoinDone(six, "#room");
    const std::string host = SourceHost(ann.Expect(" JOIN :#room"));
    // Cloaked: the address text is hashed like a host name without a dot.
    EXPECT_EQ(host.rfind("n-", 0), 0u) << host;
    EXPECT_EQ(host.find(':'), std::string::npos) << host;
    six.Send("MYIP");
    EXPECT_NE(six.Expect(" NOTICE Six :").find(":0::1"), std::string::npos);
    // Banned by the cloak, the IPv6 user cannot come back; another user can.
    six.Send("PART #room");
    ann.Expect(" PART ");
    ann.Send("MODE #room +b *!*@" + host);
    ann.Expect(" MODE #room +b ");
    six.Send("JOIN #room");
    EXPECT_EQ(AfterSource(six.Expect(" 474 ")), "474 Six #room :" + Text(TextCannotJoin));
    TestClient bob = Registered("Bob", server.Port());
    JoinDone(bob, "#room");
    // A ban on the address itself matches the real host too.
    ann.Send("MODE #room -b *!*@" + host);
    ann.Send("MODE #room +b *!*@0::1");
    ann.Sync();
    six.Send("JOIN #room");
    EXPECT_EQ(AfterSource(six.Expect(" 474 ")), "474 Six #room :" + Text(TextCannotJoin));
}

TEST(IPv6, CloneLimitCountsIPv6Addresses)
{
    if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    TestServer server({{GlobalSlot::MaxAllowedClones, "1"}});
    TestClient first = RegisteredOverIPv6("One", server.Port());
    TestClient second = RegisteredOverIPv6("Two", server.Port());
    TestClient third;
    ASSERT_TRUE(third.ConnectIPv6(server.Port()));
    EXPECT_EQ(third.ExpectNext("ERROR :"),
              "ERROR :" + Text(TextClosingLink) + " " + Text(TextTooManyClones, "1"));
    EXPECT_TRUE(third.WaitClosed());
    // IPv4 loopback is another address.
    TestClient four = Registered("Four", server.Port());
    EXPECT_FALSE(four.Closed());
}

// A client that asks for much and reads nothing is closed at the send buffer's limit, over TLS
// as over a plain connection, and the others hear why.
TEST(SendBuffer, OverflowClosesPlainAndTlsAlike)
{
    TestServer server;
    server.Stop();
    std::string motd;
    for (int i = 0; i < 200; ++i)
        motd += std::string(400, 'm') + "\n";
    server.Dir().Write("MOTD.txt", motd);
    server.Start();
    ASSERT_GT(server.TlsPort(), 0);
    TestClient pam = Registered("Pam", server.Port());
    JoinDone(pam, "#mix");
    for (const bool overTls : {false, true}) {
        SCOPED_TRACE(overTls ? "TLS" : "plain");
        TestClient greedy =
            overTls ? RegisteredOverTls("Greedy", server.TlsPort()) : Registered("Greedy", server.Port());
        JoinDone(greedy, "#mix");
        pam.Expect(" JOIN :#mix");
        std::string asks;
        for (int i = 0; i < 300; ++i)
            asks += "MOTD\r\n";
        greedy.SendRaw(asks); // about 24 MB of answers, more than the kernel buffers, read by nobody
        EXPECT_EQ(AfterSource(pam.Expect(" QUIT ", 10000)),
                  "QUIT :" + Text(TextQuitError) + "(Sendbuffer owerflow)");
        EXPECT_TRUE(greedy.WaitClosed(10000));
    }
}
