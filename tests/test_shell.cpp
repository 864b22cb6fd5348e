// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: start-up, checking control, the poll and its alert, the
// window state with the tray, and when the program ends.
#include "monitor/internettransfer.h"
#include "monitor/interval.h"
#include "monitor/polltimer.h"
#include "session/statusnotifieritem.h"
#include "shell/caretrest.h"
#include "shell/panelstatusbar.h"
#include "tests/support/captions.h"
#include "tests/support/httpfixture.h"
#include "tests/support/running.h"
#include "tests/support/watcherfixture.h"
#include "tray/traynotifier.h"
#include "windows/programicon.h"
#include "windows/twips.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QDBusMessage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QTest>
#include <QTextDocument>

using namespace Snowvane;
using namespace Qt::StringLiterals;

// QTest's data tables keep each cell by its meta-type, so StartOptions needs one before
// startOptions_data and repeatedStartLeavesTheCountdownAlone_data can have a column of it and
// QFETCH can read it back.
Q_DECLARE_METATYPE(Snowvane::StartOptions)

namespace {

// The tests lean on exactly what stands here: EASTFIELD and HILLCREST are listed in capitals,
// HILLCREST is followed by a blank and another word, and WESTFIELD and NOWHERE are absent. At 137
// bytes it also sets how long the slow replies last: at 10 ms a byte the page takes about 1.4 s,
// at 20 ms about 2.7 s.
const QByteArray kPage = "<html><body><table>"
                         "<tr><td>EASTFIELD</td><td>Closed</td></tr>"
                         "<tr><td>HILLCREST ACADEMY</td><td>2 hr delay</td></tr>"
                         "</table></body></html>";

// No fetch starts any more: one already on its way may still reach the
// server, so the count is taken once that has had time to land.
void expectNoFurtherRequests(const HttpFixture& server)
{
    // With the 50 ms period the callers use, the 300 ms watched after this pause would hold about
    // six ticks, so a timer still running could hardly go unnoticed.
    QTest::qWait(100);
    const int requests = server.requestCount();
    QTest::qWait(300);
    // A failing QCOMPARE returns from this helper only. The test is marked as failed, but the
    // caller's next lines still run.
    QCOMPARE(server.requestCount(), requests);
}

} // namespace

// Drives the real main window against a local HTTP server and checks what a user, a screen reader,
// the tray or the command line would see. QTest runs each private slot as a test, once for each
// row of its _data partner where it has one, and calls init before each run, which replaces the
// server and resets the locale. A test builds a Running on its stack, works the boxes, buttons and
// menus through it, and then compares window, tray and server. Checks are asynchronous, so results
// are awaited with the QTRY macros, while things that must not happen are given a fixed time in
// which to show.
class TestShell : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // start-up and the window
    void startUpState();
    void geometry_data();
    void geometry();
    void captionsAndMenus();
    void tabOrder();
    void accessibleNames_data();
    void accessibleNames();
    void enterAndEscPressNothing();
    void resizeMovesOnlyTheStatusBar();
    void statusTextShowsInFull_data();
    void statusTextShowsInFull();
    void captionsShowInFull_data();
    void captionsShowInFull();

    // checking control
    void start_data();
    void start();
    void startUsesTheUsersDecimalSeparator();
    void startReadsTheLocaleThenTheDecimalPoint_data();
    void startReadsTheLocaleThenTheDecimalPoint();
    void refusedStartSaysWhy_data();
    void refusedStartSaysWhy();
    void longSchools_data();
    void longSchools();
    void stopKeepsPeriodBoxesAndPage();

    // the poll and the alert
    void hitOpensAlertOnePeriodAfterStart();
    void noAlert_data();
    void noAlert();
    void repeatedHitsBringTheFirstAlertForward();
    void closedAlertReopensWithTheNewText();
    void schoolIsReadAfterTheFetch();
    void stopDuringFetchDropsIt();
    void tickDuringFetchStartsNoOther();
    void failedFetchKeepsTheLastPage();
    void windowAnswersDuringASlowFetch();
    void unchangedPageStillAlerts();
    void tipSaysWhatThePageSays_data();
    void tipSaysWhatThePageSays();
    void busyServerIsLeftAloneUntilStopAndStart();
    void startAsksForThePagePlainly();

    // checks that keep failing
    void blindCheckingIsShown_data();
    void blindCheckingIsShown();

    // window state and the tray
    void windowState_data();
    void windowState();
    void stateReadsClosedUntilRestoreArrives();
    void restoredWindowHidesAgainOnClose();
    void checkingGoesOnWhileHidden();

    // lifetime
    void exitEndsAtOnceWithNothingElseOpen_data();
    void exitEndsAtOnceWithNothingElseOpen();
    void exitWithWindowsOpenEndsWhenTheLastCloses();
    void secondaryWindowClosingWhileHiddenEndsNothing();
    void trayObjectOutlivesTheMainWindow();

    // idle
    void caretRestsWhenIdleAndBlinksOnInput();

    // the command line and later starts
    void commandLine_data();
    void commandLine();
    void startOptions_data();
    void startOptions();
    void hiddenStartGoesIntoTheTray();
    void hiddenStartWaitsForALateTray();
    void hiddenStartWithoutTrayShowsTheWindow();
    void silentServerIsGivenUpAtTheSilenceLimit();
    void waitLimitFromTheEnvironment_data();
    void waitLimitFromTheEnvironment();
    void laterStartBringsTheWindowBack();
    void laterHiddenStartLeavesTheWindowBe();
    void commandLineIntervalShowsInTheUsersFormat();
    void repeatedStartLeavesTheCountdownAlone_data();
    void repeatedStartLeavesTheCountdownAlone();
    void mainWindowUnloadIsAnnouncedOnce();

private:
    // Replaced before each test and each data row. This object is its parent, so the last one is
    // deleted along with the test object.
    HttpFixture* m_server = nullptr;
};

// QTest calls this by its name before each test function and each row. If a check fails in here,
// the test itself is skipped.
void TestShell::init()
{
    // Deleting the old server means a late request from the test before cannot be counted in this
    // one. On the first run the pointer is null and the delete does nothing.
    delete m_server;
    m_server = new HttpFixture(this);
    QVERIFY(m_server->listen());
    m_server->setDefaultReply(HttpFixture::page(kPage));
    // The default locale belongs to the whole process and some tests change it to German or
    // others. Setting it back here makes "2.5" read the same in each test, whatever ran before it.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Pins down the state before anything is pressed. The interval box already says 5 while the
// timer's period is still 0, because the box is read at Start and not before.
void TestShell::startUpState()
{
    Running run(m_server->url());
    QVERIFY(QTest::qWaitForWindowExposed(run.main));
    QCOMPARE(run.main->windowTitle(), QStringLiteral("Snowvane"));
    QCOMPARE(run.main->statusText(), QStringLiteral("Not Checking..."));
    QVERIFY(!run.main->pollTimer().isEnabled());
    QCOMPARE(run.main->pollTimer().interval(), 0);
    QCOMPARE(run.interval()->text(), QStringLiteral("5"));
    QCOMPARE(run.school()->text(), QStringLiteral("EASTFIELD"));
    QCOMPARE(run.main->focusWidget(), run.school());
    // "Maximized" is the program's word for a window that is shown rather than in the tray. The
    // check on windowState two lines down makes sure that the window is not maximized in the
    // desktop's sense.
    QCOMPARE(run.main->formState(), QStringLiteral("Maximized"));
    QVERIFY(run.main->lastPage().isEmpty());
    QVERIFY(!(run.main->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)));
    QVERIFY(!run.main->windowIcon().isNull());

    const Ombrel::TrayNotifier* tray = run.main->trayObject();
    QVERIFY(tray);
    QCOMPARE(tray->parent(), &run.program); // not the window's: it outlives it
    QVERIFY(tray->iconWanted());
    QCOMPARE(tray->shownToolTip(), QStringLiteral("Snowvane"));
    QCOMPARE(tray->platformMenu(), run.control<QMenu>("mnuSysTray"));

    // Long enough for a fetch at start-up to reach the local server and be counted.
    QTest::qWait(300);
    QCOMPARE(m_server->requestCount(), 0); // nothing is fetched at start-up
}

// The rectangles are x, y, width and height in twips, twentieths of a point, measured from below
// the menu bar. The last row closes the layout: the status bar starts at 990 and is 255 high,
// which gives the 1245 that the window's own size is checked against.
void TestShell::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("lblSchool") << "lblSchool" << QRect(120, 250, 2535, 255);
    QTest::newRow("txtSchool") << "txtSchool" << QRect(2750, 240, 1455, 285);
    QTest::newRow("lblInterval") << "lblInterval" << QRect(240, 600, 2415, 255);
    QTest::newRow("txtInterval") << "txtInterval" << QRect(2760, 600, 1455, 285);
    QTest::newRow("cmdUpdate") << "cmdUpdate" << QRect(4560, 200, 1215, 375);
    QTest::newRow("cmdStop") << "cmdStop" << QRect(4560, 560, 1215, 375);
    QTest::newRow("StatusBar") << "StatusBar" << QRect(0, 990, 5970, 255);
}

void TestShell::geometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    Running run;
    QVERIFY(QTest::qWaitForWindowExposed(run.main));

    // Positions within the client area, which starts below the menu bar.
    const QWidget* control = run.control(qPrintable(name));
    // mapTo gives positions in the whole window, menu bar included. Taking the bar's height off
    // the y value leaves the position in the client area, which is what the table states, whatever
    // height the desktop's font gives the bar.
    const QPoint clientOrigin(0, run.main->menuBar()->height());
    const QRect inClient(control->mapTo(run.main, QPoint(0, 0)) - clientOrigin, control->size());
    QCOMPARE(inClient, twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    // The window must be exactly the client area plus the menu bar. Without the subtraction the
    // check would depend on the style and font of the bar.
    QCOMPARE(run.main->size() - QSize(0, clientOrigin.y()), twipsSize(5970, 1245));
}

