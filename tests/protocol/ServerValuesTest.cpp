// OperServ values over real TCP against the real server: every key read, every settable key set
// and stored in its slot, refusals, made-safe texts, the port change that listens anew, and what
// was set still there after a restart. The database is found consistent after every test.

#include "common/Text.h"
#include "protocol/ServiceSupport.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "server/db/KvDataBase.h"
#include "server/support/DateTexts.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

struct ValueReply {
    std::string Source; // the server name the 690 line came from
    std::string Key;
    std::string Flag;
    std::string Value;
    std::string Notice; // the text of the OperServ notice after it
};

// Sends "values <Words>" to OperServ and reads the 690 line and the notice that must follow it.
ValueReply AskValues(TestClient& Client, std::string_view Nick, std::string_view Words)
{
    Client.Send("OS values " + std::string(Words));
    ValueReply reply;
    const std::string line = Client.ExpectNext(" 690 " + std::string(Nick) + " ");
    reply.Source = line.substr(1, line.find(' ') - 1);
    std::string rest = line.substr(line.find(" 690 ") + 6 + Nick.size());
    const std::size_t colon = rest.find(" :");
    if (colon != std::string::npos) {
        reply.Value = rest.substr(colon + 2);
        rest.resize(colon);
    }
    reply.Key = rest.substr(0, rest.find(' '));
    reply.Flag = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
    const std::string notice = Client.ExpectNext(" NOTICE " + std::string(Nick) + " :");
    EXPECT_EQ(notice.rfind(":OperServ!OperServ@", 0), 0u) << notice;
    reply.Notice = notice.substr(notice.find(" :") + 2);
    return reply;
}

// A port nobody listens on right now.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Whether something listens on the port (TestClient would count a refusal as a failure).
bool Accepts(int Port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

// Listens on Count consecutive ports from a free one on; the sockets stay open until closed.
std::vector<int> HoldPorts(int Count)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int first = FreePort();
        std::vector<int> held;
        for (int port = first; port < first + Count; ++port) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0) {
                close(fd);
                break;
            }
            held.push_back(fd);
        }
        if (static_cast<int>(held.size()) == Count) return held;
        for (const int fd : held)
            close(fd);
    }
    ADD_FAILURE() << "no run of free ports";
    return {};
}

int HeldPort(int Fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool IsStoredDate(const std::string& Text)
{
    Date date = 0;
    return ReadStoredDate(Text, date);
}

class ServerValues : public ::testing::Test
{
protected:
    void TearDown() override { ExpectConsistent(Server); }

    std::string DataBase() { return Server.Dir().File("KorvaneIRCD.kdb"); }

    // Ann registers first and so is the administrator.
    TestClient Administrator(int Port = 0)
    {
        TestClient ann = Registered("Ann", Port == 0 ? Server.Port() : Port);
        ann.Send("NS register secret1 ann@example.org");
        ann.Expect(Text(TextIdentified));
        return ann;
    }

    std::string Slot(int Index)
    {
        KvDataBase db;
        EXPECT_TRUE(db.OpenDataBase(DataBase())) << db.OpenFailureText;
        const std::string value = db.GetGlobalVal(Index);
        db.CloseDataBase();
        return value;
    }

    TestServer Server;
};

TEST_F(ServerValues, GetAnswersEveryKey)
{
    TestClient ann = Administrator();
    const std::string anyNumber = "<number>", anyDate = "<date>", anyText = "<text>";
    const struct {
        std::string Key;
        std::string Value;
    } keys[] = {
        {"port", std::to_string(Server.Port())},
        {"version", anyText},
        {"pass", ""},
        {"password", ""},
        {"netname", "Korvane"},
        {"chanclose", "1"},
        {"clientversion", "1"},
        {"connectcount", anyNumber},
        {"maxusercount", "1"},
        {"maxuserdate", anyDate},
        {"deflang", "English"},
        {"logging", "0"},
        {"pinginterval", "180"},
        {"smtpserver", ""},
        {"email", ""},
        {"floodkill", "0"},
        {"clones", "0"},
        {"statcount", "0"},
        {"evdaystat", "0"},
        {"awaymode", "1"},
        {"nicksperconnection", "3"},
        {"nicksperaddress", "10"},
        {"channelsperowner", "3"},
        {"channelsperaddress", "5"},
        {"instdate", anyDate},
        {"startdate", anyDate},
        {"usercount", "1"},
        {"chancount", "0"},
        {"wsport", "0"},
        {"wsorigins", ""},
        {"historylines", "10000"},
        {"historydays", "30"},
        {"historyregistered", "0"},
        {"VALUELIST", " " + Text(TextValueLayout)},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.Key);
        const ValueReply reply = AskValues(ann, "Ann", "get " + k.Key);
        EXPECT_EQ(reply.Key, LowerCase(k.Key));
        EXPECT_EQ(reply.Flag, "1");
        if (k.Value == anyNumber) {
            EXPECT_GE(std::atoi(reply.Value.c_str()), 1) << reply.Value;
        } else if (k.Value == anyDate) {
            EXPECT_TRUE(IsStoredDate(reply.Value)) << reply.Value;
        } else if (k.Value == anyText) {
            EXPECT_FALSE(reply.Value.empty());
        } else {
            EXPECT_EQ(reply.Value, k.Value);
        }
        EXPECT_EQ(reply.Notice, Text(TextValueDone, LowerCase(k.Key), reply.Value));
    }
    // The server name is the one every line comes from.
    const ValueReply name = AskValues(ann, "Ann", "get name");
    EXPECT_EQ(name.Value, name.Source);
}

