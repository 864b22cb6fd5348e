// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

namespace Snowvane {

// What a closings page says where it lists the school: the text of the table
// row, list item or line that holds the hit (at, length) in `around`, markup
// removed, character references read, white space collapsed, at most
// kMostSaid characters. Never text of a neighbouring row, item or line.
QString whatThePageSays(QStringView around, qsizetype at, qsizetype length);

inline constexpr qsizetype kMostSaid = 120;

} // namespace Snowvane
