/*
 * Drives the console's main window with no server behind it. The fixture installs a fake clock and
 * a fake systemctl, gives the window a temporary console directory, and replaces its save question
 * with a lambda that counts questions and returns Answer. Tests feed DrawGUI layout strings whose
 * entries are split by a backslash, each a type letter, a key and a label. They then set values
 * with SetValueByName or by typing, and check closing, the modified title mark, the message pane
 * ring, scrolling and the service menu commands. No test starts until the page no longer has a
 * start type pending.
 */
#include "ConsoleTestSupport.h"

#include "common/Clock.h"
#include "console/Form1.h"
#include "console/IRCConnection.h"
#include "console/MessagePane.h"
#include "console/ServiceControl.h"
#include "console/SettingsPage.h"

#include "console/Cp1252.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>

using namespace Console;

namespace
{

class Form1Test : public ::testing::Test
{
protected:
    Form1Test()
    {
        SetClock(&Clock); // attempts to reach the (absent) server wait for this clock
        // AskToSave is swapped before show, so every later close question lands in Questions
        // instead of opening a dialog.
        Window.AskToSave = [this] {
            ++Questions;
            return Answer;
        };
        Window.show();
        // The start type comes in the background.
        EXPECT_TRUE(PumpUntil([this] { return !Window.Picture1->StartTypePending; }));
    }
    // Runs before the members are destroyed, so the window still exists while pending systemctl
    // runs finish; the clock is cleared last.
    ~Form1Test() override
    {
        // A start type asked for again (with a new layout) is answered before the window goes.
        PumpUntil([] { return SystemctlRunsPending() == 0; });
        SetClock(nullptr);
    }

