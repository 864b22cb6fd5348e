#pragma once

#include <QIcon>

namespace Snowvane {

// The program's one picture: a white disc with a black rim, 16 x 16. The
// main, About and licence windows and the tray show it; the alert window
// keeps the toolkit's default on purpose.
QIcon programIcon();

} // namespace Snowvane
