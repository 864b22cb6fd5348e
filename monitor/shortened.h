// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace Snowvane {

// Text from outside, as much of it as a tip shows: at most `most`
// characters, the last of them an ellipsis where it was cut, and never half
// a character or a blank before the ellipsis.
QString shortened(QString text, qsizetype most);

} // namespace Snowvane
