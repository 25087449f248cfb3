// MemoServ over real TCP against the real server: memos stored, announced, delivered on request
// and on identify, the full box, long texts, and messages to away users that become memos. The
// database is found consistent after every test.

#include "common/Text.h"
#include "protocol/ChannelSupport.h"
#include "protocol/ServiceSupport.h"
#include "server/core/TextIds.h"
#include "server/db/ItemValues.h"
#include "server/db/KvDataBase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace
{

// The memo lines MemoServ delivers to Nick: header, text, and a separator between two memos.
struct Delivered {
    std::string Sender;
    std::string Text;
};

std::vector<Delivered> ReadMemos(TestClient& Client, std::string_view Nick, std::size_t Count)
{
    std::vector<Delivered> memos;
    const std::string head = " PRIVMSG " + std::string(Nick) + " :";
    for (std::size_t i = 0; i < Count; ++i) {
        if (i > 0) {
            EXPECT_EQ(AfterSource(Client.ExpectNext(head)), "PRIVMSG " + std::string(Nick) + " :-");
        }
        const std::string header = Client.ExpectNext(head);
        EXPECT_EQ(header.rfind(":MemoServ!MemoServ@", 0), 0u) << header;
        const std::string text = Client.ExpectNext(head);
        const std::string shown = header.substr(header.find(head) + head.size());
        // "Ann: (05.03.03 14:07:09)"
        const std::size_t mark = shown.find(": (");
        EXPECT_NE(mark, std::string::npos) << shown;
        EXPECT_EQ(shown.size(), mark + 3 + 17 + 1) << shown;
        if (mark != std::string::npos && shown.size() == mark + 21) {
            const std::string date = shown.substr(mark + 3, 17);
            EXPECT_EQ(date[2], '.');
            EXPECT_EQ(date[5], '.');
            EXPECT_EQ(date[8], ' ');
            EXPECT_EQ(date[11], ':');
            EXPECT_EQ(date[14], ':');
        }
        memos.push_back({shown.substr(0, mark), text.substr(text.find(head) + head.size())});
    }
    return memos;
}

class MemoServ : public ::testing::Test
{
protected:
    void TearDown() override { ExpectConsistent(Server); }

    std::string DataBase() { return Server.Dir().File("KorvaneIRCD.kdb"); }

    TestClient Identified(std::string_view Nick) { return ::Identified(Server, Nick); }

    void Leave(TestClient& Client)
    {
        Client.Send("QUIT");
        EXPECT_TRUE(Client.WaitClosed());
    }

    TestServer Server;
};

TEST_F(MemoServ, StoredAnnouncedAndDeliveredInOrder)
{
    TestClient ann = Identified("Ann");
    TestClient bob = Identified("Bob");
    // 70 characters with a space at the end of the first 32-character piece.
    const std::string longText = std::string(31, 'x') + " " + std::string(38, 'y');
    const struct {
        std::string Words;
        std::string Stored;
    } memos[] = {
        {"hello |>TIME: 2001", "hello  >TIME: 2001"}, // no memo can fake the marker
        {longText, longText},
        {"hello   spaced", "hello   spaced"},
    };
    for (const auto& m : memos) {
        ann.Send("MS send bob " + m.Words);
        ExpectNotice(ann, "MemoServ", "Ann", Text(TextMemoStored, "bob"));
        ExpectNotice(bob, "MemoServ", "Bob", Text(TextMemoArrivedIdentified, "Ann"));
    }
    bob.Send("MS recv");
    const std::vector<Delivered> got = ReadMemos(bob, "Bob", std::size(memos));
    ASSERT_EQ(got.size(), std::size(memos));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Sender, "Ann");
        EXPECT_EQ(got[i].Text, memos[i].Stored);
    }
    // The box is empty now.
    bob.Send("MEMOSERV RECV");
    ExpectNotice(bob, "MemoServ", "Bob", Text(TextNoMemos, "Bob"));
}

TEST_F(MemoServ, DeliveredOnIdentify)
{
    TestClient bob = Identified("Bob");
    Leave(bob);
    TestClient ann = Identified("Ann");
    ann.Send("MS send Bob while you were out");
    ExpectNotice(ann, "MemoServ", "Ann", Text(TextMemoStored, "Bob"));
    EXPECT_TRUE(ann.Sync().empty());

    TestClient again = Registered("Bob", Server.Port());
    again.Send("NS identify pw-Bob");
    again.Expect(" :" + Text(TextIdentified));
    const std::vector<Delivered> got = ReadMemos(again, "Bob", 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Text, "while you were out");
    Leave(again);
    // Nothing left, and identifying says nothing about an empty box.
    TestClient third = Registered("Bob", Server.Port());
    third.Send("NS identify pw-Bob");
    third.Expect(" :" + Text(TextIdentified));
    EXPECT_EQ(CountContaining(third.Sync(), "PRIVMSG"), 0);
    EXPECT_EQ(CountContaining(third.Seen, Text(TextNoMemos, "Bob")), 0);
}

TEST_F(MemoServ, UnregisteredRecipientsAndEmptyTexts)
{
    TestClient ann = Identified("Ann");
    TestClient zed = Registered("Zed", Server.Port()); // online, not registered
    ann.Send("MS send Zed hello");
    ExpectNotice(ann, "MemoServ", "Ann", Text(TextMemoNotRegistered, "Zed"));
    // An empty text draws no answer; a memo that was not stored is announced to nobody.
    ann.Send("MS send Zed");
    EXPECT_TRUE(ann.Sync().empty());
    EXPECT_TRUE(zed.Sync().empty());
    // Reading needs an identified nick.
    zed.Send("MS recv");
    ExpectNotice(zed, "MemoServ", "Zed", Text(TextNoMemos, "Zed"));
}