void TestShell::captionsAndMenus()
{
    Running run;
    const auto text = [&](const char* name) { return run.control<QLabel>(name)->text(); };
    QCOMPARE(text("lblSchool"), QStringLiteral("School [All Caps]:"));
    QCOMPARE(text("lblInterval"), QStringLiteral("Check every ____ seconds:"));
    // The alignment value also carries vertical flags. The mask leaves the horizontal part only,
    // so the labels' vertical placing does not matter to the comparison.
    QCOMPARE(run.control<QLabel>("lblSchool")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(run.control<QLabel>("lblInterval")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(run.control<QPushButton>("cmdUpdate")->text(), QStringLiteral("Start Checking"));
    QCOMPARE(run.control<QPushButton>("cmdStop")->text(), QStringLiteral("Stop Checking"));
    // QLineEdit's own limit would cut without a word; the program's cuts at
    // kLongestSchool and says so (longSchools).
    QCOMPARE(run.school()->maxLength(), std::numeric_limits<int>::max());
    QCOMPARE(run.school()->accessibleName(), QStringLiteral("School [All Caps]:"));

    // Lists a menu's captions in order, ampersands included, so that a moved entry or a changed
    // mnemonic fails as well as a changed word.
    const auto captions = [](const QMenu* menu) {
        QStringList list;
        for (const QAction* action : menu->actions())
            list << action->text();
        return list;
    };
    const QList<QAction*> bar = run.main->menuBar()->actions();
    QCOMPARE(bar.size(), 2);
    QCOMPARE(bar.at(0)->text(), QStringLiteral("&File"));
    QCOMPARE(captions(bar.at(0)->menu()), QStringList({u"&Send to Taskbar"_s, u"E&xit"_s}));
    QCOMPARE(bar.at(1)->text(), QStringLiteral("&Help"));
    QCOMPARE(captions(bar.at(1)->menu()), QStringList({u"&About"_s}));
    QCOMPARE(captions(run.control<QMenu>("mnuSysTray")), QStringList({u"&Show/Hide Snowvane"_s, u"E&xit"_s}));
    // findChildren searches the whole tree under the window, so this covers actions in nested
    // menus too, not just the top level of the bar.
    for (const QAction* action : run.main->findChildren<QAction*>())
        QVERIFY2(action->shortcut().isEmpty() && !action->isCheckable() && !action->isSeparator(),
                 qPrintable(action->text()));
}

void TestShell::accessibleNames_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("name");
    QTest::newRow("status bar") << "status bar" << "Checking status";
    // The panel is named by the text it shows, so this row expects the text of a window that is
    // not checking.
    QTest::newRow("its panel, by the status text") << "status panel" << "Not Checking...";
    QTest::newRow("menu bar") << "menu bar" << "Main menu";
    QTest::newRow("size grip") << "size grip" << "Resize the window";
    // The visible label has a row of underscores where the number goes, which would be read out
    // badly. The box therefore has a name of its own.
    QTest::newRow("interval box, without the label's blank") << "interval box" << "Check interval in seconds";
}

// What a screen reader says for each part of the window.
void TestShell::accessibleNames()
{
    QFETCH(QString, part);
    QFETCH(QString, name);
    Running run;
    const QHash<QString, QWidget*> parts = {
        {QStringLiteral("status bar"), run.control("StatusBar")},
        {QStringLiteral("status panel"), run.control("StatusPanel")},
        {QStringLiteral("menu bar"), run.main->menuBar()},
        {QStringLiteral("size grip"), run.control("StatusBar")->findChild<QSizeGrip*>()},
        {QStringLiteral("interval box"), run.interval()},
    };
    // QHash::value returns null for a key it does not hold, so a misspelled part in the table
    // fails at the next line instead of crashing further down.
    QWidget* widget = parts.value(part);
    QVERIFY(widget);
    // Qt keeps the interface in its own cache and owns it, so it is not deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

// Walks the whole ring with the Tab key. The last name in the loop is the school box again, which
// proves that the order wraps round and that no other control takes part in it.
void TestShell::tabOrder()
{
    Running run;
    run.main->activateWindow();
    // QApplication::focusWidget is null while no window of the program is active, so the window
    // has to be active before the first comparison.
    QVERIFY(QTest::qWaitForWindowActive(run.main));
    QCOMPARE(QApplication::focusWidget(), run.school());
    for (const char* next : {"txtInterval", "cmdUpdate", "cmdStop", "txtSchool"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QLatin1String(next));
    }
}

// Presses Return, Enter and Escape in both boxes. Neither button may act as a default button, and
// Escape must not close the window as it would in a dialog.
void TestShell::enterAndEscPressNothing()
{
    Running run(m_server->url());
    run.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(run.main));
    for (QLineEdit* box : {run.school(), run.interval()}) {
        box->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(box, key);
    }
    QVERIFY(!run.main->pollTimer().isEnabled());
    QCOMPARE(run.main->statusText(), QStringLiteral("Not Checking..."));
    QVERIFY(run.main->isVisible());
    QCOMPARE(run.main->formState(), QStringLiteral("Maximized"));
}

// The controls keep their place at any window size. Only the status bar follows the lower edge and
// the width.
void TestShell::resizeMovesOnlyTheStatusBar()
{
    Running run;
    QVERIFY(QTest::qWaitForWindowExposed(run.main));
    const QStringList names = {u"lblSchool"_s,   u"txtSchool"_s, u"lblInterval"_s,
                               u"txtInterval"_s, u"cmdUpdate"_s, u"cmdStop"_s};
    QList<QRect> before;
    for (const QString& name : names)
        before << run.control(qPrintable(name))->geometry();

    // One size is larger than the layout and one is narrower: 5970 twips are 398 pixels at 96 dpi,
    // so at 300 the controls on the right are partly cut off, and still must not move.
    for (const QSize size : {QSize(640, 240), QSize(300, 90)}) {
        run.main->resize(size);
        QTRY_COMPARE(run.main->size(), size);
        // The resize can leave layout requests in the event queue. They are delivered now, so that
        // a control that would move has done so before it is compared.
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(run.control(qPrintable(names.at(i)))->geometry(), before.at(i));
        const QWidget* bar = run.control("StatusBar");
        QCOMPARE(bar->geometry().bottom(), run.main->rect().bottom());
        QCOMPARE(bar->width(), size.width());
    }
}

// Two font sizes, checking or not, and with or without the warning sign make eight rows. The two
// texts differ in length, and the sign takes room away from them.
void TestShell::statusTextShowsInFull_data()
{
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("checking");
    QTest::addColumn<bool>("warning");
    for (const qreal points : {9.0, 8.0}) { // the desktop's default, and the layout's
        for (const bool checking : {false, true}) {
            for (const bool warning : {false, true}) {
                QTest::addRow("%g pt, %s%s", points, checking ? "checking" : "not checking",
                              warning ? ", with the warning sign" : "")
                    << points << checking << warning;
            }
        }
    }
}

// The status text keeps every pixel it has when drawn with room to spare,
// the descender of its "g" included, in a status bar that keeps its place.
void TestShell::statusTextShowsInFull()
{
    QFETCH(qreal, points);
    QFETCH(bool, checking);
    QFETCH(bool, warning);
    Running run;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    // With 3600 seconds no tick falls within the test, so no check can change the text or the
    // warning while it is being measured.
    if (checking)
        run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("3600"));
    auto* bar = run.control<PanelStatusBar>("StatusBar");
    bar->setFont(font); // the window keeps its own, and with it its layout
    bar->setWarning(warning);
    QVERIFY(QTest::qWaitForWindowExposed(run.main));
    // A larger font must not make the bar grow: its rectangle is still the layout's, placed below
    // the menu bar.
    QCOMPARE(bar->geometry(), QRect(QPoint(0, run.main->menuBar()->height()) + twipsRect(0, 990, 5970, 255).topLeft(),
                                    twipsSize(5970, 255)));

    auto* panel = run.control<QLabel>("StatusPanel");
    QCOMPARE(panel->font().pointSizeF(), points);
    QRect textArea = panel->contentsRect(); // inside the frame
    const auto* sign = panel->findChild<QLabel*>(QStringLiteral("StatusWarning"));
    QCOMPARE(sign->isVisible(), warning);
    // With the sign shown, the text has only the part to its right. The sign must lie within the
    // frame, and its own pixels must stay out of the picture that is measured for the text.
    if (warning) {
        QVERIFY(textArea.contains(sign->geometry()));
        textArea.setLeft(sign->geometry().right() + 1);
    }
    const QImage shown = panel->grab(textArea).toImage();
    // The same text and font in a label with 20 pixels to spare each way, where nothing can be cut
    // off. Its ink is the measure for what the panel shows.
    QLabel roomy(panel->text());
    roomy.setFont(panel->font());
    roomy.resize(roomy.sizeHint() + QSize(20, 20));
    const QImage whole = roomy.grab().toImage();
    // Guards the comparison below: if nothing had been drawn in either picture, two empty sizes
    // would agree and the test would pass for nothing.
    QVERIFY(!ink(whole).isEmpty());
    // Only sizes are compared, because the text starts at a different offset in each picture. If
    // the frame cut one row off the "g", the shown height would be one less than the whole one.
    QCOMPARE(ink(shown).size(), ink(whole).size());
}

void TestShell::captionsShowInFull_data()
{
    QTest::addColumn<qreal>("points");
    QTest::addColumn<QString>("name");
    for (const qreal points : {9.0, 8.0}) {
        // Most names are object names, two are not: "menu bar" stands for the bar itself, and
        // "StatusPanel checking" for the status panel with the longer text and the warning sign.
        // With two font sizes that makes 20 rows.
        for (const char* name : {"lblSchool", "lblInterval", "cmdUpdate", "cmdStop", "StatusPanel", "StatusPanel checking",
                                 "menu bar", "mnuFile", "mnuHelp", "mnuSysTray"})
            QTest::addRow("%g pt, %s", points, name) << points << QString::fromLatin1(name);
    }
}

// Every caption of the window, at the fonts a desktop gives and at any
// scale, shows whole inside its control at the control's size; a button's
// caption keeps clear of its frame and is made no smaller than it must.
void TestShell::captionsShowInFull()
{
    QFETCH(qreal, points);
    QFETCH(QString, name);
    Running run;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    // Set before the window is exposed, so the captions are fitted to this font by the time they
    // are drawn and measured.
    run.main->setFont(font);
    QVERIFY(QTest::qWaitForWindowExposed(run.main));

    // The kind of control decides how its ink is measured. findChild finds a name only on an
    // object of the type asked for, so the menu and button branches choose by type, and a plain
    // label falls through to the last branch.
    QList<CaptionInk> captions;
    if (name == QLatin1String("menu bar")) {
        captions = menuBarInk(*run.main->menuBar());
    } else if (auto* menu = run.main->findChild<QMenu*>(name)) {
        menu->setFont(font); // a popup takes the desktop's font, not the window's
        captions = menuInk(*menu);
    } else if (auto* button = run.main->findChild<CaptionButton*>(name)) {
        QCOMPARE(button->font().pointSizeF(), points);
        captions.append(buttonInk(*button));
        const QFont drawn = button->captionFont();
        // A button draws its caption in another font only when the control's own does not fit. In
        // that case the test also has to show that the caption was not shrunk further than needed.
        if (drawn != button->font()) {
            // A pixel larger, it would come nearer the frame than it may.
            QLabel larger(button->text());
            QFont largerFont = drawn;
            // One pixel more than the size really used. QFontInfo gives the size of the font
            // found, where the QFont itself may have been set in points.
            largerFont.setPixelSize(QFontInfo(drawn).pixelSize() + 1);
            larger.setFont(largerFont);
            larger.resize(larger.sizeHint() + QSize(20, 20));
            // Grabbed pictures count device pixels, so the room is scaled to match. With an inside
            // width of 75 and a clearance of 2, for example, it would be 75 + 2 - 4 = 73 pixels,
            // or 146 on a display with a ratio of 2.
            const qreal room = (buttonInside(*button).width() + 2 - 2 * CaptionButton::kClearance) * button->devicePixelRatioF();
            // The caption one pixel larger must be too wide. If it fitted, the size in use would
            // not be the largest possible.
            QVERIFY(ink(larger.grab().toImage()).width() > room);
        }
    } else if (name.startsWith(QLatin1String("StatusPanel"))) {
        if (name.endsWith(QLatin1String("checking"))) {
            run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("3600"));
            run.control<PanelStatusBar>("StatusBar")->setWarning(true); // the sign takes room from the text
        }
        auto* panel = run.control<QLabel>("StatusPanel");
        QRect inside = panel->contentsRect();
        // The sign is hidden in the row that is not checking, and then the text has the full width
        // inside the frame.
        if (const auto* sign = panel->findChild<QLabel*>(QStringLiteral("StatusWarning")); sign->isVisible())
            inside.setLeft(sign->geometry().right() + 1);
        captions.append(labelInk(*panel, inside));
    } else {
        captions.append(labelInk(*run.control<QLabel>(qPrintable(name))));
    }
    // A menu or menu bar that yielded no captions at all would pass the loop below without a
    // single comparison.
    QVERIFY(!captions.isEmpty());
    for (const CaptionInk& caption : captions) {
        QVERIFY(!caption.whole.isEmpty());
        QCOMPARE(caption.shown, caption.whole);
    }
}

