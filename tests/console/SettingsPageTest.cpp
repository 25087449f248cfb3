/*
 * Drives a shown SettingsPage whose send callback records every line in Sent, with FakeSystemctl
 * answering the start-type queries. DrawGUI builds one row of widgets per layout element and sends
 * a "values get" line for each key. SetValueByName fills a row and clears its changed mark. Save
 * sends "values set" only for edited, unlocked rows and writes the start type through systemctl.
 * ReadStartType returns at once and leaves StartTypePending set, so tests pump the event loop
 * until it clears.
 */
#include "ConsoleTestSupport.h"

#include "console/Links.h"
#include "console/ServiceControl.h"
#include "console/SettingsPage.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace Console;

namespace
{

class SettingsPageTest : public ::testing::Test
{
protected:
    // StartType is what FakeSystemctl answers to "is-enabled"; the derived fixtures pick
    // "enabled", "not-found" or a run that hangs.
    explicit SettingsPageTest(const std::string& StartType = "disabled", bool Hangs = false)
        : Systemctl(StartType, "", 0, Hangs)
    {
        Page.show();
    }

    // The answer to a start type asked for (with each layout) comes before the page goes.
    ~SettingsPageTest() override
    {
        PumpUntil([] { return SystemctlRunsPending() == 0; });
    }

    // Asks for the start type and waits (running the event loop) for the answer.
    void ReadStartType()
    {
        Page.ReadStartType();
        // The assertion fails the test if the answer does not arrive before PumpUntil gives up.
        ASSERT_TRUE(PumpUntil([this] { return !Page.StartTypePending; }));
    }

