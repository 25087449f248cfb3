// ChanServ and registered channels over real TCP against the real server: registering with every
// refusal, the owner's +q, what a registered channel keeps (modes, key, topic, bans, the statuses
// of identified members) when it closes and across a restart, setowner and drop. The database is
// found consistent after every test.

#include "protocol/ChannelSupport.h"
#include "protocol/ServiceSupport.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "server/db/ItemValues.h"
#include "server/db/KvDataBase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

namespace
{

void RegisterChannel(TestClient& Owner, std::string_view Nick, std::string_view Channel)
{
    Owner.Send("CS register " + std::string(Channel) + " secret");
    ExpectNotice(Owner, "ChanServ", Nick, Text(TextChannelRegistered));
    Owner.Expect(" MODE " + std::string(Channel) + " +q " + std::string(Nick));
}

class ChanServ : public ::testing::Test
{
protected:
    void TearDown() override { ExpectConsistent(Server); }
    TestServer Server;
};

TEST_F(ChanServ, RegisterRefusalsAndTheOwnersMode)
{
    TestClient ann = Identified(Server, "Ann"); // the administrator
    TestClient bob = Identified(Server, "Bob");
    TestClient cid = Registered("Cid", Server.Port());
    JoinDone(cid, "#cid");
    const struct {
        TestClient* Client;
        std::string Nick;
        std::string Words;
        int Answer;
    } refusals[] = {
        {&ann, "Ann", "", TextWrongSyntax},
        {&ann, "Ann", "#hall x", TextWrongSyntax},
        {&ann, "Ann", "#hall secret", TextNoRegisterRight}, // not in it, although administrator
        {&cid, "Cid", "#cid secret", TextIdentifyFirst},    // operator there, but not identified
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.Words);
        r.Client->Send("CS register " + r.Words);
        ExpectNotice(*r.Client, "ChanServ", r.Nick, Text(r.Answer));
    }
    JoinDone(ann, "#hall");
    JoinDone(bob, "#hall");
    ann.Sync();
    bob.Send("CS register #hall secret");
    ExpectNotice(bob, "ChanServ", "Bob", Text(TextNoRegisterRight)); // no rank for it

    ann.Send("CS REGISTER #HALL secret");
    ExpectNotice(ann, "ChanServ", "Ann", Text(TextChannelRegistered));
    EXPECT_EQ(AfterSource(ann.ExpectNext(" MODE ")), "MODE #hall +q Ann");
    const std::string announced = bob.ExpectNext(" MODE ");
    EXPECT_EQ(announced.rfind(":Ann!", 0), 0u);
    EXPECT_EQ(AfterSource(announced), "MODE #hall +q Ann");
    ann.Send("CS register #hall other");
    ExpectNotice(ann, "ChanServ", "Ann", Text(TextChannelAlreadyRegistered));
    ann.Send("MODE #hall");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 324 ")), "324 Ann #hall +r");
}

// What a registered channel keeps; checked after it closed and again after a restart.
void ExpectKept(TestServer& Server, TestClient& Ann, TestClient& Bob, const std::string& Topic)
{
    Ann.Send("JOIN #KEEP"); // the owner needs no key, and the registered spelling comes back
    EXPECT_EQ(AfterSource(Ann.ExpectNext(" JOIN ")), "JOIN :#keep");
    EXPECT_EQ(AfterSource(Ann.ExpectNext(" 332 ")), "332 Ann #keep :" + Topic);
    EXPECT_EQ(AfterSource(Ann.ExpectNext(" 333 ")).substr(0, 18), "333 Ann #keep Ann ");
    EXPECT_NE(Ann.ExpectNext(" 353 ").find(" :~@Ann"), std::string::npos);
    Ann.Expect(" 366 ");
    Ann.Send("MODE #keep");
    const std::string modeIs = Ann.ExpectNext(" 324 ");
    const std::string serverSource = modeIs.substr(0, modeIs.find(' '));
    EXPECT_EQ(AfterSource(modeIs), "324 Ann #keep +ntkr key1");
    Ann.Send("MODE #keep b");
    EXPECT_EQ(AfterSource(Ann.Expect(" 367 ")).substr(0, 26), "367 Ann #keep bad!*@* Ann ");
    Ann.ExpectNext(" 368 ");

    Bob.Send("JOIN #keep");
    Bob.ExpectNext(" 475 ");
    Bob.Send("JOIN #keep key1");
    Bob.Expect(" JOIN ");
    EXPECT_NE(Bob.Expect(" 353 ").find(" @+Bob"), std::string::npos);
    Bob.Expect(" 366 ");
    // Restored statuses come from the server, not from the channel's name.
    const std::string restored = Ann.Expect(" MODE ");
    EXPECT_EQ(restored.substr(0, restored.find(' ')), serverSource);
    EXPECT_EQ(AfterSource(restored), "MODE #keep +vo Bob Bob");
    // A member who is not identified keeps nothing.
    TestClient cid = Registered("Cid", Server.Port());
    JoinDone(cid, "#keep key1");
    EXPECT_NE(cid.Seen[cid.Seen.size() - 2].find(" Cid"), std::string::npos);
    EXPECT_EQ(cid.Seen[cid.Seen.size() - 2].find("+Cid"), std::string::npos);
    cid.Send("QUIT");
    EXPECT_TRUE(cid.WaitClosed());
}

