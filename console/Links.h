#pragma once
// The two links of the settings page: the message-of-the-day file and the chat address, each
// opened with the desktop's default application for it.

#include <QLabel>
#include <QLineEdit>

#include <functional>

namespace Console
{

// Opens a file path or an address with the desktop's default application; false when nothing
// could be started.
bool OpenDocument(const QString& Target);

// A label that acts on a click, drawn blue and underlined like a link.
class LinkLabel final : public QLabel
{
public:
    LinkLabel(const QString& Text, QWidget* Parent);
    std::function<void()> OnClick;

protected:
    void changeEvent(QEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
};

// A borderless, read-only text box that acts on a click unless the click selected text, so the
// address can still be copied.
class LinkEdit final : public QLineEdit
{
public:
    explicit LinkEdit(QWidget* Parent);
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
};

} // namespace Console
