// What today's clients trip over, over real TCP against the real server: line ends inside
// client lines, the NICK line once per observer, the MODE line of identify, the informational
// commands, and the log file of a server that logs nothing else.

#include "protocol/ChannelSupport.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "server/db/ItemValues.h"
#include "server/db/KvDataBase.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// Every line a client gets is a server line: a stored text that carried a line end would have
// produced a line of its own, such as the forged command below.
void ExpectOnlyServerLines(const std::vector<std::string>& Lines)
{
    for (const std::string& line : Lines) {
        EXPECT_TRUE(line.rfind(":", 0) == 0 || line.rfind("PING :", 0) == 0) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
}

std::vector<std::string> MotdTexts(TestClient& Client)
{
    Client.Send("MOTD");
    Client.Expect(" 375 ");
    std::vector<std::string> texts;
    for (;;) {
        const std::string line = Client.ExpectNext(" 37");
        if (line.find(" 376 ") != std::string::npos || line.empty()) break;
        EXPECT_NE(line.find(" 372 "), std::string::npos) << line;
        texts.push_back(line.substr(line.find(" :- ") + 4));
    }
    return texts;
}

} // namespace

TEST(LineEnds, MotdWithUnixLineEndsGoesOutLineByLine)
{
    TestServer server;
    server.Stop();
    server.Dir().Write("MOTD.txt", "First\nPRIVMSG Ann :FORGED\r\nThird\rstill third\n");
    server.Start();
    TestClient ann = Registered("Ann", server.Port());
    EXPECT_EQ(MotdTexts(ann), (std::vector<std::string>{"First", "PRIVMSG Ann :FORGED", "Third"}));
    ExpectOnlyServerLines(ann.Seen);
}

TEST(LineEnds, StoredTextsNeverCarryALineEnd)
{
    // Names in the settings, and an away text stored with a registered nick.
    TestServer server({{GlobalSlot::NetworkName, "Net\r\nPRIVMSG Bob :FORGED"},
                       {GlobalSlot::FromAddress, "admin@example.org\nPRIVMSG Bob :FORGED"}});
    {
        TestClient ann = Registered("Ann", server.Port());
        ann.Send("NS register secret1 ann@example.org");
        ann.Expect(Text(TextIdentified));
        ann.Send("QUIT");
        EXPECT_TRUE(ann.WaitClosed());
    }
    server.Stop();
    {
        KvDataBase db;
        ASSERT_TRUE(db.OpenDataBase(server.Dir().File("KorvaneIRCD.kdb")));
        const std::int32_t id = db.GetUserID("Ann");
        ASSERT_GT(id, 0);
        db.WriteValue(id, UserValue::AwayMsg, "gone\r\nPRIVMSG Bob :FORGED");
        db.WriteValue(id, UserValue::GlobChanMState, "2");
        db.CloseDataBase();
    }
    server.Start();
    TestClient bob = Registered("Bob", server.Port());
    TestClient ann = Registered("Ann", server.Port());
    ann.Send("NS identify secret1");
    ann.Expect(Text(TextIdentified));
    bob.Send("PRIVMSG Ann :hello");
    EXPECT_EQ(AfterSource(bob.Expect(" 301 ")), "301 Bob Ann :gone");
    bob.Send("VERSION");
    bob.Send("ADMIN");
    bob.Sync();
    ann.Sync();
    EXPECT_EQ(CountContaining(bob.Seen, "NETWORK=Net "), 2); // the welcome and VERSION
    EXPECT_EQ(CountContaining(bob.Seen, " 259 Bob :admin@example.org"), 1);
    ExpectOnlyServerLines(bob.Seen);
    ExpectOnlyServerLines(ann.Seen);
    EXPECT_EQ(CountContaining(bob.Seen, "FORGED"), 0);
    EXPECT_EQ(CountContaining(ann.Seen, "FORGED"), 0);
}