// One nick registered 400 channels in seconds once: a few an hour per owner and per address.
TEST_F(ChanServ, ChannelRegistrationsAreLimitedPerOwnerAndPerAddress)
{
    TestClient ann = Identified(Server, "Ann"); // the administrator
    TestClient bob = Identified(Server, "Bob");
    TestClient cid = Identified(Server, "Cid");
    TestClient dan = Identified(Server, "Dan");
    const struct {
        TestClient* Client;
        std::string Nick, Channel;
        bool Taken;
    } steps[] = {
        {&bob, "Bob", "#b0", true},  {&bob, "Bob", "#b1", true},
        {&bob, "Bob", "#b2", true},  {&bob, "Bob", "#b3", false}, // three an hour for one owner
        {&cid, "Cid", "#c0", true},  {&cid, "Cid", "#c1", true},
        {&dan, "Dan", "#d0", false}, // five an hour from one address
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Channel);
        JoinDone(*step.Client, step.Channel);
        if (step.Taken) {
            RegisterChannel(*step.Client, step.Nick, step.Channel);
        } else {
            step.Client->Send("CS register " + step.Channel + " secret");
            ExpectNotice(*step.Client, "ChanServ", step.Nick, Text(TextChannelRegistrationLimit));
        }
    }
    ann.Send("CS register #d0 secret"); // not in it: the refusal says so, not the limit
    ExpectNotice(ann, "ChanServ", "Ann", Text(TextNoRegisterRight));
}

TEST_F(ChanServ, RegisteredChannelComesBackAfterClosingAndAfterARestart)
{
    TestClient ann = Identified(Server, "Ann");
    TestClient bob = Identified(Server, "Bob");
    JoinDone(ann, "#keep");
    RegisterChannel(ann, "Ann", "#keep");
    // Spaces at the ends of the 32-character pieces it is stored in, and a last short piece.
    const std::string topic = std::string(31, 'a') + " " + std::string(31, 'b') + " tail";
    ann.Send("MODE #keep +ntk :key1 extra");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" MODE ")), "MODE #keep +ntk key1"); // a key is one word
    ann.Send("MODE #keep +b bad");
    ann.ExpectNext(" MODE #keep +b bad!*@*");
    ann.Send("TOPIC #keep :" + topic);
    ann.ExpectNext(" TOPIC ");
    JoinDone(bob, "#keep key1");
    ann.Send("MODE #keep +ov Bob Bob");
    bob.Expect(" MODE #keep +ov Bob Bob");
    TestClient cid = Registered("Cid", Server.Port());
    JoinDone(cid, "#keep key1");
    ann.Send("MODE #keep +v Cid");
    cid.Expect(" MODE #keep +v Cid");
    for (TestClient* member : {&cid, &bob, &ann}) {
        member->Send("PART #keep");
        member->Expect(" PART ");
    }
    cid.Send("QUIT");
    EXPECT_TRUE(cid.WaitClosed());
    ann.Sync();
    bob.Sync();
    ExpectKept(Server, ann, bob, topic);

    ann.Send("QUIT");
    bob.Send("QUIT");
    EXPECT_TRUE(ann.WaitClosed());
    EXPECT_TRUE(bob.WaitClosed());
    Server.Stop();
    Server.Start();
    TestClient ann2 = Identified(Server, "Ann");
    TestClient bob2 = Identified(Server, "Bob");
    ExpectKept(Server, ann2, bob2, topic);
}

