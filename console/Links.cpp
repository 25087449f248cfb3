#include "console/Links.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>

namespace Console
{

namespace
{

void StyleAsLink(QWidget& Widget)
{
    QFont font = Widget.font();
    font.setUnderline(true);
    Widget.setFont(font);
    QPalette palette = Widget.palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    palette.setColor(QPalette::Text, Qt::blue);
    Widget.setPalette(palette);
    Widget.setCursor(Qt::PointingHandCursor);
}

} // namespace

bool OpenDocument(const QString& Target)
{
    const QUrl url = QFileInfo(Target).isAbsolute() ? QUrl::fromLocalFile(Target) : QUrl(Target);
    return QDesktopServices::openUrl(url);
}

LinkLabel::LinkLabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent)
{
    StyleAsLink(*this);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    QLabel::mouseReleaseEvent(Event);
    if (Event->button() == Qt::LeftButton && isEnabled() && OnClick) OnClick();
}

LinkEdit::LinkEdit(QWidget* Parent) : QLineEdit(Parent)
{
    setFrame(false);
    setReadOnly(true);
    StyleAsLink(*this);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    setPalette(palette);
}

void LinkEdit::mouseReleaseEvent(QMouseEvent* Event)
{
    QLineEdit::mouseReleaseEvent(Event);
    if (Event->button() == Qt::LeftButton && !hasSelectedText() && OnClick) OnClick();
}

} // namespace Console
