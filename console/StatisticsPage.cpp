#include "console/StatisticsPage.h"

#include "console/Cp1252.h"
#include "server/stats/ChanStatFiles.h"
#include "server/stats/Utf8Text.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

#ifdef KORV_WITH_CHARTS
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHorizontalBarSeries>
#include <QValueAxis>
#else
#include <QHeaderView>
#include <QTreeWidget>
#endif

namespace Console
{

namespace
{

// A list needs this much room for ten nicks with their labels; narrower, the two lists go one below
// the other and the page scrolls.
constexpr int ListMinWidth = 380;
constexpr int ListMinHeight = 340;

// Nicks and channel names are stored as users sent them, in Windows-1252 or in UTF-8.
QString Shown(std::string_view Stored)
{
    return QString::fromStdString(TextAsUtf8(Stored));
}

QString Number(std::int64_t Value)
{
    return QLocale(QLocale::German).toString(static_cast<qlonglong>(Value));
}

QString SumsText(const StatSums& Sums)
{
    return Number(Sums.Words) + FromCp1252(" W\xF6rter in ") + Number(Sums.Lines) + " Zeilen von " +
           Number(static_cast<std::int64_t>(Sums.Talkers)) + " Nicks";
}

#ifdef KORV_WITH_CHARTS

QChartView* MakeChart(QWidget* Parent)
{
    auto* view = new QChartView(Parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->chart()->legend()->setAlignment(Qt::AlignBottom);
    view->chart()->legend()->setReverseMarkers(true);
    view->chart()->setMargins(QMargins(4, 4, 4, 4));
    return view;
}

// The busiest nick at the top: a horizontal bar chart stacks its categories from the bottom.
void ShowTalkers(QChartView* View, const QString& Title, const TopTalkers& List)
{
    QChart* chart = View->chart();
    chart->removeAllSeries();
    // A removed axis is no longer the chart's to delete.
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    chart->setTitle(List.Top.empty() ? Title + FromCp1252(" \x96 noch nichts gez\xE4hlt") : Title);
    if (List.Top.empty()) return;
    auto* words = new QBarSet(FromCp1252("W\xF6rter"));
    auto* lines = new QBarSet("Zeilen");
    // The colours of the web page, so both read the same.
    words->setColor(QColor(0x25, 0x63, 0xEB));
    lines->setColor(QColor(0xEA, 0x58, 0x0C));
    QStringList nicks;
    for (auto entry = List.Top.rbegin(); entry != List.Top.rend(); ++entry) {
        *words << static_cast<qreal>(entry->Words);
        *lines << static_cast<qreal>(entry->Lines);
        // The axis reads its labels as rich text: a nick "<b>x</b>" must show as it is written.
        nicks << Shown(entry->Nick).toHtmlEscaped();
    }
    auto* series = new QHorizontalBarSeries();
    // Sets are drawn from the bottom of each row up: words above lines, and first in the legend.
    series->append(lines);
    series->append(words);
    chart->addSeries(series);
    // Long nicks are shortened with "..." rather than running into each other.
    auto* nickAxis = new QBarCategoryAxis();
    nickAxis->append(nicks);
    nickAxis->setTruncateLabels(true);
    chart->addAxis(nickAxis, Qt::AlignLeft);
    series->attachAxis(nickAxis);
    auto* countAxis = new QValueAxis();
    countAxis->setLabelFormat("%.0f");
    countAxis->setMin(0);
    countAxis->setMax(std::max<qreal>(1, static_cast<qreal>(List.Top.front().Words)));
    countAxis->applyNiceNumbers();
    chart->addAxis(countAxis, Qt::AlignBottom);
    series->attachAxis(countAxis);
}

#else

QString PerLine(const StatEntry& Entry)
{
    if (Entry.Lines <= 0) return "-";
    return QLocale(QLocale::German)
        .toString(static_cast<double>(Entry.Words) / static_cast<double>(Entry.Lines), 'f', 1);
}

QTreeWidget* MakeChart(QWidget* Parent)
{
    auto* list = new QTreeWidget(Parent);
    list->setRootIsDecorated(false);
    list->setColumnCount(4);
    list->setHeaderLabels({"Nick", FromCp1252("W\xF6rter"), "Zeilen", FromCp1252("W\xF6rter/Zeile")});
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    return list;
}

void ShowTalkers(QTreeWidget* List, const QString& Title, const TopTalkers& Talkers)
{
    List->clear();
    List->headerItem()->setText(0, Talkers.Top.empty() ? Title + FromCp1252(" \x96 noch nichts gez\xE4hlt")
                                                       : Title);
    for (const StatEntry& entry : Talkers.Top) {
        auto* row = new QTreeWidgetItem(
            List, {Shown(entry.Nick), Number(entry.Words), Number(entry.Lines), PerLine(entry)});
        for (int column = 1; column < 4; ++column)
            row->setTextAlignment(column, Qt::AlignRight);
    }
}

#endif

} // namespace

StatisticsPage::StatisticsPage(QWidget* Parent, std::string Root) : QWidget(Parent), RootPath(std::move(Root))
{
    setAutoFillBackground(true);
    auto* page = new QVBoxLayout(this);
    auto* choice = new QHBoxLayout();
    choice->addWidget(new QLabel("Kanal:", this));
    cboChannel = new QComboBox(this);
    cboChannel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    choice->addWidget(cboChannel);
    choice->addStretch(1);
    page->addLayout(choice);
    lblSums = new QLabel(this);
    lblSums->setWordWrap(true);
    page->addWidget(lblSums);
#ifdef KORV_WITH_CHARTS
    chtToday = MakeChart(this);
    chtTotal = MakeChart(this);
    ListToday = chtToday;
    ListTotal = chtTotal;
#else
    lstToday = MakeChart(this);
    lstTotal = MakeChart(this);
    ListToday = lstToday;
    ListTotal = lstTotal;
#endif
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* lists = new QWidget(scroll);
    ListGrid = new QGridLayout(lists);
    ListGrid->setContentsMargins(0, 0, 0, 0);
    ListToday->setMinimumHeight(ListMinHeight);
    ListTotal->setMinimumHeight(ListMinHeight);
    scroll->setWidget(lists);
    ArrangeLists();
    page->addWidget(scroll, 1);
    lblServer = new QLabel(this);
    lblServer->setWordWrap(true);
    page->addWidget(lblServer);
    QObject::connect(cboChannel, &QComboBox::currentIndexChanged, this,
                     [this](int Index) { cboChannel_Changed(Index); });
}

void StatisticsPage::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    ArrangeLists();
}

void StatisticsPage::ArrangeLists()
{
    const bool sideBySide = width() >= 2 * ListMinWidth;
    if (sideBySide == SideBySide && ListGrid->count() == 2) return;
    SideBySide = sideBySide;
    ListGrid->removeWidget(ListToday);
    ListGrid->removeWidget(ListTotal);
    ListGrid->addWidget(ListToday, 0, 0);
    ListGrid->addWidget(ListTotal, sideBySide ? 0 : 1, sideBySide ? 1 : 0);
    // Side by side they share the width equally, whatever each would like.
    ListGrid->setColumnStretch(0, 1);
    ListGrid->setColumnStretch(1, sideBySide ? 1 : 0);
}

void StatisticsPage::Refresh()
{
    const QString chosen = cboChannel->currentText();
    const ChanStats stats = ReadChanStats(RootPath);
    Figures = MakeStatFigures(stats.Channels, TopCount);
    {
        const QSignalBlocker quiet(cboChannel);
        cboChannel->clear();
        for (const ChannelFigures& channel : Figures.ChannelList)
            cboChannel->addItem(Shown(channel.Channel));
        cboChannel->setCurrentIndex(std::max(0, cboChannel->findText(chosen)));
    }
    cboChannel_Changed(cboChannel->currentIndex());

    QString server;
    for (const StatFile* file : {&stats.Day, &stats.Total})
        if (!file->Error.empty())
            server +=
                FromCp1252("Nicht lesbar: ") + QString::fromStdString(file->Path + ": " + file->Error) + "\n";
    if (!stats.Day.Exists && !stats.Total.Exists)
        server +=
            "Keine Statistik in " + QString::fromStdString(RootPath) +
            FromCp1252(": Chanstat.dat und Totalcstat.dat fehlen (StatServ chanstat schaltet sie f\xFCr "
                       "einen Kanal ein).");
    else
        server += "Server: " + Number(static_cast<std::int64_t>(Figures.Channels)) +
                  FromCp1252(" Kan\xE4le mit Statistik, heute ") +
                  Number(static_cast<std::int64_t>(Figures.ChannelsToday)) + " davon aktiv. Heute " +
                  SumsText(Figures.Today) + ", insgesamt " + SumsText(Figures.Total) + ".";
    lblServer->setText(server);
}

void StatisticsPage::cboChannel_Changed(int Index)
{
    static const TopTalkers nobody;
    const bool chosen = Index >= 0 && static_cast<std::size_t>(Index) < Figures.ChannelList.size();
    const TopTalkers& today = chosen ? Figures.ChannelList[static_cast<std::size_t>(Index)].Today : nobody;
    const TopTalkers& total = chosen ? Figures.ChannelList[static_cast<std::size_t>(Index)].Total : nobody;
    lblSums->setText(chosen ? "Heute " + SumsText(today.Sums) + ", alle Tage " + SumsText(total.Sums) + "."
                            : QString());
#ifdef KORV_WITH_CHARTS
    ShowTalkers(chtToday, "Heute", today);
    ShowTalkers(chtTotal, "Alle Tage", total);
#else
    ShowTalkers(lstToday, "Heute", today);
    ShowTalkers(lstTotal, "Alle Tage", total);
#endif
}

} // namespace Console
