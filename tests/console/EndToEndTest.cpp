// The real server and the real console window side by side: the settings page fills with the
// server's values, a saved value is read back from the server, and after a restart of the
// server the console logs in again by itself.
#include "ConsoleTestSupport.h"
#include "support_lib/TestServer.h"

#include "common/Clock.h"
#include "console/Form1.h"
#include "console/IRCConnection.h"
#include "console/ServiceControl.h"
#include "console/SettingsPage.h"
#include "net/SelfTimer.h"

#include <QCheckBox>
#include <QLineEdit>

#include <cstdlib>

using namespace Console;

namespace
{

// The slot of a settings key on the page, or -1.
int SlotOf(const SettingsPage& Page, const std::string& Key)
{
    for (std::size_t n = 0; n < MaxElements; ++n)
        if (Page.ElemName[n] == Key) return static_cast<int>(n);
    return -1;
}

QString NumberIn(const SettingsPage& Page, const std::string& Key)
{
    const int slot = SlotOf(Page, Key);
    if (slot < 0 || Page.Controls[static_cast<std::size_t>(slot)].Text3 == nullptr) return {};
    return Page.Controls[static_cast<std::size_t>(slot)].Text3->text();
}

TEST(EndToEnd, SettingsPageFillsSavesAndLogsInAgainAfterARestart)
{
    FakeClock clock; // the console's pauses between attempts are stepped, not waited for
    SetClock(&clock);
    FakeSystemctl systemctl;
    TestServer server;
    {
        Form1 window(server.Dir().Path() + "/");
        window.show();
        SettingsPage& page = *window.Picture1;
        const QString port = QString::number(server.Port());
        ASSERT_TRUE(PumpUntil([&] { return NumberIn(page, "port") == port; }));

        const int ping = SlotOf(page, "pinginterval");
        ASSERT_GE(ping, 0);
        QLineEdit& box = *page.Controls[static_cast<std::size_t>(ping)].Text3;
        box.setText("77");
        window.menDsave_Click();
        ASSERT_TRUE(PumpUntil([&] { return !page.ElemChanged[static_cast<std::size_t>(ping)]; }));
        box.setText("1");
        window.menDreload_Click(); // discard: the server's value comes back
        ASSERT_TRUE(PumpUntil([&] { return box.text() == "77"; }));

        server.Stop();
        ASSERT_TRUE(PumpUntil([&] { return window.IRCConn->State == ConnState::Closed; }));
        server.Start(); // another port and another login key
        const QString newPort = QString::number(server.Port());
        for (int step = 0; step < 20 && NumberIn(page, "port") != newPort; ++step) {
            clock.Advance(std::max<std::int64_t>(MsUntilNextTimer(), 0));
            RunDueTimers();
            PumpUntil([&] { return NumberIn(page, "port") == newPort; }, 1000);
        }
        EXPECT_EQ(NumberIn(page, "port"), newPort);
        EXPECT_EQ(NumberIn(page, "pinginterval"), "77"); // kept by the server across the restart
        PumpUntil([] { return SystemctlRunsPending() == 0; });
    }
    SetClock(nullptr);
}

// What the operator changed and has not saved is marked on the page and in the title until the
// server has it; with KORV_SCREENSHOT_DIR set, the window is saved there as a picture meanwhile.
TEST(EndToEnd, UnsavedEditsAreMarkedUntilTheServerHasThem)
{
    FakeSystemctl systemctl;
    TestServer server;
    Form1 window(server.Dir().Path() + "/");
    window.resize(900, 640);
    window.show();
    SettingsPage& page = *window.Picture1;
    const QString port = QString::number(server.Port());
    ASSERT_TRUE(PumpUntil([&] { return NumberIn(page, "port") == port && !page.StartTypePending; }));
    EXPECT_FALSE(window.isWindowModified());

    const auto ping = static_cast<std::size_t>(SlotOf(page, "pinginterval"));
    const auto network = static_cast<std::size_t>(SlotOf(page, "netname"));
    const auto away = static_cast<std::size_t>(SlotOf(page, "awaymode"));
    QLineEdit& pingBox = *page.Controls[ping].Text3;
    const QColor plain = pingBox.palette().color(QPalette::Base);
    pingBox.setText("77");
    page.Controls[network].Text2->setText("Testnet");
    page.Controls[away].Check1->click();
    EXPECT_TRUE(window.isWindowModified());
    EXPECT_NE(pingBox.palette().color(QPalette::Base), plain);
    EXPECT_TRUE(page.Controls[away].Check1->font().bold());
    // The figures the server keeps cannot be edited.
    for (const char* figure : {"connectcount", "maxusercount"}) {
        const int slot = SlotOf(page, figure);
        ASSERT_GE(slot, 0) << figure;
        EXPECT_TRUE(page.Controls[static_cast<std::size_t>(slot)].Text3->isReadOnly()) << figure;
    }
    if (const char* shots = std::getenv("KORV_SCREENSHOT_DIR")) {
        EXPECT_TRUE(window.grab().save(QString(shots) + "/console-unsaved.png"));
        window.resize(1280, 760); // as a maximised window on a small screen
        EXPECT_TRUE(window.grab().save(QString(shots) + "/console-unsaved-wide.png"));
    }

    window.menDsave_Click();
    ASSERT_TRUE(PumpUntil([&] { return !window.isWindowModified(); }));
    EXPECT_EQ(pingBox.palette().color(QPalette::Base), plain);
    EXPECT_FALSE(page.Controls[away].Check1->font().bold());
    PumpUntil([] { return SystemctlRunsPending() == 0; });
}

} // namespace
