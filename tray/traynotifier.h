// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;

namespace Session {
class StatusNotifierItem;
class XEmbedTrayWatcher;
} // namespace Session

namespace Ombrel {

// Keeps an icon with a tip text and a popup menu in the desktop's notification
// area for one owner window, hides that window into the tray and shows it again.
//
// The caller sets the properties once after creating the object and never
// reads them back. Numbers and switches are 32-bit integers; a switch is on
// when it is not 0 (callers pass -1 for true).
//
//   OwnerForm     the window that SendToTray hides and RestoreFromTray shows.
//   IconPicture   the picture in the tray.
//   ToolTipText   the tip shown over the icon, as plain text.
//   PopupMenu     the menu a click on the icon opens (see SetupValue2).
//   SetupSwitch1  on: the icon stands in the tray; off: it is kept out.
//   SetupSwitch2  on: a double-click on the icon restores the owner window
//                 while it is hidden in the tray (TrayMode 1); on a
//                 StatusNotifierItem tray, where hosts send a single
//                 activation (a left click) and never a double-click, that
//                 activation restores instead.
//   SetupValue1   the longest line of the tip, in characters (the classic
//                 tray's whole tip held 64). A longer tip is not cut there but
//                 broken between words onto further lines, so a tip that
//                 says why something failed keeps its reason; at most
//                 kToolTipLines lines are shown, the last ending in "..." when
//                 more did not fit, since tips often carry text from outside.
//                 0 or less: the tip is shown as given.
//   SetupValue2   which mouse buttons open PopupMenu, as a mask: 1 left,
//                 2 right, 4 middle.
//   TrayMode      what the caller says of its window: 0 shown, 1 hidden in
//                 the tray.
//
// The icon goes to whichever tray the desktop has, and follows it: to a
// StatusNotifierItem host (KDE, GNOME's AppIndicator, XFCE, waybar) when a
// watcher with a host is on the session bus, otherwise to an X11 XEmbed tray;
// never to both. A tray that appears later gets the icon. Without a tray to
// hide into, SendToTray minimizes the owner window instead, so the taskbar
// can bring it back; when the user does so, Restore is raised as after any
// restore. When the tray goes while the owner window is hidden in it, the
// window is shown again and Restore is raised, so it is never out of reach;
// so too when a StatusNotifierItem host goes and an XEmbed tray remains.
//
// Icon, tip and menu may be set again at any time; the tray shows the change.
class TrayNotifier : public QObject
{
    Q_OBJECT

public:
    enum MouseButton : qint32 { LeftButton = 1, RightButton = 2, MiddleButton = 4 };
    static constexpr int kToolTipLines = 4;

    // Where the icon is shown.
    enum class Face { None, StatusNotifier, XEmbed };
    Q_ENUM(Face)

    explicit TrayNotifier(QObject* parent = nullptr);
    ~TrayNotifier() override;

    void setOwnerForm(QWidget* owner);
    void setIconPicture(const QIcon& icon);
    void setToolTipText(const QString& text);
    void setPopupMenu(QMenu* menu);
    void setSetupSwitch1(qint32 value);
    void setSetupSwitch2(qint32 value);
    void setSetupValue1(qint32 value);
    void setSetupValue2(qint32 value);
    void setTrayMode(qint32 mode);

    void SendToTray();
    void RestoreFromTray();

    // Whether a tray is there to hide the owner window into.
    bool hostAvailable() const;

    // For a look from outside; the caller itself never reads them.
    Face face() const { return m_face; }
    bool iconWanted() const { return m_wanted; }
    QString shownToolTip() const;
    QIcon iconPicture() const { return m_iconPicture; }
    QMenu* platformMenu() const; // the menu the tray opens itself, on the right button
    qint32 trayMode() const { return m_trayMode; }
    const Session::StatusNotifierItem& statusNotifierItem() const { return *m_item; }
    const QSystemTrayIcon* xembedIcon() const { return m_xembed; }

signals:
    // The owner window was shown again, by RestoreFromTray or by the user.
    void Restore();
    // A single click on the icon, with the button (1 left, 2 right, 4 middle).
    void Click(qint32 button);
    // A double-click on the icon.
    void DblClick();
    // The popup menu is about to open.
    void MenuOpening();

    // A tray to hide into came or went.
    void hostAvailabilityChanged(bool available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onClick(qint32 button, const QPoint& at);
    void onPrimaryActivation(const QPoint& at);
    void restoreOnActivation();
    void applyMenu();
    void applyToolTip();
    void popUpMenu(const QPoint& at);
    void updateFace();
    void showXEmbedIcon(bool show);
    void restoreOwner(bool activate);

    Session::StatusNotifierItem* m_item;
    Session::XEmbedTrayWatcher* m_xembedTray;
    QSystemTrayIcon* m_xembed = nullptr; // made once an XEmbed tray is to show the icon
    QPointer<QWidget> m_owner;
    QPointer<QMenu> m_menu;
    QIcon m_iconPicture;
    QString m_toolTip;
    qint32 m_toolTipLimit = 0;
    qint32 m_menuButtons = RightButton;
    qint32 m_trayMode = 0;
    Face m_face = Face::None;
    bool m_wanted = false;
    bool m_doubleClickRestores = false;
    bool m_minimizedInstead = false;
    bool m_hiddenInTray = false;
};

} // namespace Ombrel
