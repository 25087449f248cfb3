// A client that negotiates nothing gets, line for line, what clients got before capabilities
// existed, while a client beside it asks for all of them (what tags it may send is the other
// tests' matter: an older server would not take them). The transcript below was
// taken from a server without capability support; run this test with KORV_TEST_SERVER_BIN
// pointing at such a build to take it again.

#include "protocol/ChannelSupport.h"
#include "protocol/ServiceSupport.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{

// What differs from run to run: hosts (the machine's own name is in them), dates, times and the
// tokens of PINGs.
std::string Steady(std::string Line)
{
    static const std::regex host("!([^@ ]+)@[^ ]+");
    static const std::regex cloak("n-[0-9A-F]+\\.[^ ]+");
    static const std::regex date("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]+ +[0-9]+ [0-9:]+ [0-9]{4}");
    static const std::regex number("[0-9]{6,}");
    Line = std::regex_replace(Line, host, "!$1@HOST");
    Line = std::regex_replace(Line, cloak, "CLOAK");
    Line = std::regex_replace(Line, date, "DATE");
    return std::regex_replace(Line, number, "N");
}

TEST(PlainTranscript, AClientAskingForNothingGetsTheLinesItAlwaysGot)
{
    TestServer server({{GlobalSlot::LHName, "irc.test"}});
    {
        TestClient owner = Registered("Rich", server.Port());
        owner.Send("PRIVMSG NickServ :REGISTER secret1 rich@example.org");
        owner.Expect(Text(TextNickRegistered));
        owner.Send("QUIT");
        owner.WaitClosed();
    }
    TestClient plain = Registered("Plain", server.Port());
    TestClient rich(server.Port());
    rich.Send("CAP LS 302");
    rich.Expect(" CAP * LS :");
    rich.Send("CAP REQ :account-notify account-tag away-notify batch echo-message extended-join "
              "extended-monitor invite-notify labeled-response message-tags multi-prefix server-time "
              "setname standard-replies userhost-in-names");
    rich.Expect(" CAP "); // an older server declines: the same for the client beside it
    rich.Send("CAP END");
    ASSERT_TRUE(rich.Register("Rich"));
    plain.Sync();

    const struct {
        bool ByRich;
        std::string Line;
    } steps[] = {
        {false, "JOIN #t"},
        {true, "JOIN #t"},
        {true, "PRIVMSG #t :hello all"},
        {true, "@+typing=active TAGMSG #t"},
        {true, "NOTICE Plain :psst"},
        {true, "AWAY :gone"},
        {false, "PRIVMSG Rich :are you there"},
        {true, "AWAY"},
        {true, "PRIVMSG NickServ :IDENTIFY secret1"},
        {true, "TOPIC #t :a topic"},
        {false, "TOPIC #t"},
        {false, "MODE #t +v Rich"},
        {false, "NAMES #t"},
        {false, "WHO #t"},
        {true, "NICK Richer"},
        {true, "PART #t :bye"},
        {true, "JOIN #t"},
        {false, "WATCH +Richer"},
        {true, "QUIT :done"},
    };
    std::vector<std::string> got;
    for (const auto& step : steps) {
        (step.ByRich ? rich : plain).Send(step.Line);
        if (step.ByRich && step.Line.rfind("QUIT", 0) != 0) rich.Sync();
        if (step.ByRich && step.Line.rfind("QUIT", 0) == 0) rich.WaitClosed();
        got.push_back("-- " + step.Line);
        for (const std::string& line : plain.Sync())
            got.push_back(Steady(line));
    }
    const std::vector<std::string> expected = {
        // clang-format off
        R"(-- JOIN #t)",
        R"(:Plain!user@HOST JOIN :#t)",
        R"(:irc.test 353 Plain = #t :@Plain)",
        R"(:irc.test 366 Plain #t :End of /NAMES list)",
        R"(-- JOIN #t)",
        R"(:Rich!user@HOST JOIN :#t)",
        R"(-- PRIVMSG #t :hello all)",
        R"(:Rich!user@HOST PRIVMSG #t :hello all)",
        R"(-- @+typing=active TAGMSG #t)",
        R"(-- NOTICE Plain :psst)",
        R"(:Rich!user@HOST NOTICE Plain :psst)",
        R"(-- AWAY :gone)",
        R"(-- PRIVMSG Rich :are you there)",
        R"(:irc.test 301 Plain Rich :gone)",
        R"(-- AWAY)",
        R"(-- PRIVMSG NickServ :IDENTIFY secret1)",
        R"(-- TOPIC #t :a topic)",
        R"(:Rich!user@HOST TOPIC #t :a topic)",
        R"(-- TOPIC #t)",
        R"(:irc.test 332 Plain #t :a topic)",
        R"(:irc.test 333 Plain #t Rich!user@HOST N)",
        R"(-- MODE #t +v Rich)",
        R"(:Plain!user@HOST MODE #t +v Rich)",
        R"(-- NAMES #t)",
        R"(:irc.test 353 Plain = #t :@Plain +Rich)",
        R"(:irc.test 366 Plain #t :End of /NAMES list)",
        R"(-- WHO #t)",
        R"(:irc.test 352 Plain #t user CLOAK irc.test Plain H@ :0 Real Plain)",
        R"(:irc.test 352 Plain #t user CLOAK irc.test Rich Hr+ :0 Real Rich)",
        R"(:irc.test 315 Plain #t :End of /WHO list)",
        R"(-- NICK Richer)",
        R"(:Rich!user@HOST NICK :Richer)",
        R"(-- PART #t :bye)",
        R"(:Richer!user@HOST PART :#t)",
        R"(-- JOIN #t)",
        R"(:Richer!user@HOST JOIN :#t)",
        R"(-- WATCH +Richer)",
        R"(:irc.test 604 Plain Richer user CLOAK :is online)",
        R"(-- QUIT :done)",
        R"(:irc.test 601 Plain Richer user CLOAK :is offline)",
        R"(:Richer!user@HOST QUIT :Quit: done)",
        // clang-format on
    };
    std::string shown;
    for (const std::string& line : got)
        shown += "        R\"(" + line + ")\",\n";
    EXPECT_EQ(got, expected) << "got:\n" << shown;
}

} // namespace