TEST_F(MemoServ, LongTextsAreCutAndAFullBoxSaysSo)
{
    TestClient ann = Identified("Ann");
    TestClient bob = Identified("Bob");
    Leave(bob);
    std::string text;
    for (int i = 0; text.size() < 2100; ++i)
        text += "w" + std::to_string(i) + " ";
    text = text.substr(0, 2100);
    // A memo of 2016 characters takes 65 lines; one send passes at most 320: four fit.
    // As one parameter: the dispatcher keeps no more than 128 words of a line.
    for (int i = 0; i < 4; ++i) {
        ann.Send("PRIVMSG MemoServ :send Bob " + text);
        ExpectNotice(ann, "MemoServ", "Ann", Text(TextMemoStored, "Bob"));
    }
    // A memo is stored whole or not at all: the fifth does not fit, a short one still does.
    ann.Send("PRIVMSG MemoServ :send Bob " + text);
    ExpectNotice(ann, "MemoServ", "Ann", Text(TextMemoBoxFull, "Ann", "10240"));
    ann.Send("MS send Bob one more");
    ExpectNotice(ann, "MemoServ", "Ann", Text(TextMemoStored, "Bob"));
    ann.Send("PRIVMSG MemoServ :send Bob " + text);
    ExpectNotice(ann, "MemoServ", "Ann", Text(TextMemoBoxFull, "Ann", "10240"));

    TestClient again = Registered("Bob", Server.Port());
    again.Send("NS identify pw-Bob");
    again.Expect(" :" + Text(TextIdentified));
    const std::vector<Delivered> got = ReadMemos(again, "Bob", 5);
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(got[i].Text, std::string(TrimRight(text.substr(0, 2016))));
    EXPECT_EQ(got[4].Text, "one more");
    EXPECT_TRUE(again.Sync().empty());
    again.Send("MS recv");
    ExpectNotice(again, "MemoServ", "Bob", Text(TextNoMemos, "Bob"));
    Leave(again);
    Server.Stop();
    // Delivery cut the chain back to its first line.
    KvDataBase db;
    ASSERT_TRUE(db.OpenDataBase(DataBase()));
    const std::int32_t head = db.GetSubItem(db.GetUserID("Bob"), UserValue::MemoChain);
    EXPECT_GE(head, 2);
    EXPECT_LT(db.GetNextItem(head), 2);
    EXPECT_EQ(db.ReadValueByID(head), "");
    db.CloseDataBase();
}

TEST_F(MemoServ, MessageToAnAwayIdentifiedUserBecomesAMemo)
{
    TestClient ann = Registered("Ann", Server.Port());
    TestClient bob = Identified("Bob");
    TestClient cid = Registered("Cid", Server.Port());
    bob.Send("AWAY :at lunch");
    bob.Sync();
    cid.Send("AWAY :gone");
    cid.Sync();
    ann.Send("PRIVMSG Bob :are you there?");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 301 ")), "301 Ann Bob :at lunch");
    ExpectNotice(ann, "MemoServ", "Ann", Text(TextMemoStored, "Bob"));
    ExpectNotice(bob, "MemoServ", "Bob", Text(TextMemoArrivedIdentified, "Ann"));
    // Without an identified nick no memo can be stored: the message is delivered as usual.
    ann.Send("PRIVMSG Cid :and you?");
    ann.ExpectNext(" 301 ");
    EXPECT_TRUE(ann.Sync().empty());
    EXPECT_EQ(AfterSource(cid.ExpectNext("PRIVMSG")), "PRIVMSG Cid :and you?");

    // Coming back delivers the memo.
    bob.Send("AWAY");
    const std::vector<std::string> lines = bob.Sync();
    EXPECT_EQ(CountContaining(lines, ":MemoServ!MemoServ@"), 2) << lines.size();
    EXPECT_EQ(CountContaining(lines, " PRIVMSG Bob :Ann: ("), 1);
    EXPECT_EQ(CountContaining(lines, " PRIVMSG Bob :are you there?"), 1);
}

// A NUL in a memo once made the line look free, so the next memo, from anyone, was written over
// the rest of it. NUL bytes and line ends never reach the box or a client line.
TEST_F(MemoServ, NulBytesNeitherMixMemosNorReachClients)
{
    TestClient ann = Identified("Ann");
    TestClient cid = Identified("Cid");
    TestClient bob = Identified("Bob");
    const std::string nul(1, '\0');
    // The NUL lands at the start of the second 32-character piece, and at the start of a word.
    ann.Send("PRIVMSG MemoServ :send Bob " + std::string(32, 'a') + nul + "tail of ann" + nul);
    ExpectNotice(ann, "MemoServ", "Ann", Text(TextMemoStored, "Bob"));
    cid.Send("PRIVMSG MemoServ :send Bob from cid");
    ExpectNotice(cid, "MemoServ", "Cid", Text(TextMemoStored, "Bob"));
    ann.Send("PRIVMSG Bob :hi" + nul + " there");
    bob.Sync();
    bob.Send("MS recv");
    const std::vector<Delivered> got = ReadMemos(bob, "Bob", 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Sender, "Ann");
    EXPECT_EQ(got[0].Text, std::string(32, 'a') + "tail of ann");
    EXPECT_EQ(got[1].Sender, "Cid");
    EXPECT_EQ(got[1].Text, "from cid");
    for (const std::string& line : bob.Seen)
        EXPECT_EQ(line.find('\0'), std::string::npos) << line;
    EXPECT_EQ(CountContaining(bob.Seen, "PRIVMSG Bob :hi there"), 1);
}

} // namespace