    FakeSystemctl Systemctl;
    ConsoleDir Dir;
    std::vector<std::string> Sent;
    // Declared after Sent and Dir, so both exist when the page is built and its callback runs, and
    // the page is destroyed before them.
    SettingsPage Page{nullptr, [this](std::string_view Line) { Sent.emplace_back(Line); }, Dir.Root()};
};

class EnabledServiceTest : public SettingsPageTest
{
protected:
    EnabledServiceTest() : SettingsPageTest("enabled") {}
};

// Four rows: an editable number (Text3), an editable text (Text2), a check box (Check1) and a
// locked text (Text2). The tests index them 0 to 3 in this order.
constexpr const char* ThreeKinds =
    " i:port:Port\\s:name:Server name\\b:chanclose:Close empty\\rs:startdate:Since";

TEST_F(SettingsPageTest, LayoutExampleBuildsTwoRowsAndAsksForTheirValues)
{
    Page.DrawGUI(" i:port:Port\\rs:name:Server");
    const auto& port = Page.Controls[0];
    const auto& name = Page.Controls[1];
    ASSERT_NE(port.Text3, nullptr);
    ASSERT_NE(name.Text2, nullptr);
    EXPECT_EQ(port.Label1->text(), "Port:");
    EXPECT_EQ(name.Label1->text(), "Server:");
    // Each row sits exactly RowHeight below the one before.
    EXPECT_EQ(name.Label1->y() - port.Label1->y(), SettingsPage::RowHeight);
    EXPECT_EQ(port.Text3->x(), port.Label1->x() + port.Label1->width()); // boxes right of the labels
    EXPECT_FALSE(port.Text3->isReadOnly());
    // The locked row is read-only and painted with the page's Midlight colour as its base.
    EXPECT_TRUE(name.Text2->isReadOnly());
    EXPECT_EQ(name.Text2->palette().color(QPalette::Base), Page.palette().color(QPalette::Midlight));
    // DrawGUI asks the server once per element, in layout order.
    EXPECT_EQ(Sent, (std::vector<std::string>{"privmsg operserv :values get port",
                                              "privmsg operserv :values get name"}));
}

TEST_F(SettingsPageTest, LongKeysAreAskedForCut)
{
    Page.DrawGUI(" s:abcdefghijklmnopqrstuvwxyz:Long");
    // The request carries the key as ParseLayout cut it, not as written in the layout.
    EXPECT_EQ(Sent, std::vector<std::string>{"privmsg operserv :values get abcdefghijklmnopqrstuvwx"});
}

TEST_F(SettingsPageTest, ValuesFillTheElementsAndClearTheirMarks)
{
    Page.DrawGUI(ThreeKinds);
    Page.SetValueByName("PORT", "6667"); // keys compare without case
    Page.SetValueByName("name", "irc.example");
    Page.SetValueByName("chanclose", "1");
    // An unknown key is ignored; none of the rows checked below change.
    Page.SetValueByName("nosuchkey", "x");
    EXPECT_EQ(Page.Controls[0].Text3->text(), "6667");
    EXPECT_EQ(Page.Controls[1].Text2->text(), "irc.example");
    EXPECT_TRUE(Page.Controls[2].Check1->isChecked());
    for (int n = 0; n < 3; ++n)
        EXPECT_FALSE(Page.ElemChanged[static_cast<std::size_t>(n)]) << n;
    EXPECT_FALSE(Page.HasUnsavedChanges());

    // Typing into a row marks it changed at once.
    QTest::keyClicks(Page.Controls[1].Text2, "x");
    EXPECT_TRUE(Page.ElemChanged[1]);
    EXPECT_TRUE(Page.HasUnsavedChanges());
    Page.SetValueByName("name", "irc.example"); // the server's answer to the save
    // A server answer equal to the edited text clears that row's mark.
    EXPECT_FALSE(Page.HasUnsavedChanges());
}

TEST_F(SettingsPageTest, SaveSendsOnlyChangedEditableElements)
{
    Page.DrawGUI(ThreeKinds);
    for (const char* value : {"port=6667", "name=irc.example", "chanclose=1", "startdate=2026-01-01"}) {
        const std::string pair = value;
        // Each pair is split at its first "=", so "port=6667" gives key "port" and value "6667".
        Page.SetValueByName(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
    }
    // Drops the "values get" lines that DrawGUI sent, so only Save's lines are compared.
    Sent.clear();
    Page.Save();
    EXPECT_TRUE(Sent.empty()); // nothing changed, nothing sent

    // Selecting all first makes the typed "7000" replace "6667" instead of adding to it.
    Page.Controls[0].Text3->selectAll();
    QTest::keyClicks(Page.Controls[0].Text3, "7000");
    Page.Controls[2].Check1->click();                  // ticked, now clear
    Page.Controls[3].Text2->setText("edited locally"); // read-only: never sent
    Page.Save();
    // An unticked box is sent as 0. The locked startdate row is left out even though its text
    // changed.
    EXPECT_EQ(Sent, (std::vector<std::string>{"privmsg operserv :values set port 7000",
                                              "privmsg operserv :values set chanclose 0"}));
    EXPECT_TRUE(Page.ElemChanged[0]); // until the server answers
}

TEST_F(SettingsPageTest, ANewLayoutForgetsTheSlotsOfALongerOne)
{
    Page.DrawGUI(ThreeKinds);
    Page.DrawGUI(" i:port:Port");
    Sent.clear();
    // RetrValues asks only for the keys of the current layout; the three extra slots of the longer
    // layout are no longer counted.
    Page.RetrValues();
    EXPECT_EQ(Sent, std::vector<std::string>{"privmsg operserv :values get port"});
    // The widgets of a slot beyond the new layout still exist but are hidden.
    EXPECT_FALSE(Page.Controls[1].Text2->isVisibleTo(&Page));
}

TEST_F(SettingsPageTest, HidingAndShowingTheElements)
{
    Page.DrawGUI(ThreeKinds);
    // SetElemVis(false) hides both the labels and the value widgets.
    Page.SetElemVis(false);
    EXPECT_FALSE(Page.Controls[0].Text3->isVisibleTo(&Page));
    EXPECT_FALSE(Page.Controls[0].Label1->isVisibleTo(&Page));
    EXPECT_FALSE(Page.Controls[2].Check1->isVisibleTo(&Page));
    // Drawing the layout again shows the rows again.
    Page.DrawGUI(ThreeKinds);
    EXPECT_TRUE(Page.Controls[0].Text3->isVisibleTo(&Page));
    EXPECT_TRUE(Page.Controls[2].Check1->isVisibleTo(&Page));
}

TEST_F(SettingsPageTest, DisabledServiceLeavesTheBoxClearAndSavingEnablesIt)
{
    ReadStartType();
    EXPECT_TRUE(Page.Check2->isEnabled());
    EXPECT_FALSE(Page.Check2->isChecked());
    Page.Check2->click();
    // Clicking the start-type box is an unsaved change of its own, even with no values on the
    // page.
    EXPECT_TRUE(Page.AutoStartChanged);
    EXPECT_TRUE(Page.HasUnsavedChanges());
    Page.Save();
    // Save runs "enable" after the earlier "is-enabled" query.
    EXPECT_EQ(Systemctl.Calls(), (std::vector<std::string>{"is-enabled KvIrcd", "enable KvIrcd"}));
}

TEST_F(EnabledServiceTest, EnabledServiceTicksTheBoxAndSavingWithoutChangesKeepsIt)
{
    ReadStartType();
    EXPECT_TRUE(Page.Check2->isChecked());
    EXPECT_FALSE(Page.HasUnsavedChanges());
    Page.Save(); // no values, but the start type is written
    EXPECT_TRUE(Sent.empty());
    EXPECT_EQ(Systemctl.Calls().back(), "enable KvIrcd");
}

class HungServiceTest : public SettingsPageTest
{
protected:
    // The limit bounds how long a hanging systemctl is waited for. The destructor sets it back to
    // 0 so later tests run without it.
    HungServiceTest() : SettingsPageTest("enabled", true) { SetSystemctlWaitLimit(300); }
    ~HungServiceTest() override { SetSystemctlWaitLimit(0); }
};

// The page asks and goes on: the box waits greyed out, the values can be edited meanwhile, and a
// systemctl that never answers ends at the wait limit with the box left greyed out.
TEST_F(HungServiceTest, TheStartTypeIsAskedForWithoutWaiting)
{
    Page.DrawGUI(ThreeKinds);
    Page.ReadStartType();
    EXPECT_TRUE(Page.StartTypePending);
    EXPECT_FALSE(Page.Check2->isEnabled());
    QTest::keyClicks(Page.Controls[1].Text2, "x");
    EXPECT_TRUE(Page.HasUnsavedChanges());
    ASSERT_TRUE(PumpUntil([this] { return !Page.StartTypePending; }));
    EXPECT_FALSE(Page.Check2->isEnabled());
}

// Every edit is marked (a light yellow ground, a check box in bold) until the value comes back
// from the server; the window hears each time the answer to "anything unsaved?" may have changed.
TEST_F(SettingsPageTest, EditsAreMarkedUntilTheServerSendsTheValueBack)
{
    int told = 0;
    // Counts each call to OnUnsavedChanged. It is reset after the setup so that only the two edits
    // below are counted.
    Page.OnUnsavedChanged = [&told] { ++told; };
    Page.DrawGUI(ThreeKinds);
    Page.SetValueByName("port", "6667");
    Page.SetValueByName("chanclose", "1");
    const QColor plain = Page.Controls[0].Text3->palette().color(QPalette::Base);
    const QColor locked = Page.Controls[3].Text2->palette().color(QPalette::Base);
    EXPECT_EQ(locked, Page.palette().color(QPalette::Midlight));
    told = 0;

    QTest::keyClicks(Page.Controls[0].Text3, "1");
    Page.Controls[2].Check1->click();
    EXPECT_NE(Page.Controls[0].Text3->palette().color(QPalette::Base), plain);
    EXPECT_TRUE(Page.Controls[2].Check1->font().bold());
    // One notification per edit: the typed digit and the click.
    EXPECT_EQ(told, 2);
    // A read-only value is never marked and takes no focus.
    Page.Controls[3].Text2->setText("edited locally");
    EXPECT_EQ(Page.Controls[3].Text2->palette().color(QPalette::Base), locked);
    EXPECT_EQ(Page.Controls[3].Text2->focusPolicy(), Qt::NoFocus);

    // The port field held "6667" with the cursor at the end, so typing "1" made "66671". The box
    // went from ticked to clear, so the server's "0" matches too, and both marks clear.
    Page.SetValueByName("port", "66671");
    Page.SetValueByName("chanclose", "0");
    EXPECT_EQ(Page.Controls[0].Text3->palette().color(QPalette::Base), plain);
    EXPECT_FALSE(Page.Controls[2].Check1->font().bold());
    EXPECT_FALSE(Page.HasUnsavedChanges());
}

// A wider page gives the text values more room, and the labels a little.
TEST_F(SettingsPageTest, AWiderPageWidensTheValues)
{
    Page.DrawGUI(ThreeKinds);
    const int narrowText = Page.Controls[1].Text2->width();
    const int narrowLabel = Page.Controls[1].Label1->width();
    Page.resize(1400, Page.height());
    EXPECT_GT(Page.Controls[1].Text2->width(), narrowText);
    EXPECT_GE(Page.Controls[1].Label1->width(), narrowLabel);
    // Even when widened, the text box starts right where its label ends and stays inside the page.
    EXPECT_EQ(Page.Controls[1].Text2->x(), Page.Controls[1].Label1->x() + Page.Controls[1].Label1->width());
    EXPECT_LE(Page.Controls[1].Text2->x() + Page.Controls[1].Text2->width(), Page.width());
    EXPECT_GT(Page.Controls[2].Check1->width(), 320);
}

class UnknownServiceTest : public SettingsPageTest
{
protected:
    UnknownServiceTest() : SettingsPageTest("not-found") {}
};

TEST_F(UnknownServiceTest, AServiceThatIsNotInstalledDisablesTheBox)
{
    ReadStartType();
    // A "not-found" answer greys the box out, and Save then runs no further systemctl command.
    EXPECT_FALSE(Page.Check2->isEnabled());
    Page.Save();
    EXPECT_EQ(Systemctl.Calls(), std::vector<std::string>{"is-enabled KvIrcd"});
}

// Whether the label shows any of the link's blue.
bool DrawnBlue(QWidget& Widget)
{
    // Renders the widget to an image and scans each pixel. It returns true at the first pixel
    // whose blue is above 150 while its red and green are both below 100.
    const QImage image = Widget.grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.blue() > 150 && colour.red() < 100 && colour.green() < 100) return true;
        }
    return false;
}

