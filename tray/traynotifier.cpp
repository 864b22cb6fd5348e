#include "traynotifier.h"

#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QWidget>

namespace Ombrel {

TrayNotifier::TrayNotifier(QObject* parent)
    : QObject(parent)
{
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayNotifier::onActivated);
}

TrayNotifier::~TrayNotifier()
{
    if (m_owner)
        m_owner->removeEventFilter(this);
}

void TrayNotifier::setOwnerForm(QWidget* owner)
{
    if (m_owner)
        m_owner->removeEventFilter(this);
    m_owner = owner;
    if (m_owner)
        m_owner->installEventFilter(this);
}

void TrayNotifier::setIconPicture(const QIcon& icon)
{
    m_icon.setIcon(icon);
}

void TrayNotifier::setToolTipText(const QString& text)
{
    m_toolTip = text;
    applyToolTip();
}

void TrayNotifier::setPopupMenu(QMenu* menu)
{
    if (m_menu)
        m_menu->disconnect(this);
    m_menu = menu;
    if (m_menu)
        connect(m_menu.data(), &QMenu::aboutToShow, this, &TrayNotifier::MenuOpening);
    applyMenu();
}

void TrayNotifier::setSetupSwitch1(qint32 value)
{
    m_icon.setVisible(value != 0);
}

void TrayNotifier::setSetupSwitch2(qint32 value)
{
    m_doubleClickRestores = value != 0;
}

void TrayNotifier::setSetupValue1(qint32 value)
{
    m_toolTipLimit = value;
    applyToolTip();
}

void TrayNotifier::setSetupValue2(qint32 value)
{
    m_menuButtons = value;
    applyMenu();
}

void TrayNotifier::setTrayMode(qint32 mode)
{
    m_trayMode = mode;
}

void TrayNotifier::applyToolTip()
{
    m_icon.setToolTip(m_toolTipLimit > 0 ? m_toolTip.left(m_toolTipLimit) : m_toolTip);
}

void TrayNotifier::applyMenu()
{
    // The platform opens a context menu on the right button by itself, in the
    // way its desktop expects; other buttons are handled in onActivated.
    m_icon.setContextMenu((m_menuButtons & RightButton) ? m_menu.data() : nullptr);
}

void TrayNotifier::popUpMenu()
{
    if (m_menu)
        m_menu->popup(QCursor::pos());
}

bool TrayNotifier::canHideIntoTray() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && m_icon.isVisible();
}

void TrayNotifier::SendToTray()
{
    if (!m_owner)
        return;
    if (canHideIntoTray()) {
        m_minimizedInstead = false;
        m_owner->hide();
    } else {
        // Hiding with no tray to come back from would lose the window.
        m_minimizedInstead = true;
        m_owner->showMinimized();
    }
}

void TrayNotifier::RestoreFromTray()
{
    if (!m_owner)
        return;
    m_minimizedInstead = false;
    m_owner->setWindowState(m_owner->windowState() & ~Qt::WindowMinimized);
    m_owner->show();
    m_owner->raise();
    m_owner->activateWindow();
    Q_EMIT Restore();
}

void TrayNotifier::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    qint32 button = 0;
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        button = LeftButton;
        break;
    case QSystemTrayIcon::Context:
        button = RightButton;
        break;
    case QSystemTrayIcon::MiddleClick:
        button = MiddleButton;
        break;
    case QSystemTrayIcon::DoubleClick:
        Q_EMIT DblClick();
        if (m_doubleClickRestores && m_trayMode == 1)
            RestoreFromTray();
        return;
    case QSystemTrayIcon::Unknown:
        return;
    }
    Q_EMIT Click(button);
    if (button != RightButton && (m_menuButtons & button))
        popUpMenu();
}

bool TrayNotifier::eventFilter(QObject* watched, QEvent* event)
{
    // The window came back from the taskbar after a minimize in place of a hide.
    if (watched == m_owner && event->type() == QEvent::WindowStateChange && m_minimizedInstead
        && !(m_owner->windowState() & Qt::WindowMinimized)) {
        m_minimizedInstead = false;
        Q_EMIT Restore();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Ombrel
