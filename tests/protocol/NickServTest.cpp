// NickServ over real TCP against the real server: registering, identifying, taking a nick back,
// the login key, setpass, drop and getpass without a mail server; what is registered survives a
// restart, and the database file is found consistent after every test.

#include "protocol/ServiceSupport.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/ItemValues.h"
#include "server/db/KvDataBase.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

namespace
{

// True when at least one line holds Part anywhere in it; an empty list gives false.
bool AnyContains(const std::vector<std::string>& Lines, std::string_view Part)
{
    return std::any_of(Lines.begin(), Lines.end(),
                       [Part](const std::string& line) { return line.find(Part) != std::string::npos; });
}

// The next NickServ notice to Nick must carry exactly this text. The MODE lines that announce
// a change of the user's own modes (identified, administrator) may come before it.
void ExpectNotice(TestClient& Client, std::string_view Nick, const std::string& Wanted)
{
    // Lines that start with ":Nick MODE Nick " report the user's own mode changes, which the
    // server may send ahead of the notice; rfind with position 0 is a prefix test.
    const std::string ownModes = ":" + std::string(Nick) + " MODE " + std::string(Nick) + " ";
    std::optional<std::string> next = Client.ReadLine();
    while (next && next->rfind(ownModes, 0) == 0)
        next = Client.ReadLine();
    // If no line comes, the empty string fails the checks below instead of throwing from value().
    const std::string line = next.value_or("");
    EXPECT_NE(line.find(" NOTICE " + std::string(Nick) + " :"), std::string::npos) << line;
    EXPECT_EQ(line.rfind(":NickServ!NickServ@", 0), 0u) << line;
    // The notice text is whatever follows the first " :", so ":NickServ!NickServ@host NOTICE Ann
    // :Hello" compares "Hello".
    EXPECT_EQ(line.substr(line.find(" :") + 2), Wanted) << line;
}

class NickServ : public ::testing::Test
{
protected:
    // Runs after every test, so each test must leave the database file in a state ExpectConsistent
    // accepts.
    void TearDown() override { ExpectConsistent(Server); }

    std::string DataBase() { return Server.Dir().File("KorvaneIRCD.kdb"); }

    // Registers the nick in use; its owner is identified at once.
    void RegisterNick(TestClient& Client, std::string_view Nick, std::string_view Password)
    {
        Client.Send("NS register " + std::string(Password) + " " + std::string(Nick) + "@example.org");
        ExpectNotice(Client, Nick, Text(TextNickRegistered));
        // Expect is used rather than ExpectNotice because the first registration on a server sends
        // the administrator notice between these two.
        Client.Expect(Text(TextIdentified));
    }

    void RegisterAndLeave(std::string_view Nick, std::string_view Password)
    {
        TestClient owner = Registered(Nick, Server.Port());
        RegisterNick(owner, Nick, Password);
        owner.Send("QUIT");
        // Waiting for the close frees the nick, so the next Registered connection with it meets a
        // registered nick that nobody holds.
        EXPECT_TRUE(owner.WaitClosed());
    }