// "period" is the timer's interval after the press, not a sign that it runs. 0 means that it was
// never set, and 7000 means that the earlier start at 7 seconds left it there.
void TestShell::start_data()
{
    QTest::addColumn<bool>("checkingBefore"); // at 7 s
    QTest::addColumn<QString>("school");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("period");

    QTest::newRow("initial interval") << false << "EASTFIELD" << "5" << true << 5000;
    QTest::newRow("fraction") << false << "EASTFIELD" << "2.5" << true << 2500;
    // 0.0025 seconds are 2.5 ms, halfway between 2 and 3. Rounding half to even gives 2, where
    // rounding half up would give 3.
    QTest::newRow("half to even") << false << "EASTFIELD" << "0.0025" << true << 2;
    QTest::newRow("new period while checking") << true << "EASTFIELD" << "2.5" << true << 2500;
    QTest::newRow("a blank school is filled") << false << " " << "5" << true << 5000;
    QTest::newRow("empty school: nothing") << false << "" << "5" << false << 0;
    QTest::newRow("empty interval: nothing") << false << "EASTFIELD" << "" << false << 0;
    // An empty box makes Start do nothing at all, so checking that already runs goes on at its old
    // 7 seconds. Compare the refused intervals below, which stop it.
    QTest::newRow("empty school while checking") << true << "" << "5" << true << 7000;
    QTest::newRow("empty interval while checking") << true << "EASTFIELD" << "" << true << 7000;
    // Each is filled in but not usable. 0.0004 seconds round to 0 ms. 2147483.6475 seconds are
    // 2147483647.5 ms, which round half to even to 2147483648, one more than the largest int.
    for (const char* refused : {"0", "0.0004", "abc", "   ", "-1", "1e400", "nan", "2147483.6475"}) {
        QTest::addRow("refused '%s'", refused) << false << "EASTFIELD" << refused << false << 0;
        // A refused interval stops the timer but does not touch its period, so 7000 is still there
        // with the timer off.
        QTest::addRow("refused '%s' while checking", refused) << true << "EASTFIELD" << refused << false << 7000;
    }
}

void TestShell::start()
{
    QFETCH(bool, checkingBefore);
    QFETCH(QString, school);
    QFETCH(QString, interval);
    QFETCH(bool, enabled);
    QFETCH(int, period);

    Running run(m_server->url());
    if (checkingBefore) {
        run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("7"));
        QVERIFY(run.main->pollTimer().isEnabled());
    }
    run.startChecking(school, interval);
    QCOMPARE(run.main->pollTimer().isEnabled(), enabled);
    QCOMPARE(run.main->pollTimer().interval(), period);
    QCOMPARE(run.main->statusText(),
             enabled ? QStringLiteral("Monitoring for Cancellation...") : QStringLiteral("Not Checking..."));
    // Start leaves both boxes as they were typed, even when it refuses them, so the user can
    // correct the text.
    QCOMPARE(run.school()->text(), school);
    QCOMPARE(run.interval()->text(), interval);
}

void TestShell::startUsesTheUsersDecimalSeparator()
{
    // Has to come before the window is built, so that the whole run sees the German format. init
    // puts the US format back for the next test.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Running run;
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("2,5"));
    QCOMPARE(run.main->pollTimer().interval(), 2500);
}

// In the box the user's own format comes first, then the C decimal point.
void TestShell::startReadsTheLocaleThenTheDecimalPoint_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("period"); // 0: refused
    for (const char* locale : {"de_DE", "tr_TR", "ar_EG", "en_US"}) {
        QTest::addRow("%s 2.5", locale) << locale << "2.5" << 2500;
        QTest::addRow("%s 5", locale) << locale << "5" << 5000;
        // Both readings understand the minus sign, so this is refused for its value and not for
        // its form.
        QTest::addRow("%s -2.5", locale) << locale << "-2.5" << 0;
    }
    for (const char* locale : {"de_DE", "tr_TR"}) {
        QTest::addRow("%s 2,5", locale) << locale << "2,5" << 2500;
        // The trap of reading the user's format first: in German and Turkish the point groups
        // thousands, so "1.000" is a thousand seconds, or 1000000 ms, and not one second. "2.5" is
        // no valid grouping there, which is why it falls through to the C reading.
        QTest::addRow("%s 1.000 (its own grouping first)", locale) << locale << "1.000" << 1000000;
    }
    QTest::newRow("ar_EG in its own digits") << "ar_EG" << QString::fromUtf8("\u0662\u066B\u0665") << 2500;
    // The comma groups thousands in English, and a group of one digit is not valid. The C reading
    // does not take a comma either, so nothing is left and Start refuses.
    QTest::newRow("en_US 2,5") << "en_US" << "2,5" << 0;
    QTest::newRow("en_US 1,000.5") << "en_US" << "1,000.5" << 1000500;
    QTest::newRow("de_DE 1,000.5") << "de_DE" << "1,000.5" << 0; // neither reading takes it
}

void TestShell::startReadsTheLocaleThenTheDecimalPoint()
{
    QFETCH(QString, locale);
    QFETCH(QString, interval);
    QFETCH(int, period);
    QLocale::setDefault(QLocale(locale));
    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), interval);
    QCOMPARE(run.main->pollTimer().interval(), period);
    // Each row starts from a fresh window, so a refused interval leaves both the period at 0 and
    // the timer off.
    QCOMPARE(run.main->pollTimer().isEnabled(), period > 0);
}

// Start refuses with words in the status tip; the status text is as ever.
void TestShell::refusedStartSaysWhy_data()
{
    QTest::addColumn<QString>("school");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("tip");
    const QString notANumber = QStringLiteral("The interval \"%1\" is not a number of seconds: type one such as 300 or 2.5.");
    QTest::newRow("no school") << "" << "5" << "No school typed: type your school as the closings page prints it.";
    // With both boxes empty only the school is named: it is looked at first.
    QTest::newRow("no school, no interval") << "" << "" << "No school typed: type your school as the closings page prints it.";
    QTest::newRow("no interval") << "EASTFIELD" << "" << "No interval typed: type how often to check, in seconds, such as 300.";
    QTest::newRow("abc") << "EASTFIELD" << "abc" << notANumber.arg(QLatin1String("abc"));
    QTest::newRow("5 min") << "EASTFIELD" << "5 min" << notANumber.arg(QLatin1String("5 min"));
    // 41 nines and " seconds" make 49 characters. The tip quotes the first 40, all of them nines,
    // and puts an ellipsis for the rest, so that a long paste does not fill the tip.
    QTest::newRow("long text, cut to 40") << "EASTFIELD" << QString(41, QLatin1Char('9')) + QLatin1String(" seconds")
                                          << notANumber.arg(QString(40, QLatin1Char('9')) + QChar(0x2026));
    QTest::newRow("0") << "EASTFIELD" << "0" << "The interval \"0\" is under a millisecond: type at least 0.001 seconds.";
    QTest::newRow("0.0004") << "EASTFIELD" << "0.0004"
                            << "The interval \"0.0004\" is under a millisecond: type at least 0.001 seconds.";
    QTest::newRow("-3") << "EASTFIELD" << "-3" << "The interval \"-3\" is negative: type a number of seconds above 0, such as 300.";
    // The limit named is the largest int in milliseconds, 2147483647, written in seconds. Divided
    // by 86400 that is a little under 25 days, given as 24.
    QTest::newRow("1e300") << "EASTFIELD" << "1e300"
                           << "The interval \"1e300\" is over the largest, 2147483.647 seconds (24 days): type a "
                              "smaller number of seconds.";
}

void TestShell::refusedStartSaysWhy()
{
    QFETCH(QString, school);
    QFETCH(QString, interval);
    QFETCH(QString, tip);
    const auto panel = [](const Running& run) { return run.main->findChild<QLabel*>(QStringLiteral("StatusPanel")); };
    // Each row runs twice, from a stopped and from a checking window, because the tip must be the
    // same while the effect on the timer differs.
    for (const bool checkingBefore : {false, true}) {
        Running run(m_server->url());
        if (checkingBefore) {
            // NOWHERE is not on the page, so no alert comes up, and at 50 ms the first outcome
            // arrives quickly. The tip then holds text that the refusal has to replace.
            run.startChecking(QStringLiteral("NOWHERE"), QStringLiteral("0.05"));
            QTRY_VERIFY(!panel(run)->toolTip().isEmpty()); // the first check said how it went
        }
        const QString status = run.main->statusText();
        run.startChecking(school, interval);
        QCOMPARE(panel(run)->toolTip(), tip);
        QCOMPARE(panel(run)->accessibleDescription(), tip);
        // Empty boxes leave checking as it was; a refused interval stops it.
        const bool empty = school.isEmpty() || interval.isEmpty();
        // From the stopped window both sides say the same. The difference shows in the second
        // round: an empty box keeps the monitoring text, and a refused interval changes it to not
        // checking.
        QCOMPARE(run.main->statusText(), empty ? status : frmMain::kNotChecking);
        if (checkingBefore && empty) // the next check's outcome takes the tip back
            QTRY_COMPARE_WITH_TIMEOUT(panel(run)->toolTip().startsWith(QLatin1String("Last check")), true, 5000);
        // 300 seconds put the next check far beyond the test, so it is the accepted Start itself,
        // not an outcome, that has to remove the refusal from the tip.
        run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("300")); // and a Start that goes through
        QVERIFY(panel(run)->toolTip() != tip);
    }
}

// Schools far longer than QLineEdit's own 32,767 characters; one past the
// program's limit is cut, and the tip says so.
void TestShell::longSchools_data()
{
    QTest::addColumn<int>("length");
    // Pasting hands over the whole text at once, and typing adds a single character to a box that
    // is already full. Both ways have to be cut and reported.
    QTest::addColumn<bool>("paste"); // else typed, a character at the end
    QTest::newRow("QLineEdit's own limit and more") << 40000 << true;
    QTest::newRow("the limit") << kLongestSchool << true;
    QTest::newRow("one past it, pasted") << kLongestSchool + 1 << true;
    QTest::newRow("one past it, typed") << kLongestSchool + 1 << false;
    QTest::newRow("a million, pasted") << 1'000'000 << true;
}

