// ChanServ REGISTER with the server in this process: a registration the database cannot store
// (a full disk) is answered, not left without a word.

#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

namespace
{

TEST(ChanServRegister, AWriteThatFailsIsAnswered)
{
    InProcessServer server;
    TestClient ann = server.RegisteredClient("Ann");
    ann.Send("NS register secret1 ann@example.org");
    ann.Expect(GetLangText(TextIdentified, 0));
    ann.Send("JOIN #room");
    ann.Expect(" 366 ");
    ann.Sync();
    server.Server->DBase.FailWritesAfter(0);
    ann.Send("CS register #room secret2");
    ann.Expect(GetLangText(TextRegistrationFailed, 0));
    server.Server->DBase.FailWritesAfter(-1);
    EXPECT_LE(server.Server->DBase.GetChanID("#room"), 0);
    // Once the disk has room again, the same registration goes through.
    ann.Send("CS register #room secret2");
    ann.Expect(GetLangText(TextChannelRegistered, 0));
}

} // namespace
