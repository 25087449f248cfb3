#include "console/Links.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>

namespace Console
{

namespace
{

// Blue only while it can be clicked: a disabled link keeps the system's greyed-out text, so it
// does not look as if it would open anything.
void StyleAsLink(QWidget& Widget)
{
    QFont font = Widget.font();
    font.setUnderline(true);
    Widget.setFont(font);
    QPalette palette = Widget.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, Qt::blue);
        palette.setColor(group, QPalette::Text, Qt::blue);
    }
    Widget.setPalette(palette);
    Widget.setCursor(Qt::PointingHandCursor);
}

// The hand says "click me"; a disabled link gets the plain pointer.
void FollowEnabled(QWidget& Widget)
{
    if (Widget.isEnabled())
        Widget.setCursor(Qt::PointingHandCursor);
    else
        Widget.unsetCursor();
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

void LinkLabel::changeEvent(QEvent* Event)
{
    QLabel::changeEvent(Event);
    if (Event->type() == QEvent::EnabledChange) FollowEnabled(*this);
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
