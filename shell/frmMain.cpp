// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/frmMain.h"

#include "monitor/internettransfer.h"
#include "monitor/interval.h"
#include "monitor/polltimer.h"
#include "monitor/schoolsearch.h"
#include "shell/commandline.h"
#include "shell/lengthlimit.h"
#include "shell/panelstatusbar.h"
#include "shell/program.h"
#include "tray/traynotifier.h"
#include "tray/traysetup.h"
#include "windows/captionbutton.h"
#include "windows/programicon.h"
#include "windows/twips.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolTip>

#include <limits>

namespace Snowvane {

const QString frmMain::kNotChecking = QStringLiteral("Not Checking...");
const QString frmMain::kMonitoring = QStringLiteral("Monitoring for Cancellation...");
const QString frmMain::kStateShown = QStringLiteral("Maximized");
const QString frmMain::kStateClosed = QStringLiteral("Closed");

namespace {

template <class Widget>
Widget* placed(Widget* widget, const char* name, const QRect& geometry)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

QLabel* rightAlignedLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* label = placed(new QLabel(text, parent), name, geometry);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* push = placed(new CaptionButton(text, parent), name, geometry);
    push->setAutoDefault(true); // Enter presses a focused button, as on any desktop
    return push;
}

QAction* menuItem(QMenu* menu, const char* name, const QString& text)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    return action;
}

} // namespace

frmMain::frmMain(Program& program)
    : m_program(program)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Snowvane"));
    setWindowIcon(programIcon());
    createControls();
    createStatusBar();
    createChecking();
    limitSchoolBox();
    createMenus();
    resize(twipsSize(5970, 1245) + QSize(0, menuBar()->sizeHint().height()));
    txtSchool->setFocus();

    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &frmMain::endSession);
    Form_Load();
}

frmMain::~frmMain() = default;

void frmMain::createControls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    // Fixed positions: resizing the window moves only the status bar.
    lblSchool = rightAlignedLabel(client, "lblSchool", tr("School [All Caps]:"), twipsRect(120, 250, 2535, 255));
    txtSchool = placed(new QLineEdit(QStringLiteral("EASTFIELD"), client), "txtSchool", twipsRect(2750, 240, 1455, 285));
    lblInterval = rightAlignedLabel(client, "lblInterval", tr("Check every ____ seconds:"), twipsRect(240, 600, 2415, 255));
    txtInterval = placed(new QLineEdit(QStringLiteral("5"), client), "txtInterval", twipsRect(2760, 600, 1455, 285));
    cmdUpdate = button(client, "cmdUpdate", tr("Start Checking"), twipsRect(4560, 200, 1215, 375));
    cmdStop = button(client, "cmdStop", tr("Stop Checking"), twipsRect(4560, 560, 1215, 375));

    lblSchool->setBuddy(txtSchool);
    lblInterval->setBuddy(txtInterval);
    txtSchool->setAccessibleName(lblSchool->text());
    // What a screen reader says for the box, rather than the blank the label draws.
    txtInterval->setAccessibleName(tr("Check interval in seconds"));
    setTabOrder(txtSchool, txtInterval);
    setTabOrder(txtInterval, cmdUpdate);
    setTabOrder(cmdUpdate, cmdStop);

    connect(cmdUpdate, &QPushButton::clicked, this, &frmMain::cmdUpdate_Click);
    connect(cmdStop, &QPushButton::clicked, this, &frmMain::cmdStop_Click);
}

void frmMain::createStatusBar()
{
    StatusBar = new PanelStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setAccessibleName(tr("Checking status"));
    StatusBar->setFixedHeight(twips(255));
    setStatusBar(StatusBar);
}

// The parts that check, which show nothing.
void frmMain::createChecking()
{
    Timer = new PollTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Inet = new InternetTransfer(this);
    Inet->setObjectName(QStringLiteral("Inet"));
    Inet->setTimeLimits(m_program.silenceLimit(), InternetTransfer::kDefaultTransferLimit);
    connect(Timer, &PollTimer::Timer, this, &frmMain::Timer_Timer);
    connect(Inet, &InternetTransfer::finished, this, &frmMain::Inet_Finished);
}

// Far longer than any school, as long as the box stays quick to type in; a
// paste beyond it is cut, and the status tip and a tip at the box say so.
void frmMain::limitSchoolBox()
{
    txtSchool->setMaxLength(std::numeric_limits<int>::max()); // the limit sees the whole paste
    auto* limit = new LengthLimit(kLongestSchool, txtSchool);
    txtSchool->setValidator(limit);
    connect(limit, &LengthLimit::cut, this, [this](qsizetype length) {
        const QString words = tr("%1 The rest was cut.").arg(schoolTooLongWords(length));
        showRefusal(words);
        QToolTip::showText(txtSchool->mapToGlobal(QPoint(0, txtSchool->height())), words, txtSchool);
    });
}

