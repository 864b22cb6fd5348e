// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QImage>

#include <array>

namespace Snowvane {

// The sizes the program's picture comes in: the tray sizes desktops use, and
// the larger ones for menus, window lists and high-density screens.
inline constexpr std::array<int, 6> kProgramIconSizes{16, 22, 24, 32, 48, 64};

// The program's picture at one of those sizes: a white disc with a black rim
// on transparency. The 16 px picture is drawn by hand, pixel for pixel; the
// others are painted from the same shape.
QImage programPicture(int size);

// The program's icon with every size above, so that trays of any height and
// screens at a device pixel ratio of 2 get a sharp picture. The main, About
// and licence windows and the tray show it; the alert window keeps the
// toolkit's default on purpose.
QIcon programIcon();

// The picture with a warning sign over its lower right: checking has gone
// blind. Drawn pixel by pixel at 16 px, smoothly above that.
QIcon blindProgramIcon();
QImage blindProgramPicture(int size);

// The warning sign alone, about `height` pixels high (the 16 px sign is
// 10 high), for a status line.
QImage warningSign(int height);

} // namespace Snowvane
