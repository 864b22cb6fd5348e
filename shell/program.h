// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/desktopnotifications.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>

class QLineEdit;
class QWidget;

namespace Snowvane {

struct StartOptions;
class frmMain;
class frmAlert;
class frmAbout;
class frmGPL;

// The running program: it keeps the one instance of each window and ends the
// event loop (through ended()) once the main window has been unloaded and no
// window of the program is loaded any more. Hiding the main window in the
// tray does not unload it, and a tray icon alone keeps nothing alive.
class Program : public QObject
{
    Q_OBJECT

public:
    explicit Program(QObject* parent = nullptr);
    ~Program() override;

    // Start-up: loads the main window and shows it, or does what the
    // command line asks.
    frmMain* start();
    frmMain* start(const StartOptions& options);
    // A later start of the program, handed on to this one: its options go to
    // the main window, which comes forward unless they say hidden.
    void startAgain(const StartOptions& options);
    // Told to end from outside (a signal): leaves as Exit does and closes
    // every other window, so the program ends, its notifications withdrawn.
    void end();

    // How long the end waits for the desktop to take the program's
    // notifications away.
    static constexpr std::chrono::milliseconds kNotificationsSettleLimit{2000};

    // Shows a window modeless and without an owner; a window that is already
    // loaded is only brought forward, without loading it again. The alert
    // comes forward without taking the keyboard from whatever the user is
    // typing in, and each opening of it is also a desktop notification,
    // which adds what the page says of the school (pageSays) to its words.
    frmAlert* showAlert(const QLineEdit* schoolBox, const QString& pageSays = {});
    frmAbout* showAbout();
    frmGPL* showLicence();

    // The loaded instances, or null.
    frmMain* mainWindow() const;
    frmAlert* alertWindow() const;
    frmAbout* aboutWindow() const;
    frmGPL* licenceWindow() const;

    QUrl closingsUrl() const { return m_closingsUrl; }
    void setClosingsUrl(const QUrl& url) { m_closingsUrl = url; }

    // The folder that holds the executable, where "GPL.txt" lies.
    QString executableDir() const;
    void setExecutableDir(const QString& dir) { m_executableDir = dir; }

    Session::DesktopNotifications& notifications() { return m_notifications; }

    // The program's waits on the world outside it: how long a hidden start
    // waits for a tray to come, and how long a check waits on a server that
    // sends nothing. Tests that drive the program set them short.
    std::chrono::milliseconds trayWait() const { return m_trayWait; }
    void setTrayWait(std::chrono::milliseconds wait) { m_trayWait = wait; }
    std::chrono::milliseconds silenceLimit() const { return m_silenceLimit; }
    void setSilenceLimit(std::chrono::milliseconds limit) { m_silenceLimit = limit; }
    // The tests that run the program as built shorten both through
    // SNOWVANE_WAIT_LIMIT_MS, read once as the program object is made; it
    // never lengthens a wait, and is taken as no less than kShortestWaitLimit.
    static constexpr std::chrono::milliseconds kShortestWaitLimit{500};

    // Shown, raised and given the keyboard: the user asked for the window.
    static void bringForward(QWidget& window);
    // Raised, or left minimized, and marked as wanting attention; the
    // keyboard stays where the user is typing.
    static void askForAttention(QWidget& window);

signals:
    void ended();
    void mainWindowUnloaded();

private:
    template <class T, class... Args>
    T* load(QPointer<T>& slot, Args&&... args);
    template <class T, class... Args>
    T* show(QPointer<T>& slot, Args&&... args);
    void unloaded();
    void endOnceSettled();
    void announceEnd();
    void announceAlert(const frmAlert& alert, const QString& pageSays);
    void onNotificationActivated(Session::DesktopNotifications::Handle handle);

    QPointer<frmMain> m_main;
    QPointer<frmAlert> m_alert;
    QPointer<frmAbout> m_about;
    QPointer<frmGPL> m_licence;
    QList<QPointer<QWidget>> m_made; // loaded, or unloaded and awaiting their delete
    bool m_started = false;
    bool m_ended = false;
    bool m_endAnnounced = false;
    QTimer m_settleLimit;
    Session::DesktopNotifications m_notifications;
    Session::DesktopNotifications::Handle m_alertNotice = 0;
    bool m_mainUnloaded = false;
    QUrl m_closingsUrl;
    QString m_executableDir;
    std::chrono::milliseconds m_trayWait;
    std::chrono::milliseconds m_silenceLimit;
};

} // namespace Snowvane
