// INVITE over real TCP against the real server: the invitation lets a user past mode i once.

#include "protocol/ChannelSupport.h"
#include "server/core/TextIds.h"

#include <gtest/gtest.h>

namespace
{

class Invite : public ServerTest
{
};

// The invitation is used up by the join it allows: after Bob parts, the same JOIN is refused with
// 473 again, just as before the INVITE.
TEST_F(Invite, AnInvitationOpensAnInviteOnlyChannelOnce)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    JoinDone(ann, "#inv");
    ann.Send("MODE #inv +i");
    ann.Expect(" MODE #inv +i");
    bob.Send("JOIN #inv");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 473 ")), "473 Bob #inv :" + Text(TextCannotJoin));

    // Nick and channel are typed in another case, and the replies use the stored spellings Bob and
    // #inv, so both are looked up without regard to case.
    ann.Send("INVITE bob #INV");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 341 ")), "341 Ann Bob #inv");
    const std::string invited = bob.ExpectNext(" INVITE ");
    // Only the source's nick and user name are checked; the host after the @ is left open.
    EXPECT_EQ(invited.substr(0, 10), ":Ann!user@");
    EXPECT_EQ(AfterSource(invited), "INVITE Bob :#inv");
    JoinDone(bob, "#inv");
    bob.Send("PART #inv");
    bob.Expect(" PART ");
    bob.Send("JOIN #inv"); // the invitation was used up
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 473 ")), "473 Bob #inv :" + Text(TextCannotJoin));
}

// Each refusal must be the only line its sender receives, and none of the refused invitations may
// reach Cid.
TEST_F(Invite, RefusalsSayWhy)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    TestClient cid = Client("Cid");
    JoinDone(ann, "#inv");
    JoinDone(bob, "#inv");
    ann.Send("MODE #inv +i");
    bob.Expect(" MODE #inv +i");
    JoinDone(ann, "#open");
    // Client sends Command, and Reply is its single expected answer, written without the source
    // prefix.
    const struct {
        TestClient* Client;
        std::string Command, Reply;
    } cases[] = {
        {&ann, "INVITE Nobody #inv", "401 Ann Nobody :" + Text(TextNoSuchNick)},
        {&ann, "INVITE Cid #nowhere", "403 Ann #nowhere :" + Text(TextNotOnChannel)},
        {&cid, "INVITE Bob #open", "442 Cid #open :" + Text(TextNotOnThatChannel)},
        {&bob, "INVITE Cid #inv", "482 Bob #inv :" + Text(TextNoChannelRights)}, // mode i: operators only
        {&ann, "INVITE Bob #inv", "443 Ann Bob #inv :" + Text(TextUserOnChannel)},
        {&ann, "INVITE Bob", "461 Ann INVITE :" + Text(TextNeedMoreParams)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command);
        EXPECT_EQ(Replies(*c.Client, c.Command), std::vector<std::string>{c.Reply});
    }
    EXPECT_EQ(cid.Sync(), std::vector<std::string>{}); // no invitation went out
    // Without mode i any member may invite.
    JoinDone(bob, "#open");
    // Ann joined #open first, so Bob is a plain member there, yet his invitation is accepted with
    // 341.
    EXPECT_EQ(Replies(bob, "INVITE Cid #open"), std::vector<std::string>{"341 Bob Cid #open"});
}

} // namespace
