// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/program.h"

#include "monitor/closingspage.h"
#include "monitor/internettransfer.h"
#include "shell/commandline.h"
#include "shell/frmMain.h"
#include "windows/frmAbout.h"
#include "windows/frmAlert.h"
#include "windows/frmGPL.h"
#include "windows/programicon.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace Snowvane {

namespace {

// SNOWVANE_WAIT_LIMIT_MS in whole milliseconds, if set and a number.
std::optional<std::chrono::milliseconds> waitLimitFromEnvironment()
{
    bool ok = false;
    const qint64 limit = qEnvironmentVariable("SNOWVANE_WAIT_LIMIT_MS").toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return std::max(std::chrono::milliseconds(limit), Program::kShortestWaitLimit);
}

} // namespace

Program::Program(QObject* parent)
    : QObject(parent)
    , m_closingsUrl(closingsPageUrl())
    , m_trayWait(StartOptions::kTrayWait)
    , m_silenceLimit(InternetTransfer::kDefaultSilenceLimit)
{
    if (const auto limit = waitLimitFromEnvironment()) {
        m_trayWait = std::min(m_trayWait, *limit);
        m_silenceLimit = std::min(m_silenceLimit, *limit);
    }
    // The desktop entry's name, which is also the installed icon's.
    const QString id = QStringLiteral("org.snowvane.Snowvane");
    m_notifications.setApplication(QStringLiteral("Snowvane"), id, id);
    connect(&m_notifications, &Session::DesktopNotifications::activated, this, &Program::onNotificationActivated);
}

Program::~Program()
{
    // Windows still loaded when the program object goes (in tests), and those
    // unloaded but not yet reached by their deferred delete.
    for (const QPointer<QWidget>& window : std::as_const(m_made))
        delete window.data();
}

frmMain* Program::mainWindow() const
{
    return m_main;
}

frmAlert* Program::alertWindow() const
{
    return m_alert;
}

frmAbout* Program::aboutWindow() const
{
    return m_about;
}

frmGPL* Program::licenceWindow() const
{
    return m_licence;
}

QString Program::executableDir() const
{
    return m_executableDir.isNull() ? QCoreApplication::applicationDirPath() : m_executableDir;
}

void Program::bringForward(QWidget& window)
{
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void Program::askForAttention(QWidget& window)
{
    // A window the user minimized stays so: restoring it hands it the
    // keyboard on some desktops (icewm among them). Its taskbar entry asks
    // for attention instead.
    if (!(window.windowState() & Qt::WindowMinimized))
        window.raise();
    QApplication::alert(&window);
}

// Making the window is loading it: its load step runs in the constructor.
template <class T, class... Args>
T* Program::load(QPointer<T>& slot, Args&&... args)
{
    T* window = new T(std::forward<Args>(args)...);
    slot = window;
    m_made.removeIf([](const QPointer<QWidget>& made) { return made.isNull(); });
    m_made.append(window);
    window->setUnloadedHandler([this, &slot] {
        slot.clear();
        unloaded();
    });
    return window;
}

template <class T, class... Args>
T* Program::show(QPointer<T>& slot, Args&&... args)
{
    if (slot) {
        bringForward(*slot);
        return slot;
    }
    T* window = load(slot, std::forward<Args>(args)...);
    window->show();
    return window;
}

void Program::unloaded()
{
    // The alert's notification goes with it, before anything may end.
    if (!m_alert && m_alertNotice)
        m_notifications.withdraw(std::exchange(m_alertNotice, 0));
    if (m_started && !m_main && !m_mainUnloaded) {
        m_mainUnloaded = true;
        Q_EMIT mainWindowUnloaded();
    }
    const bool anyLoaded = m_main || m_alert || m_about || m_licence;
    if (m_started && !anyLoaded && !m_ended) {
        m_ended = true;
        endOnceSettled();
    }
}

// The last window has withdrawn its notifications; those calls must reach the
// desktop before the process goes, or the notifications stay on its screen.
void Program::endOnceSettled()
{
    if (m_notifications.isSettled()) {
        announceEnd();
        return;
    }
    connect(&m_notifications, &Session::DesktopNotifications::settled, this, &Program::announceEnd);
    m_settleLimit.setSingleShot(true);
    connect(&m_settleLimit, &QTimer::timeout, this, &Program::announceEnd);
    m_settleLimit.start(kNotificationsSettleLimit);
}

void Program::announceEnd()
{
    if (std::exchange(m_endAnnounced, true))
        return;
    m_settleLimit.stop();
    Q_EMIT ended();
}

void Program::end()
{
    if (m_main)
        m_main->endSession();
    for (QWidget* window : {static_cast<QWidget*>(m_alert), static_cast<QWidget*>(m_about),
                            static_cast<QWidget*>(m_licence)}) {
        if (window)
            window->close();
    }
}

frmMain* Program::start()
{
    return start(StartOptions());
}

frmMain* Program::start(const StartOptions& options)
{
    m_started = true;
    frmMain* main = load(m_main, *this);
    main->fillBoxes(options);
    if (options.hidden)
        main->startHidden(m_trayWait);
    else
        main->show();
    if (options.start)
        main->pressStart();
    return main;
}

void Program::startAgain(const StartOptions& options)
{
    if (!m_main)
        return;
    // A script that starts the program every few seconds must not keep
    // putting the next check off.
    const bool pressStart = options.start && !m_main->isCheckingAs(options);
    m_main->fillBoxes(options);
    if (pressStart)
        m_main->pressStart();
    if (!options.hidden)
        m_main->comeForward();
}

frmAlert* Program::showAlert(const QLineEdit* schoolBox, const QString& pageSays)
{
    if (m_alert) {
        askForAttention(*m_alert);
        return m_alert;
    }
    // Opened while another program has the keyboard, the window may open
    // behind it: the urgency hint makes the desktop point at it.
    const bool typingElsewhere = !QApplication::activeWindow();
    frmAlert* alert = show(m_alert, schoolBox);
    if (typingElsewhere)
        QApplication::alert(alert);
    announceAlert(*alert, pageSays);
    return alert;
}

// One notification per opening, with the alert's own words; it goes when
// the alert is unloaded.
void Program::announceAlert(const frmAlert& alert, const QString& pageSays)
{
    Session::Notification notice;
    notice.summary = alert.windowTitle();
    notice.body = pageSays.isEmpty() ? alert.message() : alert.message() + QLatin1Char('\n') + pageSays;
    notice.image = programPicture(48);
    notice.actions = {QStringLiteral("default"), tr("Show the alert")};
    notice.urgency = Session::Notification::Urgency::Critical;
    notice.soundName = QStringLiteral("alarm-clock-elapsed");
    m_alertNotice = m_notifications.show(notice);
}

void Program::onNotificationActivated(Session::DesktopNotifications::Handle handle)
{
    if (handle == m_alertNotice && m_alert)
        bringForward(*m_alert);
}

frmAbout* Program::showAbout()
{
    const bool loading = !m_about;
    frmAbout* about = show(m_about);
    if (loading)
        connect(about, &frmAbout::licenceRequested, this, &Program::showLicence);
    return about;
}

frmGPL* Program::showLicence()
{
    return show(m_licence, executableDir());
}

} // namespace Snowvane
