// The indexed watch list, WHOWAS ring and G-line table give the answers a plain walk of the list gives.

#include "common/Text.h"
#include "server/lists/GLineTable.h"
#include "server/lists/Masks.h"
#include "server/lists/WatchTable.h"
#include "server/lists/WhoWasHistory.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

// ---- G-lines ------------------------------------------------------------------------------------

bool WalkMatches(const std::vector<std::string>& Masks, const std::string& ShownId, const std::string& RealId)
{
    // The reference answer: a line hits when its mask matches either the shown or the real
    // nick!user@host. A cleared slot is kept as an empty string here and never matches.
    for (const std::string& mask : Masks)
        if (!mask.empty() && (MatchMask(mask, ShownId) || MatchMask(mask, RealId))) return true;
    return false;
}

TEST(GLineTable, MatchesAsAWalkOfEveryLineWould)
{
    // A fresh seed each run, printed through SCOPED_TRACE so that a failing run can be repeated
    // with the same cases.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The empty entries give composed masks with empty parts, such as "!user@host" or "nick!@".
    const std::vector<std::string> nicks = {"ann", "Bob", "*", "b*", "*n", "nn", "*nn*", "An", ""};
    const std::vector<std::string> users = {"user", "*", "u*", "bad", "*er", ""};
    // Shapes a nick!user@host composition does not give.
    const std::vector<std::string> whole = {"Ann!user@host.example",
                                            "*!*@*",
                                            "*.example",
                                            "ann*",
                                            "*ann!*",
                                            "!*@*",
                                            "*@10.0.0.1",
                                            "nn!*@*",
                                            "A!*",
                                            "*e",
                                            "bob!us!er@other",
                                            "*!us!er@*",
                                            "n!*"};
    const std::vector<std::string> hosts = {
        "host.example", "HOST.example", "*.example", "n-1A2B.example", "*",
        "10.0.0.1",     "10.0.0.*",     "other",     "@odd",           ""};
    const auto pick = [&](const std::vector<std::string>& From) {
        return From[std::uniform_int_distribution<std::size_t>(0, From.size() - 1)(random)];
    };
    int matched = 0;
    int missed = 0;
    // Each round compares 4 × 2 × 3 × 2 = 48 ids, 9,600 over the 200 rounds, so each threshold at
    // the end asks for just over a tenth of them.
    for (int round = 0; round < 200; ++round) {
        GLineTable table;
        // A copy of the table kept by slot; the indexes drawn below run from 0 to 9, so MaxEntries
        // must exceed 9.
        std::vector<std::string> masks(GLineTable::MaxEntries);
        for (int change = 0; change < 40; ++change) {
            // With only ten slots, 40 changes often land on a slot already used, so Set must
            // replace an entry and Clear must empty one.
            const int index = std::uniform_int_distribution<int>(0, 9)(random);
            // About one change in four clears a slot; otherwise a mask is set, about one in three
            // of them taken whole from the odd shapes.
            if (random() % 4 == 0) {
                table.Clear(index);
                masks[static_cast<std::size_t>(index)].clear();
            } else {
                const std::string mask =
                    random() % 3 == 0 ? pick(whole) : pick(nicks) + "!" + pick(users) + "@" + pick(hosts);
                table.Set(index, BanEntry{0, "Oper", mask});
                masks[static_cast<std::size_t>(index)] = mask;
            }
        }
        // "we@ird" and "us!er" put extra separators inside the ids, and the shown host differs
        // from the real one, so a mask can hit one id and miss the other.
        for (const std::string realHost : {"host.example", "10.0.0.1", "other", "we@ird"}) {
            for (const std::string shownHost : {"n-1A2B.example", "n-FFFF.example"}) {
                for (const std::string nick : {"Ann", "bob", "Xnn"}) {
                    for (const std::string user : {"user", "us!er"}) {
                        const std::string shownId = nick + "!" + user + "@" + shownHost;
                        const std::string realId = nick + "!" + user + "@" + realHost;
                        SCOPED_TRACE(realId);
                        const bool walked = WalkMatches(masks, shownId, realId);
                        // The host parts are handed over apart from the whole ids; here they are
                        // exactly the text after "@" in each.
                        EXPECT_EQ(table.Matches(shownId, shownHost, realId, realHost), walked);
                        (walked ? matched : missed) += 1;
                    }
                }
            }
        }
    }
    // The cases hold both answers, each many times.
    EXPECT_GT(matched, 1000);
    EXPECT_GT(missed, 1000);
}