    TestServer Server;
};

// Only the first nick registered on a fresh server gets administrator rights; the second owner
// gets none, and both values are checked in the file.
TEST_F(NickServ, FirstRegistrationMakesTheAdministrator)
{
    TestClient ann = Registered("Ann", Server.Port());
    ann.Send("NS register secret1 ann@example.org");
    ExpectNotice(ann, "Ann", Text(TextNickRegistered));
    ExpectNotice(ann, "Ann", Text(TextFirstAdministrator));
    ExpectNotice(ann, "Ann", Text(TextIdentified));
    TestClient bob = Registered("Bob", Server.Port());
    bob.Send("NS register secret2 bob@example.org");
    ExpectNotice(bob, "Bob", Text(TextNickRegistered));
    ExpectNotice(bob, "Bob", Text(TextIdentified));
    // The administrator may reload the files; the second owner may not.
    ann.Send("OS rehash");
    ann.Expect(Text(TextReloadDone));
    bob.Send("OS rehash");
    // 481 is the numeric for missing privileges; ExpectNext requires it as the very next line.
    bob.ExpectNext(" 481 Bob :" + Text(TextNoPrivileges));
    ann.Send("QUIT");
    bob.Send("QUIT");
    EXPECT_TRUE(ann.WaitClosed());
    EXPECT_TRUE(bob.WaitClosed());
    // The server is stopped before the file is opened directly, since a running server holds the
    // database.
    Server.Stop();
    KvDataBase db;
    ASSERT_TRUE(db.OpenDataBase(DataBase()));
    EXPECT_EQ(db.ReadValue(db.GetUserID("Ann"), UserValue::ServerOpModes), "1");
    EXPECT_EQ(db.ReadValue(db.GetUserID("Bob"), UserValue::ServerOpModes), "0");
    EXPECT_EQ(db.ReadValue(db.GetUserID("Ann"), UserValue::EMail), "ann@example.org");
    db.CloseDataBase();
}

TEST_F(NickServ, RegisterRefusesBadWordsAndCreatesNothing)
{
    // 20 letters plus the 12 of "@example.org" make 32 characters, the longest address accepted.
    const std::string address32 = std::string(20, 'a') + "@example.org"; // 32 characters
    const struct {
        const char* Name;
        std::string Words;
    } cases[] = {
        {"nothing", ""},
        {"no address", "secret1"},
        {"address without @", "secret1 ann.example.org"},
        {"password of one character", "s ann@example.org"},
        {"address of 33 characters", "secret1 a" + address32},
    };
    TestClient ann = Registered("Ann", Server.Port());
    // Each refusal is followed by an identify; "not registered" proves that the refused command
    // created no entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ann.Send("NS register " + c.Words);
        ExpectNotice(ann, "Ann", Text(TextWrongSyntax));
        ann.Send("NS identify secret1");
        ExpectNotice(ann, "Ann", Text(TextIdentifyNotRegistered));
    }
    // The longest address is allowed; a password has no length limit (it is stored hashed), and a
    // long one matches again.
    const std::string longest = std::string(200, 'p') + "\xC3\xA4";
    ann.Send("NS register " + longest + " " + address32);
    ExpectNotice(ann, "Ann", Text(TextNickRegistered));
    ann.Expect(Text(TextIdentified));
    // The same command a second time reaches the already-registered branch, not a syntax error.
    ann.Send("NS register " + longest + " " + address32);
    ExpectNotice(ann, "Ann", Text(TextNickAlreadyRegistered));
}

TEST_F(NickServ, IdentifyAnswers)
{
    RegisterAndLeave("Ann", "secret1");
    TestClient ann = Registered("Ann", Server.Port());
    // Seen keeps what arrived while connecting; the warning shows that taking a registered nick is
    // announced at once.
    EXPECT_TRUE(AnyContains(ann.Seen, Text(TextIdentifyWarning)));
    const struct {
        std::string Password;
        int Answer;
    } steps[] = {
        {"", TextWrongPassword},
        {"Secret1", TextWrongPassword}, // passwords keep their letter case
        {"secret1", TextIdentified},
        {"secret1", TextAlreadyIdentified},
    };
    // The steps depend on their order: the last one is only "already identified" because the one
    // before it succeeded.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Password);
        ann.Send("NS identify " + step.Password);
        ExpectNotice(ann, "Ann", Text(step.Answer));
    }
    ann.Send("NICK Zed");
    ann.Expect(" NICK Zed");
    // After the rename the connection holds an unregistered nick, so IDENT is answered for Zed
    // with "not registered".
    ann.Send("IDENT secret1");
    ExpectNotice(ann, "Zed", Text(TextIdentifyNotRegistered));
}

TEST_F(NickServ, OwnerTakesNickBackFromAnUnidentifiedHolder)
{
    RegisterAndLeave("Ann", "secret1");
    TestClient holder = Registered("Ann", Server.Port());
    TestClient owner = Registered("Ann2", Server.Port());
    owner.Send("NICK Ann");
    // 433 is the nick-in-use numeric: the owner first fails to take the nick by NICK alone.
    owner.ExpectNext(" 433 Ann2 Ann ");
    owner.Send("NS identify secret1");
    // Identifying while on Ann2 with the password of the held nick moves this connection to Ann.
    owner.ExpectNext(" NICK Ann");
    ExpectNotice(owner, "Ann", Text(TextIdentified));
    const std::string rename = holder.Expect(":Ann!");
    // The holder's forced rename ends in the new nick, which must start with "Guest".
    const std::string guest = rename.substr(rename.rfind(' ') + 1);
    EXPECT_EQ(guest.rfind("Guest", 0), 0u) << rename;
    ExpectNotice(holder, guest, Text(TextLostNickToOwner, "Ann"));
    // A holder that was not identified loses only the nick and keeps the connection, unlike the
    // identified holder in the next test.
    EXPECT_FALSE(holder.Closed());
}

