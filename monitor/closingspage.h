// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>

namespace Snowvane {

// The station's school-closings page. Fixed in the program on purpose: the
// user names a school, never a web site.
inline QUrl closingsPageUrl()
{
    return QUrl(QStringLiteral("http://www.wsnv.com/closings/index.asp"));
}

} // namespace Snowvane
