#pragma once

class QWidget;

namespace Snowvane {

// Asks the window manager to leave a top-level window out of the taskbar
// (and the pager). Call it once the window's flags are final and before it is
// first shown. On Windows a tool window already stays out; elsewhere, where
// the desktop offers no way, it does nothing.
void keepOutOfTaskbar(QWidget& window);

} // namespace Snowvane
