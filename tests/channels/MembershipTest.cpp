// Membership on both sides, channel objects reused by State, the owner's admission and the
// status characters, on a server in this process.

#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/irc/IRCConnection.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

namespace
{

// Dereferences without a check: the nick must be registered on this server.
IRCConnection& Conn(InProcessServer& Server, std::string_view Nick)
{
    return *Server.Server->FindConnByNick(Nick, ConnState::Registered);
}

// Waiting for 366, the end of the NAMES reply, makes sure the server has finished the join before
// the test goes on.
void Join(TestClient& Client, std::string_view Channel)
{
    Client.Send("JOIN " + std::string(Channel));
    Client.Expect(" 366 ");
}

// Users and the slots must always tell the same story.
void ExpectBothSidesAgree(IRCServer& Server)
{
    // For each in-use slot, the channel must be open (State 1) and list the connection exactly
    // once.
    for (const auto& conn : Server.ircConns) {
        for (const ChannelSlot& slot : conn->ChannelSlots) {
            if (!slot.InUse) continue;
            ASSERT_NE(slot.Channel, nullptr);
            EXPECT_EQ(slot.Channel->State, 1);
            EXPECT_EQ(std::count(slot.Channel->Users.begin(), slot.Channel->Users.end(), conn.get()), 1);
        }
    }
    // Closed channel objects stay in ircChannels, so ChanCount must equal the count of those with
    // State 1 only.
    int open = 0;
    for (const auto& chan : Server.ircChannels) {
        if (chan->State == 1) ++open;
        for (IRCConnection* member : chan->Users)
            EXPECT_GE(member->FindChannelSlot(*chan), 0) << chan->Name;
    }
    EXPECT_EQ(Server.ChanCount, open);
}

TEST(Membership, JoinPartKickAndQuitKeepBothSidesAndTheCount)
{
    InProcessServer server;
    IRCServer& irc = *server.Server;
    TestClient ann = server.RegisteredClient("Ann");
    TestClient bob = server.RegisteredClient("Bob");
    Join(ann, "#a");
    Join(ann, "#b");
    Join(bob, "#b");
    Join(bob, "#c");
    ExpectBothSidesAgree(irc);
    // Ann is in #a and #b, Bob in #b and #c: three open channels.
    EXPECT_EQ(irc.ChanCount, 3);
    // Bob leaves #b by the kick, but Ann keeps it open, so the count stays 3.
    ann.Send("KICK #b Bob");
    bob.Expect(" KICK ");
    ExpectBothSidesAgree(irc);
    ann.Send("KICK #a Ann");
    ann.Expect(" KICK ");
    ExpectBothSidesAgree(irc);
    EXPECT_EQ(irc.ChanCount, 2); // #a, emptied by the kick, closed like after a PART
    bob.Send("QUIT");
    bob.WaitClosed();
    // The quit is handled by the server's loop, so the test pumps it until #c, left empty by Bob,
    // is closed.
    server.PumpUntil([&] { return irc.ChanCount == 1; });
    ExpectBothSidesAgree(irc);
    ann.Send("PART #b");
    ann.Expect(" PART ");
    ExpectBothSidesAgree(irc);
    // Ann's PART empties #b, the last open channel.
    EXPECT_EQ(irc.ChanCount, 0);
}

TEST(Membership, ClosedChannelObjectIsReusedWithNothingLeftOver)
{
    InProcessServer server;
    IRCServer& irc = *server.Server;
    TestClient ann = server.RegisteredClient("Ann");
    TestClient bob = server.RegisteredClient("Bob");
    Join(ann, "#first");
    ann.Send("MODE #first +ntk key");
    ann.Send("MODE #first +b Bob");
    ann.Send("TOPIC #first :old topic");
    ann.Send("PART #first");
    ann.Expect(" PART ");
    // The channel object stays in the list, closed, and can no longer be found by name.
    ASSERT_EQ(irc.ircChannels.size(), 1U);
    EXPECT_EQ(irc.ircChannels[0]->State, 0);
    EXPECT_EQ(irc.FindOpenChannel("#first"), nullptr);

    Join(bob, "#second"); // Bob was banned in #first
    // The single object is reused for #second, so its name, modes, key, topic and ban list must
    // all start empty.
    ASSERT_EQ(irc.ircChannels.size(), 1U);
    const IRCChannel& chan = *irc.ircChannels[0];
    EXPECT_EQ(chan.Name, "#second");
    EXPECT_EQ(chan.GetModelist(false), "");
    EXPECT_EQ(chan.ModeKStr, "");
    EXPECT_EQ(chan.Topic, "");
    EXPECT_FALSE(chan.IsBanned(Conn(server, "Bob")));
    bob.Send("MODE #second b");
    // With no bans, the end of the ban list (368) is the very next line.
    bob.ExpectNext(" 368 ");
    Join(ann, "#third");
    // #second still uses the one object, so #third needs a second one.
    EXPECT_EQ(irc.ircChannels.size(), 2U);
}

TEST(Membership, OwnerPassesKeyInvitationAndBan)
{
    InProcessServer server;
    IRCServer& irc = *server.Server;
    TestClient ann = server.RegisteredClient("Ann");
    TestClient bob = server.RegisteredClient("Bob");
    Join(bob, "#own");
    // Invite-only, a key and a ban on everyone: three barriers Ann would normally fail.
    bob.Send("MODE #own +ik key");
    bob.Send("MODE #own +b *!*@*");
    bob.Expect(" +b ");
    ann.Send("JOIN #own");
    ann.Expect(" 475 Ann #own :"); // the key is tested first
    // Setting Owner to the name Ann is identified as lets her next JOIN pass key, invitation and
    // ban.
    irc.FindOpenChannel("#own")->Owner = "Ann";
    Conn(server, "Ann").IdentNick = "ann";
    ann.Send("JOIN #own");
    ann.ExpectNext(" JOIN :#own");
    ann.Expect(" 353 Ann = #own :@Bob Ann");
    ann.ExpectNext(" 366 ");
    ann.Send("MODE #own");
    // The key is shown in the mode reply to Ann as the owner.
    EXPECT_NE(ann.ExpectNext(" 324 ").find(" 324 Ann #own +ikr key"), std::string::npos);
    bob.Expect(" JOIN :#own");
}

TEST(Membership, StatusCharactersAndChannelLists)
{
    InProcessServer server;
    TestClient ann = server.RegisteredClient("Ann");
    TestClient bob = server.RegisteredClient("Bob");
    Join(ann, "#open");
    Join(ann, "#secret");
    ann.Send("MODE #secret +s");
    Join(bob, "#plain");
    Join(ann, "#plain");
    IRCConnection& annConn = Conn(server, "Ann");
    IRCConnection& bobConn = Conn(server, "Bob");
    // Passing true lists secret channels as well; Ann is operator of #open and #secret, which she
    // created, but not of #plain, where Bob was first.
    EXPECT_EQ(annConn.GetChannelListString(true, bobConn), "@#open @#secret #plain");
    EXPECT_EQ(annConn.GetChannelListString(false, bobConn), "@#open #plain");
    // The lookup ignores the letter case of the channel name; Bob is operator in #plain and not a
    // member of #open, so the second answer is empty.
    EXPECT_EQ(bobConn.GetHModeChar("#PLAIN", annConn), "@");
    EXPECT_EQ(bobConn.GetHModeChar("#open", annConn), "");
    EXPECT_EQ(Conn(server, "Bob").GetChannelListString(true, annConn), "@#plain");

    // The index is cast without a check, since Ann is known to be in #plain.
    ChannelSlot& slot = annConn.ChannelSlots[static_cast<std::size_t>(annConn.FindChannelSlot("#plain"))];
    slot.StatusQ = true;
    slot.StatusV = true;
    // WHO and WHOIS show the highest only, as the viewer reads it: "~" to every client, "*" to ours.
    EXPECT_EQ(annConn.GetHModeChar("#plain", bobConn), "~");
    EXPECT_EQ(annConn.GetChannelListString(false, bobConn), "@#open ~#plain");
    const IRCChannel& plain = *annConn.GetChannel("#Plain");
    EXPECT_EQ(annConn.GetSignedNick(plain, bobConn), "~+Ann"); // NAMES shows every mark
    annConn.GlobChanMState = ChanMState::Busy;
    EXPECT_EQ(annConn.GetSignedNick(plain, bobConn), "~+Ann"); // busy only for our own client
    bobConn.OwnClient = true;
    EXPECT_EQ(annConn.GetHModeChar("#plain", bobConn), "*");
    EXPECT_EQ(annConn.GetChannelListString(false, bobConn), "@#open *#plain");
    EXPECT_EQ(annConn.GetSignedNick(plain, bobConn), "*+Ann");
    bobConn.AwayChanmode = true;
    // With the viewer's AwayChanmode set, Ann's Busy state shows as a leading "&".
    EXPECT_EQ(annConn.GetSignedNick(plain, bobConn), "&*+Ann");
    annConn.GlobChanMState = ChanMState::None;
    // Back to no state, #open shows only Ann's operator mark.
    EXPECT_EQ(annConn.GetSignedNick(*server.Server->FindOpenChannel("#open"), bobConn), "@Ann");
    EXPECT_EQ(bobConn.GetSignedNick(*server.Server->FindOpenChannel("#open"), annConn),
              "Bob"); // not a member
    EXPECT_EQ(annConn.GetChannel("#nowhere"), nullptr);

    TestClient cid = server.RegisteredClient("Cid");
    // A client in no channel gets an empty list.
    EXPECT_EQ(Conn(server, "Cid").GetChannelListString(true, annConn), "");
}

} // namespace