TEST_F(NickServ, OwnerTakesNickBackFromAnIdentifiedHolder)
{
    TestClient holder = Registered("Ann", Server.Port());
    RegisterNick(holder, "Ann", "secret1");
    TestClient owner = Registered("Ann2", Server.Port());
    // The lower-case "ann" still finds the registered Ann, and the owner ends up with the spelling
    // it asked for.
    owner.Send("NICK ann");
    owner.ExpectNext(" 433 Ann2 ann ");
    owner.Send("NS identify secret1");
    owner.ExpectNext(" NICK ann");
    ExpectNotice(owner, "ann", Text(TextIdentified));
    // The holder is told why before the connection ends, with the host others see.
    EXPECT_TRUE(holder.WaitClosed());
    ASSERT_FALSE(holder.Seen.empty());
    const std::string error = holder.Seen.back();
    // The ERROR line carries the closing text, the old nick and a bracketed host beginning "n-".
    EXPECT_EQ(error.rfind("ERROR :" + Text(TextClosingLink) + " Ann[n-", 0), 0u) << error;
    EXPECT_EQ(error.substr(error.find("] (")), "] (" + Text(TextQuitNickReclaimed) + ")") << error;
}

TEST_F(NickServ, WrongPasswordTakesNothingBack)
{
    RegisterAndLeave("Ann", "secret1");
    TestClient holder = Registered("Ann", Server.Port());
    TestClient other = Registered("Zed", Server.Port());
    other.Send("NICK Ann");
    other.ExpectNext(" 433 ");
    other.Send("NS identify wrong");
    // The password is checked against the nick in use, Zed, which is not registered, so nothing is
    // taken from the holder.
    ExpectNotice(other, "Zed", Text(TextIdentifyNotRegistered));
    // Sync gathers the holder's pending lines; no NICK among them means the holder was not
    // renamed.
    EXPECT_FALSE(AnyContains(holder.Sync(), " NICK "));
}

TEST_F(NickServ, LoginKeyMakesAnAdministratorWithoutIdentifying)
{
    RegisterAndLeave("Ann", "secret1");
    TestClient console = Registered("Administration", Server.Port());
    // The login key given as the identify password makes the connection an administrator, as the
    // OS refresh below shows.
    console.Send("NS identify " + Server.LoginLine(2));
    ExpectNotice(console, "Administration", Text(TextIdentified));
    console.Send("OS refresh");
    console.Expect(Text(TextReloadStart));
    console.Expect(Text(TextReloadDone));
    console.Send("NS setpass old new1");
    // The login key does not identify the connection for a registered nick, so setpass is refused.
    ExpectNotice(console, "Administration", Text(TextSetPassNotIdentified));
}

TEST_F(NickServ, SetpassRefusalsAndChange)
{
    TestClient stranger = Registered("Zed", Server.Port());
    stranger.Send("NS setpass secret1 secret2");
    ExpectNotice(stranger, "Zed", Text(TextSetPassNotIdentified));
    TestClient ann = Registered("Ann", Server.Port());
    RegisterNick(ann, "Ann", "secret1");
    const struct {
        std::string Words;
        int Answer;
    } steps[] = {
        {"", TextWrongSyntax},
        {"secret1", TextWrongSyntax},
        {"secret1 x", TextWrongSyntax},
        {"wrong secret2", TextWrongPassword},
        {"secret1 secret2", TextPasswordChanged},
        {"secret1 secret3", TextWrongPassword},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Words);
        ann.Send("NS setpass " + step.Words);
        ExpectNotice(ann, "Ann", Text(step.Answer));
    }
    // REREG takes the same two passwords as NS setpass.
    ann.Send("REREG secret2 secret3");
    ExpectNotice(ann, "Ann", Text(TextPasswordChanged));
    ann.Send("QUIT");
    EXPECT_TRUE(ann.WaitClosed());
    // A fresh connection shows that the change was stored, not only held for the session.
    TestClient again = Registered("Ann", Server.Port());
    again.Send("NS identify secret2");
    ExpectNotice(again, "Ann", Text(TextWrongPassword));
    again.Send("NS identify secret3");
    ExpectNotice(again, "Ann", Text(TextIdentified));
}

