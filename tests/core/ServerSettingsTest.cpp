// The server object reads its settings from the database's global slots at creation, through
// the one table of settings that OperServ's VALUES sets them by.

#include "server/core/ServerSettings.h"
#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/irc/IRCConnection.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace
{

TEST(ServerSettings, EmptyDatabaseGivesTheDefaults)
{
    InProcessServer server;
    const IRCServer& s = *server.Server;
    EXPECT_EQ(s.NetworkName, "Korvane");
    EXPECT_TRUE(s.CloseChanIfEmpty);
    EXPECT_TRUE(s.GetClientVersion);
    EXPECT_TRUE(s.AwayChanmode);
    EXPECT_EQ(s.PingInterval, 180);
    EXPECT_EQ(s.Logging, 0);
    EXPECT_EQ(s.MaxAllowedClones, 0);
    // The registration limits the server always had.
    EXPECT_EQ(s.NicksPerConnection, 3);
    EXPECT_EQ(s.NickLimits.Limit(), 10);
    EXPECT_EQ(s.ChannelLimitsByOwner.Limit(), 3);
    EXPECT_EQ(s.ChannelLimitsByHost.Limit(), 5);
    EXPECT_FALSE(s.LHName.empty()); // the local host name after the first listen
    EXPECT_NE(s.InstDate, 0);
}

TEST(ServerSettings, SlotsAreReadIntoTheFields)
{
    InProcessServer server({{GlobalSlot::NetworkName, "Testnet"},
                            {GlobalSlot::LHName, "irc.test"},
                            {GlobalSlot::CloseChanIfEmpty, "0"},
                            {GlobalSlot::GetClientVersion, "False"},
                            {GlobalSlot::AwayChanmode, "0"},
                            {GlobalSlot::PingInterval, "0"},
                            {GlobalSlot::AutoFloodKill, "7x"},
                            {GlobalSlot::MaxAllowedClones, "3"},
                            {GlobalSlot::EveryDayStat, "1"},
                            {GlobalSlot::Logging, "2"},
                            {GlobalSlot::DefaultLang, "Deutsch"},
                            {GlobalSlot::ConnectCount, "41"},
                            {GlobalSlot::ServerPassword, "pw"}});
    const IRCServer& s = *server.Server;
    EXPECT_EQ(s.NetworkName, "Testnet");
    EXPECT_EQ(s.LHName, "irc.test");
    EXPECT_FALSE(s.CloseChanIfEmpty);
    EXPECT_FALSE(s.GetClientVersion);
    EXPECT_FALSE(s.AwayChanmode);
    EXPECT_EQ(s.PingInterval, 180); // 0 means the default
    EXPECT_EQ(s.AutoFloodKill, 7);
    EXPECT_EQ(s.MaxAllowedClones, 3);
    EXPECT_TRUE(s.EveryDayStat);
    EXPECT_EQ(s.Logging, 2);
    EXPECT_EQ(s.DefaultLang, "Deutsch"); // the language setting no longer shares its slot
    EXPECT_EQ(s.ConnectCount, 41);
    EXPECT_EQ(s.ServerPassword, "pw");
}

TEST(ServerSettings, InstallationDateIsWrittenOnFirstStartAndKept)
{
    Date first = 0;
    {
        InProcessServer server;
        first = server.Server->InstDate;
        server.Server->Shutdown();
        // A second server object on the same directory, a day later.
        server.Server.reset();
        server.Clock.Advance(86400 * 1000);
        server.Server = std::make_unique<IRCServer>();
        EXPECT_EQ(server.Server->InstDate, first);
    }
}

// A new server object on the same program directory: the settings are read as at a start.
void Restart(InProcessServer& Server)
{
    Server.Server->Shutdown();
    Server.Server.reset();
    Server.Server = std::make_unique<IRCServer>();
}

// Slots that keep the file's own structure or the G-line list: no setting lives there.
constexpr int NotSettings[] = {GlobalSlot::UserCount, GlobalSlot::ChanCount, GlobalSlot::UserIndexBlock,
                               GlobalSlot::ChanIndexBlock, GlobalSlot::GLineChain};

TEST(ServerSettings, EverySlotOfASettingIsReadByOneRow)
{
    for (int slot = 0; slot < static_cast<int>(std::size(GlobalSlot::Names)); ++slot) {
        SCOPED_TRACE(GlobalSlot::Names[static_cast<std::size_t>(slot)]);
        const bool isSetting =
            std::find(std::begin(NotSettings), std::end(NotSettings), slot) == std::end(NotSettings);
        const auto readers =
            std::count_if(ServerSettings().begin(), ServerSettings().end(), [slot](const ServerSetting& s) {
                return s.Read && slot >= s.Slot && slot < s.Slot + s.Slots;
            });
        EXPECT_EQ(readers, isSetting ? 1 : 0);
    }
}

TEST(ServerSettings, KeysAreLowerCaseAndFoundOnce)
{
    std::set<std::string_view> keys;
    for (const ServerSetting& setting : ServerSettings()) {
        SCOPED_TRACE(setting.Key);
        EXPECT_TRUE(keys.insert(setting.Key).second);
        EXPECT_EQ(LowerCase(setting.Key), setting.Key);
        EXPECT_EQ(FindServerSetting(setting.Key), &setting);
        EXPECT_NE(setting.Get, nullptr);
        EXPECT_LT(setting.Slot, static_cast<int>(std::size(GlobalSlot::Names)));
        // A setting without a slot is gone at the next start: nothing could read it there.
        if (setting.Slot == ServerSetting::NoSlot) {
            EXPECT_EQ(setting.Read, nullptr);
        }
    }
    EXPECT_EQ(FindServerSetting("bogus"), nullptr);
}

// A value for every setting that VALUES sets and stores, chosen so that the set converts it.
struct SetCase {
    std::string_view Key, Value;
};
constexpr SetCase SetCases[] = {
    {"port", "6690"},
    {"name", "irc example"},
    {"pass", "two words"},
    {"password", "secret"},
    {"netname", "Test Net"},
    {"chanclose", "false"},
    {"clientversion", "0"},
    {"connectcount", "12345678901"},
    {"maxusercount", "30000"},
    {"maxuserdate", "2001-01-01 00:00:00"},
    {"deflang", "EN"},
    {"logging", "4"},
    {"pinginterval", "6"},
    {"smtpserver", "mail.example.org with a name longer than a slot"},
    {"email", "a b@example.org"},
    {"floodkill", "5"},
    {"clones", "3"},
    {"statcount", "7"},
    {"evdaystat", "1"},
    {"awaymode", "0"},
    {"nicksperconnection", "0"},
    {"nicksperaddress", "200"},
    {"channelsperowner", "1"},
    {"channelsperaddress", "0"},
    {"wsport", "0"},
    {"wsorigins", "https://chat.example.org,*.example.net https://another.example.com"},
    {"historylines", "250000"},
    {"historydays", "0"},
    {"historyregistered", "true"},
    {"historymegabytes", "20"},
    {"historyreadfrom", "join"},
    {"historygrace", "0"},
    // Longer than a slot: cut into pieces and joined again.
    {"webroot", "/usr/share/../share/../share/../share/../share"},
    {"metricsallow", "127.0.0.1, 10.0.0.0/8 2001:db8:1234:5678:9abc::/80,fd00::/8"},
};

TEST(ServerSettings, WhatIsSetReadsBackTheSameAtStart)
{
    InProcessServer server;
    for (const ServerSetting& setting : ServerSettings()) {
        if (setting.Set == nullptr || setting.Slot == ServerSetting::NoSlot) continue;
        SCOPED_TRACE(setting.Key);
        const auto c = std::find_if(std::begin(SetCases), std::end(SetCases),
                                    [&setting](const SetCase& k) { return k.Key == setting.Key; });
        ASSERT_NE(c, std::end(SetCases)) << "no value to set for this setting";
        const SettingOutcome outcome = setting.Set(*server.Server, c->Value);
        ASSERT_NE(outcome, SettingOutcome::Refused);
        const std::string text = setting.Get(*server.Server, 0);
        // Stored as VALUES stores it: a list of words, or a text cut, over its slots.
        if (outcome == SettingOutcome::Done) {
            const auto pieces = SlotPieces(setting, text);
            ASSERT_TRUE(pieces);
            for (int i = 0; i < setting.Slots; ++i)
                ASSERT_TRUE(server.Server->DBase.SetGlobalVal(setting.Slot + i,
                                                              (*pieces)[static_cast<std::size_t>(i)]));
        }
        Restart(server);
        EXPECT_EQ(setting.Get(*server.Server, 0), text);
    }
}

// Start-up takes any stored value, so that no file keeps the server from starting; a set refuses
// what would leave the server unusable. The two differ on purpose.
struct StartCase {
    std::string_view Key, Stored, ReadAs;
};
constexpr StartCase StartCases[] = {
    {"pinginterval", "5", "5"}, // a set refuses less than 6 seconds
    {"floodkill", "3", "3"},    // a set refuses 1 to 4 lines
    {"port", "0", "0"},         // a set refuses 0; the first listen takes the default port
    {"deflang", "XX", "English"},
    {"nicksperconnection", "-2", "0"}, // a set refuses a negative limit; 0 is none
    {"channelsperaddress", "-1", "0"},
};

TEST(ServerSettings, StartTakesWhatASetRefuses)
{
    InProcessServer server;
    for (const StartCase& c : StartCases) {
        SCOPED_TRACE(c.Key);
        const ServerSetting* setting = FindServerSetting(c.Key);
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(setting->Set(*server.Server, c.Stored), SettingOutcome::Refused);
        ASSERT_TRUE(server.Server->DBase.SetGlobalVal(setting->Slot, c.Stored));
        Restart(server);
        EXPECT_EQ(setting->Get(*server.Server, 0), c.ReadAs);
    }
    EXPECT_EQ(server.Server->DefaultLang, "XX");
}

TEST(ServerSettings, NewPeakOfUsersIsStored)
{
    InProcessServer server;
    TestClient ann = server.Client();
    TestClient bob = server.Client();
    ann.Send("NICK Ann");
    bob.Send("NICK Bob");
    ASSERT_TRUE(server.PumpUntil([&] { return server.Server->ConCount == 2; }));
    EXPECT_EQ(server.Server->MaxUserCount, 2);
    EXPECT_EQ(server.Server->DBase.GetGlobalVal(GlobalSlot::MaxUserCount), "2");
    EXPECT_FALSE(server.Server->DBase.GetGlobalVal(GlobalSlot::MaxUserDate).empty());
}

} // namespace