TEST(SettingsPageLinks, MotdLinkLooksAndActsDisabledWithoutTheFile)
{
    // Declared first, so it is destroyed after both pages.
    FakeSystemctl systemctl;
    ConsoleDir without;
    ConsoleDir with;
    with.Write("MOTD.txt", "hello\r\n");
    SettingsPage missing(
        nullptr, [](std::string_view) {}, without.Root());
    SettingsPage present(
        nullptr, [](std::string_view) {}, with.Root());
    missing.show();
    present.show();
    EXPECT_FALSE(missing.Label4->isEnabled());
    EXPECT_FALSE(DrawnBlue(*missing.Label4));
    // Without the file, the label is disabled, drawn without blue, shows no pointing-hand cursor
    // and gets a tooltip.
    EXPECT_NE(missing.Label4->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(missing.Label4->toolTip().isEmpty());

    EXPECT_TRUE(present.Label4->isEnabled());
    EXPECT_TRUE(DrawnBlue(*present.Label4));
    EXPECT_EQ(present.Label4->cursor().shape(), Qt::PointingHandCursor);

    // A file put there later is found when the settings are fetched again.
    without.Write("MOTD.txt", "hello\r\n");
    // RetrValues looks for the file again, which enables the label at once.
    missing.RetrValues();
    EXPECT_TRUE(missing.Label4->isEnabled());
    // The colour and cursor are checked only after the event loop has run until no start type is
    // pending.
    PumpUntil([&] { return !missing.StartTypePending; });
    EXPECT_TRUE(DrawnBlue(*missing.Label4));
    EXPECT_EQ(missing.Label4->cursor().shape(), Qt::PointingHandCursor);
}

} // namespace
