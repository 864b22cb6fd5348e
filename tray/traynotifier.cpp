// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/traynotifier.h"

#include "session/statusnotifieritem.h"
#include "session/xembedtraywatcher.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QTextDocument>
#include <QWidget>

namespace Ombrel {

namespace {

// Breaks each line of a tip into lines of at most `width` characters,
// between words where it can, and keeps at most `lines` of them, the last
// ending in an ellipsis when some of the tip did not fit.
QString wrapped(const QString& tip, int width, int lines)
{
    QStringList out;
    bool cut = false;
    for (const QString& given : tip.split(QLatin1Char('\n'))) {
        QString rest = given.trimmed();
        do {
            if (out.size() == lines) {
                cut = true;
                break;
            }
            qsizetype end = rest.size();
            if (end > width) {
                end = rest.lastIndexOf(QLatin1Char(' '), width);
                if (end <= 0)
                    end = width; // a word longer than a line is broken inside
            }
            out << rest.left(end).trimmed();
            rest = rest.mid(end).trimmed();
        } while (!rest.isEmpty());
        if (cut)
            break;
    }
    if (cut)
        out.last() = out.last().left(width - 1).trimmed() + QChar(0x2026);
    return out.join(QLatin1Char('\n'));
}

} // namespace

using Session::StatusNotifierItem;

TrayNotifier::TrayNotifier(QObject* parent)
    : QObject(parent)
    , m_item(new StatusNotifierItem(this))
    , m_xembedTray(new Session::XEmbedTrayWatcher(this))
{
    const QString desktopId = QGuiApplication::desktopFileName();
    m_item->setId(desktopId.isEmpty() ? QCoreApplication::applicationName() : desktopId);
    m_item->setTitle(QGuiApplication::applicationDisplayName());
    connect(m_item, &StatusNotifierItem::stateChanged, this, &TrayNotifier::updateFace);
    connect(m_item, &StatusNotifierItem::activated, this, &TrayNotifier::onPrimaryActivation);
    connect(m_item, &StatusNotifierItem::secondaryActivated, this,
            [this](const QPoint& at) { onClick(MiddleButton, at); });
    connect(m_item, &StatusNotifierItem::contextMenuRequested, this,
            [this](const QPoint& at) { onClick(RightButton, at); });
    connect(m_item, &StatusNotifierItem::menuAboutToShow, this, &TrayNotifier::MenuOpening);
    connect(m_xembedTray, &Session::XEmbedTrayWatcher::presenceChanged, this, &TrayNotifier::updateFace);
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
    m_iconPicture = icon;
    m_item->setIcon(icon);
    if (m_xembed)
        m_xembed->setIcon(icon);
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
    m_wanted = value != 0;
    m_item->setEnabled(m_wanted);
    updateFace();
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

QString TrayNotifier::shownToolTip() const
{
    return m_toolTipLimit > 0 ? wrapped(m_toolTip, m_toolTipLimit, kToolTipLines) : m_toolTip;
}

void TrayNotifier::applyToolTip()
{
    const QString tip = shownToolTip();
    m_item->setToolTip(tip); // the item's title, which hosts show as plain text
    // The XEmbed tray's tip is a Qt tool tip, which takes text that looks like
    // markup for markup; the tip is plain text and must show as written.
    if (m_xembed)
        m_xembed->setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpacePre) : tip);
}

QMenu* TrayNotifier::platformMenu() const
{
    return (m_menuButtons & RightButton) ? m_menu.data() : nullptr;
}

void TrayNotifier::applyMenu()
{
    // The tray opens the menu on the right button by itself, in the way its
    // desktop expects; other buttons are handled in onClick.
    m_item->setMenu(platformMenu() ? platformMenu()->actions() : QList<QAction*>());
    if (m_xembed)
        m_xembed->setContextMenu(platformMenu());
}

void TrayNotifier::popUpMenu(const QPoint& at)
{
    if (m_menu)
        m_menu->popup(at);
}