TEST_F(ChanServ, SetOwnerAndDrop)
{
    TestClient ann = Identified(Server, "Ann"); // the administrator
    TestClient bob = Identified(Server, "Bob");
    TestClient cid = Registered("Cid", Server.Port());
    JoinDone(bob, "#own");
    RegisterChannel(bob, "Bob", "#own"); // the first entry of the channel index
    JoinDone(bob, "#other");
    RegisterChannel(bob, "Bob", "#other");
    JoinDone(cid, "#free");
    const std::string refused = " 481 ";
    const struct {
        TestClient* Client;
        std::string Nick;
        std::string Command;
        std::string Answer;    // the notice text, or " 481 "
        std::string Mode = ""; // the mode line the acting member sees first
    } steps[] = {
        {&bob, "Bob", "setowner #own Nobody", Text(TextNewOwnerNotRegistered)},
        {&bob, "Bob", "setowner #nowhere Ann", Text(TextNotOnChannel)},
        {&cid, "Cid", "setowner #own Ann", refused},
        {&cid, "Cid", "setowner #free Bob", refused}, // nobody owns it, but Cid is not identified
        {&ann, "Ann", "setowner #free Bob", Text(TextOwnerChanged, "#free", "Bob")},
        {&bob, "Bob", "setowner #own bob", Text(TextOwnerChanged, "#own", "bob")},
        {&bob, "Bob", "setowner #own Ann", refused}, // the owner is now "bob", compared exactly
        {&cid, "Cid", "drop #own", refused},
        {&bob, "Bob", "drop #own", Text(TextDropped, "#own"), "MODE #own -r"}, // letter case is ignored
        {&bob, "Bob", "drop #own", Text(TextChannelNotRegistered, "#own")},
        {&bob, "Bob", "register #own secret", Text(TextChannelRegistered)},
        {&ann, "Ann", "drop #other", Text(TextDropped, "#other")}, // an administrator may
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Command);
        step.Client->Send("CS " + step.Command);
        if (!step.Mode.empty()) {
            const std::string line = step.Client->ExpectNext(" MODE ");
            EXPECT_EQ(line.rfind(":ChanServ!ChanServ@", 0), 0u) << line;
            EXPECT_EQ(AfterSource(line), step.Mode);
        }
        if (step.Answer == refused)
            step.Client->ExpectNext(" 481 " + step.Nick + " :" + Text(TextNoPrivileges));
        else
            ExpectNotice(*step.Client, "ChanServ", step.Nick, step.Answer);
        step.Client->Sync();
    }
    // The members of a channel that is dropped see it lose its registration.
    EXPECT_EQ(AfterSource(bob.Expect(" MODE #other ")), "MODE #other -r");
    // A user who is not identified drops no nick: there is none of that name.
    cid.Send("NS drop");
    ExpectNotice(cid, "NickServ", "Cid", Text(TextDropNickNotRegistered, ""));

    Server.Stop();
    KvDataBase db;
    ASSERT_TRUE(db.OpenDataBase(Server.Dir().File("KorvaneIRCD.kdb")));
    EXPECT_EQ(db.GetChanID("#free"), 0);
    EXPECT_EQ(db.GetChanID("#other"), 0);
    EXPECT_EQ(db.ReadValue(db.GetChanID("#own"), 1), "Bob");
    EXPECT_EQ(db.GetGlobalVal(GlobalSlot::ChanCount), "1");
    db.CloseDataBase();
    // The new registration took the index entry the drop had freed: the first of the index.
    std::ifstream file(Server.Dir().File("KorvaneIRCD.kdb"), std::ios::binary);
    std::string entry(8, ' ');
    file.seekg(14336 + 64);
    file.read(entry.data(), 8);
    EXPECT_EQ(entry, "#own    ");
}

// The members of a live channel see the owner status move with the registration.
TEST_F(ChanServ, SetOwnerMovesTheOwnerStatusOnTheLiveChannel)
{
    TestClient ann = Identified(Server, "Ann");
    TestClient bob = Identified(Server, "Bob");
    JoinDone(ann, "#live");
    RegisterChannel(ann, "Ann", "#live");
    JoinDone(bob, "#live");
    ann.Sync();
    ann.Send("CS setowner #live Bob");
    for (TestClient* member : {&ann, &bob}) {
        const std::string line = member->Expect(" MODE #live ");
        EXPECT_EQ(line.rfind(":ChanServ!ChanServ@", 0), 0u) << line;
        EXPECT_EQ(AfterSource(line), "MODE #live -q+q Ann Bob");
    }
    ExpectNotice(ann, "ChanServ", "Ann", Text(TextOwnerChanged, "#live", "Bob"));
    bob.Send("NAMES #live");
    EXPECT_EQ(AfterSource(bob.Expect(" 353 ")), "353 Bob = #live :@Ann ~Bob");
}

// The data lines of a registered channel's list: every line but the empty one that ends it.
std::vector<std::string> StoredList(TestServer& Server, const std::string& Channel, std::int16_t Value)
{
    KvDataBase db;
    EXPECT_TRUE(db.OpenDataBase(Server.Dir().File("KorvaneIRCD.kdb"))) << db.OpenFailureText;
    std::vector<std::string> lines;
    for (std::int32_t line = db.GetSubItem(db.GetChanID(Channel), Value); line >= 2;) {
        const std::int32_t next = db.GetNextItem(line);
        if (next < 2) {
            const std::string end = db.ReadValueByID(line); // as the free line left it
            EXPECT_TRUE(end.empty() || end[0] == '\0') << "the end line holds " << end;
            break;
        }
        lines.push_back(db.ReadValueByID(line));
        line = next;
    }
    db.CloseDataBase();
    return lines;
}

