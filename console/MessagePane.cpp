/*
 * Keeps the last RingSize entries in a ring and paints them from the newest upward, each wrapped
 * into rows of fixed-width characters, until the pane's top is reached.
 */
#include "console/MessagePane.h"

#include "console/Cp1252.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

namespace Console
{

MessagePane::MessagePane(QWidget* Parent) : QWidget(Parent)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    setFont(font);
    setAutoFillBackground(false);
    const QFontMetrics metrics(font);
    // A width and height of at least 1 keep the per-row division in painting from dividing by
    // zero.
    CharWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('x')));
    CharHeight = std::max(1, metrics.height());
    LineColors.fill(0xE0E0E0);
}

void MessagePane::AddToBuff(const std::string& Text, std::uint32_t Color)
{
    // The ring advances before writing, so LinePos always names the newest entry and the oldest is
    // overwritten; from LinePos 7 the next entry goes to 0.
    LinePos = (LinePos + 1) % RingSize;
    LineTexts[static_cast<std::size_t>(LinePos)] = FromServer(Text);
    LineColors[static_cast<std::size_t>(LinePos)] = Color;
    if (!window()->isMinimized()) update();
}

void MessagePane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    PaintConsole(painter);
}

void MessagePane::PaintConsole(QPainter& Painter)
{
    const int rowHeight = CharHeight + 2;
    const int perRow = std::max(1, width() / CharWidth);
    const QFontMetrics metrics(font());
    int bottom = height(); // where the entry being placed must end
    for (int step = 0; step < RingSize; ++step) {
        const int index = (LinePos - step + RingSize) % RingSize;
        const QString& text = LineTexts[static_cast<std::size_t>(index)];
        // An empty entry still takes one row; with 80 characters per row a 170-character entry
        // takes 3 rows, split at 80 and 160.
        const int rows = std::max<int>(1, static_cast<int>((text.size() + perRow - 1) / perRow));
        const int top = bottom - rows * rowHeight;
        if (top < 0) break; // the oldest entries do not fit any more
        Painter.setPen(QColor::fromRgb(LineColors[static_cast<std::size_t>(index)]));
        for (int row = 0; row < rows; ++row) {
            const int rowTop = top + row * rowHeight;
            Painter.fillRect(1, rowTop, width() - 1, CharHeight, Qt::black);
            Painter.drawText(3, rowTop + metrics.ascent(), text.mid(row * perRow, perRow));
        }
        bottom = top;
    }
}

} // namespace Console
