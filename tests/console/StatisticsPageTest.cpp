// The page "Statistik": channels from the program directory's statistics files, the chosen one's
// busiest nicks, umlauts from either encoding, F5 in the window, and files that are not there.

#include "ConsoleTestSupport.h"

#include "common/Clock.h"
#include "console/Form1.h"
#include "console/ServiceControl.h"
#include "console/SettingsPage.h"
#include "console/StatisticsPage.h"
#include "stats/StatFileBytes.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>

#ifdef KORV_WITH_CHARTS
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHorizontalBarSeries>
#else
#include <QTreeWidget>
#endif

using namespace Console;

namespace
{

using Rows = std::vector<std::string>;

// What a list shows, busiest first: "nick words/lines".
#ifdef KORV_WITH_CHARTS
std::vector<std::string> Shown(QChartView* View)
{
    // Returns nothing for a chart without a series. Otherwise it tells the two bar sets apart by
    // the label "Zeilen" (lines). It walks the category axis from its last nick to its first, so
    // the busiest nick, placed last on the axis, comes out first.
    std::vector<std::string> rows;
    const QList<QAbstractSeries*> series = View->chart()->series();
    if (series.isEmpty()) return rows;
    const QList<QBarSet*> sets = static_cast<QHorizontalBarSeries*>(series[0])->barSets();
    const QBarSet* words = sets[0]->label() == "Zeilen" ? sets[1] : sets[0];
    const QBarSet* lines = sets[0]->label() == "Zeilen" ? sets[0] : sets[1];
    const QList<QAbstractAxis*> axes = View->chart()->axes(Qt::Vertical);
    const QStringList nicks = static_cast<QBarCategoryAxis*>(axes.value(0))->categories();
    for (qsizetype i = nicks.size() - 1; i >= 0; --i)
        rows.push_back(nicks[i].toStdString() + " " + std::to_string(static_cast<long>(words->at(i))) + "/" +
                       std::to_string(static_cast<long>(lines->at(i))));
    return rows;
}
#else
// Each top-level row gives nick, words and lines from columns 0, 1 and 2.
std::vector<std::string> Shown(QTreeWidget* List)
{
    std::vector<std::string> rows;
    for (int i = 0; i < List->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = List->topLevelItem(i);
        rows.push_back((row->text(0) + " " + row->text(1) + "/" + row->text(2)).toStdString());
    }
    return rows;
}
#endif

// The page's two lists: {today's, that of all days}.
#ifdef KORV_WITH_CHARTS
std::pair<QChartView*, QChartView*> Lists(const StatisticsPage& Page)
{
    return {Page.chtToday, Page.chtTotal};
}
#else
std::pair<QTreeWidget*, QTreeWidget*> Lists(const StatisticsPage& Page)
{
    return {Page.lstToday, Page.lstTotal};
}
#endif

std::vector<std::string> Today(const StatisticsPage& Page)
{
    return Shown(Lists(Page).first);
}

std::vector<std::string> Total(const StatisticsPage& Page)
{
    return Shown(Lists(Page).second);
}

std::pair<QPoint, QPoint> ListPlaces(const StatisticsPage& Page)
{
    // The top-left corner of each list, mapped into page coordinates.
    const auto [today, total] = Lists(Page);
    return {today->mapTo(&Page, QPoint(0, 0)), total->mapTo(&Page, QPoint(0, 0))};
}

std::vector<std::string> Channels(const StatisticsPage& Page)
{
    std::vector<std::string> names;
    // The channel names in the order the combo box lists them.
    for (int i = 0; i < Page.cboChannel->count(); ++i)
        names.push_back(Page.cboChannel->itemText(i).toStdString());
    return names;
}

class StatisticsPageTest : public ::testing::Test
{
protected:
    StatisticsPageTest()
    {
        // The "e" is a separate literal because a \x escape would otherwise take the hex digit "e"
        // into the byte. In #Lobby, J\xFCrgen is Windows-1252 and Gr\xC3\xBC\xC3\x9Fe is UTF-8.
        Dir.Write("Chanstat.dat", BlockBytes("#other", {{"Bob", "1", "1"}}) +
                                      BlockBytes("#Lobby", {{"Ann", "12", "3"},
                                                            {"J\xFCrgen", "4", "4"}, // Windows-1252
                                                            {"Gr\xC3\xBC\xC3\x9F"
                                                             "e",
                                                             "2", "1"}})); // UTF-8
        // #other has an empty block here, and #Lobby only one nick of earlier days.
        Dir.Write("Totalcstat.dat", BlockBytes("#other", {}) + BlockBytes("#Lobby", {{"Old", "50", "10"}}));
        Page.resize(700, 400);
        Page.show();
    }
    ConsoleDir Dir;
    // Built after Dir, so the directory and its files exist first.
    StatisticsPage Page{nullptr, Dir.Root()};
};

TEST_F(StatisticsPageTest, BusiestChannelFirstWithItsTalkersOfTodayAndOfAllDays)
{
    Page.Refresh();
    // #Lobby comes first: its 12+4+2 = 18 words today beat #other's 1.
    EXPECT_EQ(Channels(Page), (Rows{"#Lobby", "#other"}));
    EXPECT_EQ(Page.cboChannel->currentIndex(), 0);
    // The Windows-1252 byte of J\xFCrgen comes out as the UTF-8 \xC3\xBC.
    EXPECT_EQ(Today(Page), (Rows{"Ann 12/3", "J\xC3\xBCrgen 4/4",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e 2/1"}));
    // The all-days list adds today's counts to the file of earlier days: Old's 50/10 and the three
    // talkers of today.
    EXPECT_EQ(Total(Page), (Rows{"Old 50/10", "Ann 12/3", "J\xC3\xBCrgen 4/4",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e 2/1"}));
    // Today: 18 words in 3+4+1 = 8 lines from 3 nicks. All days: 18+50 = 68 words in 8+10 = 18
    // lines from 4 nicks.
    EXPECT_EQ(Page.lblSums->text().toStdString(), "Heute 18 W\xC3\xB6rter in 8 Zeilen von 3 Nicks, alle Tage "
                                                  "68 W\xC3\xB6rter in 18 Zeilen von 4 Nicks.");
    EXPECT_NE(Page.lblServer->text().indexOf("2 Kan\xC3\xA4le mit Statistik, heute 2 davon aktiv"), -1);

    Page.cboChannel->setCurrentIndex(1);
    EXPECT_EQ(Today(Page), (Rows{"Bob 1/1"}));
    // Bob's all-days row comes only from today, since #other's block of earlier days is empty.
    EXPECT_EQ(Total(Page), (Rows{"Bob 1/1"}));
}

TEST_F(StatisticsPageTest, ARefreshKeepsTheChosenChannelWithItsNewCounts)
{
    Page.Refresh();
    Page.cboChannel->setCurrentIndex(1); // #other
    // #other now has 900 words against #Lobby's empty block, so the channel order flips.
    Dir.Write("Chanstat.dat", BlockBytes("#other", {{"Bob", "900", "80"}}) + BlockBytes("#Lobby", {}));
    Page.Refresh();
    EXPECT_EQ(Channels(Page), (Rows{"#other", "#Lobby"})); // now the busier one
    // The selection follows the channel's name, not its old index 1; #other is now at index 0.
    EXPECT_EQ(Page.cboChannel->currentText().toStdString(), "#other");
    EXPECT_EQ(Today(Page), (Rows{"Bob 900/80"}));
}

TEST_F(StatisticsPageTest, WithoutFilesThePageSaysWhereItLooked)
{
    ConsoleDir empty;
    StatisticsPage page(nullptr, empty.Root());
    page.Refresh();
    EXPECT_EQ(page.cboChannel->count(), 0);
    EXPECT_TRUE(Today(page).empty());
    EXPECT_TRUE(page.lblSums->text().isEmpty());
    // With neither file present, the server label names the directory and both missing files.
    EXPECT_EQ(page.lblServer->text().toStdString(),
              "Keine Statistik in " + empty.Root() +
                  ": Chanstat.dat und Totalcstat.dat fehlen (StatServ chanstat schaltet sie f\xC3\xBCr einen "
                  "Kanal ein).");
}

TEST_F(StatisticsPageTest, MarkupInANickIsShownAsWritten)
{
    Dir.Write("Chanstat.dat", BlockBytes("#a", {{"<b>x</b>", "3", "1"}}));
    // An empty file of earlier days is written, so only today's row comes from the files.
    Dir.Write("Totalcstat.dat", "");
    Page.Refresh();
#ifdef KORV_WITH_CHARTS
    // The chart's axis takes its labels as rich text.
    EXPECT_EQ(Today(Page), (Rows{"&lt;b&gt;x&lt;/b&gt; 3/1"}));
#else
    EXPECT_EQ(Today(Page), (Rows{"<b>x</b> 3/1"}));
#endif
}

// Both lists side by side only where each has room for its nicks' labels; otherwise one below the
// other, each as high as before, and the page scrolls.
TEST_F(StatisticsPageTest, NarrowPagesShowTheListsOneBelowTheOther)
{
    Page.Refresh();
    // Widths 1000 and 900 are at or above 760 and show the lists side by side; 600 stacks them.
    // Going back to 900 checks that the layout switches back.
    for (const int width : {1000, 600, 900}) {
        SCOPED_TRACE(width);
        Page.resize(width, 400);
        // A layout change asks the scroll area's page to grow in a later event: let both pass.
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
        const auto [today, total] = ListPlaces(Page);
        if (width >= 760) {
            EXPECT_EQ(today.y(), total.y());
            // Side by side, the second list starts beyond a third of the page width.
            EXPECT_GT(total.x(), width / 3);
        } else {
            EXPECT_EQ(today.x(), total.x());
            // Stacked, the second list starts at least 340 pixels below the first.
            EXPECT_GE(total.y() - today.y(), 340);
        }
    }
}

class StatisticsInWindow : public ::testing::Test
{
protected:
    StatisticsInWindow()
    {
        SetClock(&Clock); // attempts to reach the (absent) server wait for this clock
        Dir.Write("Chanstat.dat", BlockBytes("#Lobby", {{"Ann", "5", "1"}}));
        Window.show();
        Window.activateWindow();
        // The window must be active for the F5 key click to reach it.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    }
    ~StatisticsInWindow() override
    {
        // The start type the window asked for comes before it goes.
        PumpUntil([] { return SystemctlRunsPending() == 0; });
        // The clock is cleared only after the pending systemctl runs have finished.
        SetClock(nullptr);
    }

    FakeClock Clock;
    FakeSystemctl Systemctl;
    ConsoleDir Dir;
    // Declared last, so the window is destroyed before the clock, systemctl and directory it uses.
    Form1 Window{Dir.Root()};
};

TEST_F(StatisticsInWindow, ThePageTakesTheSettingsPlaceAndF5ReadsTheFilesAgain)
{
    Window.menAstat_Click();
    EXPECT_TRUE(Window.Statistik->isVisible());
    EXPECT_FALSE(Window.Picture2->isVisible());
    // The statistics page takes exactly the settings page's place and hides it.
    EXPECT_EQ(Window.Statistik->geometry(), Window.Picture2->geometry());
    EXPECT_EQ(Today(*Window.Statistik), (Rows{"Ann 5/1"}));

    Dir.Write("Chanstat.dat", BlockBytes("#Lobby", {{"Ann", "7", "2"}}));
    EXPECT_EQ(Today(*Window.Statistik), (Rows{"Ann 5/1"})); // nothing is read behind the user's back
    // Only F5 reads the files again, and the page then shows the new counts.
    QTest::keyClick(&Window, Qt::Key_F5);
    EXPECT_EQ(Today(*Window.Statistik), (Rows{"Ann 7/2"}));

    // The settings menu swaps the two pages back.
    Window.menAsettings_Click();
    EXPECT_FALSE(Window.Statistik->isVisible());
    EXPECT_TRUE(Window.Picture2->isVisible());
}

} // namespace