namespace
{

TEST(ServerSettings, ConnectCountIsWrittenAtMidnight)
{
    const char* oldZone = std::getenv("TZ");
    const std::string saved = oldZone != nullptr ? oldZone : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    {
        InProcessServer server;
        // 23:59:00 of some day.
        server.Clock.Wall = (server.Clock.Wall / 86'400'000) * 86'400'000 + 86'340'000;
        TestClient ann = server.RegisteredClient("Ann");
        EXPECT_EQ(server.Server->ConnectCount, 1);
        server.Advance(30000); // 23:59:30
        EXPECT_EQ(server.Server->DBase.GetGlobalVal(GlobalSlot::ConnectCount), "");
        server.Advance(60000); // 00:00:30 of the next day
        EXPECT_EQ(server.Server->DBase.GetGlobalVal(GlobalSlot::ConnectCount), "1");
    }
    if (oldZone != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

} // namespace

// A number setting takes a whole number within its range or nothing: read by its leading digits,
// "20k" lines would keep 20 and delete every older line for good, and "ten" would be 0, no limit.
struct RefusedCase {
    std::string_view Key, Value;
};
constexpr RefusedCase RefusedCases[] = {
    {"historylines", "20k"},    {"historylines", "abc"},
    {"historylines", ""},       {"historylines", "-5"},
    {"historydays", "ten"},     {"historymegabytes", "1e3"},
    {"clones", "-3"},           {"clones", "3.5"},
    {"logging", "9"},           {"floodkill", "3"},
    {"floodkill", "5x"},        {"port", "70000"},
    {"wsport", "-1"},           {"pinginterval", "60s"},
    {"evdaystat", "2"},         {"historyregistered", "yes"},
    {"historyreadfrom", "all"}, {"historygrace", "-1"},
    {"nicksperaddress", "1 0"},
};

TEST(ServerSettings, NumbersAreTakenWholeOrRefused)
{
    InProcessServer server;
    for (const RefusedCase& c : RefusedCases) {
        SCOPED_TRACE(std::string(c.Key) + " " + std::string(c.Value));
        const ServerSetting* setting = FindServerSetting(c.Key);
        ASSERT_NE(setting, nullptr);
        const std::string before = setting->Get(*server.Server, 0);
        EXPECT_EQ(setting->Set(*server.Server, c.Value), SettingOutcome::Refused);
        EXPECT_EQ(setting->Get(*server.Server, 0), before);
    }
    const ServerSetting* lines = FindServerSetting("historylines");
    EXPECT_EQ(lines->Set(*server.Server, " 20000 "), SettingOutcome::Done);
    EXPECT_EQ(lines->Get(*server.Server, 0), "20000");
}