    FakeClock Clock;
    FakeSystemctl Systemctl;
    ConsoleDir Dir;
    // Declared after Clock, Systemctl and Dir, so those are built before the window and destroyed
    // after it.
    Form1 Window{Dir.Root()};
    int Questions = 0;
    // Default No: a close with changes goes ahead without saving unless a test picks another
    // button.
    QMessageBox::StandardButton Answer = QMessageBox::No;
};

TEST_F(Form1Test, ClosingWithoutChangesAsksNothing)
{
    // One integer field whose value is set from outside; that counts as no edit, so close passes
    // without a question.
    Window.DrawGUI(" i:port:Port");
    Window.SetValueByName("port", "6667");
    EXPECT_TRUE(Window.close());
    EXPECT_EQ(Questions, 0);
}

TEST_F(Form1Test, ClosingWithAChangedElementAsksAndCancelKeepsTheWindow)
{
    std::string layout;
    // 65 fields in slots 0 to 64; only the highest one is edited, so the change check has to reach
    // that slot.
    for (int i = 0; i < 65; ++i)
        layout += " i:k" + std::to_string(i) + ":Key " + std::to_string(i) + "\\";
    Window.DrawGUI(layout);
    for (int i = 0; i < 65; ++i)
        Window.SetValueByName("k" + std::to_string(i), "1");
    QTest::keyClicks(Window.Picture1->Controls[64].Text3, "2"); // the last slot counts too

    // Cancel makes close return false and keeps the window shown; the second close, answered No,
    // asks again and then closes.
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
    // Check2 carries the start type; clicking it changes no settings field, yet close still asks,
    // and Yes saves by running systemctl enable as the last call.
    Window.Picture1->Check2->click();
    Answer = QMessageBox::Yes;
    EXPECT_TRUE(Window.close());
    EXPECT_EQ(Questions, 1);
    EXPECT_EQ(Systemctl.Calls().back(), "enable KvIrcd"); // Yes saved it
}

// A service command systemctl refuses says why in the pane, in red, the command named last.
TEST(Form1Service, ARefusedServiceCommandShowsWhatSystemctlSaid)
{
    FakeClock clock; // no new attempts to reach the (absent) server while this runs
    SetClock(&clock);
    // As the cases use it: the state is-enabled reports, what systemctl writes, and its exit
    // status; every command here fails with status 1.
    FakeSystemctl systemctl("disabled", "Failed to stop KvIrcd.service: Access denied", 1);
    ConsoleDir dir;
    {
        Form1 window(dir.Root());
        window.show();
        const MessagePane& pane = *window.Picture3;
        // The ring position of an entry, -1 when it is not there.
        const auto find = [&pane](const QString& Text) {
            for (int i = 0; i < MessagePane::RingSize; ++i)
                if (pane.LineTexts[static_cast<std::size_t>(i)] == Text) return i;
            return -1;
        };
        struct Case {
            void (Form1::*Click)();
            const char* Command;
        };
        // Each menu handler is called through a member pointer; Pause and Continue go out as kill
        // with SIGSTOP and SIGCONT.
        const Case cases[] = {{&Form1::menSstop_Click, "stop KvIrcd"},
                              {&Form1::menSstart_Click, "start KvIrcd"},
                              {&Form1::menSbreak_Click, "kill --signal=SIGSTOP KvIrcd"},
                              {&Form1::menSstoppause_Click, "kill --signal=SIGCONT KvIrcd"}};
        for (const Case& c : cases) {
            (window.*c.Click)();
            // The failure line names the command last; the message systemctl wrote is the entry
            // just before it.
            const QString last =
                QString::fromUtf8("\u00B7 systemctl ") + c.Command + " failed with exit status 1";
            ASSERT_TRUE(PumpUntil([&] { return find(last) >= 0; })) << c.Command;
            const int at = find(last);
            // Steps back one slot with wrap-around: with RingSize 8 and the failure at slot 0, (0
            // + 8 - 1) % 8 gives 7.
            const int before = (at + MessagePane::RingSize - 1) % MessagePane::RingSize;
            EXPECT_EQ(pane.LineTexts[static_cast<std::size_t>(before)],
                      QString::fromUtf8("\u00B7 Failed to stop KvIrcd.service: Access denied"));
            EXPECT_EQ(pane.LineColors[static_cast<std::size_t>(at)], PaneColor::Red);
            // The next command's lines must be told apart from these.
            for (std::size_t i = 0; i < MessagePane::RingSize; ++i)
                window.Picture3->LineTexts[i].clear();
        }
        PumpUntil([] { return SystemctlRunsPending() == 0; });
    }
    SetClock(nullptr);
}

TEST_F(Form1Test, AMaximisedWindowGivesThePageItsWidth)
{
    // Slot 0 is a text field (Text2) and slot 1 an integer field; after a resize to 1600 the page
    // must be more than 900 pixels wider than before.
    Window.DrawGUI(" s:name:Server name\\i:port:Port");
    const int narrow = Window.Picture1->width();
    Window.resize(1600, 900);
    EXPECT_GT(Window.Picture1->width(), narrow + 900);
    EXPECT_GT(Window.Picture1->Controls[0].Text2->width(), 145);
}

TEST_F(Form1Test, TheTitleIsMarkedWhileSettingsAreUnsaved)
{
    Window.DrawGUI(" i:port:Port");
    Window.SetValueByName("port", "6667");
    EXPECT_FALSE(Window.isWindowModified());
    // Typing 8 after 6667 gives 66678 and sets the title mark; the same value arriving through
    // SetValueByName clears it, as the field then matches what was set.
    QTest::keyClicks(Window.Picture1->Controls[0].Text3, "8");
    EXPECT_TRUE(Window.isWindowModified());
    Window.SetValueByName("port", "66678");
    EXPECT_FALSE(Window.isWindowModified());
    // DrawGUI asks for the start type again, and the click on Check2 comes only after that answer
    // has arrived.
    ASSERT_TRUE(
        PumpUntil([this] { return !Window.Picture1->StartTypePending; })); // asked again with the layout
    Window.Picture1->Check2->click();
    EXPECT_TRUE(Window.isWindowModified());
}

TEST_F(Form1Test, ClosingSaysGoodbyeInThePane)
{
    EXPECT_TRUE(Window.close());
    // After close, the newest pane entry at LinePos is the disconnect line.
    EXPECT_EQ(Window.Picture3->LineTexts[static_cast<std::size_t>(Window.Picture3->LinePos)],
              QString::fromUtf8("\u00B7 Getrennt"));
}

TEST_F(Form1Test, PaneDrawsTheNewestEntryAtTheBottomInItsColour)
{
    MessagePane& pane = *Window.Picture3;
    pane.AddToBuff("red line", PaneColor::Red);
    pane.AddToBuff("green line", PaneColor::Green);
    // The pane is grabbed as an image, and its rows are searched for exact colours.
    const QImage image = pane.grab().toImage();
    auto rowHasColour = [&](int RowTop, QRgb Colour) {
        for (int y = RowTop; y < RowTop + pane.CharHeight; ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == (Colour & 0xFFFFFF)) return true;
        return false;
    };
    // Rows are CharHeight plus 2 pixels, counted up from the bottom edge: the newest line (green)
    // is in the bottom row and the one before it (red) in the row above.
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
    // 20 entries in 8 slots: LinePos holds entry 19, and the slot after it holds the oldest that
    // survives, 19 - 7 = 12.
    EXPECT_EQ(pane.LineTexts[static_cast<std::size_t>((pane.LinePos + 1) % 8)], "entry 12");
}

TEST_F(Form1Test, ATallPageGetsTheScrollBarAndScrollsTwoPixelsPerStep)
{
    std::string layout;
    for (int i = 0; i < 30; ++i)
        layout += " i:k" + std::to_string(i) + ":Key\\";
    Window.DrawGUI(layout);
    ASSERT_TRUE(Window.VScroll1->isVisible());
    // Two pixels per scroll step: value 10 moves the page up by 20.
    Window.VScroll1->setValue(10);
    EXPECT_EQ(Window.Picture1->y(), -20);
}

class TallPageTest : public Form1Test
{
protected:
    TallPageTest()
    {
        std::string layout;
        for (int i = 0; i < 30; ++i)
            layout += " i:k" + std::to_string(i) + ":Key " + std::to_string(i) + "\\";
        Window.DrawGUI(layout);
    }

