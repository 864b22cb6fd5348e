#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;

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
//                 while it is hidden in the tray (TrayMode 1).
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
// Without a tray to hide into (no tray host on the desktop), SendToTray
// minimizes the owner window instead, so the taskbar can bring it back; when
// the user does so, Restore is raised as after any restore.
class TrayNotifier : public QObject
{
    Q_OBJECT

public:
    enum MouseButton : qint32 { LeftButton = 1, RightButton = 2, MiddleButton = 4 };
    static constexpr int kToolTipLines = 4;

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

    // For a look from outside; the caller itself never reads them.
    const QSystemTrayIcon& trayIcon() const { return m_icon; }
    qint32 trayMode() const { return m_trayMode; }

signals:
    // The owner window was shown again, by RestoreFromTray or by the user.
    void Restore();
    // A single click on the icon, with the button (1 left, 2 right, 4 middle).
    void Click(qint32 button);
    // A double-click on the icon.
    void DblClick();
    // The popup menu is about to open.
    void MenuOpening();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void applyMenu();
    void applyToolTip();
    void popUpMenu();
    bool canHideIntoTray() const;

    QSystemTrayIcon m_icon;
    QPointer<QWidget> m_owner;
    QPointer<QMenu> m_menu;
    QString m_toolTip;
    qint32 m_toolTipLimit = 0;
    qint32 m_menuButtons = RightButton;
    qint32 m_trayMode = 0;
    bool m_doubleClickRestores = false;
    bool m_minimizedInstead = false;
};

} // namespace Ombrel