void TestShell::longSchools()
{
    QFETCH(int, length);
    QFETCH(bool, paste);
    Running run(m_server->url());
    const QString school = QString(length, QLatin1Char('E'));
    // The box starts with EASTFIELD in it, and pasting inserts at the cursor. Without the clear,
    // the old text would be counted too.
    run.school()->clear();
    if (paste) {
        QGuiApplication::clipboard()->setText(school);
        run.school()->paste();
    } else {
        // Fills the box to one short of the wanted length by code, then types the last character
        // as a user would. For the row of 65537, the box holds the full 65536 when the key
        // arrives, and that key is the one to be dropped.
        run.school()->setText(school.chopped(1));
        run.school()->end(false);
        QTest::keyClick(run.school(), Qt::Key_E);
    }
    const bool cut = length > kLongestSchool;
    QCOMPARE(run.school()->text(), school.left(kLongestSchool));
    const QString tip = run.main->findChild<QLabel*>(QStringLiteral("StatusPanel"))->toolTip();
    // The tip names the length the school would have had: 1000000 for the pasted million, 65537
    // when one character was typed into a full box. When nothing was cut there is no tip.
    QCOMPARE(tip, cut ? QStringLiteral("A school of %1 characters is longer than Snowvane takes (65536 characters). "
                                       "The rest was cut.")
                            .arg(paste ? length : kLongestSchool + 1)
                      : QString());

    // And the whole of it is what checking looks for.
    m_server->setDefaultReply(HttpFixture::page("<p>" + school.left(kLongestSchool).toLatin1() + "</p>"));
    run.interval()->setText(QStringLiteral("0.05"));
    run.start();
    QTRY_VERIFY(run.program.alertWindow());
}

// Stop ends the polling and changes the status text. The timer's period, both boxes and the last
// page read are left as they were.
void TestShell::stopKeepsPeriodBoxesAndPage()
{
    Running run(m_server->url());
    run.stop(); // while stopped: no visible change
    QCOMPARE(run.main->statusText(), QStringLiteral("Not Checking..."));

    run.startChecking(QStringLiteral("NOWHERE"), QStringLiteral("0.05"));
    // Waits until a page has been read in full. Before that there would be nothing for Stop to
    // keep.
    QTRY_VERIFY(!run.main->lastPage().isEmpty());
    run.stop();
    QVERIFY(!run.main->pollTimer().isEnabled());
    QCOMPARE(run.main->statusText(), QStringLiteral("Not Checking..."));
    QCOMPARE(run.main->pollTimer().interval(), 50);
    QCOMPARE(run.school()->text(), QStringLiteral("NOWHERE"));
    QCOMPARE(run.interval()->text(), QStringLiteral("0.05"));
    QCOMPARE(run.main->lastPage(), QString::fromUtf8(kPage));
    expectNoFurtherRequests(*m_server);

    // Editing the interval does nothing until the next Start.
    run.interval()->setText(QStringLiteral("9"));
    QCOMPARE(run.main->pollTimer().interval(), 50);
}

// The first check comes one period after the press, not with it. With 1.5 seconds the pause of 300
// ms ends well before the first tick, and the alert must then follow within the usual wait of
// QTRY_VERIFY.
void TestShell::hitOpensAlertOnePeriodAfterStart()
{
    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("1.5"));
    QTest::qWait(300);
    QCOMPARE(m_server->requestCount(), 0); // not at the press
    QTRY_VERIFY(run.program.alertWindow());
    QCOMPARE(run.alertMessage(), QStringLiteral("EASTFIELD has cancelled!"));
    // The main window and the alert are independent: a hit opens the alert while the timer, the
    // status text and the page go on as in a check without one.
    QVERIFY(run.program.alertWindow()->isVisible());
    QCOMPARE(run.main->lastPage(), QString::fromUtf8(kPage));
    QVERIFY(m_server->requests().first().startsWith("GET /closings/index.asp HTTP/1.1"));
    // A hit stops nothing and says nothing in the status bar.
    QVERIFY(run.main->pollTimer().isEnabled());
    QCOMPARE(run.main->statusText(), QStringLiteral("Monitoring for Cancellation..."));
    QVERIFY(run.main->findChild<QLabel*>(QStringLiteral("StatusPanel"))->toolTip().contains(QLatin1String("bytes read")));
}

// A missing alert proves little by itself, so each row also names words the tip must contain. They
// show that the check took place and ended in the way the row is about.
void TestShell::noAlert_data()
{
    QTest::addColumn<HttpFixture::Reply>("reply");
    QTest::addColumn<QString>("school");
    QTest::addColumn<QString>("tip"); // part of the status panel's tip

    QTest::newRow("not listed") << HttpFixture::page(kPage) << "WESTFIELD" << "bytes read";
    QTest::newRow("other case") << HttpFixture::page(kPage) << "Eastfield" << "bytes read";
    QTest::newRow("empty page") << HttpFixture::page("") << "EASTFIELD" << "page of 0 bytes";
    // Every string contains the empty one, so a plain search would report a hit on every page. An
    // emptied box must count as no school.
    QTest::newRow("emptied school box") << HttpFixture::page(kPage) << "" << "bytes read";
    // The page holds three blanks in a row and so does the box. A school of nothing but blanks
    // must not match, although the search would find it.
    QTest::newRow("blank school box") << HttpFixture::page("<p>EAST   FIELD</p>") << "   " << "bytes read";

    // The error page names the school, as pages that repeat the request often do. Only the status
    // tells it from a real hit, so its body must not lead to an alert.
    HttpFixture::Reply errorPage = HttpFixture::page("Sorry, EASTFIELD could not be found");
    errorPage.status = 404;
    errorPage.reason = "Not Found";
    QTest::newRow("error page naming the school") << errorPage << "EASTFIELD" << "HTTP 404";
    // The reason phrase comes from the server and ends up in a tooltip, which Qt may show as rich
    // text. The tip must show these characters as they were sent, not as bold text and an image.
    errorPage.reason = "<b>Not</b> <img src=x>Found";
    QTest::newRow("reason phrase that looks like markup")
        << errorPage << "EASTFIELD" << "HTTP 404 <b>Not</b> <img src=x>Found.";

    // The letter searched for is at the very front, so it has arrived long before the connection
    // closes. A part of a page must not be searched, even when the school is already in it.
    HttpFixture::Reply cut = HttpFixture::page(QByteArray(2000, 'x') + kPage);
    cut.behaviour = HttpFixture::Behaviour::CloseMidBody;
    QTest::newRow("body cut short") << cut << "x" << "failed: the connection closed before the whole page arrived";

    // The header gives no length and the body does not end, so only the size limit stops the
    // fetch. In pieces of 64 KiB the 16 MiB are reached after some 256 of them, each naming the
    // school, and still there must be no alert.
    HttpFixture::Reply endless = HttpFixture::endless("HTTP/1.1 200 OK\r\n\r\n", "EASTFIELD " + QByteArray(64 * 1024, 'x'));
    QTest::newRow("endless page naming the school") << endless << "EASTFIELD" << "failed: the page is larger than 16 MiB";
}

void TestShell::noAlert()
{
    QFETCH(HttpFixture::Reply, reply);
    QFETCH(QString, school);
    QFETCH(QString, tip);
    m_server->setDefaultReply(reply);

    Running run(m_server->url());
    // Starts with a filled box because Start does nothing with an empty one. The row's school is
    // put in right after, before the event loop runs again, so the first tick already finds it.
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    run.school()->setText(school); // emptying it after the start does not stop checking
    // Fetches do not overlap, so by the third request the first two have been dealt with. An alert
    // that was going to open would have opened.
    QTRY_VERIFY(m_server->requestCount() >= 3);
    QTest::qWait(100);
    QVERIFY(!run.program.alertWindow());
    QVERIFY(run.main->pollTimer().isEnabled());
    // What a person sees: Qt shows a tip that looks like markup as markup.
    const auto* panel = run.main->findChild<QLabel*>(QStringLiteral("StatusPanel"));
    QTextDocument shown;
    // Makes the same choice Qt makes for a tooltip, and then reads back the plain text. Comparing
    // the raw tip would miss escaped characters or markup that took effect.
    if (Qt::mightBeRichText(panel->toolTip()))
        shown.setHtml(panel->toolTip());
    else
        shown.setPlainText(panel->toolTip());
    QVERIFY2(shown.toPlainText().contains(tip), qPrintable(panel->toolTip()));
    // Screen readers take the description as it is, so it must hold the plain text even where the
    // tip has to be escaped.
    QCOMPARE(panel->accessibleDescription(), shown.toPlainText());
}

void TestShell::repeatedHitsBringTheFirstAlertForward()
{
    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    QTRY_VERIFY(run.program.alertWindow());
    // A QPointer becomes null if the window is deleted, so the last check can tell an alert that
    // stayed open from one that was closed and replaced.
    const QPointer<frmAlert> first = run.program.alertWindow();
    first->showMinimized();

    run.school()->setText(QStringLiteral("EAST")); // still listed
    const int requests = m_server->requestCount();
    // The first of the two further requests may already have been on its way, but the second means
    // that a check with the new school has been through. The message must still name EASTFIELD,
    // since an open alert keeps its text.
    QTRY_VERIFY(m_server->requestCount() >= requests + 2);
    QVERIFY(first->windowState() & Qt::WindowMinimized); // the user's choice stands; its taskbar entry asks for attention
    QCOMPARE(run.program.alertWindow(), first.data());
    QCOMPARE(run.alertMessage(), QStringLiteral("EASTFIELD has cancelled!"));

    // No longer listed: the open alert stays until the user closes it.
    m_server->setDefaultReply(HttpFixture::page("<p>All schools open</p>"));
    // By now checks have read the page without the school. A miss must not take away an alert that
    // the user may not have seen yet.
    QTRY_VERIFY(m_server->requestCount() >= requests + 5);
    QVERIFY(first && first->isVisible());
}

void TestShell::closedAlertReopensWithTheNewText()
{
    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    QTRY_VERIFY(run.program.alertWindow());
    // The trailing blank is part of the school and matches the one in "HILLCREST ACADEMY". The
    // message puts its own blank after the school, which gives the two blanks expected below.
    run.school()->setText(QStringLiteral("HILLCREST "));
    // The school was changed while the alert was open, which leaves the open alert alone. Only the
    // one opened by the next check after this close shows the new text.
    run.program.alertWindow()->findChild<QPushButton*>(QStringLiteral("cmdClose"))->click();
    QVERIFY(!run.program.alertWindow());
    QTRY_VERIFY(run.program.alertWindow());
    QCOMPARE(run.alertMessage(), QStringLiteral("HILLCREST  has cancelled!"));
}

