// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>

class QWidget;

namespace Snowvane {

// What the program asks of the window manager directly, where Qt has no
// word for it.

// Asks the window manager to leave a top-level window out of the taskbar
// (and the pager). Call it once the window's flags are final and before it is
// first shown. On Windows a tool window already stays out; elsewhere, where
// the desktop offers no way, it does nothing.
void keepOutOfTaskbar(QWidget& window);

// The frame the window manager will put around a top-level window that is
// not yet shown (left, top, right, bottom). Qt learns it only once the window
// is on screen; this asks the window manager beforehand and gives it a moment
// to answer. Empty where it cannot be known (no such window manager, not X11).
// It makes the native window.
QMargins expectedFrameMargins(QWidget& window);

} // namespace Snowvane
