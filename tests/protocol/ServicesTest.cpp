// The services router over real TCP: help and unknown words of every service, OperServ's notice
// to everybody and reload with their permissions, and StatServ's client versions.

#include "protocol/ServiceSupport.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

namespace
{

class Services : public ::testing::Test
{
protected:
    // Ann registers first and so is the administrator.
    TestClient Administrator()
    {
        TestClient ann = Registered("Ann", Server.Port());
        ann.Send("NS register secret1 ann@example.org");
        ann.Expect(Text(TextIdentified));
        return ann;
    }

    TestServer Server;
};

TEST_F(Services, HelpAndUnknownWords)
{
    // The words mix short and long forms in different cases, so the dispatcher is shown to accept
    // either form in any case.
    const struct {
        std::string_view Word; // the dispatcher's word for the service
        std::string_view Service;
        int Help;
        // The service name as the unknown-word notice spells it, in capitals whatever case the
        // word was sent in.
        std::string_view Capitals;
    } services[] = {
        {"NS", "NickServ", TextNickServHelp, "NICKSERV"},
        {"CHANSERV", "ChanServ", TextChanServHelp, "CHANSERV"},
        {"ms", "MemoServ", TextMemoServHelp, "MEMOSERV"},
        {"StatServ", "StatServ", TextStatServHelp, "STATSERV"},
        {"OS", "OperServ", TextOperServHelp, "OPERSERV"},
    };
    TestClient bob = Registered("Bob", Server.Port());
    for (const auto& s : services) {
        SCOPED_TRACE(std::string(s.Service));
        // The mixed-case "HeLp" shows that the word after the service is matched regardless of
        // case too.
        bob.Send(std::string(s.Word) + " HeLp");
        ExpectNotice(bob, s.Service, "Bob", Text(s.Help));
        bob.Send(std::string(s.Word) + " bogus words");
        ExpectNotice(bob, s.Service, "Bob", Text(TextUnknownServiceCommand, s.Capitals));
        // A service word with nothing after it gets the same unknown-word notice as a bogus word.
        bob.Send(std::string(s.Word));
        ExpectNotice(bob, s.Service, "Bob", Text(TextUnknownServiceCommand, s.Capitals));
    }
}

TEST_F(Services, OperServValuesWithAnotherWordIsNotAnswered)
{
    TestClient ann = Administrator();
    // "values" followed by a word other than get or set gets no reply at all; the empty Sync shows
    // nothing arrived.
    ann.Send("OS values list");
    EXPECT_TRUE(ann.Sync().empty());
}

TEST_F(Services, NoticeToEverybodyIsForOperatorsOnly)
{
    TestClient ann = Administrator();
    TestClient bob = Registered("Bob", Server.Port());
    bob.Send("OS msg spam for all");
    bob.ExpectNext(" 481 Bob :" + Text(TextNoPrivileges));
    // Bob's refused broadcast must not reach Ann either.
    EXPECT_TRUE(ann.Sync().empty());
    // The double space in the text survives, and the notice comes from Global to every client, Ann
    // included.
    ann.Send("OPERSERV msg Server  restart at noon");
    const std::string toBob = bob.ExpectNext(" NOTICE Bob :");
    EXPECT_EQ(toBob.substr(0, toBob.find('@')), ":Global!Global");
    EXPECT_EQ(toBob.substr(toBob.find(" :") + 2), "Server  restart at noon");
    EXPECT_NE(ann.ExpectNext(" NOTICE Ann :").find(":Global!Global@"), std::string::npos);
}

TEST_F(Services, ReloadIsForTheAdministratorOnly)
{
    TestClient bob = Registered("Bob", Server.Port());
    // The two OperServ words and the bare REHASH command are all the same reload.
    const std::string forms[] = {"OS refresh", "OS REHASH", "REHASH"};
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        bob.Send(form);
        bob.ExpectNext(" 481 Bob :" + Text(TextNoPrivileges));
    }
    // Ann connects after Bob but is the first to register with NickServ, so she is still the
    // administrator.
    TestClient ann = Administrator();
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        ann.Send(form);
        ExpectNotice(ann, "OperServ", "Ann", Text(TextReloadStart));
        ExpectNotice(ann, "OperServ", "Ann", Text(TextReloadDone));
    }
}

TEST_F(Services, ClientVersionsOnlineAndSaved)
{
    TestClient ann = Administrator();
    TestClient bob = Registered("Bob", Server.Port());
    // StatServ takes the CTCP VERSION answer silently and keeps it for Bob.
    bob.Send("SS :\x01VERSION mIRC v6.16 Khaled Mardam-Bey for Windows 95\x01");
    EXPECT_TRUE(bob.Sync().empty());
    // Asked once: a second answer is an unknown word.
    bob.Send("SS :\x01VERSION other\x01");
    ExpectNotice(bob, "StatServ", "Bob", Text(TextUnknownServiceCommand, "STATSERV"));
    // CLVERSION as a plain command needs privileges Bob lacks.
    bob.Send("CLVERSION Ann");
    bob.ExpectNext(" 481 Bob :" + Text(TextNoPrivileges));

    TestClient carol = Registered("Carol", Server.Port());
    carol.Send("NS register secret3 carol@example.org");
    carol.Expect(Text(TextIdentified));
    // Carol quits right after answering, so her version can only be found in what was stored for
    // her registered nick.
    carol.Send("SS :\x01VERSION KorvaneChat 2.0\x01");
    carol.Send("QUIT");
    EXPECT_TRUE(carol.WaitClosed());

    const struct {
        std::string Nick;
        std::string Answer;
    } queries[] = {
        {"bob", "Version: mIRC v6.16 Khaled Mardam-Bey for"}, // online, cut to 32 characters
        {"Carol", "Version: KorvaneChat 2.0"},                // saved when she left
        {"Nobody", Text(TextNoSuchNick)},
    };
    // The lower-case "bob" still finds Bob, so nicks are looked up regardless of case.
    for (const auto& q : queries) {
        SCOPED_TRACE(q.Nick);
        ann.Send("SS clientversion " + q.Nick);
        ExpectNotice(ann, "StatServ", "Ann", q.Answer);
    }
}

} // namespace