void TestShell::schoolIsReadAfterTheFetch()
{
    // At 10 ms a byte the page takes about 1.4 s, which leaves time to change the box between the
    // request and the end of the reply.
    m_server->setDefaultReply(HttpFixture::slowPage(kPage, 10));
    Running run(m_server->url());
    // WESTFIELD is not on the page. If the school were taken when the fetch starts, this check
    // would find nothing and the alert could not name what was typed later.
    run.startChecking(QStringLiteral("WESTFIELD"), QStringLiteral("0.05"));
    QTRY_COMPARE(m_server->requestCount(), 1);
    QVERIFY(run.main->transfer().isBusy());
    run.school()->setText(QStringLiteral("HILLCREST")); // typed while the page arrives
    QTRY_VERIFY_WITH_TIMEOUT(run.program.alertWindow(), 10000);
    QCOMPARE(run.alertMessage(), QStringLiteral("HILLCREST has cancelled!"));
}

// Stop in the middle of a fetch must drop it at once: no page kept, no alert, and no further
// request.
void TestShell::stopDuringFetchDropsIt()
{
    m_server->setDefaultReply(HttpFixture::slowPage(kPage, 5));
    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    QTRY_COMPARE(m_server->requestCount(), 1);
    run.stop();
    QVERIFY(!run.main->transfer().isBusy());
    // 137 bytes at 5 ms are 685 ms, and with the 500 ms added the wait is 1185 ms. A reply that
    // was only ignored for the moment, and not dropped, would have come through by then.
    QTest::qWait(kPage.size() * 5 + 500); // as long as the page would have taken
    QVERIFY(!run.program.alertWindow());
    QVERIFY(run.main->lastPage().isEmpty());
    QCOMPARE(m_server->requestCount(), 1);
}

void TestShell::tickDuringFetchStartsNoOther()
{
    m_server->setDefaultReply(HttpFixture::slowPage(kPage, 15)); // about two seconds
    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.02"));
    QTRY_COMPARE(m_server->requestCount(), 1);
    // At a period of 20 ms this pause holds some 25 ticks. Each must see that a fetch is under way
    // and let it be.
    QTest::qWait(500);
    QCOMPARE(m_server->requestCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(run.program.alertWindow(), 10000);
    QTRY_VERIFY(m_server->requestCount() >= 2); // and then the ticks go on
}

// An answer of 503 must neither replace the last good page nor stop the timer.
void TestShell::failedFetchKeepsTheLastPage()
{
    Running run(m_server->url());
    run.startChecking(QStringLiteral("WESTFIELD"), QStringLiteral("0.05"));
    QTRY_COMPARE(run.main->lastPage(), QString::fromUtf8(kPage));
    HttpFixture::Reply broken = HttpFixture::page("");
    broken.status = 503;
    broken.reason = "Service Unavailable";
    m_server->setDefaultReply(broken);
    const int requests = m_server->requestCount();
    // Three more requests mean that at least two of the failing answers have been taken in, even
    // if the first was still answered with the good page.
    QTRY_VERIFY(m_server->requestCount() >= requests + 3);
    QCOMPARE(run.main->lastPage(), QString::fromUtf8(kPage));
    QVERIFY(run.main->pollTimer().isEnabled());
}

void TestShell::windowAnswersDuringASlowFetch()
{
    // At 20 ms a byte the reply takes about 2.7 s, so the key typed below falls within it. If the
    // fetch blocked the event loop, the wait for the first request could not return while the
    // transfer is still busy.
    m_server->setDefaultReply(HttpFixture::slowPage(kPage, 20));
    Running run(m_server->url());
    run.startChecking(QStringLiteral("WESTFIELD"), QStringLiteral("0.05"));
    QTRY_COMPARE(m_server->requestCount(), 1);
    QTest::keyClicks(run.interval(), QStringLiteral("0"));
    QCOMPARE(run.interval()->text(), QStringLiteral("0.050"));
    QVERIFY(run.main->transfer().isBusy()); // the keys went through while the fetch was under way
}

void TestShell::unchangedPageStillAlerts()
{
    // Answers as a server with validators does: the first, plain request gets the page with an
    // ETag, and a request that sends this tag back gets a 304 with no body.
    m_server->setResponder([](int, const QByteArray& request) {
        if (request.contains("\r\nIf-None-Match: \"closings-1\"\r\n")) {
            HttpFixture::Reply unchanged = HttpFixture::page("");
            unchanged.status = 304;
            unchanged.reason = "Not Modified";
            return unchanged;
        }
        HttpFixture::Reply page = HttpFixture::page(kPage);
        page.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"closings-1\"")));
        return page;
    });
    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    QTRY_VERIFY(run.program.alertWindow());
    // By the third request a conditional one has been answered, so from here on the page itself is
    // no longer sent.
    QTRY_VERIFY(m_server->requestCount() >= 3);
    run.program.alertWindow()->findChild<QPushButton*>(QStringLiteral("cmdClose"))->click();
    QVERIFY(!run.program.alertWindow());
    const int requests = m_server->requestCount();

    // Only 304s from now on: the kept page is searched again and the alert opens anew. (A check
    // already asked before the close may be the one that reopens it: it too was a 304.)
    QTRY_VERIFY(run.program.alertWindow());
    QTRY_VERIFY(m_server->requestCount() > requests);
    // The 304 had an empty body. The kept page must still be the full one, not overwritten with
    // nothing.
    QCOMPARE(run.main->lastPage(), QString::fromUtf8(kPage));
    const QString tip = run.main->findChild<QLabel*>(QStringLiteral("StatusPanel"))->toolTip();
    QVERIFY2(tip.contains(QLatin1String("page unchanged since it was last read")), qPrintable(tip));
}

void TestShell::tipSaysWhatThePageSays_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("school");
    QTest::addColumn<bool>("alert");
    QTest::addColumn<QString>("said"); // the tip's line after the check's own

    // The words between the tags of the matching table row are joined with a blank, so that
    // "EASTFIELD" and "Closed" from two cells read as one line.
    QTest::newRow("hit") << kPage << "EASTFIELD" << true << QStringLiteral("The page says: \u201CEASTFIELD Closed\u201D");
    // The search minds upper and lower case, so this is a miss and no alert opens. The tip says
    // why, because the user would otherwise wait for an alert that cannot come.
    QTest::newRow("listed only in capitals")
        << kPage << "Eastfield" << false
        << QStringLiteral("The page lists Eastfield only as EASTFIELD: type it as the page prints it.");
    QTest::newRow("listed in neither case") << kPage << "Westfield" << false << QString();
}

void TestShell::tipSaysWhatThePageSays()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, school);
    QFETCH(bool, alert);
    QFETCH(QString, said);
    m_server->setDefaultReply(HttpFixture::page(page));
    Running run(m_server->url());
    run.startChecking(school, QStringLiteral("0.05"));
    QTRY_VERIFY(m_server->requestCount() >= 2);
    const auto* panel = run.main->findChild<QLabel*>(QStringLiteral("StatusPanel"));
    // The second request shows only that the first check is over at the server. This waits until
    // its outcome has reached the panel.
    QTRY_VERIFY(!panel->accessibleDescription().isEmpty());
    const QStringList lines = panel->accessibleDescription().split(QLatin1Char('\n'));
    QVERIFY2(lines.first().contains(QLatin1String("bytes read")), qPrintable(lines.first()));
    // QStringList::value gives an empty string for an index that is not there, so the row without
    // a second line passes here, and the count below tells a missing line from an empty one.
    QCOMPARE(lines.value(1), said);
    QCOMPARE(lines.size(), said.isEmpty() ? 1 : 2);
    QCOMPARE(bool(run.program.alertWindow()), alert);
    if (alert)
        QCOMPARE(run.alertMessage(), QStringLiteral("EASTFIELD has cancelled!")); // the alert's own words stay
}

// A 503 with Retry-After makes the program hold back its requests while the timer runs on. Both
// Start and Stop forget that wait, which keeps the user in control.
void TestShell::busyServerIsLeftAloneUntilStopAndStart()
{
    // The body names the school, so this also shows that a busy answer is not searched.
    HttpFixture::Reply busy = HttpFixture::page("EASTFIELD");
    busy.status = 503;
    busy.reason = "Service Unavailable";
    busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("120")));
    m_server->setDefaultReply(busy);

    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    QTRY_COMPARE(m_server->requestCount(), 1);
    QTest::qWait(500); // ten ticks
    QCOMPARE(m_server->requestCount(), 1);
    QVERIFY(!run.program.alertWindow());
    QVERIFY(run.main->pollTimer().isEnabled());
    const QDateTime notBefore = run.main->transfer().retryAfter();
    QVERIFY(notBefore.isValid());
    const QString tip = run.main->findChild<QLabel*>(QStringLiteral("StatusPanel"))->toolTip();
    QVERIFY2(tip.contains(QLatin1String("HTTP 503 Service Unavailable")), qPrintable(tip));
    // The time of the next attempt appears in the user's own format, not in the form the server
    // sent it.
    QVERIFY2(tip.contains(QLocale().toString(notBefore.time(), QLocale::LongFormat)), qPrintable(tip));

    // Start again forgets the wait: the next tick asks at once.
    m_server->setDefaultReply(HttpFixture::page(kPage));
    run.start();
    QTRY_VERIFY(run.program.alertWindow());
    // Exactly one more request: the 120 seconds were not waited for, and the check that found the
    // school was the first after the press.
    QCOMPARE(m_server->requestCount(), 2);

    // And so does Stop, for the Start after it.
    m_server->setDefaultReply(busy);
    QTRY_VERIFY(m_server->requestCount() >= 3);
    // The request is counted when it arrives at the server, which is before the program has read
    // the answer. The wait is valid only after that.
    QTRY_VERIFY(run.main->transfer().retryAfter().isValid());
    run.stop();
    QVERIFY(!run.main->transfer().retryAfter().isValid());
}

void TestShell::startAsksForThePagePlainly()
{
    m_server->setResponder([](int, const QByteArray& request) {
        HttpFixture::Reply page = HttpFixture::page(kPage);
        page.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"closings-1\"")));
        // Any conditional request is answered with 304, whichever tag it carries, so a program
        // that kept sending validators would not see a full page again.
        if (request.contains("If-None-Match"))
            page.status = 304;
        return page;
    });
    Running run(m_server->url());
    run.startChecking(QStringLiteral("WESTFIELD"), QStringLiteral("0.05"));
    QTRY_VERIFY(m_server->requestCount() >= 2);
    QVERIFY(m_server->requests().at(1).contains("\r\nIf-None-Match: \"closings-1\"\r\n"));

    // Whatever refused the validators, pressing Start asks as a first visit does.
    run.stop();
    expectNoFurtherRequests(*m_server);
    const int before = m_server->requestCount();
    run.start();
    QTRY_VERIFY(m_server->requestCount() > before);
    // The list counts from 0, so the number of requests made before the press is also the index of
    // the first one after it. That one must carry no validator.
    QVERIFY(!m_server->requests().at(before).contains("If-None-Match"));
}

void TestShell::blindCheckingIsShown_data()
{
    QTest::addColumn<bool>("refused"); // no server at all, or one that answers with an error
    QTest::addColumn<QString>("reason");
    QTest::newRow("error page") << false << "the server answered HTTP 404 Not Found";
    QTest::newRow("connection refused") << true << "refused";
}