    QLineEdit* Box(int Slot) const { return Window.Picture1->Controls[static_cast<std::size_t>(Slot)].Text3; }

    // Whether all of Widget lies inside the frame that shows the page.
    bool InView(const QWidget* Widget) const
    {
        // The widget's rectangle in the coordinates of Picture2, the frame that shows the page; it
        // counts as in view only if that frame's rectangle holds it whole.
        const QRect box(Widget->mapTo(Window.Picture2, QPoint(0, 0)), Widget->size());
        return Window.Picture2->rect().contains(box);
    }

    void Wheel(QWidget* Over, int Notches)
    {
        const QPointF at(Over->width() / 2.0, Over->height() / 2.0);
        // 120 units of angle delta per notch; negative notches scroll the page down.
        QWheelEvent event(at, Over->mapToGlobal(at), QPoint(), QPoint(0, 120 * Notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // As from the mouse: such an event travels up from the control until someone takes it.
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(Over, &event);
    }
};

TEST_F(TallPageTest, AClickOnTheArrowScrollsOneRow)
{
    ASSERT_TRUE(Window.VScroll1->isVisible());
    // One arrow step moves the page by one RowHeight, and a page step by about the frame's height,
    // within a pixel.
    Window.VScroll1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(Window.Picture1->y(), -SettingsPage::RowHeight);
    Window.VScroll1->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(Window.Picture1->y(), 0);
    Window.VScroll1->triggerAction(QAbstractSlider::SliderPageStepAdd); // a frame's height
    EXPECT_NEAR(Window.Picture1->y(), -Window.Picture2->height(), 1);
    Window.VScroll1->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_TRUE(InView(Box(29))); // the last row can be reached
}

TEST_F(TallPageTest, TheWheelScrollsOverThePageAndItsFrame)
{
    // Each notch scrolls wheelScrollLines rows: one notch down over a control, one more over the
    // frame, then two up over the page back to 0.
    const int rows = QApplication::wheelScrollLines();
    Wheel(Box(2), -1); // over a control on the page
    EXPECT_EQ(Window.Picture1->y(), -rows * SettingsPage::RowHeight);
    Wheel(Window.Picture2, -1); // over the frame beside the page
    EXPECT_EQ(Window.Picture1->y(), -2 * rows * SettingsPage::RowHeight);
    Wheel(Window.Picture1, 2);
    EXPECT_EQ(Window.Picture1->y(), 0);
}

TEST_F(TallPageTest, TabKeepsTheFocusedControlInView)
{
    Window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    Box(0)->setFocus();
    // Tab must reach slots 1 to 29 in order, each wholly inside the frame; reaching the lower rows
    // scrolls the page, so y ends below 0.
    for (int slot = 1; slot < 30; ++slot) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), Box(slot));
        EXPECT_TRUE(InView(Box(slot))) << slot;
    }
    EXPECT_LT(Window.Picture1->y(), 0);
    // Backtab walks back from 28 to 0, and the page has to scroll up again to show each one.
    for (int slot = 28; slot >= 0; --slot) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_TRUE(InView(Box(slot))) << slot;
    }
}

