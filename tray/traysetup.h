// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QIcon;
class QMenu;
class QWidget;

namespace Snowvane {

// The tray icon's tip while all is well.
inline QString trayToolTip()
{
    return QStringLiteral("Snowvane");
}

// Binds a freshly made tray object to the main window, its icon and its tray
// menu. The order and the values are the component's contract; the tray type
// is a parameter so the sequence can be checked on its own.
template <class Tray>
void setUpTray(Tray& tray, QWidget* owner, const QIcon& icon, QMenu* popup)
{
    tray.setOwnerForm(owner);
    tray.setSetupSwitch2(-1);
    tray.setIconPicture(icon);
    tray.setSetupSwitch1(-1);
    tray.setPopupMenu(popup);
    tray.setSetupValue2(2);
    tray.setSetupValue1(64);
    tray.setTrayMode(0);
    tray.setToolTipText(trayToolTip());
}

} // namespace Snowvane