// Checks that keep failing are shown as such in the window and on the tray
// icon, while the status text still names what the timer does; a good check
// and a Stop both clear it.
void TestShell::blindCheckingIsShown()
{
    QFETCH(bool, refused);
    QFETCH(QString, reason);
    HttpFixture::Reply missing = HttpFixture::page("<p>Moved</p>");
    missing.status = 404;
    missing.reason = "Not Found";
    m_server->setDefaultReply(missing);
    QUrl url = m_server->url();
    // The server object takes a port from the system and gives it up at the end of this block.
    // Afterwards nothing listens there and a connection is refused.
    if (refused) {
        QTcpServer closed; // a port that was free a moment ago refuses connections
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url.setPort(closed.serverPort());
    }

    WatcherFixture watcher; // a StatusNotifierItem tray: what its host is told is what the user sees
    Running run(url);
    const auto* bar = run.control<PanelStatusBar>("StatusBar");
    const Ombrel::TrayNotifier& tray = *run.main->trayObject();
    // The service name is read on the next line and makes sense only once the tray has settled on
    // this way of showing itself.
    QTRY_COMPARE(tray.face(), Ombrel::TrayNotifier::Face::StatusNotifier);
    const QString item = tray.statusNotifierItem().serviceName();
    // Fetches the item's pictures as the tray's host would, and compares them with the expected
    // icon in number, size and pixels. Comparing QIcon objects inside the program would not show
    // what the host was given.
    const auto iconShows = [&](const QIcon& expected) {
        const Session::DBusImageList shown = HostCalls::itemPictures(item);
        const Session::DBusImageList wanted = Session::dbusImages(expected);
        return shown.size() == wanted.size()
            && std::equal(shown.begin(), shown.end(), wanted.begin(), [](const auto& a, const auto& b) {
                   return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
               });
    };
    // The tooltip may be broken into lines. Putting blanks for the breaks lets the reason be found
    // as one piece of text.
    const auto tip = [&] { return HostCalls::itemToolTip(item).replace(QLatin1Char('\n'), QLatin1Char(' ')); };

    // The second round shows that the warning comes back after it was cleared. With the error
    // page, the first round clears it by a good check and the second by Stop. With refused
    // connections, Stop does it both times.
    for (int round = 0; round < 2; ++round) {
        run.startChecking(QStringLiteral("WESTFIELD"), QStringLiteral("0.05"));
        QTRY_VERIFY(run.main->isBlind());
        QCOMPARE(run.main->statusText(), QStringLiteral("Monitoring for Cancellation..."));
        QVERIFY(bar->hasWarning());
        QTRY_VERIFY(iconShows(blindProgramIcon()));
        QVERIFY2(tip().startsWith(QLatin1String("Snowvane: cannot read the closings page (")), qPrintable(tip()));
        QVERIFY2(tip().endsWith(QLatin1String(")")) && tip().contains(reason), qPrintable(tip()));
        QVERIFY(run.main->pollTimer().isEnabled()); // and checking goes on

        if (round == 0 && !refused) {
            m_server->setDefaultReply(HttpFixture::page(kPage)); // the page is back
            QTRY_VERIFY(!run.main->isBlind());
            QCOMPARE(run.main->statusText(), QStringLiteral("Monitoring for Cancellation..."));
            // Puts the error page back, so that the second round finds the server failing again.
            m_server->setDefaultReply(missing);
        } else {
            run.stop();
            QVERIFY(!run.main->isBlind());
            QCOMPARE(run.main->statusText(), QStringLiteral("Not Checking..."));
        }
        QVERIFY(!bar->hasWarning());
        QTRY_VERIFY(iconShows(programIcon()));
        QCOMPARE(HostCalls::itemToolTip(item), QStringLiteral("Snowvane"));
        // After a good check the timer is still running, so it is stopped here and the next round
        // begins from the same state as the first. After the other branch this changes nothing.
        run.stop();
    }
}

// Events of the window-state table, by name.
static void apply(Running& run, const QString& event)
{
    if (event == QLatin1String("close"))
        run.main->close();
    else if (event == QLatin1String("restore"))
        run.main->trayObject()->RestoreFromTray(); // as the tray does on a user's double-click
    else
        run.choose(qPrintable(event));
}

// One row for each pair of state and event. The same close that hides a shown window unloads a
// hidden one, and Show/Hide goes in whichever direction is left.
void TestShell::windowState_data()
{
    QTest::addColumn<bool>("hiddenBefore");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("state"); // empty: the main window is unloaded
    QTest::addColumn<int>("trayMode");

    QTest::newRow("shown, close button") << false << "close" << "Closed" << 1;
    QTest::newRow("shown, Send to Taskbar") << false << "mnuFileSendToTaskbar" << "Closed" << 1;
    QTest::newRow("shown, File Exit") << false << "mnuFileExit" << "" << 0;
    QTest::newRow("shown, tray Exit") << false << "mnuSysTrayExit" << "" << 0;
    QTest::newRow("shown, Show/Hide") << false << "mnuSysTrayShowHide" << "Closed" << 1;
    QTest::newRow("shown, Restore") << false << "restore" << "Maximized" << 0;
    QTest::newRow("hidden, Show/Hide") << true << "mnuSysTrayShowHide" << "Maximized" << 0;
    QTest::newRow("hidden, Restore") << true << "restore" << "Maximized" << 0;
    // An exit from the tray unloads the window without restoring it first, so the tray mode stays
    // at 1 as it was.
    QTest::newRow("hidden, tray Exit") << true << "mnuSysTrayExit" << "" << 1;
    QTest::newRow("hidden, other close") << true << "close" << "" << 1;
}

void TestShell::windowState()
{
    QFETCH(bool, hiddenBefore);
    QFETCH(QString, event);
    QFETCH(QString, state);
    QFETCH(int, trayMode);

    Running run;
    QVERIFY(QTest::qWaitForWindowExposed(run.main));
    // Some rows end with the window deleted. A QPointer then turns null, where a plain pointer
    // would be left pointing at nothing valid.
    const QPointer<frmMain> main = run.main;
    const QPointer<Ombrel::TrayNotifier> tray = main->trayObject();
    QSignalSpy ended(&run.program, &Program::ended);
    if (hiddenBefore) {
        run.choose("mnuSysTrayShowHide");
        QCOMPARE(main->formState(), QStringLiteral("Closed"));
    }

    apply(run, event);
    QVERIFY(tray);
    QCOMPARE(tray->trayMode(), trayMode);
    if (state.isEmpty()) {
        // The program lets go of the window at once, but the object itself is deleted later from
        // the event loop. That is why this is a plain comparison and the check two lines down
        // waits.
        QCOMPARE(run.program.mainWindow(), nullptr);
        QCOMPARE(ended.count(), 1);
        QTRY_VERIFY(!main); // destroyed, and the tray object with it? no: it lives on
        QVERIFY(tray);
    } else {
        QCOMPARE(run.program.mainWindow(), main.data());
        QCOMPARE(main->formState(), state);
        QCOMPARE(ended.count(), 0);
        // Shown means visible and not minimized; in the tray it is out of sight.
        const bool shown = main->isVisible() && !(main->windowState() & Qt::WindowMinimized);
        QCOMPARE(shown, state == QLatin1String("Maximized"));
    }
}

void TestShell::stateReadsClosedUntilRestoreArrives()
{
    Running run;
    Ombrel::TrayNotifier* tray = run.main->trayObject();
    run.choose("mnuSysTrayShowHide");
    {
        // A tray that reports the restore only later.
        const QSignalBlocker later(tray);
        run.choose("mnuSysTrayShowHide");
        QCOMPARE(run.main->formState(), QStringLiteral("Closed"));
        QCOMPARE(tray->trayMode(), 1);
    }
    // Sends the signal that was held back. State and tray mode follow from it alone, with no
    // second press.
    Q_EMIT tray->Restore();
    QCOMPARE(run.main->formState(), QStringLiteral("Maximized"));
    QCOMPARE(tray->trayMode(), 0);
}

void TestShell::restoredWindowHidesAgainOnClose()
{
    Running run;
    // Closes and restores twice, once by the menu and once by the tray. A window that came back
    // must hide again on the next close rather than be unloaded as a hidden one is.
    for (const char* restoredBy : {"mnuSysTrayShowHide", "restore"}) {
        run.main->close();
        QCOMPARE(run.main->formState(), QStringLiteral("Closed"));
        apply(run, QLatin1String(restoredBy));
        QCOMPARE(run.main->formState(), QStringLiteral("Maximized"));
        QVERIFY(run.main->isVisible() && !(run.main->windowState() & Qt::WindowMinimized));
    }
    run.main->close();
    QVERIFY(run.program.mainWindow());
    QCOMPARE(run.main->formState(), QStringLiteral("Closed"));
}

void TestShell::checkingGoesOnWhileHidden()
{
    m_server->setDefaultReply(HttpFixture::page("<p>nothing yet</p>"));
    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    // Hides the window without stopping the timer. The requests that follow show that the polling
    // does not depend on the window being visible.
    run.main->close();
    QCOMPARE(run.main->formState(), QStringLiteral("Closed"));
    const int requests = m_server->requestCount();
    QTRY_VERIFY(m_server->requestCount() >= requests + 2);
    m_server->setDefaultReply(HttpFixture::page(kPage));
    QTRY_VERIFY(run.program.alertWindow());
    // The alert opens by itself: it does not bring the main window back out of the tray.
    QCOMPARE(run.main->formState(), QStringLiteral("Closed"));
    QCOMPARE(run.main->statusText(), QStringLiteral("Monitoring for Cancellation..."));
}

void TestShell::exitEndsAtOnceWithNothingElseOpen_data()
{
    QTest::addColumn<bool>("hiddenBefore");
    QTest::addColumn<QString>("how");
    QTest::newRow("File Exit") << false << "mnuFileExit";
    QTest::newRow("tray Exit") << false << "mnuSysTrayExit";
    QTest::newRow("tray Exit while hidden") << true << "mnuSysTrayExit";
    // The end of the desktop session takes its own path, endSession, but has to end in the same
    // way as the menu entries.
    QTest::newRow("session ends") << false << "session";
    QTest::newRow("session ends while hidden") << true << "session";
}

void TestShell::exitEndsAtOnceWithNothingElseOpen()
{
    QFETCH(bool, hiddenBefore);
    QFETCH(QString, how);
    Running run(m_server->url());
    run.startChecking(QStringLiteral("WESTFIELD"), QStringLiteral("0.05"));
    QSignalSpy ended(&run.program, &Program::ended);
    if (hiddenBefore)
        run.main->close();

    int shows = 0;
    // Counts the Show events of the main window only. It is installed after the window was hidden,
    // so whatever it counts was caused by the exit.
    struct ShowCounter : QObject
    {
        int* count;
        bool eventFilter(QObject*, QEvent* e) override
        {
            *count += e->type() == QEvent::Show;
            // Returning false lets the event go on to the window, so that counting does not change
            // what is observed.
            return false;
        }
    } counter;
    counter.count = &shows;
    run.main->installEventFilter(&counter);

    if (how == QLatin1String("session"))
        run.main->endSession();
    else
        run.choose(qPrintable(how));
    // Not awaited: with no other window open, the end is announced before the call returns, and
    // just once.
    QCOMPARE(ended.count(), 1);
    QCOMPARE(run.program.mainWindow(), nullptr);
    QCOMPARE(shows, 0); // a hidden window is not shown on its way out
    expectNoFurtherRequests(*m_server); // checking stopped with the window
}

