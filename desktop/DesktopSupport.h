#pragma once
// What both desktop programs need before and around QApplication: a display check that never
// aborts, and the program's own pictures.

#include <QIcon>
#include <QPixmap>

// Chooses the windowing platform before QApplication is created. False when there is plainly no
// display (no DISPLAY, no WAYLAND_DISPLAY and no QT_QPA_PLATFORM). Otherwise a display that
// cannot be reached makes Qt fall back to its "minimal" platform instead of aborting; see
// DisplayReached.
bool PrepareDisplay();
// After QApplication exists: false when the fallback of PrepareDisplay had to be taken.
bool DisplayReached();

// The program icon (window and tray).
QIcon ProgramIcon();
// The picture at the top left of the console window.
QPixmap ConsolePicture();