TEST_F(ServerValues, SetStoresWhatItAnswersAndSurvivesARestart)
{
    TestClient ann = Administrator();
    const int none = -1;
    // NUL never arrives (lines lose it on the way in) and 4 to 31 read as spaces: 1 to 3 remain.
    const std::string ctl(1, '\x01');
    std::string fiveWords;
    for (int i = 0; i < 5; ++i)
        fiveWords += " " + std::string(30, 'o');
    const struct {
        std::string Words;
        std::string Answer; // the value text, as stored
        bool Refused;
        int Slot;
    } sets[] = {
        {"name my server", "my_server", false, GlobalSlot::LHName},
        // Lines from the server would read as if a user had sent them; a control byte reaches
        // every client in the welcome.
        {"name a!b", "my_server", true, none},
        {"name a@b", "my_server", true, none},
        {"name ::x", "my_server", true, none}, // the value ":x"
        {"name x" + ctl + "y", "my_server", true, none},
        {"version Korvane 9", "Korvane_9", false, none},
        {"netname Test\tNet", "Test_Net", false, GlobalSlot::NetworkName}, // a TAB separates words
        {"netname Test" + ctl + "Net", "Test_Net", true, none},
        {"version a" + ctl + "b", "Korvane_9", true, none},
        {"chanclose abc", "1", true, none}, // a switch is 0 or 1 (or false and true)
        {"chanclose 2", "1", true, none},
        {"chanclose 0", "0", false, GlobalSlot::CloseChanIfEmpty},
        {"chanclose 1", "1", false, GlobalSlot::CloseChanIfEmpty},
        {"clientversion 0", "0", false, GlobalSlot::GetClientVersion},
        {"connectcount 42", "42", false, GlobalSlot::ConnectCount},
        {"maxusercount 17", "17", false, GlobalSlot::MaxUserCount},
        {"maxuserdate 2001-01-01 00:00:00", "", false, none},
        {"deflang klingon", "English", true, none},
        {"deflang EN", "English", false, GlobalSlot::DefaultLang},
        {"logging 9", "0", true, none}, // beyond the levels
        {"logging 3", "3", false, GlobalSlot::Logging},
        {"pinginterval 5", "180", true, none},
        {"pinginterval 6", "6", false, GlobalSlot::PingInterval},
        {"smtpserver mail.example.org", "mail.example.org", false, GlobalSlot::SmtpServer},
        {"email a b@example.org", "a_b@example.org", false, GlobalSlot::FromAddress},
        {"smtpserver " + std::string(40, 'm'), std::string(32, 'm'), false,
         GlobalSlot::SmtpServer}, // as kept
        {"smtpserver a" + ctl + "b", std::string(32, 'm'), true, none},
        {"clones -3", "0", true, none}, // a negative count would mean no limit
        {"clones 3", "3", false, GlobalSlot::MaxAllowedClones},
        {"statcount 7", "7", false, GlobalSlot::StatWriteCount},
        {"evdaystat 1", "1", false, GlobalSlot::EveryDayStat},
        {"awaymode 0", "0", false, GlobalSlot::AwayChanmode},
        {"port 0", std::to_string(Server.Port()), true, none},
        {"port 70000", std::to_string(Server.Port()), true, none},
        {"port " + std::to_string(Server.Port()), "", false, none}, // no change: nothing restarts
        // Both listeners on one port would swap or lose one at the next start.
        {"port " + std::to_string(Server.TlsPort()), std::to_string(Server.Port()), true, none},
        {"floodkill 3", "0", true, none},
        {"floodkill -1", "0", true, none},
        {"floodkill 0", "0", false, GlobalSlot::AutoFloodKill},
        // Origins are kept as whole words in four slots (checked below); commas separate too.
        {"wsorigins https://chat.example.org, *.example.net", "https://chat.example.org *.example.net", false,
         none},
        {"wsorigins " + std::string(33, 'o'), "https://chat.example.org *.example.net", true, none},
        {"wsorigins" + fiveWords, "https://chat.example.org *.example.net", true,
         none}, // four slots hold four
        {"wsport 70000", "0", true, none},
        {"historylines -1", "10000", true, none},
        {"historylines 250000", "250000", false, GlobalSlot::HistoryLines}, // beyond the 16-bit slots
        {"historydays 0", "0", false, GlobalSlot::HistoryDays},             // kept without an age limit
        {"historyregistered 1", "1", false, GlobalSlot::HistoryRegisteredOnly},
        {"wsport " + std::to_string(Server.Port()), "0", true, none},
        // The web folder: an absolute path to a folder that is there, cut over four slots.
        {"webroot web", "", true, none},
        {"webroot /no/such/folder", "", true, none},
        {"webroot " + Server.Dir().Path(), Server.Dir().Path(), false, none},
        {"webroot", "", false, GlobalSlot::WebRoot},
        // Who reads the figures: addresses and ranges, kept comma-separated; anything else refused.
        {"metricsallow 10.0.0.0/8 fd00::/8", "10.0.0.0/8,fd00::/8", false, none},
        {"metricsallow localhost", "10.0.0.0/8,fd00::/8", true, none},
        {"metricsallow 10.0.0.0/33", "10.0.0.0/8,fd00::/8", true, none},
        {"metricsallow 127.0.0.1, 192.0.2.0/24,2001:db8:1234:5678::/64",
         "127.0.0.1,192.0.2.0/24,2001:db8:1234:5678::/64", false, none},
    };
    for (const auto& s : sets) {
        SCOPED_TRACE(s.Words);
        const std::string key = s.Words.substr(0, s.Words.find(' '));
        const ValueReply reply = AskValues(ann, "Ann", "set " + s.Words);
        EXPECT_EQ(reply.Key, key);
        EXPECT_EQ(reply.Flag, "1");
        EXPECT_EQ(reply.Value, s.Answer);
        EXPECT_EQ(reply.Notice, Text(s.Refused ? TextValueRefused : TextValueDone, key, s.Answer));
    }
    // The new server name is the source of what follows.
    ann.Send("PING :x");
    EXPECT_EQ(ann.ExpectNext("PONG").rfind(":my_server ", 0), 0u);
    // The server password: made safe, written to the login file, then taken away again.
    EXPECT_EQ(AskValues(ann, "Ann", "set pass two words").Value, "two_words");
    EXPECT_EQ(Server.LoginLine(3), "two_words");
    EXPECT_EQ(AskValues(ann, "Ann", "set password").Value, "");
    EXPECT_EQ(Server.LoginLine(3), "");
    // Last: a flood limit counts Ann's quick lines too.
    EXPECT_EQ(AskValues(ann, "Ann", "set floodkill 5").Value, "5");

    ann.Send("QUIT");
    EXPECT_TRUE(ann.WaitClosed());
    Server.Stop();
    std::map<int, std::string> stored; // the last accepted value of each slot
    for (const auto& s : sets)
        if (s.Slot != none && !s.Refused) stored[s.Slot] = s.Answer;
    stored[GlobalSlot::AutoFloodKill] = "5";
    for (const auto& [slot, value] : stored)
        EXPECT_EQ(Slot(slot), value) << "slot " << slot;
    EXPECT_EQ(Slot(GlobalSlot::LHName), "my_server");
    EXPECT_EQ(Slot(GlobalSlot::DefaultLang), "English"); // the logging level has a slot of its own
    EXPECT_EQ(Slot(GlobalSlot::LocalIrcPort), "");       // never changed
    EXPECT_EQ(Slot(GlobalSlot::ServerPassword), "");
    EXPECT_EQ(Slot(GlobalSlot::AutoFloodKill), "5");
    EXPECT_EQ(Slot(GlobalSlot::WebSocketOrigins), "https://chat.example.org");
    EXPECT_EQ(Slot(GlobalSlot::WebSocketOrigins2), "*.example.net");
    EXPECT_EQ(Slot(GlobalSlot::WebSocketOrigins3), "");
    EXPECT_EQ(Slot(GlobalSlot::MetricsAllow) + Slot(GlobalSlot::MetricsAllow2),
              "127.0.0.1,192.0.2.0/24,2001:db8:1234:5678::/64");
    EXPECT_EQ(Slot(GlobalSlot::MetricsAllow).size(), 32u); // cut, not packed by words

    Server.Start();
    TestClient again = Registered("Ann", Server.Port());
    again.Send("NS identify secret1");
    again.Expect(Text(TextIdentified));
    const struct {
        std::string Key, Value;
    } kept[] = {
        {"name", "my_server"},
        {"pinginterval", "6"},
        {"logging", "3"},
        {"floodkill", "5"},
        {"chanclose", "1"},
        {"netname", "Test_Net"},
        {"wsorigins", "https://chat.example.org *.example.net"},
        {"historylines", "250000"},
        {"historydays", "0"},
        {"historyregistered", "1"},
    };
    for (const auto& k : kept) {
        SCOPED_TRACE(k.Key);
        EXPECT_EQ(AskValues(again, "Ann", "get " + k.Key).Value, k.Value);
    }
}