void TestShell::exitWithWindowsOpenEndsWhenTheLastCloses()
{
    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    QTRY_VERIFY(run.program.alertWindow());
    // With the alert these make three windows beside the main one, and the program has to outlast
    // the exit until all of them are closed.
    run.program.showAbout();
    run.program.showLicence();
    QSignalSpy ended(&run.program, &Program::ended);

    run.choose("mnuFileExit");
    QCOMPARE(run.program.mainWindow(), nullptr);
    expectNoFurtherRequests(*m_server); // checking stopped at once
    QCOMPARE(ended.count(), 0);

    const QList<QWidget*> others = {static_cast<QWidget*>(run.program.alertWindow()), run.program.aboutWindow(),
                                    run.program.licenceWindow()};
    // The count is still 0 before each close, the last included, so the end comes with the last
    // window and not with an earlier one.
    for (QWidget* window : others) {
        QCOMPARE(ended.count(), 0);
        window->close();
    }
    QCOMPARE(ended.count(), 1);
}

// A main window in the tray is hidden but still loaded. Closing the last visible window must
// therefore not end the program.
void TestShell::secondaryWindowClosingWhileHiddenEndsNothing()
{
    Running run;
    QSignalSpy ended(&run.program, &Program::ended);
    run.program.showAbout();
    run.main->close();
    run.program.aboutWindow()->close();
    QTest::qWait(50);
    QCOMPARE(ended.count(), 0);
    QVERIFY(run.program.mainWindow());
}

void TestShell::trayObjectOutlivesTheMainWindow()
{
    Running run;
    run.program.showAbout(); // keeps the program running
    const QPointer<Ombrel::TrayNotifier> tray = run.main->trayObject();
    run.choose("mnuFileExit");
    QTRY_VERIFY(run.program.mainWindow() == nullptr);
    // The window is deleted through a deferred delete, which may still be in the queue. Delivering
    // it here makes certain that the tray object is tried without its window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(tray);
    QVERIFY(tray->iconWanted());
    QCOMPARE(tray->platformMenu(), nullptr); // the window's menu went with it
    const QString item = tray->statusNotifierItem().serviceName();
    // The tray's host can still call the item when the window and its menu are gone. Each call
    // must get a proper reply and not a D-Bus error.
    for (const char* method : {"Activate", "ContextMenu", "SecondaryActivate"})
        QCOMPARE(HostCalls::itemCall(item, QLatin1String(method), {10, 10}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(run.program.aboutWindow()); // nothing happened to the program
}

void TestShell::caretRestsWhenIdleAndBlinksOnInput()
{
    const int flashTime = QApplication::cursorFlashTime();
    // Some desktops switch blinking off, and the flash time is then 0. The test could not tell a
    // resting caret from a blinking one in that case, so it insists on a blink to begin with.
    QVERIFY(flashTime > 0);
    Running run;
    run.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(run.main));
    {
        // Rests after 200 ms without input instead of a longer time, to keep the test short. The
        // inner block ends its life early, so that the line after it can check that the flash time
        // was given back.
        CaretRest rest(std::chrono::milliseconds(200));
        qApp->installEventFilter(&rest);
        QTRY_VERIFY(rest.isResting());
        QCOMPARE(QApplication::cursorFlashTime(), 0); // a steady caret, no timer

        // A key is input even if it changes no text. It must end the rest at once, hence the two
        // checks without waiting.
        QTest::keyClick(run.school(), Qt::Key_End);
        QVERIFY(!rest.isResting());
        QCOMPARE(QApplication::cursorFlashTime(), flashTime);
        QTRY_VERIFY(rest.isResting()); // and rests again
    }
    QCOMPARE(QApplication::cursorFlashTime(), flashTime); // given back on the way out
}

// The built program, as a shell or a login script starts it.
void TestShell::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    // 0 is for help and version, 2 for a command line that cannot be understood, and 1 for a
    // missing display.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // what standard output holds
    QTest::addColumn<QString>("err"); // standard error, exactly
    const QString help = QStringLiteral("--interval <SECONDS>");
    QTest::newRow("--help") << QStringList{u"--help"_s} << false << 0 << help << u""_s;
    QTest::newRow("-h") << QStringList{u"-h"_s} << false << 0 << help << u""_s;
    QTest::newRow("--version") << QStringList{u"--version"_s} << false << 0 << u"Snowvane 1.0\n"_s << u""_s;
    QTest::newRow("-v") << QStringList{u"-v"_s} << false << 0 << u"Snowvane 1.0\n"_s << u""_s;
    // Help wins over the other options, and like the rows above it works without a display.
    QTest::newRow("help beside other options") << QStringList{u"--school"_s, u"X"_s, u"--help"_s} << false << 0 << help << u""_s;
    QTest::newRow("unknown option") << QStringList{u"--bogus"_s} << false << 2 << u""_s
                                    << "snowvane: Unknown option 'bogus'. Try 'snowvane --help'.\n";
    QTest::newRow("missing value") << QStringList{u"--start"_s, u"--school"_s} << false << 2 << u""_s
                                   << "snowvane: Missing value after '--school'. Try 'snowvane --help'.\n";
    QTest::newRow("value for a switch") << QStringList{u"--start=yes"_s} << false << 2 << u""_s
                                        << "snowvane: Unexpected value after '--start'. Try 'snowvane --help'.\n";
    QTest::newRow("stray argument") << QStringList{u"EASTFIELD"_s} << false << 2 << u""_s
                                    << "snowvane: Unexpected argument 'EASTFIELD'. Try 'snowvane --help'.\n";
    // With a display the program could start, so this shows that a mistyped option is still
    // reported and not passed over.
    QTest::newRow("unknown option, with a display") << QStringList{u"--interval"_s, u"5"_s, u"--hidde"_s} << true << 2 << u""_s
                                                    << "snowvane: Unknown option 'hidde'. Try 'snowvane --help'.\n";
    QTest::newRow("no display") << QStringList{u"--school"_s, u"X"_s} << false << 1 << u""_s
                                << "Snowvane is a desktop program and needs a graphical session: no display could "
                                   "be opened.\n";
}

void TestShell::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these the child finds no display of the desktop the tests run on. Rows that need one
    // get the offscreen platform below.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    // A Wayland display can be found through this directory even when its variable is not set. An
    // empty one of its own leaves nothing to be found there.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    if (display)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess snowvane;
    snowvane.setProcessEnvironment(environment);
    // The path of the built program comes from the build as a macro.
    snowvane.start(QStringLiteral(SNOWVANE_EXECUTABLE), arguments);
    // Nothing starts: the answer comes at once.
    QVERIFY(snowvane.waitForFinished(10000));
    QCOMPARE(snowvane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(snowvane.exitCode(), exitCode);
    const QString output = QString::fromLocal8Bit(snowvane.readAllStandardOutput());
    // An empty expectation means that nothing may be printed at all. It cannot go through
    // contains, which is true for any output when asked for an empty string.
    QVERIFY2(out.isEmpty() ? output.isEmpty() : output.contains(out), qPrintable(output));
    QCOMPARE(QString::fromLocal8Bit(snowvane.readAllStandardError()), err);
}

void TestShell::startOptions_data()
{
    QTest::addColumn<StartOptions>("options");
    QTest::addColumn<QString>("school");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("status");
    // An empty optional means that the option was not given, and the box keeps its initial text.
    // An option given with an empty text is different: it empties the box.
    const auto options = [](std::optional<QString> school, std::optional<QString> interval, bool start) {
        return StartOptions{std::move(school), std::move(interval), start, false};
    };
    QTest::newRow("none: as ever") << options({}, {}, false) << "EASTFIELD" << "5" << "Not Checking...";
    QTest::newRow("boxes") << options(u"HILLCREST"_s, u"300"_s, false) << u"HILLCREST"_s << u"300"_s << u"Not Checking..."_s;
    QTest::newRow("boxes and start") << options(u"HILLCREST"_s, u"300"_s, true) << u"HILLCREST"_s << u"300"_s
                                     << "Monitoring for Cancellation...";
    QTest::newRow("start as it stands") << options({}, {}, true) << "EASTFIELD" << "5"
                                        << "Monitoring for Cancellation...";
    // The empty school is put in the box and Start then does nothing, so the window opens as usual
    // and is not checking.
    QTest::newRow("start refused: empty school") << options(u""_s, u"5"_s, true) << u""_s << u"5"_s << u"Not Checking..."_s;
    QTest::newRow("start refused: bad interval") << options({}, u"soon"_s, true) << u"EASTFIELD"_s << u"soon"_s
                                                 << "Not Checking...";
}

void TestShell::startOptions()
{
    QFETCH(StartOptions, options);
    QFETCH(QString, school);
    QFETCH(QString, interval);
    QFETCH(QString, status);
    Running run(m_server->url(), options);
    QVERIFY(QTest::qWaitForWindowExposed(run.main));
    QCOMPARE(run.school()->text(), school);
    QCOMPARE(run.interval()->text(), interval);
    QCOMPARE(run.main->statusText(), status);
    // The timer is compared with the status text, so the two cannot say different things in any
    // row.
    QCOMPARE(run.main->pollTimer().isEnabled(), status == frmMain::kMonitoring);
    QCOMPARE(run.main->formState(), QStringLiteral("Maximized"));
}

namespace {

// Counts the times a window was shown at all.
struct ShowCounter : QObject
{
    int shows = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        shows += event->type() == QEvent::Show;
        return false;
    }
};

// What a login script would ask for: start in the tray and begin checking at once. The boxes are
// not given and keep their initial texts.
StartOptions hiddenStart()
{
    StartOptions options;
    options.hidden = true;
    options.start = true;
    return options;
}

} // namespace

void TestShell::hiddenStartGoesIntoTheTray()
{
    WatcherFixture watcher;
    ShowCounter counter;
    // Installed before the program is built. A window that was shown during its construction and
    // hidden again would otherwise be missed.
    qApp->installEventFilter(&counter);
    Running run(m_server->url(), hiddenStart());
    QTRY_COMPARE(run.main->formState(), QStringLiteral("Closed"));
    QCOMPARE(run.main->trayObject()->trayMode(), 1);
    QVERIFY(!run.main->isVisible());
    QCOMPARE(run.main->statusText(), frmMain::kMonitoring);
    QTest::qWait(200);
    // Taken off before the window is brought back on purpose below. That show is wanted and must
    // not be counted.
    qApp->removeEventFilter(&counter);
    QCOMPARE(counter.shows, 0); // never on screen, not even for a moment

    run.choose("mnuSysTrayShowHide");
    QTRY_VERIFY(run.main->isVisible());
    QCOMPARE(run.main->formState(), QStringLiteral("Maximized"));
}

