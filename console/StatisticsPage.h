#pragma once
// The page "Statistik": a channel chosen from the statistics files in the program directory, and
// its busiest nicks of today and of all days as bar charts (as tables where the console was built
// without Qt Charts). The files are read when the page is shown and on F5, never written.

#include "server/stats/StatFigures.h"

#include <QWidget>

#include <string>

class QComboBox;
class QGridLayout;
class QLabel;
#ifdef KORV_WITH_CHARTS
class QChartView;
#else
class QTreeWidget;
#endif

namespace Console
{

class StatisticsPage final : public QWidget
{
public:
    // RootPath is the program directory with its "/".
    StatisticsPage(QWidget* Parent, std::string RootPath);

    static constexpr std::size_t TopCount = 10;

    // Reads the files again; the chosen channel stays chosen while the files still have it.
    void Refresh();

    QComboBox* cboChannel = nullptr;
    QLabel* lblSums = nullptr;   // the chosen channel's sums
    QLabel* lblServer = nullptr; // the server's sums, or why there is nothing to show
#ifdef KORV_WITH_CHARTS
    QChartView* chtToday = nullptr;
    QChartView* chtTotal = nullptr;
#else
    QTreeWidget* lstToday = nullptr;
    QTreeWidget* lstTotal = nullptr;
#endif

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void cboChannel_Changed(int Index);
    void ArrangeLists();

    std::string RootPath;
    StatFigures Figures;
    QWidget* ListToday = nullptr;
    QWidget* ListTotal = nullptr;
    QGridLayout* ListGrid = nullptr; // inside a scroll area
    bool SideBySide = false;
};

} // namespace Console
