// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/internettransfer.h"
#include "monitor/pagesight.h"
#include "monitor/schoolsearch.h"
#include "session/desktopnotifications.h"
#include "windows/form.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace Ombrel {
class TrayNotifier;
}

namespace Snowvane {

class PanelStatusBar;
class PollTimer;
class Program;
struct StartOptions;

// The main window: the school and interval boxes, Start and Stop, the status
// bar and the menus. It owns the poll timer and the HTTP client, and runs the
// tray object that hides it into the notification area on close.
class frmMain : public Form<QMainWindow>
{
    Q_OBJECT

public:
    static const QString kNotChecking;
    static const QString kMonitoring;
    static const QString kStateShown;  // "Maximized": the window is shown
    static const QString kStateClosed; // "Closed": hidden in the tray, or about to unload

    explicit frmMain(Program& program);
    ~frmMain() override;

    // What the rest of the program, and a look from outside, may read.
    QString formState() const { return strFormState; }
    QString lastPage() const { return strPage.text(); } // made text only when asked
    QString statusText() const;
    const PollTimer& pollTimer() const { return *Timer; }
    const InternetTransfer& transfer() const { return *Inet; }
    Ombrel::TrayNotifier* trayObject() const;
    // Checking has failed too often in a row to trust it.
    bool isBlind() const { return m_sight.isBlind(); }

    // The desktop session is ending: leave as Exit does rather than hide.
    void endSession();

    // What a start from the command line, or a later start of the program,
    // asks of the loaded window.
    void fillBoxes(const StartOptions& options);
    void pressStart();
    // Checking runs already with the school and the period these options
    // would give: pressing Start again would only restart the countdown.
    bool isCheckingAs(const StartOptions& options) const;
    // Hidden in the tray at once, as if closed; with no tray yet, after the
    // first one that comes within trayWait, or else shown.
    void startHidden(std::chrono::milliseconds trayWait);
    // Forward, and back from the tray if hidden there.
    void comeForward();

protected:
    void Form_Unload(bool& cancel) override;
    void Form_Unloading() override;

private:
    void createControls();
    void createStatusBar();
    void createChecking();
    void limitSchoolBox();
    void createMenus();
    void Form_Load();

    void cmdUpdate_Click();
    void cmdStop_Click();
    void Timer_Timer();
    void Inet_Finished(const Snowvane::FetchResult& result);
    void mnuFileSendToTaskbar_Click();
    void mnuFileExit_Click();
    void mnuSysTrayShowHide_Click();
    void mnuSysTrayExit_Click();
    void SysTray_Restore();
    void mnuHelpAbout_Click();

    void updateSight(const Snowvane::FetchResult& result);
    void showBlindness(bool blind);
    void showBlindReason();
    void announceBlindness();
    void announceRecovery();
    void forgetSight();

    void setStatusText(const QString& text);
    void showRefusal(const QString& words);
    void haltChecking();
    void stopChecking();
    void sendToTray();
    void unloadForGood();
    void trayWaitOver();

    Program& m_program;

    QLabel* lblSchool = nullptr;
    QLineEdit* txtSchool = nullptr;
    QLabel* lblInterval = nullptr;
    QLineEdit* txtInterval = nullptr;
    QPushButton* cmdUpdate = nullptr;
    PanelStatusBar* StatusBar = nullptr;
    QPushButton* cmdStop = nullptr;
    PollTimer* Timer = nullptr;
    InternetTransfer* Inet = nullptr;

    QMenu* mnuFile = nullptr;
    QAction* mnuFileSendToTaskbar = nullptr;
    QAction* mnuFileExit = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuHelpAbout = nullptr;
    QMenu* mnuSysTray = nullptr;
    QAction* mnuSysTrayShowHide = nullptr;
    QAction* mnuSysTrayExit = nullptr;

    // Not a child of the window: the tray object outlives its unload.
    QPointer<Ombrel::TrayNotifier> SysTray;
    QString strFormState;
    PageText strPage;

    SchoolSearch m_search;
    CheckTip m_tip;
    PageSight m_sight;
    Session::DesktopNotifications::Handle m_blindNotice = 0;

    bool m_tipRefuses = false; // the tip says why Start refused, not how a check went

    QTimer m_trayWait;
    bool m_waitingForTray = false;
};

} // namespace Snowvane
