#pragma once

#include <QIcon>
#include <QImage>

namespace Snowvane {

// The program's one picture: a white disc with a black rim, 16 x 16. The
// main, About and licence windows and the tray show it; the alert window
// keeps the toolkit's default on purpose.
QIcon programIcon();

// The picture at a size of its own: the 16 px original, or the same disc
// drawn anew for the larger sizes trays and notification servers ask for.
QImage programPicture(int size);

// The picture with a warning sign over its lower right: checking has gone
// blind. Drawn pixel by pixel at 16 px, smoothly above that.
QIcon blindProgramIcon();
QImage blindProgramPicture(int size);

// The warning sign alone, about `height` pixels high (the 16 px sign is
// 10 high), for a status line.
QImage warningSign(int height);

} // namespace Snowvane