// What a user is told when he asks NickServ or ChanServ to register something.
std::string RegisterNick(TestClient& Client, const std::string& Nick)
{
    Client.Send("NICK " + Nick);
    Client.Expect(" NICK " + Nick);
    Client.Send("NS register secret1 " + Nick + "@example.org");
    const std::string line = Client.Expect(" NOTICE " + Nick + " :");
    return line.substr(line.find(" :") + 2);
}

std::string RegisterChannel(TestClient& Client, const std::string& Nick, const std::string& Channel)
{
    Client.Send("JOIN " + Channel);
    Client.Expect(" 366 ");
    Client.Send("CS register " + Channel + " secret");
    const std::string line = Client.Expect(" NOTICE " + Nick + " :");
    return line.substr(line.find(" :") + 2);
}

// A school behind one address registers all its members: the limits are settings, 0 is none, the
// administrator has none, and what was set holds after a restart.
TEST_F(ServerValues, RegistrationLimitsAreSettings)
{
    TestClient ann = Administrator(); // the first registration from 127.0.0.1
    const struct {
        std::string Key, Value;
        int Slot;
    } limits[] = {
        {"nicksperconnection", "1", GlobalSlot::NicksPerConnection},
        {"nicksperaddress", "2", GlobalSlot::NicksPerAddress},
        {"channelsperowner", "1", GlobalSlot::ChannelsPerOwner},
        {"channelsperaddress", "2", GlobalSlot::ChannelsPerAddress},
    };
    for (const auto& l : limits)
        EXPECT_EQ(AskValues(ann, "Ann", "set " + l.Key + " " + l.Value).Notice,
                  Text(TextValueDone, l.Key, l.Value));
    EXPECT_EQ(AskValues(ann, "Ann", "set nicksperaddress -1").Notice,
              Text(TextValueRefused, "nicksperaddress", "2"));

    TestClient bob = Registered("Bob0", Server.Port());
    TestClient cid = Registered("Cid0", Server.Port());
    const std::string nickTaken = Text(TextNickRegistered), nickLimit = Text(TextRegistrationLimit);
    const struct {
        TestClient* Client;
        std::string Nick, Answer;
    } nicks[] = {
        {&ann, "School1", nickTaken}, {&ann, "School2", nickTaken}, {&ann, "School3", nickTaken}, // no limit
        {&bob, "Bob", nickTaken},  // the second from this address
        {&bob, "Bob2", nickLimit}, // one per connection
        {&cid, "Cid", nickLimit},  // two per address and hour
    };
    for (const auto& n : nicks) {
        SCOPED_TRACE(n.Nick);
        EXPECT_EQ(RegisterNick(*n.Client, n.Nick), n.Answer);
    }
    EXPECT_EQ(AskValues(ann, "School3", "set nicksperaddress 0").Value, "0");
    EXPECT_EQ(RegisterNick(cid, "Cid1"), nickTaken); // 0: no limit

    const std::string chanTaken = Text(TextChannelRegistered), chanLimit = Text(TextChannelRegistrationLimit);
    const struct {
        TestClient* Client;
        std::string Nick, Channel, Answer;
    } channels[] = {
        {&ann, "School3", "#a1", chanTaken}, {&ann, "School3", "#a2", chanTaken}, // no limit
        {&bob, "Bob2", "#b1", chanTaken},    {&bob, "Bob2", "#b2", chanLimit},    // one per owner
        {&cid, "Cid1", "#c1", chanTaken},    {&ann, "School3", "#a3", chanTaken},
    };
    for (const auto& c : channels) {
        SCOPED_TRACE(c.Channel);
        EXPECT_EQ(RegisterChannel(*c.Client, c.Nick, c.Channel), c.Answer);
    }
    // Two per address: Bob's and Cid's; the administrator's were never counted.
    TestClient dan = Registered("Dan0", Server.Port());
    EXPECT_EQ(RegisterNick(dan, "Dan"), nickTaken);
    EXPECT_EQ(RegisterChannel(dan, "Dan", "#d1"), chanLimit);

    for (TestClient* client : {&ann, &bob, &cid, &dan}) {
        client->Send("QUIT");
        EXPECT_TRUE(client->WaitClosed());
    }
    Server.Stop();
    std::map<int, std::string> stored;
    for (const auto& l : limits)
        stored[l.Slot] = l.Value;
    stored[GlobalSlot::NicksPerAddress] = "0";
    for (const auto& [slot, value] : stored)
        EXPECT_EQ(Slot(slot), value) << "slot " << slot;

    Server.Start();
    TestClient again = Registered("Ann", Server.Port());
    again.Send("NS identify secret1");
    again.Expect(Text(TextIdentified));
    for (const auto& [slot, value] : stored) {
        const std::string key = LowerCase(GlobalSlot::Names[static_cast<std::size_t>(slot)]);
        EXPECT_EQ(AskValues(again, "Ann", "get " + key).Value, value) << key;
    }
    // Still one nick per connection.
    TestClient eve = Registered("Eve0", Server.Port());
    EXPECT_EQ(RegisterNick(eve, "Eve"), nickTaken);
    EXPECT_EQ(RegisterNick(eve, "Eve2"), nickLimit);
}

