#pragma once
// Waiting for the desktop's notification area. Started with the desktop session, the server often
// runs before the panel that holds the icons; an icon added then would never be seen. The watch
// looks for a notification area now and every PollMs after, and adds the icon once there is one.
// From then on Qt follows the area itself (a panel that restarts gets the icon back).

#include "net/SelfTimer.h"

#include <functional>

class TrayWatch final : public TimerOwner
{
public:
    static constexpr long PollMs = 2000;

    // Asks Present at once and then every PollMs until it says yes; then calls Appeared, once.
    TrayWatch(std::function<bool()> Present, std::function<void()> Appeared);
    ~TrayWatch();
    TrayWatch(const TrayWatch&) = delete;
    TrayWatch& operator=(const TrayWatch&) = delete;

    void TimerEvent(int TimerID) override;
    bool Found() const { return Seen; }

private:
    void Look();

    std::function<bool()> Present;
    std::function<void()> Appeared;
    bool Seen = false;
};

// Whether the windowing system of this process can have a notification area at all (X11 and
// Wayland can; Qt's offscreen and minimal platforms cannot).
bool TrayCanAppear();
// Whether a notification area is there now: a StatusNotifier host on the session bus (KDE, GNOME
// with its extension, most Wayland panels) or the owner of the X tray selection (XEmbed panels).
// Unlike QSystemTrayIcon::isSystemTrayAvailable, asking never makes Qt settle on "no
// StatusNotifier host" for the rest of the run.
bool TrayPresent();
