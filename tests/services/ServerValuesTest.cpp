// OperServ values with the server in this process: what the log keeps of the answers.

#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

namespace
{

// At level 4 every line sent is logged, but the server password is not, neither set nor read:
// the answers that carry it are left out, the other answers are there.
TEST(ServerValues, ThePasswordStaysOutOfTheLog)
{
    InProcessServer server({{GlobalSlot::Logging, "4"}});
    TestClient ann = server.RegisteredClient("Ann");
    ann.Send("NS register secret1 ann@example.org"); // the first nick: the administrator
    ann.Expect(GetLangText(TextIdentified, 0));
    ann.Send("OS values set pass hunter2");
    ann.Expect(" 690 Ann pass 1 :hunter2");
    ann.Expect(GetLangText(TextValueDone, 0, "pass", "hunter2"));
    ann.Send("OS values get password");
    ann.Expect(" 690 Ann password 1 :hunter2");
    ann.Expect(GetLangText(TextValueDone, 0, "password", "hunter2"));
    ann.Send("OS values get netname");
    ann.Expect(" 690 Ann netname 1 :Korvane");
    ann.Expect(GetLangText(TextValueDone, 0, "netname", "Korvane"));

    const std::string log = server.Dir.Read("KorvaneIRCD.log");
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_NE(log.find(" 690 Ann netname 1 :Korvane"), std::string::npos) << log;
    EXPECT_NE(log.find("<- Ann!"), std::string::npos) << log;
    EXPECT_NE(log.find("values get password"), std::string::npos) << log; // what was asked, not the answer
}

} // namespace