TEST_F(ServerValues, UnknownKeysAndReadOnlyKeys)
{
    TestClient ann = Administrator();
    const std::string requests[] = {"get bogus",       "set bogus 1",     "set instdate 2001-01-01 00:00:00",
                                    "set startdate x", "set usercount 5", "set chancount 5",
                                    "set valuelist x"};
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        const ValueReply reply = AskValues(ann, "Ann", request);
        EXPECT_EQ(reply.Flag, "0");
        EXPECT_EQ(reply.Value, "");
        EXPECT_EQ(reply.Notice, Text(TextValueUnknownKey));
    }
    ann.Send("OS values list port");
    EXPECT_TRUE(ann.Sync().empty());
}

TEST_F(ServerValues, OnlyTheAdministrator)
{
    TestClient ann = Administrator();
    TestClient bob = Registered("Bob", Server.Port());
    bob.Send("NS register secret2 bob@example.org");
    bob.Expect(Text(TextIdentified));
    TestClient cid = Registered("Cid", Server.Port());
    const auto refused = [](TestClient& Client, std::string_view Nick) {
        for (const std::string request : {"get port", "set name evil", "get valuelist", "set bogus"}) {
            SCOPED_TRACE(request);
            Client.Send("OS values " + request);
            Client.ExpectNext(" 481 " + std::string(Nick) + " :" + Text(TextNoPrivileges));
        }
    };
    refused(bob, "Bob");
    refused(cid, "Cid");
    // A co-administrator is refused too.
    ann.Send("OS set Bob C");
    bob.Expect(" MODE Bob +C");
    refused(bob, "Bob");
}