TEST_F(NickServ, DropNeedsOwnershipOrAnOperator)
{
    TestClient ann = Registered("Ann", Server.Port()); // the first: administrator
    RegisterNick(ann, "Ann", "secret1");
    TestClient bob = Registered("Bob", Server.Port());
    RegisterNick(bob, "Bob", "secret2");
    // A user without rights gets 481 whether or not the nick exists, so nobody learns which nicks
    // are registered.
    bob.Send("NS drop Ann");
    bob.ExpectNext(" 481 Bob :" + Text(TextNoPrivileges));
    bob.Send("NS drop Nobody");
    bob.ExpectNext(" 481 Bob :" + Text(TextNoPrivileges));
    ann.Send("NS drop Nobody");
    ExpectNotice(ann, "Ann", Text(TextDropNickNotRegistered, "Nobody"));
    // The nick is matched without letter case, and the reply repeats it as typed.
    bob.Send("NS drop bob");
    ExpectNotice(bob, "Bob", Text(TextDropped, "bob"));
    // No longer registered, and no longer identified for it.
    bob.Send("NS setpass secret2 secret3");
    ExpectNotice(bob, "Bob", Text(TextSetPassNotIdentified));
    bob.Send("NS identify secret2");
    ExpectNotice(bob, "Bob", Text(TextIdentifyNotRegistered));
    // Two connections identified for one nick: dropping it leaves neither identified, so neither
    // carries the identification over to the next owner of the name.
    RegisterNick(bob, "Bob", "secret4");
    // The renamed connection stays identified for Bob, so two connections are identified for one
    // nick once Carol identifies.
    bob.Send("NICK Bob2");
    bob.Expect(" NICK Bob2");
    TestClient carol = Registered("Carol", Server.Port());
    carol.Send("NICK Bob");
    // The warning is for the nick just taken, and goes to it.
    EXPECT_NE(carol.Expect(Text(TextIdentifyWarning)).find(" NOTICE Bob :"), std::string::npos);
    carol.Send("NS identify secret4");
    ExpectNotice(carol, "Bob", Text(TextIdentified));
    ann.Send("NS drop Bob");
    ExpectNotice(ann, "Ann", Text(TextDropped, "Bob"));
    bob.Send("NS setpass secret4 secret5");
    ExpectNotice(bob, "Bob2", Text(TextSetPassNotIdentified));
    carol.Send("NS setpass secret4 secret5");
    ExpectNotice(carol, "Bob", Text(TextSetPassNotIdentified));
    RegisterNick(carol, "Bob", "secret6");
    bob.Send("NS drop Bob");
    // Bob2 is no longer identified for Bob, now registered by Carol, so dropping it needs
    // privileges it lacks.
    bob.ExpectNext(" 481 Bob2 :" + Text(TextNoPrivileges));
}

TEST_F(NickServ, GetpassWithoutMailServer)
{
    RegisterAndLeave("Ann", "secret1");
    TestClient asker = Registered("Zed", Server.Port());
    asker.Send("NS getpass");
    ExpectNotice(asker, "Zed", Text(TextWrongSyntax));
    asker.Send("NS getpass Ann");
    // With a nick given and no mail server set up, the answer is that mail is not set up.
    ExpectNotice(asker, "Zed", Text(TextMailNotSetUp));
}

TEST_F(NickServ, RegistrationSurvivesRestart)
{
    RegisterAndLeave("Ann", "secret1");
    Server.Stop();
    // The restart makes the server read the registration back from its file.
    Server.Start();
    TestClient ann = Registered("Ann", Server.Port());
    EXPECT_TRUE(AnyContains(ann.Seen, Text(TextIdentifyWarning)));
    ann.Send("NS identify secret1");
    ExpectNotice(ann, "Ann", Text(TextIdentified));
    ann.Send("NS register secret1 ann@example.org");
    ExpectNotice(ann, "Ann", Text(TextNickAlreadyRegistered));
}

TEST(NickServLog, PasswordsAndTheLoginKeyNeverReachTheLog)
{
    // Logging level 4 writes every received line, so the log would hold each password if they were
    // not kept out.
    TestServer server({{GlobalSlot::Logging, "4"}}); // every received line is logged
    const std::string key = server.LoginLine(2);
    TestClient ann = Registered("Ann", server.Port());
    const std::string commands[] = {
        "NS register Pw4Register ann@example.org",
        "NS identify Pw4Identify",
        "IDENT Pw4Ident",
        "NS setpass Pw4Register Pw4Setpass",
        "REREG Pw4Setpass Pw4Rereg",
        "PRIVMSG NickServ :identify Pw4Privmsg",
        "OS values set pass Pw4Server",
        "NS identify " + key,
    };
    for (const std::string& command : commands)
        ann.Send(command);
    // Sync waits until the server has answered every command sent before the log is read.
    ann.Sync();
    server.Stop();
    const std::string log = server.Dir().Read("KorvaneIRCD.log");
    // Without this check, an empty log would pass the search for secrets below.
    EXPECT_NE(log.find("NS register"), std::string::npos) << "nothing was logged";
    // Every password here begins with "Pw4", so one search covers them all; the login key is
    // searched for separately.
    for (const char* secret : {"Pw4", key.c_str()})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

} // namespace