// Slot 3 gets "Troll" first and slot 1 "troll" second: FindExact finds only the exact spelling,
// FindNoCase gives the lower slot, 1, and falls back to 3 once 1 is cleared. FirstFree is 0
// because slot 0 was never set.
TEST(GLineTable, FindsExactlyOrWithoutLetterCaseTheFirstEntry)
{
    GLineTable table;
    table.Set(3, BanEntry{0, "Oper", "Troll!*@*"});
    table.Set(1, BanEntry{0, "Oper", "troll!*@*"});
    EXPECT_EQ(table.FindExact("Troll!*@*"), 3);
    EXPECT_EQ(table.FindNoCase("TROLL!*@*"), 1);
    EXPECT_EQ(table.FirstFree(), 0);
    table.Clear(1);
    EXPECT_EQ(table.FindNoCase("TROLL!*@*"), 3);
    // No slot holds "troll" exactly any more, and -1 means none was found.
    EXPECT_EQ(table.FindExact("troll!*@*"), -1);
}

// ---- WHOWAS -------------------------------------------------------------------------------------

struct Departure {
    // Fields in this order; note that Add below takes nick, user, real name, host.
    std::string Nick, User, Host, Real;
};

// The ring walked from the newest record back, each position once, at most 8 distinct records.
std::vector<Departure> WalkRing(const std::vector<Departure>& All, std::string_view Nick)
{
    std::vector<Departure> found;
    // The reference looks at no more than the last Size records, as many as the ring holds.
    const std::size_t count = std::min<std::size_t>(All.size(), WhoWasHistory::Size);
    for (std::size_t i = 0; i < count && found.size() < WhoWasHistory::MaxShown; ++i) {
        const Departure& d = All[All.size() - 1 - i];
        // Nicks compare without case, but duplicates are judged with exact case, so an "Ann" and
        // an "ann" record with the same user and host both appear.
        if (!EqualsNoCase(d.Nick, Nick)) continue;
        const bool seen = std::any_of(found.begin(), found.end(), [&](const Departure& f) {
            return f.Nick == d.Nick && f.User == d.User && f.Host == d.Host && f.Real == d.Real;
        });
        if (!seen) found.push_back(d);
    }
    return found;
}

TEST(WhoWasHistory, FindsWhatAWalkBackThroughTheRingFinds)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    WhoWasHistory history;
    std::vector<Departure> all;
    const std::vector<std::string> nicks = {"Ann", "ann", "Bob", "Cid"};
    for (int i = 0; i < 1300; ++i) {
        // Twelve users, two hosts and one real name make identical records common, so the
        // duplicate rule is exercised often.
        const Departure d{nicks[random() % nicks.size()], "u" + std::to_string(random() % 12),
                          "h" + std::to_string(random() % 2), "Real"};
        history.Add(d.Nick, d.User, d.Real, d.Host);
        all.push_back(d);
        // Compares after every 97th add (i = 0, 97, 194, …) and after each of the last ten, so
        // many fill levels of the ring are checked.
        if (i % 97 != 0 && i < 1290) continue;
        // "nobody" never departs and must give an empty answer; "BOB" and "ann" test that the
        // lookup ignores case.
        for (const std::string nick : {"ann", "BOB", "Cid", "nobody"}) {
            const std::vector<Departure> wanted = WalkRing(all, nick);
            const std::vector<const WhoWasEntry*> got = history.Find(nick);
            ASSERT_EQ(got.size(), wanted.size()) << nick << " after " << i;
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k]->WasNick, wanted[k].Nick);
                EXPECT_EQ(got[k]->WasUserID, wanted[k].User);
                EXPECT_EQ(got[k]->WasHost, wanted[k].Host);
            }
        }
    }
    // The position moves once per Add and wraps at Size, so after 1,300 adds it equals 1300 %
    // Size.
    EXPECT_EQ(history.WhoWasPos, 1300 % WhoWasHistory::Size);
}

TEST(WhoWasHistory, FieldsAreCutToTheirWidths)
{
    WhoWasHistory history;
    // Each field is longer than its width: user 40 to 30, real name 41 to 30, host 130 to 120.
    history.Add("Ann", std::string(40, 'u'), std::string(40, 'r') + " ", std::string(130, 'h'));
    const std::vector<const WhoWasEntry*> got = history.Find("ANN");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->WasUserID, std::string(30, 'u'));
    EXPECT_EQ(got[0]->WasRealName, std::string(30, 'r'));
    EXPECT_EQ(got[0]->WasHost, std::string(120, 'h'));
}

// ---- Watch list ---------------------------------------------------------------------------------

