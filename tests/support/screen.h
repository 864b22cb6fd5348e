// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

class QWidget;

// What a person sees of the X desktop and what they do with the pointer, for
// the tests on real desktops.
namespace Screen {

// The whole screen, kept as NAME.png in the current folder.
QImage screenshot(const QString& name);
// The white area around a white pixel, within the bounds; its pixels are
// marked in seen. White: no channel below lightest.
QRect whiteArea(const QImage& screen, QPoint seed, const QRect& bounds, QImage& seen, int* count, int lightest = 255);
// The program's icons in a strip of the screen (a panel): the white discs
// there, their centres in screen coordinates. Some panels draw icons a
// little faded (GNOME's AppIndicator extension, at 94 %): lightest allows for it.
QList<QPoint> whiteDiscs(const QImage& screen, const QRect& strip, int lightest = 255);
// Button 1 left, 2 middle, 3 right; repeat 2 is a double-click.
void pointerClick(const QPoint& at, int button = 1, int repeat = 1);
void pointerMove(const QPoint& to);

// What the X server says of a window's mapping: IsViewable, IsUnMapped.
QString mapState(const QWidget* window);
// Shown as a person sees it: mapped, and not minimized.
bool shown(const QWidget* window);
// The window the window manager calls active.
QString activeWindow();

} // namespace Screen