bool TrayNotifier::hostAvailable() const
{
    return m_face != Face::None;
}

void TrayNotifier::updateFace()
{
    using State = StatusNotifierItem::State;
    Face face = Face::None;
    if (m_wanted) {
        const State state = m_item->state();
        if (state == State::Shown) {
            face = Face::StatusNotifier;
        } else if ((state == State::NoWatcher || state == State::NoHost) && m_xembedTray->isPresent()) {
            // Qt's tray icon decides once per process whether it goes over
            // D-Bus, when the first one is made while a watcher has a host. It
            // is made only here, while none has, so it is always the XEmbed kind.
            face = Face::XEmbed;
        }
    }
    const bool wasAvailable = hostAvailable();
    // A tray that went (a panel crashed or restarted) took the way back to a
    // window hidden in it. An XEmbed tray that takes the icon from a host
    // that went may only pass it on to that host (Plasma's xembedsniproxy).
    const bool trayGone = face != m_face && (face == Face::None || m_face == Face::StatusNotifier);
    m_face = face;
    showXEmbedIcon(face == Face::XEmbed);

    const bool available = hostAvailable();
    if (available != wasAvailable)
        Q_EMIT hostAvailabilityChanged(available);
    if (trayGone && m_hiddenInTray && m_owner && !m_owner->isVisible()) {
        restoreOwner(false);
        Q_EMIT Restore();
    }
}

void TrayNotifier::showXEmbedIcon(bool show)
{
    if (show && !m_xembed) {
        m_xembed = new QSystemTrayIcon(m_iconPicture, this);
        connect(m_xembed, &QSystemTrayIcon::activated, this, &TrayNotifier::onActivated);
        applyToolTip();
        applyMenu();
    }
    if (m_xembed)
        m_xembed->setVisible(show);
}

void TrayNotifier::SendToTray()
{
    if (!m_owner)
        return;
    if (hostAvailable()) {
        m_minimizedInstead = false;
        m_hiddenInTray = true;
        m_owner->hide();
    } else {
        // Hiding with no tray to come back from would lose the window.
        m_minimizedInstead = true;
        m_hiddenInTray = false;
        m_owner->showMinimized();
    }
}

void TrayNotifier::restoreOwner(bool activate)
{
    m_minimizedInstead = false;
    m_hiddenInTray = false;
    m_owner->setWindowState(m_owner->windowState() & ~Qt::WindowMinimized);
    m_owner->show();
    m_owner->raise();
    if (activate)
        m_owner->activateWindow();
}

void TrayNotifier::RestoreFromTray()
{
    if (!m_owner)
        return;
    restoreOwner(true);
    Q_EMIT Restore();
}

void TrayNotifier::restoreOnActivation()
{
    if (m_doubleClickRestores && m_trayMode == 1)
        RestoreFromTray();
}

void TrayNotifier::onClick(qint32 button, const QPoint& at)
{
    Q_EMIT Click(button);
    if (m_menuButtons & button)
        popUpMenu(at);
}

// A StatusNotifierItem host's activation is its left click, and the only
// activation it sends: it does here what the double-click does on XEmbed,
// unless the left button is to open the menu.
void TrayNotifier::onPrimaryActivation(const QPoint& at)
{
    onClick(LeftButton, at);
    if (!(m_menuButtons & LeftButton))
        restoreOnActivation();
}

void TrayNotifier::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        onClick(LeftButton, QCursor::pos());
        break;
    case QSystemTrayIcon::Context:
        Q_EMIT Click(RightButton); // the platform opens the menu
        break;
    case QSystemTrayIcon::MiddleClick:
        onClick(MiddleButton, QCursor::pos());
        break;
    case QSystemTrayIcon::DoubleClick:
        Q_EMIT DblClick();
        restoreOnActivation();
        break;
    case QSystemTrayIcon::Unknown:
        break;
    }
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
