/*
 * Sets up the desktop programs' display and draws their pictures. PrepareDisplay must run before
 * QApplication exists: it puts a platform list ending in "minimal" into QT_QPA_PLATFORM and
 * records that it did. DisplayReached, called afterwards, removes that variable and reports
 * whether Qt had to fall back. PaintMark draws the one bubble mark used by both the icon and the
 * console picture.
 */
#include "desktop/DesktopSupport.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdlib>
#include <string>

namespace
{

constexpr const char* FallbackPlatform = "minimal";
bool FallbackOffered = false;

// An empty value counts as unset.
bool EnvironmentSet(const char* Name)
{
    const char* value = std::getenv(Name);
    return value != nullptr && value[0] != '\0';
}

// A speech bubble with a "K": the mark of both programs.
void PaintMark(QPainter& Painter, const QRectF& Area)
{
    Painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bubble;
    // Every measure is in sixteenths of the width; a 32-pixel icon gives unit 2, a 16-pixel letter
    // and a bubble ending 8 pixels above the bottom.
    const qreal unit = Area.width() / 16.0;
    bubble.addRoundedRect(Area.adjusted(unit, unit, -unit, -4 * unit), 3 * unit, 3 * unit);
    QPolygonF tail;
    tail << QPointF(Area.left() + 4 * unit, Area.bottom() - 4.5 * unit)
         << QPointF(Area.left() + 3 * unit, Area.bottom() - unit)
         << QPointF(Area.left() + 8 * unit, Area.bottom() - 4.5 * unit);
    bubble.addPolygon(tail);
    // Winding fill plus simplified() merges the tail and the bubble into one outline, so their
    // overlap is not left unfilled.
    bubble.setFillRule(Qt::WindingFill);
    Painter.fillPath(bubble.simplified(), QColor(0x1f, 0x5f, 0xbf));
    QFont font("Sans");
    font.setBold(true);
    font.setPixelSize(static_cast<int>(8 * unit));
    Painter.setFont(font);
    Painter.setPen(Qt::white);
    Painter.drawText(Area.adjusted(unit, unit, -unit, -4 * unit), Qt::AlignCenter, "K");
}

} // namespace

bool PrepareDisplay()
{
    // A platform the user chose is kept and no fallback is recorded, so DisplayReached then
    // returns true.
    if (EnvironmentSet("QT_QPA_PLATFORM")) return true;
    const bool wayland = EnvironmentSet("WAYLAND_DISPLAY");
    if (!wayland && !EnvironmentSet("DISPLAY")) return false;
    // Only for the QApplication of this process: programs started from here choose their own.
    const std::string platforms = std::string(wayland ? "wayland;xcb;" : "xcb;") + FallbackPlatform;
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platforms));
    FallbackOffered = true;
    return true;
}

bool DisplayReached()
{
    if (!FallbackOffered) return true;
    // Once QApplication has read the list, only "minimal" as the chosen platform means both real
    // platforms failed.
    qunsetenv("QT_QPA_PLATFORM");
    return QGuiApplication::platformName() != FallbackPlatform;
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        PaintMark(painter, QRectF(0, 0, size, size));
        // Painting is ended before the pixmap is added to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPixmap ConsolePicture()
{
    QPixmap picture(156, 234);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 234);
    sky.setColorAt(0, QColor(0x0b, 0x24, 0x4d));
    sky.setColorAt(1, QColor(0x2c, 0x6f, 0xc9));
    painter.fillRect(picture.rect(), sky);
    // 38 + 80 + 38 = 156, so the mark is centred across the picture.
    PaintMark(painter, QRectF(38, 40, 80, 80));
    QFont font("Sans");
    font.setBold(true);
    font.setPixelSize(17);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 140, 156, 24), Qt::AlignCenter, "KorvaneIRCD");
    font.setBold(false);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRect(0, 166, 156, 20), Qt::AlignCenter, "Console");
    return picture;
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitized builds: the desktop's system libraries (D-Bus, fontconfig) keep some allocations for
// the life of the process. They are not ours to free and would hide our own leaks in the report.
extern "C" const char* __lsan_default_suppressions()
{
    // One suppression per line.
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
#endif
