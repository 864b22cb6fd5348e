// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>
#include <QSize>

namespace Snowvane {

// The windows are laid out in twips, 1/1440 inch: 15 twips make one
// device-independent pixel, so the layout follows the screen's scale factor.
constexpr int twips(int value)
{
    return (2 * value + 15) / 30; // to the nearest pixel
}

constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

constexpr QSize twipsSize(int width, int height)
{
    return QSize(twips(width), twips(height));
}

} // namespace Snowvane
