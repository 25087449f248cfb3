// The server killed at random moments while users register nicks, channels and memos: the database must
// always be consistent, and every registration the users were told about must be in it.

#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/ItemValues.h"
#include "server/db/KvDataBase.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{

int RunKdbCheck(const std::string& File, const std::string& Output)
{
    const std::string command = std::string(KORV_KDBCHECK_BIN) + " " + File + " > " + Output + " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CrashSafety, KilledServerLeavesEveryAcknowledgedRegistration)
{
    LoadLanguages(std::string(KORV_FIXTURES_DIR) + "/");
    const std::string registered = GetLangText(TextNickRegistered, 0);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    TestServer server;
    std::set<std::string> acknowledged;
    int next = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) server.Start();
        TestClient client = Registered("Round" + std::to_string(round), server.Port());
        // Many registrations in flight at once, then the kill at a random moment among them.
        std::string burst;
        for (int i = 0; i < 150; ++i) {
            const std::string nick = "Nick" + std::to_string(next++);
            burst += "NICK " + nick + "\r\nREG secret" + std::to_string(i) + " " + nick + "@example.com\r\n";
        }
        client.SendRaw(burst);
        // Each NICK line names the current nick, each registration notice acknowledges it.
        std::string current;
        const auto take = [&](const std::string& line) {
            const std::size_t nickAt = line.find(" NICK ");
            if (nickAt != std::string::npos) current = line.substr(nickAt + 6);
            const bool ack =
                line.find("NickServ!") != std::string::npos && line.find(registered) != std::string::npos;
            if (ack) acknowledged.insert(current);
            return ack;
        };
        // Answers leave in batches, however slow the machine: the kill comes at a random moment
        // after the first batch, while the rest of the burst is still being worked through.
        while (std::optional<std::string> line = client.ReadLine(5000))
            if (take(*line)) break;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
        server.Kill();
        // What the server sent before it died is still in our socket.
        while (std::optional<std::string> line = client.ReadLine(500))
            take(*line);
        const std::string file = server.Dir().File("KorvaneIRCD.kdb");
        EXPECT_EQ(RunKdbCheck(file, server.Dir().File("kdbcheck.out")), 0)
            << server.Dir().Read("kdbcheck.out");
        KvDataBase db;
        ASSERT_TRUE(db.OpenDataBase(file)) << db.OpenFailureText;
        for (const std::string& nick : acknowledged)
            EXPECT_GT(db.GetUserID(nick), 0) << nick;
        db.CloseDataBase();
    }
    EXPECT_FALSE(acknowledged.empty());
}

// The same for channel registrations and memos in flight together: every channel the owner was
// told is registered, and every memo whose sender was told it is stored, is in the file.
TEST(CrashSafety, KilledServerLeavesEveryAcknowledgedChannelAndMemo)
{
    LoadLanguages(std::string(KORV_FIXTURES_DIR) + "/");
    const std::string channelDone = GetLangText(TextChannelRegistered, 0);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    TestServer server;
    std::set<std::string> channels;                     // acknowledged
    std::vector<std::pair<std::string, int>> memoBoxes; // recipient, memos acknowledged
    int next = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) server.Start();
        // The owner, registered first, is the administrator, whom no hourly limit holds back.
        TestClient owner = Registered("Owner", server.Port());
        owner.Send(round == 0 ? "NS register secret owner@example.com" : "NS identify secret");
        owner.Expect(GetLangText(TextIdentified, 0));
        const std::string box = "Box" + std::to_string(round);
        TestClient recipient = Registered(box, server.Port());
        recipient.Send("NS register secret " + box + "@example.com");
        recipient.Expect(GetLangText(TextNickRegistered, 0));
        std::string burst;
        for (int i = 0; i < 30; ++i) {
            const std::string channel = "#c" + std::to_string(next++);
            burst += "JOIN " + channel + "\r\nCS register " + channel + " secret\r\n";
            burst += "PRIVMSG MemoServ :send " + box + " memo " + std::to_string(i) + "\r\n";
        }
        owner.SendRaw(burst);
        // Answers come in the order of the commands: the last JOIN names the channel a
        // registration notice is about, and the n-th stored notice is about the n-th memo.
        const std::string memoDone = GetLangText(TextMemoStored, 0, box);
        std::string joined;
        int memos = 0;
        bool acknowledged = false;
        const auto take = [&](const std::string& Line) {
            const std::size_t joinAt = Line.find(" JOIN :");
            if (joinAt != std::string::npos) joined = Line.substr(joinAt + 7);
            if (Line.find("ChanServ!") != std::string::npos && Line.find(channelDone) != std::string::npos) {
                channels.insert(joined);
                acknowledged = true;
            }
            if (Line.find("MemoServ!") != std::string::npos && Line.find(memoDone) != std::string::npos)
                ++memos;
        };
        // Each registration derives a password key (milliseconds, many more under the sanitizers),
        // so the kill is timed from the first acknowledgement rather than from the burst.
        while (!acknowledged) {
            const std::optional<std::string> line = owner.ReadLine(30000);
            if (!line) break;
            take(*line);
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 150)(random)));
        server.Kill();
        while (std::optional<std::string> line = owner.ReadLine(500))
            take(*line);
        memoBoxes.emplace_back(box, memos);

        const std::string file = server.Dir().File("KorvaneIRCD.kdb");
        EXPECT_EQ(RunKdbCheck(file, server.Dir().File("kdbcheck.out")), 0)
            << server.Dir().Read("kdbcheck.out");
        KvDataBase db;
        ASSERT_TRUE(db.OpenDataBase(file)) << db.OpenFailureText;
        for (const std::string& channel : channels)
            EXPECT_GT(db.GetChanID(channel), 0) << channel;
        for (const auto& [nick, count] : memoBoxes) {
            std::set<std::string> stored;
            const std::int32_t head = db.GetSubItem(db.GetUserID(nick), UserValue::MemoChain);
            for (std::int32_t line = head; line >= 2; line = db.GetNextItem(line))
                stored.insert(db.ReadValueByID(line));
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(stored.count("memo " + std::to_string(i)), 1u) << nick << " memo " << i;
        }
        db.CloseDataBase();
    }
    EXPECT_FALSE(channels.empty());
}

} // namespace
