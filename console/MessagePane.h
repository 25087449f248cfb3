#pragma once
// The message pane at the bottom of the console: the last eight entries, newest at the bottom,
// each in its own colour on black, wrapped at the pane's width.

#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

namespace Console
{

class MessagePane final : public QWidget
{
public:
    explicit MessagePane(QWidget* Parent);

    static constexpr int RingSize = 8;

    // Adds an entry (UTF-8, or Windows-1252 bytes) and repaints unless the window is minimized.
    void AddToBuff(const std::string& Text, std::uint32_t Color);

    std::array<QString, RingSize> LineTexts;
    std::array<std::uint32_t, RingSize> LineColors{};
    int LinePos = 0; // the newest entry; the first one goes to index 1
    int CharWidth = 0;
    int CharHeight = 0;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void PaintConsole(QPainter& Painter);
};

} // namespace Console