TEST_F(ServerValues, PortChangeListensAnew)
{
    TestClient ann = Administrator();
    TestClient bob = Registered("Bob", Server.Port());
    const std::string port = std::to_string(FreePort());
    const ValueReply reply = AskValues(ann, "Ann", "set port " + port);
    EXPECT_EQ(reply.Flag, "1");
    EXPECT_EQ(reply.Value, port);
    EXPECT_TRUE(ann.WaitClosed());
    EXPECT_TRUE(bob.WaitClosed());
    EXPECT_NE(bob.Seen.back().find("Port change"), std::string::npos) << bob.Seen.back();
    // The clients see their close before the server has written the new login file.
    for (int i = 0; i < 500 && Server.LoginLine(1) != port; ++i)
        usleep(10000);
    EXPECT_EQ(Server.LoginLine(1), port);
    TestClient cid = Registered("Cid", std::atoi(port.c_str()));
    EXPECT_FALSE(cid.Closed());
    EXPECT_FALSE(Accepts(Server.Port()));
    cid.Send("QUIT");
    EXPECT_TRUE(cid.WaitClosed());
    Server.Stop();
    EXPECT_EQ(Slot(GlobalSlot::LocalIrcPort), port);
}

// The WebSocket port opens, moves and closes at once; nobody is disconnected by it.
TEST_F(ServerValues, WebSocketPortChangesWithoutClosingAnybody)
{
    TestClient ann = Administrator();
    const std::string port = std::to_string(FreePort());
    EXPECT_EQ(AskValues(ann, "Ann", "set wsport " + port).Value, port);
    TestClient web;
    ASSERT_TRUE(web.ConnectWebSocket(std::atoi(port.c_str()))) << web.UpgradeResponse;
    web.Register("Webby");
    EXPECT_EQ(AskValues(ann, "Ann", "set wsport 0").Value, "0");
    EXPECT_FALSE(Accepts(std::atoi(port.c_str())));
    web.Send("PRIVMSG Ann :still here");
    ann.Expect(":Webby!");
    ann.Send("QUIT");
    EXPECT_TRUE(ann.WaitClosed());
    Server.Stop();
    EXPECT_EQ(Slot(GlobalSlot::WebSocketPort), "0");
}

