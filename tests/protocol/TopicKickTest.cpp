// TOPIC and KICK over real TCP against the real server.

#include "protocol/ChannelSupport.h"
#include "server/core/TextIds.h"

#include <gtest/gtest.h>

namespace
{

class TopicKick : public ServerTest
{
};

TEST_F(TopicKick, QueryOfAChannelWithoutTopicSaysSo)
{
    TestClient ann = Client("Ann");
    JoinDone(ann, "#bare");
    ann.Send("TOPIC #bare");
    // A channel without a topic answers 331. Setting a topic on a channel Ann is not on gets 403.
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 331 ")), "331 Ann #bare :" + Text(TextNoTopic));
    ann.Send("TOPIC #elsewhere :x");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 403 ")), "403 Ann #elsewhere :" + Text(TextNotOnChannel));
}

TEST_F(TopicKick, TopicGoesToEveryMemberAndJoinersSeeItWithItsSetter)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    JoinDone(ann, "#news");
    JoinDone(bob, "#news");
    // Consumes Bob's JOIN, so the next line Ann is expected to read is her own TOPIC.
    ann.Expect(" JOIN ");
    // Control characters become spaces; bold and colour stay.
    ann.Send("TOPIC #news :one\ttwo \x02"
             "bold\x02 \x03"
             "4red");
    // The tab became a space. The literal is split because "\x02b" would be read as one longer hex
    // escape.
    const std::string topic = "one two \x02"
                              "bold\x02 \x03"
                              "4red";
    for (TestClient* member : {&ann, &bob}) {
        const std::string line = member->ExpectNext(" TOPIC ");
        EXPECT_EQ(line.substr(0, 10), ":Ann!user@");
        EXPECT_EQ(AfterSource(line), "TOPIC #news :" + topic);
    }
    TestClient cid = Client("Cid");
    cid.Send("JOIN #news");
    cid.ExpectNext(" JOIN ");
    EXPECT_EQ(AfterSource(cid.ExpectNext(" 332 ")), "332 Cid #news :" + topic);
    // The setter as his whole mask, as the TOPIC line named him, then the time as Unix seconds.
    const std::string setter = AfterSource(cid.ExpectNext(" 333 "));
    // Ann's full mask is the source of her last line, the TOPIC, without its leading ':'.
    const std::string annMask = ann.Seen.back().substr(1, ann.Seen.back().find(' ') - 1);
    EXPECT_EQ(annMask.substr(0, 9), "Ann!user@");
    // The length 16 is 14 for "333 Cid #news " plus 2 for " 1". So the check stops at the first
    // digit of the time.
    EXPECT_EQ(setter.substr(0, 16 + annMask.size()), "333 Cid #news " + annMask + " 1");
    cid.Expect(" 366 ");
    cid.Send("TOPIC #news");
    EXPECT_EQ(AfterSource(cid.ExpectNext(" 332 ")), "332 Cid #news :" + topic);
}

TEST_F(TopicKick, ModeTLeavesTheTopicToThoseWithTheSkill)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    JoinDone(ann, "#locked");
    JoinDone(bob, "#locked");
    bob.Send("TOPIC #locked :anyone may");
    bob.Expect(" TOPIC #locked :anyone may");
    // Ann joined the empty channel first and so is an operator (compare "@Ann" in NAMES below);
    // Bob is not.
    ann.Send("MODE #locked +t");
    bob.Expect(" MODE ");
    bob.Send("TOPIC #locked :not now");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 482 ")), "482 Bob #locked :" + Text(TextNoChannelRights));
    ann.Send("TOPIC #locked :operators may");
    bob.Expect(" TOPIC #locked :operators may");
}

TEST_F(TopicKick, KickReachesEveryoneAndRemovesTheMember)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    TestClient cid = Client("Cid");
    for (TestClient* member : {&ann, &bob, &cid})
        JoinDone(*member, "#door");
    ann.Sync();
    bob.Sync();
    // The channel and nick differ in case from how they were joined. The KICK echoes them as typed
    // and still removes Bob.
    ann.Send("KICK #Door bob");
    for (TestClient* member : {&ann, &bob, &cid}) {
        const std::string line = member->ExpectNext(" KICK ");
        EXPECT_EQ(line.substr(0, 10), ":Ann!user@");
        EXPECT_EQ(AfterSource(line), "KICK #Door bob :Ann"); // as typed; the kicker's nick as reason
    }
    ann.Send("KICK #door Cid :go away now");
    EXPECT_EQ(AfterSource(cid.ExpectNext(" KICK ")), "KICK #door Cid :go away now");
    ann.ExpectNext(" KICK #door Cid ");
    // For users who were kicked, NAMES gives only the end reply, with no 353 before it.
    for (TestClient* gone : {&bob, &cid}) {
        gone->Send("NAMES #door");
        gone->ExpectNext(" 366 ");
    }
    ann.Send("NAMES #door");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 353 ")), "353 Ann = #door :@Ann");
}

TEST_F(TopicKick, KickIsRefusedWithoutSkillMembershipOrTarget)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    JoinDone(ann, "#guard");
    JoinDone(bob, "#guard");
    ann.Sync();
    // Bob, not an operator, gets 482. An unknown nick gets 401, and an unknown channel gets 403.
    bob.Send("KICK #guard Ann");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 482 ")), "482 Bob #guard :" + Text(TextNoChannelRights));
    ann.Send("KICK #guard Nobody");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 401 ")), "401 Ann Nobody :" + Text(TextNoSuchNick));
    ann.Send("KICK #nowhere Bob");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 403 ")), "403 Ann #nowhere :" + Text(TextNotOnChannel));
}

// A kick that empties a channel closes it like a PART would: its topic goes with it.
TEST_F(TopicKick, KickThatEmptiesAChannelClosesIt)
{
    TestClient ann = Client("Ann");
    JoinDone(ann, "#alone");
    ann.Send("TOPIC #alone :not kept");
    ann.Expect(" TOPIC ");
    ann.Send("KICK #alone Ann :myself");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" KICK ")), "KICK #alone Ann :myself");
    ann.Send("LIST #alone");
    // The LIST start and end follow each other with no entry between, so #alone no longer exists.
    ann.ExpectNext(" 321 ");
    ann.ExpectNext(" 323 ");
    TestClient bob = Client("Bob");
    bob.Send("JOIN #alone");
    bob.ExpectNext(" JOIN ");
    // Bob gets NAMES straight after his JOIN with no 332, and he is the operator, so the channel
    // was made anew.
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 353 ")), "353 Bob = #alone :@Bob"); // no topic, a new operator
}

} // namespace
