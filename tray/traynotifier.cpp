#include "traynotifier.h"

#include <QCursor>
#include <QEvent>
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
    QString tip = m_toolTipLimit > 0 ? wrapped(m_toolTip, m_toolTipLimit, kToolTipLines) : m_toolTip;
    // The tray draws its tip as a Qt tool tip, which takes text that looks
    // like markup for markup; the tip is plain text and must show as written.
    if (Qt::mightBeRichText(tip))
        tip = Qt::convertFromPlainText(tip, Qt::WhiteSpacePre);
    m_icon.setToolTip(tip);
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
