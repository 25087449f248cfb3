// Accounts over real TCP against the real server: NickServ GHOST and INFO, a SASL login taking its
// nick back from its own lingering connection, passwords hashed (also those of an older database,
// at the start), and the keyed host cloak.

#include "common/Base64.h"
#include "protocol/ServiceSupport.h"
#include "server/core/TextIds.h"
#include "server/db/KvDataBase.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace
{

// True when any line holds Part as a substring; an empty Lines gives false, while an empty Part
// would match every line.
bool AnyContains(const std::vector<std::string>& Lines, std::string_view Part)
{
    return std::any_of(Lines.begin(), Lines.end(),
                       [Part](const std::string& line) { return line.find(Part) != std::string::npos; });
}

// A client on Nick that registers Account's nick with NickServ first when asked to.
void RegisterNick(TestClient& Client, std::string_view Nick, std::string_view Password)
{
    Client.Send("NS register " + std::string(Password) + " " + std::string(Nick) + "@example.org");
    // Registering also identifies the client, so the answer awaited here is the identified notice.
    Client.Expect(" :" + Text(TextIdentified));
    // Drains what the server still sends, so that later expectations start on a quiet connection.
    Client.Sync();
}

// Connects, logs in with SASL PLAIN as Account and asks for Nick; the registration is left to the
// caller (CAP END).
TestClient SaslClient(int Port, std::string_view Account, std::string_view Password, std::string_view Nick)
{
    TestClient client;
    EXPECT_TRUE(client.Connect(Port));
    client.Send("CAP REQ :sasl");
    client.Expect(" ACK :sasl");
    // NICK goes out before AUTHENTICATE, so a nick already in use is answered with 433 before the
    // login; the SASL tests rely on that order.
    client.Send("NICK " + std::string(Nick));
    client.Send("USER u 0 * :u");
    client.Send("AUTHENTICATE PLAIN");
    client.Expect("AUTHENTICATE +");
    // The SASL PLAIN payload is an empty authorization identity, NUL, the account, NUL, the
    // password, all in Base64.
    client.Send("AUTHENTICATE " + EncodeBase64(std::string(1, '\0') + std::string(Account) +
                                               std::string(1, '\0') + std::string(Password)));
    // The 903 success is not awaited here; callers wait for it themselves, some after first
    // sending another NICK.
    return client;
}

// Ends SASL and registration; the nick the welcome names.
std::string FinishRegistration(TestClient& Client)
{
    Client.Send("CAP END");
    // After CAP END the server sends a PING token that must be echoed back before it sends the
    // welcome.
    Client.Expect("PING :");
    Client.Send("PONG :" + Client.LastPingToken);
    const std::string welcome = Client.Expect(" 001 ");
    Client.Expect(" 376 ");
    Client.Sync();
    // Adding 5 skips " 001 " to reach the target: in ":srv 001 Ann :Welcome" start points at
    // "Ann", and the substring runs to the next space, giving "Ann".
    const std::size_t start = welcome.find(" 001 ") + 5;
    return welcome.substr(start, welcome.find(' ', start) - start);
}

class Accounts : public ::testing::Test
{
protected:
    // Runs after every test in this fixture, so each one also checks that the server state is
    // consistent.
    void TearDown() override { ExpectConsistent(Server); }
    TestServer Server;
};

// ---- GHOST ------------------------------------------------------------------------------------

enum class Holder { Absent, Identified, Stranger };
// What should happen to the connection holding the nick: closed, forced onto another nick, or left
// as it was.
enum class Outcome { Closed, Renamed, Kept };

// One GHOST scenario: Words are the arguments after "NS ghost", and Answer is the text id of the
// notice the caller should get.
struct GhostCase {
    const char* Name;
    Holder Held;
    bool CallerLoggedIn; // SASL as Ann on another nick
    std::string Words;
    int Answer;
    Outcome ForHolder;
};

TEST_F(Accounts, GhostTable)
{
    // The cases run in order against one server on which Ann is registered with secret1; each case
    // leaves the nick free again for the next.
    const GhostCase cases[] = {
        {"the owner's own stale connection, with the password", Holder::Identified, false, "Ann secret1",
         TextGhostDone, Outcome::Closed},
        {"a stranger on the nick, with the password", Holder::Stranger, false, "Ann secret1", TextGhostDone,
         Outcome::Renamed},
        {"logged in as the owner, no password needed", Holder::Identified, true, "Ann", TextGhostDone,
         Outcome::Closed},
        {"a wrong password", Holder::Identified, false, "Ann wrong", TextWrongPassword, Outcome::Kept},
        {"no password and not the owner", Holder::Stranger, false, "Ann", TextWrongPassword, Outcome::Kept},
        {"nobody holds it", Holder::Absent, false, "Ann secret1", TextGhostNotInUse, Outcome::Kept},
        {"not registered", Holder::Absent, false, "Nobody secret1", TextDropNickNotRegistered, Outcome::Kept},
        {"no nick", Holder::Absent, false, "", TextWrongSyntax, Outcome::Kept},
    };
    {
        // Ann registers and quits, so the nick stays registered while nobody holds it.
        TestClient owner = Registered("Ann", Server.Port());
        RegisterNick(owner, "Ann", "secret1");
        owner.Send("QUIT");
        EXPECT_TRUE(owner.WaitClosed());
    }
    for (const GhostCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TestClient holder;
        // The holder connects as Ann and only counts as the owner if it also identifies; otherwise
        // it is a stranger on a registered nick.
        if (c.Held != Holder::Absent) {
            holder = Registered("Ann", Server.Port());
            if (c.Held == Holder::Identified) {
                holder.Send("NS identify secret1");
                holder.Expect(" :" + Text(TextIdentified));
            }
            holder.Sync();
        }
        TestClient caller;
        // A logged-in caller is Ann's account on the nick Caller, which lets GHOST work without
        // the password.
        if (c.CallerLoggedIn) {
            caller = SaslClient(Server.Port(), "Ann", "secret1", "Caller");
            caller.Expect(" 903 ");
            EXPECT_EQ(FinishRegistration(caller), "Caller");
        } else {
            caller = Registered("Caller", Server.Port());
        }
        caller.Send("NS ghost " + c.Words);
        // The nick is the first word of Words; for the empty case find gives npos and the whole
        // empty string is taken, so nick is "".
        const std::string nick = c.Words.substr(0, c.Words.find(' '));
        const std::string answer = caller.Expect("NOTICE Caller :");
        // Only the text after the first " :" is compared, which skips the NickServ source prefix
        // and the target.
        EXPECT_EQ(answer.substr(answer.find(" :") + 2), Text(c.Answer, nick)) << answer;
        if (c.Held != Holder::Absent) {
            switch (c.ForHolder) {
            case Outcome::Closed:
                EXPECT_TRUE(holder.WaitClosed());
                break;
            case Outcome::Renamed:
                holder.Expect(Text(TextLostNickToOwner, "Ann"));
                break;
            case Outcome::Kept:
                // A kept holder must not have been renamed: none of its pending lines is a NICK
                // change.
                EXPECT_FALSE(AnyContains(holder.Sync(), " NICK "));
                break;
            }
        }
        // Once freed, the nick is the caller's for the asking.
        if (c.Answer == TextGhostDone) {
            caller.Send("NICK Ann");
            // The NICK change is echoed with the old nick as its source, so ":Caller!" confirms
            // the caller now holds Ann.
            caller.Expect(":Caller!");
        }
        caller.Send("QUIT");
        EXPECT_TRUE(caller.WaitClosed());
        // A closed holder is already gone; only a renamed or kept holder still has to quit.
        if (c.Held != Holder::Absent && c.ForHolder != Outcome::Closed) {
            holder.Send("QUIT");
            EXPECT_TRUE(holder.WaitClosed());
        }
    }
}

TEST_F(Accounts, GhostOfOneselfIsRefused)
{
    TestClient ann = Registered("Ann", Server.Port());
    RegisterNick(ann, "Ann", "secret1");
    ann.Send("NS ghost Ann secret1");
    // Ann holding her own nick cannot ghost herself, even with the right password.
    ExpectNotice(ann, "NickServ", "Ann", Text(TextGhostYourself, "Ann"));
}

// ---- SASL takes the nick from the account's own lingering connection ---------------------------

TEST_F(Accounts, SaslLoginTakesItsNickFromItsOwnStaleConnection)
{
    TestClient stale = Registered("Ann", Server.Port());
    RegisterNick(stale, "Ann", "secret1");
    // NICK before the login: refused as in use, then the client falls back to another nick.
    TestClient fresh = SaslClient(Server.Port(), "Ann", "secret1", "Ann");
    // The 433 came before "AUTHENTICATE +", which SaslClient already waited for, so it is found
    // among the lines seen so far.
    EXPECT_TRUE(AnyContains(fresh.Seen, " 433 ")); // before AUTHENTICATE +
    fresh.Send("NICK Ann_");
    fresh.Expect(" 903 ");
    // Although the client fell back to Ann_, the successful login hands it its own nick Ann once
    // registration ends.
    EXPECT_EQ(FinishRegistration(fresh), "Ann");
    // The stale connection that held Ann for the same account is closed to free the nick.
    EXPECT_TRUE(stale.WaitClosed());
    EXPECT_TRUE(AnyContains(fresh.Seen, " NICK Ann"));
    // NICK after the login: taken over at once, no 433.
    TestClient third = SaslClient(Server.Port(), "Ann", "secret1", "Ann_2");
    third.Expect(" 903 ");
    third.Send("NICK Ann");
    EXPECT_EQ(FinishRegistration(third), "Ann");
    EXPECT_TRUE(fresh.WaitClosed());
    EXPECT_FALSE(AnyContains(third.Seen, " 433 "));
}

TEST_F(Accounts, SaslLoginTakesNothingFromOthers)
{
    TestClient ann = Registered("Ann", Server.Port());
    RegisterNick(ann, "Ann", "secret1");
    TestClient bob = Registered("Bob", Server.Port());
    RegisterNick(bob, "Bob", "secret2");
    // Cid then moves to Dan, so this client does not hold any of the nicks used below.
    TestClient stranger = Registered("Cid", Server.Port()); // on a registered nick, unidentified
    stranger.Send("NICK Dan");
    stranger.Sync();
    // Logged in as Bob: Ann's nick stays hers.
    TestClient asBob = SaslClient(Server.Port(), "Bob", "secret2", "Ann");
    EXPECT_TRUE(AnyContains(asBob.Seen, " 433 ")); // before AUTHENTICATE +
    asBob.Send("NICK Bob_");
    asBob.Expect(" 903 ");
    EXPECT_EQ(FinishRegistration(asBob), "Bob_");
    // Logging in as Bob must not disconnect Ann; her connection shows no ERROR.
    EXPECT_FALSE(AnyContains(ann.Sync(), "ERROR"));
    // Logged in as Ann while someone unidentified holds her nick: GHOST is the way, not SASL.
    ann.Send("NICK Ann2");
    ann.Sync();
    TestClient squatter = Registered("Ann", Server.Port());
    TestClient asAnn = SaslClient(Server.Port(), "Ann", "secret1", "Ann");
    EXPECT_TRUE(AnyContains(asAnn.Seen, " 433 ")); // before AUTHENTICATE +
    asAnn.Send("NICK Ann_");
    asAnn.Expect(" 903 ");
    EXPECT_EQ(FinishRegistration(asAnn), "Ann_");
    // The squatter is still connected after the short wait: SASL only takes a nick back from the
    // account's own connections.
    EXPECT_FALSE(squatter.WaitClosed(200));
}

// ---- INFO -------------------------------------------------------------------------------------

TEST_F(Accounts, InfoShowsDatesToAllAndTheAddressToOwnerAndAdministrator)
{
    TestClient root = Registered("Root", Server.Port());
    RegisterNick(root, "Root", "rootpw"); // the first nick: the administrator
    {
        TestClient ann = Registered("Ann", Server.Port());
        RegisterNick(ann, "Ann", "secret1");
        ann.Send("QUIT");
        EXPECT_TRUE(ann.WaitClosed());
    }
    TestClient zed = Registered("Zed", Server.Port());
    const struct {
        const char* Name;
        TestClient* Asker;
        std::string Nick;
        bool Online;
        bool SeesAddress;
    } cases[] = {
        {"a stranger about an absent owner", &zed, "Zed", false, false},
        {"the administrator", &root, "Root", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The lower-case "ann" still yields answers naming Ann.
        c.Asker->Send("NS info ann");
        const std::vector<std::string> lines = c.Asker->Sync();
        const std::string registered = Text(TextNickInfoRegistered, "Ann", "");
        EXPECT_TRUE(AnyContains(lines, registered)) << ::testing::PrintToString(lines);
        EXPECT_TRUE(AnyContains(lines, Text(TextNickInfoLastSeen, "Ann", "")));
        EXPECT_EQ(AnyContains(lines, Text(TextNickInfoEMail, "Ann", "Ann@example.org")), c.SeesAddress)
            << ::testing::PrintToString(lines);
        // For a stranger the address must not appear in any form, not only in the e-mail line.
        if (!c.SeesAddress) {
            EXPECT_FALSE(AnyContains(lines, "example.org")) << ::testing::PrintToString(lines);
        }
    }
    // The owner, online: no last-seen date but "online", and his own address.
    TestClient ann = Registered("Ann", Server.Port());
    ann.Send("NS identify secret1");
    ann.Expect(" :" + Text(TextIdentified));
    ann.Send("NS info Ann");
    const std::vector<std::string> own = ann.Sync();
    EXPECT_TRUE(AnyContains(own, Text(TextNickInfoOnline, "Ann")));
    EXPECT_TRUE(AnyContains(own, Text(TextNickInfoEMail, "Ann", "Ann@example.org")));
    zed.Send("NS info Ann");
    const std::vector<std::string> seen = zed.Sync();
    // A stranger also sees Ann as online, but still not her address.
    EXPECT_TRUE(AnyContains(seen, Text(TextNickInfoOnline, "Ann")));
    EXPECT_FALSE(AnyContains(seen, "example.org"));
    zed.Send("NS info Nobody");
    // An unregistered nick gets the same "not registered" text that DROP uses.
    ExpectNotice(zed, "NickServ", "Zed", Text(TextDropNickNotRegistered, "Nobody"));
}

// ---- Passwords are stored hashed ------------------------------------------------------------------

std::string KdbCheckReport(const std::string& File)
{
    // Runs the database checker on File with the path in single quotes and collects its standard
    // output in 512-byte chunks; it returns an empty report if the pipe cannot be opened.
    std::string report;
    const std::string command = std::string(KORV_KDBCHECK_BIN) + " '" + File + "'";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
            report += buffer;
        pclose(pipe);
    }
    return report;
}

TEST_F(Accounts, ClearPasswordsOfAnOlderDatabaseAreHashedAtStart)
{
    // The server is stopped so the database file can be written directly, the way an older
    // database would hold it.
    Server.Stop();
    const std::string file = Server.Dir().File("KorvaneIRCD.kdb");
    {
        KvDataBase db;
        ASSERT_TRUE(db.OpenDataBase(file));
        // The passwords are stored exactly as given, which the first report confirms as "in
        // clear"; 0 is the success result the test expects.
        ASSERT_EQ(db.CreateUser("Old", "clear-nick-pw", "old@example.org", "EN"), 0);
        ASSERT_EQ(db.CreateChannel("#old", "Old", "clear-chan-pw"), 0);
        db.CloseDataBase();
    }
    const std::string before = KdbCheckReport(file);
    EXPECT_NE(before.find("passwords of nicks: 0 hashed, 1 in clear"), std::string::npos) << before;
    EXPECT_NE(before.find("passwords of channels: 0 hashed, 1 in clear"), std::string::npos) << before;
    // Starting the server converts the clear passwords; the second report and the raw bytes of the
    // file check the result.
    Server.Start();
    const std::string after = KdbCheckReport(file);
    EXPECT_NE(after.find("passwords of nicks: 1 hashed, 0 in clear"), std::string::npos) << after;
    EXPECT_NE(after.find("passwords of channels: 1 hashed, 0 in clear"), std::string::npos) << after;
    const std::string bytes = Server.Dir().Read("KorvaneIRCD.kdb");
    EXPECT_EQ(bytes.find("clear-nick-pw"), std::string::npos);
    EXPECT_EQ(bytes.find("clear-chan-pw"), std::string::npos);
    // The owner still gets in with the password he always had.
    TestClient old = Registered("Old", Server.Port());
    // The old clear password still identifies, so the stored hash was made from it.
    old.Send("NS identify clear-nick-pw");
    old.Expect(" :" + Text(TextIdentified));
}

TEST_F(Accounts, NewPasswordsNeverReachTheFile)
{
    TestClient ann = Registered("Ann", Server.Port());
    RegisterNick(ann, "Ann", "first-secret");
    ann.Send("JOIN #room");
    ann.Expect(" 366 ");
    ann.Send("CS register #room channel-secret");
    ann.Expect(Text(TextChannelRegistered));
    // setpass takes the old and then the new password, so both must stay out of the file.
    ann.Send("NS setpass first-secret second-secret");
    ann.Expect(Text(TextPasswordChanged));
    const std::string bytes = Server.Dir().Read("KorvaneIRCD.kdb");
    for (const char* secret : {"first-secret", "second-secret", "channel-secret"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    const std::string log = Server.Dir().Read("KorvaneIRCD.log");
    // The log must not hold the new password either.
    EXPECT_EQ(log.find("second-secret"), std::string::npos);
}

// ---- The host cloak --------------------------------------------------------------------------------

// The host Ann's WHOIS shows to Bob, for a client of Ann's connected from Address.
std::string ShownHost(TestServer& Server, const std::string& Address)
{
    TestClient ann;
    ann.SourceAddress = Address;
    EXPECT_TRUE(ann.Connect(Server.Port()));
    ann.Register("Ann");
    TestClient bob = Registered("Bob", Server.Port());
    bob.Send("WHOIS Ann");
    const std::string line = bob.Expect(" 311 Bob Ann ");
    // "311 Bob Ann user host * :real name"
    const std::size_t user = line.find(" 311 Bob Ann ") + 13;
    const std::size_t host = line.find(' ', user) + 1;
    return line.substr(host, line.find(' ', host) - host);
}

TEST_F(Accounts, CloakHidesTheAddressAndStaysAcrossRestarts)
{
    const std::string shown = ShownHost(Server, "127.0.33.44");
    // rfind at position 0 only matches a prefix, so the shown host must begin with "n-".
    EXPECT_EQ(shown.rfind("n-", 0), 0u) << shown;
    // None of these fragments of the address may appear in the shown host.
    for (const char* part : {".33.", ".44", "373231", "127."})
        EXPECT_EQ(shown.find(part), std::string::npos) << shown;
    struct stat info {
    };
    // The cloak key file must exist and be readable and writable by its owner only.
    ASSERT_EQ(stat(Server.Dir().File("KorvaneIRCD.cloak").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    Server.Stop();
    Server.Start();
    // After a restart the same address gets the same cloak, because the key file is kept.
    EXPECT_EQ(ShownHost(Server, "127.0.33.44"), shown); // bans on a cloak keep working
    // Another server has another secret, and another cloak for the same address.
    TestServer other;
    EXPECT_NE(ShownHost(other, "127.0.33.44"), shown);
}

} // namespace