TEST_F(ChanServ, ListsAreStoredCompactAndCutBack)
{
    {
        TestClient ann = Identified(Server, "Ann");
        TestClient bob = Identified(Server, "Bob");
        JoinDone(ann, "#t");
        RegisterChannel(ann, "Ann", "#t");
        ann.Send("TOPIC #t :" + std::string(70, 't'));
        ann.ExpectNext(" TOPIC ");
        ann.Send("MODE #t +bbbbb a1 a2 a3 a4 a5");
        ann.ExpectNext(" MODE ");
        ann.Send("MODE #t -bbb a1 a3 a4"); // bans left in slots 2 and 5
        ann.ExpectNext(" MODE ");
        JoinDone(bob, "#t");
        ann.Send("MODE #t +o Bob");
        bob.Expect(" MODE #t +o Bob");
        for (TestClient* member : {&bob, &ann}) {
            member->Send("PART #t");
            member->Expect(" PART ");
        }
        Server.Stop();
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(StoredList(Server, "#t", ChanValue::TopicChain),
              (V{std::string(32, 't'), std::string(32, 't'), "tttttt"}));
    const V bans = StoredList(Server, "#t", ChanValue::BanChain);
    ASSERT_EQ(bans.size(), 12u);
    EXPECT_EQ(bans[0], "Ann");
    EXPECT_EQ((V(bans.begin() + 2, bans.begin() + 7)), (V{"a2!*@*", "", "", "", "Ann"}));
    EXPECT_EQ((V(bans.begin() + 8, bans.end())), (V{"a5!*@*", "", "", ""}));
    EXPECT_EQ(StoredList(Server, "#t", ChanValue::MemberChain), (V{"Bob", "00100", "Ann", "00101"}));

    Server.Start();
    {
        TestClient ann = Identified(Server, "Ann");
        TestClient bob = Identified(Server, "Bob");
        JoinDone(ann, "#t");
        ann.Send("MODE #t b");
        EXPECT_NE(ann.ExpectNext(" 367 ").find(" #t a2!*@* Ann "), std::string::npos);
        EXPECT_NE(ann.ExpectNext(" 367 ").find(" #t a5!*@* Ann "), std::string::npos);
        ann.ExpectNext(" 368 ");
        ann.Send("TOPIC #t :short one");
        ann.ExpectNext(" TOPIC ");
        JoinDone(bob, "#t"); // operator again
        ann.Send("MODE #t -o Bob");
        bob.Expect(" MODE #t -o Bob");
        for (TestClient* member : {&bob, &ann}) {
            member->Send("PART #t");
            member->Expect(" PART ");
        }
        Server.Stop();
    }
    EXPECT_EQ(StoredList(Server, "#t", ChanValue::TopicChain), (V{"short one"}));
    // Bob has no status left: his pair is free for the next member.
    EXPECT_EQ(StoredList(Server, "#t", ChanValue::MemberChain), (V{"", "", "Ann", "00101"}));
}

TEST(ChanServEnd, OrderlyEndSavesChannelsThatStayOpen)
{
    TestServer server({{GlobalSlot::CloseChanIfEmpty, "0"}});
    {
        TestClient ann = Identified(server, "Ann");
        TestClient bob = Identified(server, "Bob");
        JoinDone(ann, "#stay");
        ann.Send("TOPIC #stay :kept over the end"); // set before the registration
        ann.ExpectNext(" TOPIC ");
        RegisterChannel(ann, "Ann", "#stay");
        JoinDone(bob, "#stay");
        ann.Send("MODE #stay +mv-o Bob Ann");
        bob.Expect(" MODE #stay +mv-o Bob Ann");
        ann.Send("MODE #stay +b spam");
        bob.Expect(" MODE #stay +b spam!*@*");
        server.Stop(); // everyone still in the channel
    }
    server.Start();
    TestClient ann = Identified(server, "Ann");
    JoinDone(ann, "#stay");
    EXPECT_NE(ann.Seen[ann.Seen.size() - 2].find(" :~Ann"), std::string::npos); // q kept, o taken
    EXPECT_EQ(CountContaining(ann.Seen, " 332 Ann #stay :kept over the end"), 1);
    ann.Send("MODE #stay");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 324 ")), "324 Ann #stay +mr");
    ann.Send("MODE #stay b");
    EXPECT_NE(ann.Expect(" 367 ").find(" spam!*@* Ann "), std::string::npos);
    TestClient bob = Identified(server, "Bob");
    JoinDone(bob, "#stay");
    EXPECT_NE(bob.Seen[bob.Seen.size() - 2].find(" +Bob"), std::string::npos);
    ExpectConsistent(server);
}

} // namespace