void frmMain::createMenus()
{
    menuBar()->setAccessibleName(tr("Main menu"));
    mnuFile = menuBar()->addMenu(tr("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFileSendToTaskbar = menuItem(mnuFile, "mnuFileSendToTaskbar", tr("&Send to Taskbar"));
    mnuFileExit = menuItem(mnuFile, "mnuFileExit", tr("E&xit"));

    mnuHelp = menuBar()->addMenu(tr("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelpAbout = menuItem(mnuHelp, "mnuHelpAbout", tr("&About"));

    // Never on the menu bar: the tray icon's popup menu.
    mnuSysTray = new QMenu(tr("SysTray"), this);
    mnuSysTray->setObjectName(QStringLiteral("mnuSysTray"));
    mnuSysTrayShowHide = menuItem(mnuSysTray, "mnuSysTrayShowHide", tr("&Show/Hide Snowvane"));
    mnuSysTrayExit = menuItem(mnuSysTray, "mnuSysTrayExit", tr("E&xit"));

    connect(mnuFileSendToTaskbar, &QAction::triggered, this, &frmMain::mnuFileSendToTaskbar_Click);
    connect(mnuFileExit, &QAction::triggered, this, &frmMain::mnuFileExit_Click);
    connect(mnuHelpAbout, &QAction::triggered, this, &frmMain::mnuHelpAbout_Click);
    connect(mnuSysTrayShowHide, &QAction::triggered, this, &frmMain::mnuSysTrayShowHide_Click);
    connect(mnuSysTrayExit, &QAction::triggered, this, &frmMain::mnuSysTrayExit_Click);
}

void frmMain::Form_Load()
{
    SysTray = new Ombrel::TrayNotifier(&m_program);
    SysTray->setObjectName(QStringLiteral("SysTray"));
    connect(SysTray.data(), &Ombrel::TrayNotifier::Restore, this, &frmMain::SysTray_Restore);
    setUpTray(*SysTray, this, windowIcon(), mnuSysTray);

    strFormState = kStateShown;
    setStatusText(kNotChecking);
}

Ombrel::TrayNotifier* frmMain::trayObject() const
{
    return SysTray;
}

QString frmMain::statusText() const
{
    return StatusBar->panelText();
}

// The only writer of the status text, which always names the timer's state.
void frmMain::setStatusText(const QString& text)
{
    StatusBar->setPanelText(text);
}

// Timer off and any fetch dropped, so no alert can follow.
void frmMain::haltChecking()
{
    Timer->setEnabled(false);
    Inet->abandon();
    forgetSight();
}

void frmMain::stopChecking()
{
    haltChecking();
    setStatusText(kNotChecking);
}

void frmMain::cmdUpdate_Click()
{
    const QString school = txtSchool->text();
    const QString interval = txtInterval->text();
    if (school.isEmpty() || interval.isEmpty()) {
        // Nothing changes but the tip, which says what was missing.
        showRefusal(school.isEmpty() ? noSchoolWords() : intervalRefusalWords(IntervalRefusal::Empty, interval));
        return;
    }

    Inet->clearRetryAfter(); // the user asked for checking now
    Inet->forgetValidators(); // and asks afresh, past whatever refused them
    const IntervalReading reading = readIntervalBox(interval);
    if (!reading.period) {
        // An interval that gives no usable period checks nothing; say so.
        stopChecking();
        showRefusal(intervalRefusalWords(reading.refusal, interval));
        return;
    }
    if (std::exchange(m_tipRefuses, false))
        StatusBar->setPanelToolTip({}); // until the first check says how it went
    Timer->setEnabled(true);
    setStatusText(kMonitoring);
    Timer->setInterval(*reading.period); // counts from now
}

void frmMain::showRefusal(const QString& words)
{
    StatusBar->setPanelToolTip(words);
    m_tipRefuses = true;
}

void frmMain::cmdStop_Click()
{
    stopChecking();
    Inet->clearRetryAfter(); // a later Start checks at its first tick
}

void frmMain::Timer_Timer()
{
    // A tick while the previous fetch is still under way leaves that one be,
    // and so does one before the time a busy server asked us to wait for.
    Inet->OpenURL(m_program.closingsUrl());
}

void frmMain::Inet_Finished(const FetchResult& result)
{
    updateSight(result);
    m_tipRefuses = false; // the check's words take the tip
    if (!result.ok) {
        StatusBar->setPanelToolTip(m_tip.text(result));
        return; // a failed fetch is not a page: keep the last one, raise nothing
    }

    strPage = result.page;
    const QString school = txtSchool->text();
    const SchoolFinding& finding = m_search.find(strPage, school);
    // What the page says of the school, or that it has it in other capitals.
    const QString learned = describeFinding(finding, school);
    StatusBar->setPanelToolTip(m_tip.text(result, learned));
    if (finding.listed)
        m_program.showAlert(txtSchool, learned);
}

// Checks that keep failing are never taken for checks that find nothing:
// the status bar, the tray icon and a notification say so until a check
// reads the page again. The status text itself still names the timer's state.
void frmMain::updateSight(const FetchResult& result)
{
    switch (m_sight.record(result.ok, result.failure)) {
    case PageSight::Change::WentBlind:
        showBlindness(true);
        announceBlindness();
        break;
    case PageSight::Change::Recovered:
        showBlindness(false);
        announceRecovery();
        break;
    case PageSight::Change::None:
        if (m_sight.isBlind())
            showBlindReason(); // the latest one; the signs stay as they are
        break;
    }
}

void frmMain::showBlindness(bool blind)
{
    StatusBar->setWarning(blind, tr("Warning: cannot read the closings page"));
    if (!SysTray)
        return;
    SysTray->setIconPicture(blind ? blindProgramIcon() : windowIcon());
    if (blind)
        showBlindReason();
    else
        SysTray->setToolTipText(trayToolTip());
}

void frmMain::showBlindReason()
{
    if (SysTray)
        SysTray->setToolTipText(tr("Snowvane: cannot read the closings page (%1)").arg(m_sight.reason()));
}

void frmMain::announceBlindness()
{
    Session::Notification notice;
    notice.summary = tr("Snowvane cannot read the closings page");
    notice.body = tr("The last %n checks failed (%1). Snowvane keeps checking and tells you when it can read "
                     "the page again.",
                     nullptr, PageSight::kFailuresToBlind)
                      .arg(m_sight.reason());
    notice.image = blindProgramPicture(48);
    m_blindNotice = m_program.notifications().show(notice);
}

void frmMain::announceRecovery()
{
    m_program.notifications().withdraw(std::exchange(m_blindNotice, 0));
    Session::Notification notice;
    notice.summary = tr("Snowvane can read the closings page again");
    notice.body = tr("Checking goes on as before.");
    notice.image = programPicture(48);
    m_program.notifications().show(notice);
}

// Checking stopped: a blind spell ends with it, and so does its notification.
void frmMain::forgetSight()
{
    if (m_sight.reset())
        showBlindness(false);
    m_program.notifications().withdraw(std::exchange(m_blindNotice, 0));
}

void frmMain::sendToTray()
{
    SysTray->setTrayMode(1);
    SysTray->SendToTray();
    strFormState = kStateClosed;
}

void frmMain::Form_Unload(bool& cancel)
{
    if (strFormState == kStateShown) {
        cancel = true;
        sendToTray();
    }
}

void frmMain::Form_Unloading()
{
    haltChecking();
}

void frmMain::mnuFileSendToTaskbar_Click()
{
    strFormState = kStateShown;
    close();
}

// Both Exit items: the state lets the close handler unload the window.
void frmMain::unloadForGood()
{
    strFormState = kStateClosed;
    close();
}

void frmMain::mnuFileExit_Click()
{
    unloadForGood();
}

void frmMain::mnuSysTrayExit_Click()
{
    unloadForGood();
}

void frmMain::mnuSysTrayShowHide_Click()
{
    if (strFormState != kStateClosed)
        sendToTray();
    else
        SysTray->RestoreFromTray(); // the state follows when Restore arrives
}

void frmMain::SysTray_Restore()
{
    SysTray->setTrayMode(0);
    strFormState = kStateShown;
}

void frmMain::endSession()
{
    unloadForGood();
}

void frmMain::fillBoxes(const StartOptions& options)
{
    if (options.school)
        txtSchool->setText(*options.school);
    if (options.interval)
        txtInterval->setText(intervalArgumentInLocale(*options.interval)); // given in the C locale
}

void frmMain::pressStart()
{
    cmdUpdate->click();
}

bool frmMain::isCheckingAs(const StartOptions& options) const
{
    if (!Timer->isEnabled())
        return false;
    const QString school = options.school.value_or(txtSchool->text());
    const QString interval = options.interval ? intervalArgumentInLocale(*options.interval) : txtInterval->text();
    return !school.isEmpty() && school == txtSchool->text() && readIntervalBox(interval).period == Timer->interval();
}

void frmMain::startHidden(std::chrono::milliseconds trayWait)
{
    if (SysTray->hostAvailable()) {
        sendToTray();
        return;
    }
    // At login the panel often comes up after the program: give it a moment.
    m_waitingForTray = true;
    m_trayWait.setSingleShot(true);
    connect(&m_trayWait, &QTimer::timeout, this, &frmMain::trayWaitOver, Qt::UniqueConnection);
    connect(SysTray.data(), &Ombrel::TrayNotifier::hostAvailabilityChanged, this, &frmMain::trayWaitOver,
            Qt::UniqueConnection);
    m_trayWait.start(trayWait);
}

// A hidden start's wait ends: into the tray that came, or shown after all.
void frmMain::trayWaitOver()
{
    if (!m_waitingForTray)
        return;
    m_waitingForTray = false;
    m_trayWait.stop();
    if (SysTray->hostAvailable())
        sendToTray();
    else
        show();
}

void frmMain::comeForward()
{
    m_waitingForTray = false;
    m_trayWait.stop();
    if (strFormState == kStateClosed)
        SysTray->RestoreFromTray(); // the state follows when Restore arrives
    else
        Program::bringForward(*this);
}

void frmMain::mnuHelpAbout_Click()
{
    m_program.showAbout();
}

} // namespace Snowvane