TEST_F(Form1Test, CommandsWithoutAConnectionSaySoInThePane)
{
    struct CommandCase {
        void (Form1::*Handler)();
        const char* Caption; // Windows-1252, as the pane holds it
    };
    // With no connection, each handler writes a red line naming its caption; the bytes are
    // converted with FromCp1252 just as the pane holds them.
    const CommandCase cases[] = {
        {&Form1::menSrefresh_Click, "Dateien neu einlesen"},
        {&Form1::menBkill_Click, "Alle User trennen"},
        {&Form1::menDreload_Click, "Einstellungen verwerfen"},
        {&Form1::menDsave_Click, "Einstellungen \xFC"
                                 "bernehmen"},
    };
    Window.DrawGUI(" i:port:Port");
    // The typed value gives save a change to send; a save with no change writes nothing, as the
    // next test shows.
    QTest::keyClicks(Window.Picture1->Controls[0].Text3, "7000"); // something to save
    MessagePane& pane = *Window.Picture3;
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.Caption);
        (Window.*c.Handler)();
        // Read at LinePos after each call, so each case checks the line its own handler wrote.
        const auto newest = static_cast<std::size_t>(pane.LinePos);
        EXPECT_EQ(pane.LineTexts[newest],
                  FromCp1252(std::string("\xB7 Nicht gesendet (keine Verbindung): ") + c.Caption));
        EXPECT_EQ(pane.LineColors[newest], PaneColor::Red);
    }
}

TEST_F(Form1Test, SavingNothingWithoutAConnectionSaysNothing)
{
    Window.DrawGUI(" i:port:Port");
    Window.SetValueByName("port", "6667");
    // LinePos unchanged: with no edit, save adds no pane entry at all.
    const int before = Window.Picture3->LinePos;
    Window.menDsave_Click();
    EXPECT_EQ(Window.Picture3->LinePos, before);
}

TEST_F(Form1Test, StoppingTheServerRunsSystemctlAndStopsReconnecting)
{
    Window.menSstop_Click();
    // The wait counts every systemctl call of this fixture; the stop has to be the newest of them.
    ASSERT_TRUE(Systemctl.WaitForCalls(2));
    EXPECT_EQ(Systemctl.Calls().back(), "stop KvIrcd");
    // Stop sets ExitMode on the connection and writes a grey line; start clears ExitMode again.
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
    // Empty, separator-only, unknown type x, blank key, 5000 colons and 200 entries of type b:
    // each must build, take values for unknown or empty keys, and save.
    const std::string layouts[] = {
        "", ":", "::::", "\\\\\\", "r:", " i:", " i::", " x:k:L", " i:   :L", std::string(5000, ':'), many};
    for (const std::string& layout : layouts) {
        SCOPED_TRACE(layout.substr(0, 40));
        Window.DrawGUI(layout);
        Window.SetValueByName("k", "1");
        Window.SetValueByName("", "");
        Window.Picture1->Save();
        // However many entries a layout holds, the page height stays within 216 pixels plus 65
        // rows.
        EXPECT_LE(Window.Picture1->height(), 216 + 65 * SettingsPage::RowHeight);
    }
}

} // namespace