TEST(NickChange, EachObserverGetsTheNickLineOnce)
{
    TestServer server;
    TestClient ann = Registered("Ann", server.Port());
    TestClient bob = Registered("Bob", server.Port());
    TestClient cid = Registered("Cid", server.Port());
    for (const char* chan : {"#one", "#two"}) {
        JoinDone(ann, chan);
        JoinDone(bob, chan);
    }
    JoinDone(cid, "#two");
    ann.Sync();
    bob.Sync();
    cid.Sync();
    ann.Send("NICK Anna");
    const std::vector<std::string> own = ann.Sync();
    const std::vector<std::string> seenByBob = bob.Sync();
    const std::vector<std::string> seenByCid = cid.Sync();
    EXPECT_EQ(CountContaining(own, " NICK "), 1);
    ASSERT_EQ(CountContaining(seenByBob, " NICK "), 1);
    EXPECT_EQ(CountContaining(seenByCid, " NICK "), 1);
    EXPECT_EQ(seenByBob[0].substr(0, 10), ":Ann!user@");
    EXPECT_EQ(AfterSource(seenByBob[0]), "NICK :Anna");
}

TEST(UserModes, IdentifyAndTheLoginKeyAnnounceTheChange)
{
    TestServer server;
    TestClient ann = Registered("Ann", server.Port());
    // The first registered nick makes its owner administrator, then identifies it.
    ann.Send("NS register secret1 ann@example.org");
    ann.Expect(":Ann MODE Ann +A");
    ann.Expect(":Ann MODE Ann +r");
    // Leaving the identified nick takes r away, coming back gives it again.
    ann.Send("NICK Anna");
    ann.Expect(":Anna MODE Anna -r");
    ann.Send("NICK Ann");
    ann.Expect(":Ann MODE Ann +r");
    ann.Send("QUIT");
    EXPECT_TRUE(ann.WaitClosed());

    TestClient again = Registered("Ann", server.Port());
    again.Send("NS identify secret1");
    again.Expect(":Ann MODE Ann +Ar");
    again.Send("MODE Ann");
    EXPECT_EQ(AfterSource(again.Expect(" 221 ")), "221 Ann +Awxr");

    TestClient console = Registered("Administration", server.Port());
    console.Send("NS identify " + server.LoginLine(2));
    console.Expect(":Administration MODE Administration +A");
    // Identifying again changes nothing, and says nothing about modes.
    console.Send("NS identify " + server.LoginLine(2));
    EXPECT_EQ(CountContaining(console.Sync(), " MODE "), 0);
}

