// Start-up and end of the real server: port fallback, the login file, the log, signals.

#include "server/core/IRCServer.h"
#include "server/core/TextIds.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

TEST(Startup, LoginFileNamesPortAndKeyAndIsPrivate)
{
    TestServer server;
    const std::string text = server.Dir().Read("Login.dat");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    EXPECT_EQ(server.LoginLine(1), std::to_string(server.Port()));
    // Two upper-case hexadecimal numbers of at most six digits, no leading zeros.
    EXPECT_TRUE(std::regex_match(server.LoginLine(2), std::regex("([1-9A-F][0-9A-F]{0,5}|0){2}")))
        << server.LoginLine(2);
    EXPECT_EQ(server.LoginLine(3), ""); // no server password
    struct stat info {
    };
    ASSERT_EQ(stat(server.Dir().File("Login.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A port held by another program for as long as the object lives.
class HeldPort
{
public:
    HeldPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        for (int candidate = 41000; candidate < 42000; candidate += 13) {
            address.sin_port = htons(static_cast<std::uint16_t>(candidate));
            if (bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(Fd, 1) == 0) {
                Number = candidate;
                break;
            }
        }
    }
    ~HeldPort() { close(Fd); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int Number = 0;

private:
    int Fd = socket(AF_INET, SOCK_STREAM, 0);
};

// A port nobody listens on just now (the system's choice).
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Runs the server binary in Dir with Arguments until it ends by itself; its standard error goes to
// "stderr.out" there, its standard output to "stdout.out". The exit status, -1 for a signal.
int RunToEnd(const TestDir& Dir, const std::string& Arguments, const std::string& Environment = "")
{
    const std::string command = Environment + " " + KORV_SERVER_BIN + " --dir " + Dir.Path() + " --no-tray " +
                                Arguments + " > " + Dir.File("stdout.out") + " 2>> " + Dir.File("stderr.out");
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Startup, BusyPortMovesToTheNextOne)
{
    const HeldPort held;
    ASSERT_NE(held.Number, 0);
    TestServer server({}, held.Number);
    EXPECT_GT(server.Port(), held.Number);
    EXPECT_LE(server.Port(), held.Number + 10);
    EXPECT_EQ(server.LoginLine(1), std::to_string(server.Port()));
    TestClient ann = Registered("Ann", server.Port());
    EXPECT_FALSE(ann.Closed());
}

// Under systemd (--strict-ports) a configured port that is taken ends the start with a clear
// message and status 78, whichever listener it is: clients never reach another program there.
TEST(Startup, StrictPortsRefuseAPortInUse)
{
    const HeldPort held;
    ASSERT_NE(held.Number, 0);
    const std::string port = std::to_string(held.Number);
    const std::string free = std::to_string(FreePort());
    struct Case {
        std::string Arguments;
        std::string Message;
    };
    const Case cases[] = {
        {"--port " + port + " --tls-port 0", "IRC port " + port + " is already in use"},
        {"--port " + free + " --tls-port " + port, "TLS port " + port + " is already in use"},
        {"--port " + free + " --tls-port 0 --ws-port " + port,
         "WebSocket port " + port + " is already in use"},
    };
    for (const Case& c : cases) {
        const TestDir dir;
        EXPECT_EQ(RunToEnd(dir, "--strict-ports " + c.Arguments), 78) << c.Arguments;
        const std::string said = dir.Read("stderr.out");
        EXPECT_NE(said.find("KorvaneIRCD: not started: " + c.Message), std::string::npos) << said;
        EXPECT_NE(dir.Read("KorvaneIRCD.log").find("ERROR KorvaneIRCD not started: " + c.Message),
                  std::string::npos);
    }
}

// Started by systemd, standard error is the journal's stream and JOURNAL_STREAM names its device and
// inode: every log line goes there too, with its syslog priority. A standard error that is not the
// stream named gets nothing.
TEST(Startup, LogLinesGoToTheJournalStreamWithPriorities)
{
    const HeldPort held;
    ASSERT_NE(held.Number, 0);
    const TestDir journal;
    journal.Write("stderr.out", "");
    struct stat info {
    };
    ASSERT_EQ(stat(journal.File("stderr.out").c_str(), &info), 0);
    const std::string stream = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    const std::string arguments = "--strict-ports --tls-port 0 --port " + std::to_string(held.Number);
    EXPECT_EQ(RunToEnd(journal, arguments, "JOURNAL_STREAM=" + stream), 78);
    EXPECT_NE(journal.Read("stderr.out").find("<3>ERROR KorvaneIRCD not started: IRC port"),
              std::string::npos)
        << journal.Read("stderr.out");

    const TestDir elsewhere;
    EXPECT_EQ(RunToEnd(elsewhere, arguments, "JOURNAL_STREAM=" + stream), 78);
    EXPECT_EQ(elsewhere.Read("stderr.out").find("<3>"), std::string::npos) << elsewhere.Read("stderr.out");
}

TEST(Startup, SecondServerOnTheSameDirectoryRefusesToRun)
{
    TestServer first;
    const std::string command = std::string(KORV_SERVER_BIN) + " --dir " + first.Dir().Path() +
                                " --port 45000 --no-tray > " + first.Dir().File("second.out") + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(first.Dir().Read("second.out").find("another server"), std::string::npos);
    // The first one is unharmed.
    TestClient ann = Registered("Ann", first.Port());
    EXPECT_FALSE(ann.Closed());
}

TEST(Startup, SigtermEndsInOrderAndLogsCloses)
{
    TestServer server({{GlobalSlot::Logging, "1"}});
    TestClient ann = Registered("Ann", server.Port());
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(ann.WaitClosed());
    const std::string log = server.Dir().Read("KorvaneIRCD.log");
    EXPECT_NE(log.find(" CONNECT 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find(" CLOSE 127.0.0.1 -1 :"), std::string::npos) << log;
}

// Clients hear why the connection ends: a notice, then the ERROR line with the reason.
TEST(Startup, TheEndIsAnnouncedToEveryClient)
{
    TestServer server;
    TestClient ann = Registered("Ann", server.Port());
    server.Signal(SIGTERM);
    EXPECT_NE(ann.Expect(" NOTICE Ann :").find(":*** " + Text(TextServerShuttingDown)), std::string::npos);
    const std::string error = ann.ExpectNext("ERROR ");
    EXPECT_EQ(error.rfind("ERROR :" + Text(TextClosingLink) + " Ann[", 0), 0u) << error;
    EXPECT_NE(error.find("] (" + Text(TextServerShuttingDown) + ")"), std::string::npos) << error;
    EXPECT_TRUE(ann.WaitClosed(5000));
}

TEST(Startup, SighupReloadsTheMessageOfTheDay)
{
    TestServer server;
    server.Dir().Write("MOTD.txt", "Fresh news");
    server.Signal(SIGHUP);
    // The reload runs between two events; a client that registers after it sees the new text.
    for (int attempt = 0; attempt < 50; ++attempt) {
        TestClient ann = Registered("Ann" + std::to_string(attempt), server.Port());
        bool fresh = false;
        for (const std::string& line : ann.Seen)
            if (line.find(" 372 ") != std::string::npos && line.find(":- Fresh news") != std::string::npos)
                fresh = true;
        if (fresh) return;
    }
    ADD_FAILURE() << "the new message of the day never arrived";
}

TEST(Startup, SighupStartsANewLogAfterRotation)
{
    TestServer server({{GlobalSlot::Logging, "1"}});
    TestClient ann = Registered("Ann", server.Port());
    std::filesystem::rename(server.Dir().File("KorvaneIRCD.log"), server.Dir().File("KorvaneIRCD.log.1"));
    server.Signal(SIGHUP);
    // The server keeps its log open; after the signal, lines go to a new file of the old name.
    for (int attempt = 0; attempt < 100 && server.Dir().Read("KorvaneIRCD.log").empty(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TestClient bob = Registered("Bob", server.Port());
    EXPECT_EQ(server.Stop(), 0);
    const std::string fresh = server.Dir().Read("KorvaneIRCD.log");
    const std::string rotated = server.Dir().Read("KorvaneIRCD.log.1");
    EXPECT_NE(fresh.find("(SIGHUP)"), std::string::npos) << fresh;
    EXPECT_EQ(rotated.find("(SIGHUP)"), std::string::npos) << rotated;
    EXPECT_NE(rotated.find(" CONNECT 127.0.0.1"), std::string::npos) << rotated;
    EXPECT_NE(fresh.find(" CONNECT 127.0.0.1"), std::string::npos) << fresh;
}

TEST(Startup, HelpAndVersion)
{
    const std::string out = ::testing::TempDir() + "korvane-help.out";
    EXPECT_EQ(std::system((std::string(KORV_SERVER_BIN) + " --help > " + out).c_str()), 0);
    EXPECT_EQ(std::system((std::string(KORV_SERVER_BIN) + " --version > " + out).c_str()), 0);
    EXPECT_NE(std::system((std::string(KORV_SERVER_BIN) + " --bogus > " + out + " 2>&1").c_str()), 0);
}

} // namespace
