#include "ConsoleTestSupport.h"

#include "common/Clock.h"
#include "console/Form1.h"
#include "console/IRCConnection.h"
#include "console/MessagePane.h"
#include "console/SettingsPage.h"

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

using namespace Console;

namespace
{

class Form1Test : public ::testing::Test
{
protected:
    Form1Test()
    {
        SetClock(&Clock); // attempts to reach the (absent) server wait for this clock
        Window.AskToSave = [this] {
            ++Questions;
            return Answer;
        };
        Window.show();
    }
    ~Form1Test() override { SetClock(nullptr); }

    FakeClock Clock;
    FakeSystemctl Systemctl;
    ConsoleDir Dir;
    Form1 Window{Dir.Root()};
    int Questions = 0;
    QMessageBox::StandardButton Answer = QMessageBox::No;
};

TEST_F(Form1Test, ClosingWithoutChangesAsksNothing)
{
    Window.DrawGUI(" i:port:Port");
    Window.SetValueByName("port", "6667");
    EXPECT_TRUE(Window.close());
    EXPECT_EQ(Questions, 0);
}

TEST_F(Form1Test, ClosingWithAChangedElementAsksAndCancelKeepsTheWindow)
{
    std::string layout;
    for (int i = 0; i < 65; ++i)
        layout += " i:k" + std::to_string(i) + ":Key " + std::to_string(i) + "\\";
    Window.DrawGUI(layout);
    for (int i = 0; i < 65; ++i)
        Window.SetValueByName("k" + std::to_string(i), "1");
    QTest::keyClicks(Window.Picture1->Controls[64].Text3, "2"); // the last slot counts too

    Answer = QMessageBox::Cancel;
    EXPECT_FALSE(Window.close());
    EXPECT_EQ(Questions, 1);
    EXPECT_TRUE(Window.isVisible());

    Answer = QMessageBox::No;
    EXPECT_TRUE(Window.close());
    EXPECT_EQ(Questions, 2);
}

TEST_F(Form1Test, ClickingTheStartTypeAloneIsAnUnsavedChange)
{
    Window.Picture1->Check2->click();
    Answer = QMessageBox::Yes;
    EXPECT_TRUE(Window.close());
    EXPECT_EQ(Questions, 1);
    EXPECT_EQ(Systemctl.Calls().back(), "enable KvIrcd"); // Yes saved it
}

TEST_F(Form1Test, ClosingSaysGoodbyeInThePane)
{
    EXPECT_TRUE(Window.close());
    EXPECT_EQ(Window.Picture3->LineTexts[static_cast<std::size_t>(Window.Picture3->LinePos)],
              QString::fromUtf8("\u00B7 Getrennt"));
}

TEST_F(Form1Test, PaneDrawsTheNewestEntryAtTheBottomInItsColour)
{
    MessagePane& pane = *Window.Picture3;
    pane.AddToBuff("red line", PaneColor::Red);
    pane.AddToBuff("green line", PaneColor::Green);
    const QImage image = pane.grab().toImage();
    auto rowHasColour = [&](int RowTop, QRgb Colour) {
        for (int y = RowTop; y < RowTop + pane.CharHeight; ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == (Colour & 0xFFFFFF)) return true;
        return false;
    };
    const int rowHeight = pane.CharHeight + 2;
    const int bottomRow = image.height() - rowHeight;
    EXPECT_TRUE(rowHasColour(bottomRow, 0x00FF00));
    EXPECT_FALSE(rowHasColour(bottomRow, 0xFF0000));
    EXPECT_TRUE(rowHasColour(bottomRow - rowHeight, 0xFF0000));
}

TEST_F(Form1Test, PaneKeepsEightEntriesInARing)
{
    MessagePane& pane = *Window.Picture3;
    for (int i = 0; i < 20; ++i)
        pane.AddToBuff("entry " + std::to_string(i), PaneColor::White);
    EXPECT_EQ(pane.LineTexts[static_cast<std::size_t>(pane.LinePos)], "entry 19");
    EXPECT_EQ(pane.LineTexts[static_cast<std::size_t>((pane.LinePos + 1) % 8)], "entry 12");
}

TEST_F(Form1Test, ATallPageGetsTheScrollBarAndScrollsTwoPixelsPerStep)
{
    std::string layout;
    for (int i = 0; i < 30; ++i)
        layout += " i:k" + std::to_string(i) + ":Key\\";
    Window.DrawGUI(layout);
    ASSERT_TRUE(Window.VScroll1->isVisible());
    Window.VScroll1->setValue(10);
    EXPECT_EQ(Window.Picture1->y(), -20);
}

TEST_F(Form1Test, StoppingTheServerRunsSystemctlAndStopsReconnecting)
{
    Window.menSstop_Click();
    ASSERT_TRUE(Systemctl.WaitForCalls(2));
    EXPECT_EQ(Systemctl.Calls().back(), "stop KvIrcd");
    EXPECT_TRUE(Window.IRCConn->ExitMode);
    EXPECT_EQ(Window.Picture3->LineTexts[static_cast<std::size_t>(Window.Picture3->LinePos)],
              QString::fromUtf8("\u00B7 Server beenden"));
    EXPECT_EQ(Window.Picture3->LineColors[static_cast<std::size_t>(Window.Picture3->LinePos)],
              PaneColor::Grey);
    Window.menSstart_Click();
    EXPECT_FALSE(Window.IRCConn->ExitMode);
}

TEST_F(Form1Test, OddLayoutsFromTheServerBuildWhatTheyCan)
{
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += "b:k" + std::to_string(i) + ":L\\";
    const std::string layouts[] = {
        "", ":", "::::", "\\\\\\", "r:", " i:", " i::", " x:k:L", " i:   :L", std::string(5000, ':'), many};
    for (const std::string& layout : layouts) {
        SCOPED_TRACE(layout.substr(0, 40));
        Window.DrawGUI(layout);
        Window.SetValueByName("k", "1");
        Window.SetValueByName("", "");
        Window.Picture1->Save();
        EXPECT_LE(Window.Picture1->height(), 216 + 65 * SettingsPage::RowHeight);
    }
}

} // namespace