TEST(InfoCommands, AnsweredWithTheirUsualNumerics)
{
    TestServer server;
    TestClient ann = Registered("Ann", server.Port());
    TestClient bob = Registered("Bob", server.Port());
    JoinDone(ann, "#room");
    const struct {
        const char* Command;
        std::vector<std::string> Numerics;
    } cases[] = {
        {"VERSION", {"351", "005", "005"}},
        {"TIME", {"391"}},
        {"LUSERS", {"251", "254", "255", "265", "266"}},
        {"ADMIN", {"256", "257", "258", "259"}},
        {"INFO", {"371", "371", "371", "371", "374"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command);
        ann.Send(c.Command);
        const std::vector<std::string> lines = ann.Sync();
        ASSERT_EQ(lines.size(), c.Numerics.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(AfterSource(lines[i]).substr(0, 8), c.Numerics[i] + " Ann ") << lines[i];
    }
    // A connection still registering is no user yet.
    TestClient pending(server.Port());
    pending.Send("NICK Pending");
    pending.Send("USER pending 0 * :Pending");
    pending.Expect("PING :"); // known to the server, and the PONG never comes
    ann.Send("LUSERS");
    const std::vector<std::string> lusers = ann.Sync();
    ASSERT_EQ(lusers.size(), 5u);
    EXPECT_EQ(AfterSource(lusers[0]), "251 Ann :" + Text(TextUsersOnline, "2"));
    EXPECT_EQ(AfterSource(lusers[1]), "254 Ann 1 :" + Text(TextChannelsFormed, "0"));
    EXPECT_EQ(AfterSource(lusers[2]), "255 Ann :" + Text(TextLuserMe, "2"));
    // The most at once counts users too, not the connections still registering (the statistics
    // keep the most connections as they always have).
    EXPECT_EQ(AfterSource(lusers[3]), "265 Ann 2 2 :" + Text(TextLocalUsers, "2", "2"));
    ann.Send("VERSION");
    EXPECT_EQ(AfterSource(ann.Expect(" 351 ")).substr(0, 20), "351 Ann KorvaneIRCD-");
    // Before registration they are not answered.
    TestClient early(server.Port());
    early.Send("VERSION");
    early.Send("TIME");
    ASSERT_TRUE(early.Register("Early"));
    EXPECT_EQ(CountContaining(early.Seen, " 351 "), 0);
    EXPECT_EQ(CountContaining(early.Seen, " 391 "), 0);
}

// Language files are Windows-1252; today's clients read UTF-8, so the server converts its texts.
// Our own client, which names itself in its version answer, keeps the bytes it has always read.
TEST(Languages, TextsGoOutAsUtf8AndAsFileBytesToOurOwnClient)
{
    TestServer server;
    server.Stop();
    std::filesystem::copy_file(KORV_DATA_DIR "/German.lng", server.Dir().File("German.lng"));
    server.Start();
    const std::string utf8 = "Verf\xC3\xBCgbare Sprachen";
    const std::string cp1252 = "Verf\xFCgbare Sprachen";

    TestClient ann = Registered("Ann", server.Port());
    ann.Send("LANGUAGE de");
    ann.Expect(" 687 Ann DE ");
    ann.Send("LANGUAGE");
    EXPECT_NE(ann.Expect(" 687 ").find(utf8), std::string::npos);

    TestClient own = Registered("Own", server.Port());
    own.Send("NOTICE StatServ :\x01VERSION KorvaneChat 2.0\x01");
    own.Send("LANGUAGE de");
    own.Expect(" 687 Own DE ");
    own.Send("LANGUAGE");
    EXPECT_NE(own.Expect(" 687 ").find(cp1252), std::string::npos);
}

// A language file written for an older text set lacks the newer texts: they come in the first
// language (English here), never as some other text of the cut-down language.
TEST(Languages, ATextTheLanguageLacksComesFromTheFirstLanguage)
{
    TestServer server;
    server.Stop();
    std::ifstream shipped(KORV_DATA_DIR "/German.lng", std::ios::binary);
    std::string cut, line;
    while (std::getline(shipped, line))
        if (line.rfind("16", 0) != 0 || line.size() < 4 || line[3] != ' ') cut += line + "\n";
    server.Dir().Write("German.lng", cut);
    server.Start();

    TestClient ann = Registered("Ann", server.Port());
    ann.Send("LANGUAGE de");
    ann.Expect(" 687 Ann DE ");
    ann.Send("LUSERS");
    EXPECT_NE(ann.Expect(" 255 ").find(":I have 1 clients and 0 servers"), std::string::npos);
    ann.Send("INFO");
    EXPECT_NE(ann.Expect(" 374 ").find(" :End of /INFO list."), std::string::npos);
}

TEST(LogFile, StartAndEndAreLoggedAtEveryLevel)
{
    TestServer server; // logging level 0: nothing else is logged
    server.TlsPort();  // the server has written its start line by the time it names that port
    const std::string started = server.Dir().Read("KorvaneIRCD.log");
    EXPECT_NE(started.find("KorvaneIRCD " KORV_VERSION " started on port " + std::to_string(server.Port())),
              std::string::npos)
        << started;
    TestClient ann = Registered("Ann", server.Port());
    ann.Send("QUIT");
    EXPECT_TRUE(ann.WaitClosed());
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.Dir().Read("KorvaneIRCD.log");
    EXPECT_NE(log.find("KorvaneIRCD " KORV_VERSION " stopped"), std::string::npos) << log;
    EXPECT_EQ(log.find(" CONNECT "), std::string::npos) << log;
}

TEST(KdbCheckTool, HelpPrintsTheUsage)
{
    TestDir dir;
    const std::string output = dir.File("help.out");
    const std::string command = std::string(KORV_KDBCHECK_BIN) + " --help > " + output + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dir.Read("help.out").rfind("Usage: kdbcheck FILE\n", 0), 0u) << dir.Read("help.out");
}