TEST_F(ServerValues, APortThatCannotBeHadLeavesTheOldOne)
{
    TestClient ann = Administrator();
    const std::vector<int> held = HoldPorts(11); // the port and the ten after it
    ASSERT_EQ(held.size(), 11u);
    const std::string port = std::to_string(HeldPort(held.front()));
    EXPECT_EQ(AskValues(ann, "Ann", "set port " + port).Value, port);
    EXPECT_TRUE(ann.WaitClosed());
    // The clients see their close before the server has gone back to its old port.
    const std::string oldPort = std::to_string(Server.Port());
    for (int i = 0;
         i < 500 && Server.Dir().Read("KorvaneIRCD.log").find("ERROR ServerValues") == std::string::npos; ++i)
        usleep(10000);
    for (int i = 0; i < 500 && Server.LoginLine(1) != oldPort; ++i)
        usleep(10000);
    for (const int fd : held)
        close(fd);
    TestClient again = Registered("Ann", Server.Port());
    again.Send("NS identify secret1");
    again.Expect(Text(TextIdentified));
    EXPECT_EQ(AskValues(again, "Ann", "get port").Value, std::to_string(Server.Port()));
    EXPECT_EQ(Server.LoginLine(1), std::to_string(Server.Port()));
    again.Send("QUIT");
    EXPECT_TRUE(again.WaitClosed());
    Server.Stop();
    EXPECT_EQ(Slot(GlobalSlot::LocalIrcPort), std::to_string(Server.Port()));
}

} // namespace