TEST(WatchTable, NewEntriesTakeTheFirstFreePlaceAndKeysKeepListOrder)
{
    WatchTable table;
    std::array<int, 2> owners{}; // stand-ins: watchers are only compared, never used
    auto* a = reinterpret_cast<IRCConnection*>(&owners[0]);
    auto* b = reinterpret_cast<IRCConnection*>(&owners[1]);
    constexpr auto stored = WatchTable::Outcome::Stored;
    // bob for a takes place 0, cid for a place 1, bob for b place 2; clearing 0 leaves the hole
    // that the next Add fills.
    ASSERT_EQ(table.Add("bob", *a, "10.0.0.1"), stored);
    ASSERT_EQ(table.Add("cid", *a, "10.0.0.1"), stored);
    ASSERT_EQ(table.Add("bob", *b, "10.0.0.2"), stored);
    table.Clear(0);
    // Key folds case, so "BOB" and "bob" are one key.
    ASSERT_EQ(table.Add(WatchTable::Key("BOB"), *b, "10.0.0.2"), stored); // reuses place 0
    // Places come back in ascending order, 0 then 2, for a key and for a watcher alike.
    EXPECT_EQ(table.ForKey("bob"), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(table.At(0).Watcher, b);
    EXPECT_EQ(table.ForWatcher(*b), (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(table.Contains("bob", *b));
    EXPECT_FALSE(table.Contains("bob", *a));
    // Key also cuts to 30 characters: 35 'X' become 30 'x'.
    EXPECT_EQ(WatchTable::Key(std::string(35, 'X')), std::string(30, 'x'));
}

// Each watcher has its share, each address a larger one, and the list its end. Eight addresses
// with nine watchers each fill the list; no single one of them can.
TEST(WatchTable, WatchersAndAddressesHaveTheirSharesAndTheListItsEnd)
{
    using Outcome = WatchTable::Outcome;
    WatchTable table;
    constexpr std::size_t addresses = WatchTable::MaxEntries / WatchTable::MaxPerAddress;
    // One watcher more than it takes to fill the address share, so the last watcher of each
    // address runs into AddressFull.
    constexpr std::size_t perAddress = WatchTable::MaxPerAddress / WatchTable::MaxPerWatcher + 1;
    std::vector<int> owners(addresses * perAddress + 1); // stand-ins: only compared, never used
    const auto watcher = [&](std::size_t Index) -> IRCConnection& {
        return *reinterpret_cast<IRCConnection*>(&owners[Index]);
    };
    // Every watcher watches the same nicks n0, n1, …; the shares count entries, not distinct
    // nicks.
    const auto nick = [](std::size_t Number) { return "n" + std::to_string(Number); };
    for (std::size_t a = 0; a < addresses; ++a) {
        const std::string address = "10.0.0." + std::to_string(a);
        std::size_t used = 0;
        for (std::size_t w = a * perAddress; w < (a + 1) * perAddress; ++w) {
            for (std::size_t n = 0; n < WatchTable::MaxPerWatcher; ++n) {
                // The address share decides: Stored until used reaches MaxPerAddress, AddressFull
                // after, whatever the watcher's own count.
                const Outcome expected =
                    used < WatchTable::MaxPerAddress ? Outcome::Stored : Outcome::AddressFull;
                ASSERT_EQ(table.Add(nick(n), watcher(w), address), expected)
                    << address << " " << w << " " << n;
                used += expected == Outcome::Stored ? 1 : 0;
            }
            // While its address still has room, a watcher that used its whole share is refused
            // with WatcherFull.
            if (used < WatchTable::MaxPerAddress) {
                EXPECT_EQ(table.Add("one-more", watcher(w), address), Outcome::WatcherFull);
            }
        }
        EXPECT_EQ(table.UsedBy(address), WatchTable::MaxPerAddress);
    }
    // Every address filled exactly its share, so addresses × MaxPerAddress places are in use,
    // which must equal MaxEntries.
    EXPECT_EQ(table.Size(), WatchTable::MaxEntries);
    IRCConnection& late = watcher(owners.size() - 1);
    // A new address and a new watcher, both with room, are still refused, so the list limit is
    // checked on its own.
    EXPECT_EQ(table.Add("full", late, "10.0.1.1"), Outcome::ListFull);

    // A freed place serves again, and its address's share grows back by one.
    table.Clear(5);
    EXPECT_EQ(table.UsedBy("10.0.0.0"), WatchTable::MaxPerAddress - 1);
    EXPECT_EQ(table.Add("again", late, "10.0.1.1"), Outcome::Stored);
    // The new entry takes the freed place 5, the only free one.
    EXPECT_EQ(table.ForKey("again"), std::vector<std::size_t>{5});
    EXPECT_EQ(table.UsedBy("10.0.1.1"), 1u);
    // Everything cleared: nothing stays counted.
    for (std::size_t position = 0; position < table.Size(); ++position)
        table.Clear(position);
    // After all places are cleared every address count is back at zero, including that of the
    // address added last.
    for (std::size_t a = 0; a < addresses; ++a)
        EXPECT_EQ(table.UsedBy("10.0.0." + std::to_string(a)), 0u);
    EXPECT_EQ(table.UsedBy("10.0.1.1"), 0u);
}

} // namespace
