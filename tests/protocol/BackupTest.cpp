// Backups while the server runs, over real connections against the real server: SIGUSR1 and
// OperServ BACKUP write KorvaneIRCD.kdb.bak while registrations go on, and every copy passes the
// check and holds every registration confirmed before it was asked for.

#include "common/Text.h"
#include "protocol/ServiceSupport.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "server/db/KdbCheck.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

constexpr const char* BackupName = "KorvaneIRCD.kdb.bak";

// The load registers many nicks and channels from one address.
const std::map<int, std::string> NoRegistrationLimits = {{GlobalSlot::NicksPerConnection, "0"},
                                                         {GlobalSlot::NicksPerAddress, "0"},
                                                         {GlobalSlot::ChannelsPerOwner, "0"},
                                                         {GlobalSlot::ChannelsPerAddress, "0"}};

std::string Joined(const KdbCheckReport& Report)
{
    std::string text;
    for (const std::string& line : Report.Lines)
        text += line + "\n";
    return text;
}

// The nicks a check lists ("nick <key> item <id>").
std::set<std::string> NicksIn(const KdbCheckReport& Report)
{
    std::set<std::string> nicks;
    for (const std::string& line : Report.Lines)
        if (line.rfind("nick ", 0) == 0) nicks.insert(line.substr(5, line.find(' ', 5) - 5));
    return nicks;
}

// Every nick whose registration NickServ has confirmed to these clients so far.
std::set<std::string> Confirmed(std::vector<TestClient>& Clients)
{
    const std::string registered = " :" + Text(TextNickRegistered);
    std::set<std::string> nicks;
    for (TestClient& client : Clients) {
        while (client.ReadLine(1)) {
        }
        for (const std::string& line : client.Seen) {
            const std::size_t notice = line.find(" NOTICE ");
            if (notice == std::string::npos || line.find(registered) == std::string::npos) continue;
            const std::size_t nick = notice + 8;
            nicks.insert(LowerCase(line.substr(nick, line.find(' ', nick) - nick)));
        }
    }
    return nicks;
}

// The copy as it is now: consistent, readable by its owner only, holding every nick in Wanted.
// Its nicks.
std::set<std::string> CheckCopy(TestServer& Server, const std::set<std::string>& Wanted)
{
    const std::string path = Server.Dir().File(BackupName);
    struct stat info {
    };
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const KdbCheckReport report = CheckDataBaseFile(path);
    EXPECT_EQ(report.ExitStatus, 0) << Joined(report);
    const std::set<std::string> nicks = NicksIn(report);
    for (const std::string& nick : Wanted)
        EXPECT_EQ(nicks.count(nick), 1u) << nick << " was confirmed before the copy but is not in it";
    return nicks;
}

int CountOf(const std::string& Text, const std::string& Part)
{
    int count = 0;
    for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++count;
    return count;
}

TEST(Backup, CopiesMadeUnderLoadAreWholeAndHoldWhatWasConfirmed)
{
    TestServer server(NoRegistrationLimits);
    TestClient ann = Identified(server, "Ann"); // the administrator
    constexpr int Clients = 3, Registrations = 40;
    std::vector<TestClient> load;
    for (int c = 0; c < Clients; ++c)
        load.push_back(Registered("Load" + std::to_string(c), server.Port()));
    // Each client sends all its registrations in one go; the server works through them over many
    // passes while the copies are asked for.
    for (int c = 0; c < Clients; ++c) {
        std::string burst;
        for (int i = 0; i < Registrations; ++i) {
            const std::string name = "L" + std::to_string(c) + "x" + std::to_string(i);
            burst += "NICK " + name + "\r\nPRIVMSG NickServ :register secret1 " + name + "@example.org\r\n";
            burst += "JOIN #" + name + "\r\nPRIVMSG ChanServ :register #" + name + " secret1\r\nPART #" +
                     name + "\r\n";
        }
        load[static_cast<std::size_t>(c)].SendRaw(burst);
    }

    std::size_t previous = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::set<std::string> confirmed = Confirmed(load);
        if (round % 2 == 0) {
            server.Signal(SIGUSR1);
            // Signals are read between two events, like lines: the answer to a PING sent after the
            // signal leaves at the end of the pass that made the copy, or of a later one.
            ann.Sync(30000);
        } else {
            ann.Send("PRIVMSG OperServ :backup");
            // Each registration derives a password key, and a burst may hold the loop for a while.
            const std::string line = ann.Expect(" NOTICE Ann :", 30000);
            struct stat info {
            };
            EXPECT_EQ(stat(server.Dir().File(BackupName).c_str(), &info), 0);
            EXPECT_EQ(line.substr(line.find(" :") + 2),
                      Text(TextBackupWritten, BackupName, std::to_string(info.st_size)));
        }
        const std::size_t nicks = CheckCopy(server, confirmed).size();
        EXPECT_GE(nicks, previous); // the copies follow the registrations
        previous = nicks;
    }
    // The load done, the copy holds it all.
    for (TestClient& client : load)
        client.Sync(60000);
    const std::set<std::string> confirmed = Confirmed(load);
    EXPECT_EQ(confirmed.size(), static_cast<std::size_t>(Clients * Registrations));
    server.Signal(SIGUSR1);
    ann.Sync(30000);
    EXPECT_EQ(CheckCopy(server, confirmed).size(), confirmed.size() + 1); // and Ann
    EXPECT_EQ(CountOf(server.Dir().Read("KorvaneIRCD.log"), "Backup of the database written"), 7);
    ExpectConsistent(server);
}

TEST(Backup, OnlyTheAdministratorAsksForOne)
{
    TestServer server;
    TestClient ann = Identified(server, "Ann");
    TestClient bob = Identified(server, "Bob");
    ann.Send("OS set Bob C"); // a co-administrator is not enough
    bob.Expect(" MODE Bob +C");
    bob.Send("PRIVMSG OperServ :backup");
    bob.ExpectNext(" 481 Bob :" + Text(TextNoPrivileges));
    EXPECT_TRUE(bob.Sync().empty());
    EXPECT_EQ(server.Dir().Read(BackupName), "");
}

// The copy cannot be put in place: the administrator and the log are told why.
TEST(Backup, AFailedCopyIsReported)
{
    TestServer server;
    TestClient ann = Identified(server, "Ann");
    ASSERT_EQ(mkdir(server.Dir().File(BackupName).c_str(), 0700), 0);
    ann.Send("PRIVMSG OperServ :backup");
    const std::string line = ann.Expect(" NOTICE Ann :");
    const std::string failed = Text(TextBackupFailed, "");
    EXPECT_EQ(line.substr(line.find(" :") + 2).rfind(failed, 0), 0u) << line;
    EXPECT_NE(line.find(BackupName), std::string::npos) << line;
    EXPECT_NE(server.Dir().Read("KorvaneIRCD.log").find("ERROR Backup "), std::string::npos);
}

} // namespace
