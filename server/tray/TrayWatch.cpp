#include "server/tray/TrayWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QString>
#include <QVariant>

#ifdef KORV_WITH_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#else
#include <QSystemTrayIcon>
#endif

namespace
{

constexpr int LookTimer = 1;
// The session bus answers at once; a hung one must not hold the server's loop for long.
constexpr int BusAnswerMs = 500;

bool StatusNotifierPresent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner");
    ask << QString("org.kde.StatusNotifierWatcher");
    const QDBusMessage answer = bus.call(ask, QDBus::Block, BusAnswerMs);
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
           answer.arguments().constFirst().toBool();
}

#ifdef KORV_WITH_XCB
template <class T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// The screen of DISPLAY (":0.1" is screen 1); each screen has a tray selection of its own.
int ScreenNumber()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return 0;
    const std::string text = display;
    const std::size_t colon = text.rfind(':');
    const std::size_t dot = text.find('.', colon == std::string::npos ? 0 : colon);
    return dot == std::string::npos ? 0 : std::atoi(text.c_str() + dot + 1);
}

// An XEmbed tray owns the selection _NET_SYSTEM_TRAY_S<screen> while it runs.
bool XEmbedTrayPresent()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return false;
    xcb_connection_t* connection = x11->connection();
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(ScreenNumber());
    // Only an atom that exists: a tray that never ran leaves none to look at.
    const XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}
#else
// Without libxcb Qt is asked; it may then miss a StatusNotifier host that comes later.
bool XEmbedTrayPresent()
{
    return QGuiApplication::platformName() == "xcb" && QSystemTrayIcon::isSystemTrayAvailable();
}
#endif

} // namespace

TrayWatch::TrayWatch(std::function<bool()> IsPresent, std::function<void()> OnAppeared)
    : Present(std::move(IsPresent)), Appeared(std::move(OnAppeared))
{
    Look();
}

TrayWatch::~TrayWatch()
{
    StopAllTimers(this);
}

void TrayWatch::TimerEvent(int TimerID)
{
    if (TimerID == LookTimer) Look();
}

void TrayWatch::Look()
{
    if (Seen) return;
    if (!Present()) {
        StartTimer(this, PollMs, LookTimer);
        return;
    }
    Seen = true;
    Appeared();
}

bool TrayCanAppear()
{
    const QString platform = QGuiApplication::platformName();
    return platform == "xcb" || platform.startsWith("wayland");
}

bool TrayPresent()
{
    return StatusNotifierPresent() || XEmbedTrayPresent();
}