void TestShell::hiddenStartWaitsForALateTray()
{
    constexpr std::chrono::milliseconds trayWait{3000};
    QElapsedTimer clock;
    clock.start();
    Running run(m_server->url(), hiddenStart(), [&](Program& program) { program.setTrayWait(trayWait); });
    QTest::qWait(300);
    QVERIFY(!run.main->isVisible());
    // Until a tray turns up the window is not visible, but its state does not say "Closed" yet.
    // That comes only when it has really gone into the tray.
    QCOMPARE(run.main->formState(), QStringLiteral("Maximized"));
    WatcherFixture watcher; // the panel comes up
    QTRY_COMPARE(run.main->formState(), QStringLiteral("Closed"));
    QVERIFY(!run.main->isVisible());
    // Waits until 200 ms after the tray wait would have run out. With 700 ms gone, for example,
    // that is 3000 + 200 - 700 = 2500 ms. If the time has passed already, the max keeps the value
    // from turning negative.
    QTest::qWait(std::max<qint64>(0, trayWait.count() + 200 - clock.elapsed()));
    QVERIFY(!run.main->isVisible()); // and stays in the tray once the wait is over
}

// Without a tray, a hidden window could not be reached by the user. After the wait it has to
// appear as a normal window, neither hidden nor minimized.
void TestShell::hiddenStartWithoutTrayShowsTheWindow()
{
    constexpr std::chrono::milliseconds trayWait{1000};
    QElapsedTimer clock;
    clock.start();
    Running run(m_server->url(), hiddenStart(), [&](Program& program) { program.setTrayWait(trayWait); });
    QTRY_VERIFY_WITH_TIMEOUT(run.main->isVisible(), trayWait.count() + 10000);
    // The window must not come up before its time either: 95 % of 1000 ms are 950 ms.
    QVERIFY(clock.elapsed() >= trayWait.count() * 95 / 100); // a coarse timer may fire 5 % early
    QCOMPARE(run.main->formState(), QStringLiteral("Maximized"));
    QVERIFY(!(run.main->windowState() & Qt::WindowMinimized));
    QCOMPARE(run.main->statusText(), frmMain::kMonitoring); // checking since start-up
}

// The server takes the request and answers nothing. The fetch has to end by the silence limit,
// here one second, or the busy transfer would keep each later tick from asking.
void TestShell::silentServerIsGivenUpAtTheSilenceLimit()
{
    HttpFixture::Reply silent;
    silent.behaviour = HttpFixture::Behaviour::Silent;
    m_server->setDefaultReply(silent);
    const auto shortSilence = [](Program& program) { program.setSilenceLimit(std::chrono::milliseconds(1000)); };
    Running run(m_server->url(), {}, shortSilence);
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    const auto* panel = run.main->findChild<QLabel*>(QStringLiteral("StatusPanel"));
    QTRY_VERIFY_WITH_TIMEOUT(panel->toolTip().contains(QLatin1String("the server was silent for 1 s")), 10000);
    QCOMPARE(run.main->statusText(), frmMain::kMonitoring);
}

// One setting caps two limits. It can shorten each of them but not lengthen it, and it cannot push
// either below the shortest one allowed.
void TestShell::waitLimitFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<qint64>("trayWait");
    QTest::addColumn<qint64>("silenceLimit");
    const qint64 tray = std::chrono::milliseconds(StartOptions::kTrayWait).count();
    const qint64 silence = InternetTransfer::kDefaultSilenceLimit.count();
    const qint64 shortest = Program::kShortestWaitLimit.count();
    QTest::newRow("unset") << QByteArray() << tray << silence;
    QTest::newRow("not a number") << QByteArray("soon") << tray << silence;
    QTest::newRow("shorter than both") << QByteArray("2000") << qint64(2000) << qint64(2000);
    // Above the tray's default and below the transfer's, so it changes only the second of them.
    QTest::newRow("between them") << QByteArray("20000") << tray << qint64(20000);
    QTest::newRow("longer than both") << QByteArray("600000") << tray << silence;
    QTest::newRow("too short") << QByteArray("1") << shortest << shortest;
    QTest::newRow("negative") << QByteArray("-5000") << shortest << shortest;
}

void TestShell::waitLimitFromTheEnvironment()
{
    QFETCH(QByteArray, setting);
    QFETCH(qint64, trayWait);
    QFETCH(qint64, silenceLimit);
    // A null QByteArray stands for a variable that is not set at all, which is not the same as one
    // that is set to an empty text.
    if (setting.isNull())
        qunsetenv("SNOWVANE_WAIT_LIMIT_MS");
    else
        qputenv("SNOWVANE_WAIT_LIMIT_MS", setting);
    // The limits are read while the program object is built. The variable can therefore be removed
    // right after, which keeps it out of the tests that follow even if a comparison below fails.
    const Program program;
    qunsetenv("SNOWVANE_WAIT_LIMIT_MS");
    QCOMPARE(program.trayWait().count(), trayWait);
    QCOMPARE(program.silenceLimit().count(), silenceLimit);
}

void TestShell::laterStartBringsTheWindowBack()
{
    WatcherFixture watcher;
    Running run(m_server->url());
    // The window is closed only once a tray host is known, so that it really goes into the tray
    // and the later start has something to bring back.
    QTRY_VERIFY(run.main->trayObject()->hostAvailable());
    run.main->close();
    QVERIFY(!run.main->isVisible());

    StartOptions again;
    again.school = QStringLiteral("HILLCREST");
    run.program.startAgain(again);
    QVERIFY(run.main->isVisible());
    QCOMPARE(run.main->formState(), QStringLiteral("Maximized"));
    QCOMPARE(run.main->trayObject()->trayMode(), 0);
    QCOMPARE(run.school()->text(), QStringLiteral("HILLCREST"));
    // The later start filled in a school but did not ask for checking, so the program must not
    // begin with it by itself.
    QCOMPARE(run.main->statusText(), frmMain::kNotChecking);

    run.program.startAgain({}); // while shown: forward, nothing else
    QVERIFY(run.main->isVisible());
    QCOMPARE(run.school()->text(), QStringLiteral("HILLCREST"));
    run.main->close(); // and the next close hides it as ever
    QCOMPARE(run.main->formState(), QStringLiteral("Closed"));
}

// The options of a later hidden start take effect, with the new interval in the box and checking
// at 60000 ms, but the window stays in the tray.
void TestShell::laterHiddenStartLeavesTheWindowBe()
{
    WatcherFixture watcher;
    Running run(m_server->url());
    QTRY_VERIFY(run.main->trayObject()->hostAvailable());
    run.main->close();
    StartOptions again = hiddenStart();
    again.interval = QStringLiteral("60");
    run.program.startAgain(again);
    QVERIFY(!run.main->isVisible());
    QCOMPARE(run.main->formState(), QStringLiteral("Closed"));
    QCOMPARE(run.interval()->text(), QStringLiteral("60"));
    QCOMPARE(run.main->statusText(), frmMain::kMonitoring);
    QCOMPARE(run.main->pollTimer().interval(), 60000);
}

// The command line's C-locale interval, as the user's format writes it.
void TestShell::commandLineIntervalShowsInTheUsersFormat()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    StartOptions options;
    options.interval = QStringLiteral("2.5");
    options.start = true;
    Running run(m_server->url(), options);
    QCOMPARE(run.interval()->text(), QStringLiteral("2,5"));
    QCOMPARE(run.main->pollTimer().interval(), 2500);
    // The same options a second time must give the same text. The "2.5" is read as a C number
    // again and does not pass through the German format, where a point groups thousands.
    run.program.startAgain(options);
    QCOMPARE(run.interval()->text(), QStringLiteral("2,5"));
}

// A script that starts the program every few seconds with --start must not
// put the next check off each time.
void TestShell::repeatedStartLeavesTheCountdownAlone_data()
{
    QTest::addColumn<bool>("checking"); // when the later start comes
    QTest::addColumn<StartOptions>("again");
    QTest::addColumn<bool>("restarted");
    QTest::addColumn<int>("period");
    // Start is set in each row. What differs is whether the later command line changes anything
    // about the checking that already runs.
    const auto options = [](std::optional<QString> school, std::optional<QString> interval, bool hidden = false) {
        return StartOptions{std::move(school), std::move(interval), true, hidden};
    };
    QTest::newRow("same school and interval") << true << options(u"EASTFIELD"_s, u"300"_s) << false << 300000;
    QTest::newRow("as the boxes stand") << true << options({}, {}) << false << 300000;
    // The text differs but the period is 300000 ms in both. Periods are what counts, so the
    // countdown goes on.
    QTest::newRow("the same period written otherwise") << true << options({}, u"300.000"_s) << false << 300000;
    QTest::newRow("hidden, the same") << true << options(u"EASTFIELD"_s, u"300"_s, true) << false << 300000;
    QTest::newRow("another interval") << true << options({}, u"200"_s) << true << 200000;
    // The period stays the same here, so the new school alone is reason enough to start over.
    QTest::newRow("another school") << true << options(u"HILLCREST"_s, u"300"_s) << true << 300000;
    QTest::newRow("not checking") << false << options({}, u"300"_s) << true << 300000;
}

void TestShell::repeatedStartLeavesTheCountdownAlone()
{
    QFETCH(bool, checking);
    QFETCH(StartOptions, again);
    QFETCH(bool, restarted);
    QFETCH(int, period);
    Running run(m_server->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("300"));
    if (!checking)
        run.stop();
    // Lets the countdown fall clearly below the full period, so that a restart can be told from a
    // timer that was left alone.
    QTest::qWait(50); // the countdown runs on
    const int before = run.main->pollTimer().remainingTime();
    run.program.startAgain(again);
    QVERIFY(run.main->pollTimer().isEnabled());
    QCOMPARE(run.main->pollTimer().interval(), period);
    const int after = run.main->pollTimer().remainingTime();
    // A restarted timer is nearly full again: for 300000 ms, more than 299960 must be left. One
    // that was left alone has lost about 50 ms during the pause and can only have less than
    // before.
    QVERIFY2(restarted ? after > period - 40 : after <= before, qPrintable(QString::number(after)));
    QCOMPARE(run.main->statusText(), frmMain::kMonitoring);
}

// The unload is announced when the main window goes, not when the program ends. Closing the about
// window, which is the last one, must not announce it again.
void TestShell::mainWindowUnloadIsAnnouncedOnce()
{
    Running run;
    QSignalSpy unloaded(&run.program, &Program::mainWindowUnloaded);
    run.program.showAbout();
    run.choose("mnuFileExit");
    QCOMPARE(unloaded.count(), 1);
    run.program.aboutWindow()->close();
    QCOMPARE(unloaded.count(), 1);
    // The program object still exists after its main window is gone, and a later start can reach
    // it then. The call has to cope with there being no window.
    run.program.startAgain({}); // nothing left to bring forward
}

// Supplies main with the QApplication that widgets need. The include after it is there because a
// class with Q_OBJECT in a .cpp file has its moc output compiled as part of the same file.
QTEST_MAIN(TestShell)
#include "test_shell.moc"
