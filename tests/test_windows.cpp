// SPDX-License-Identifier: GPL-3.0-or-later
// The alert, the About window and the licence viewer.
#include "shell/program.h"
#include "tests/support/captions.h"
#include "windows/clicklabel.h"
#include "windows/frmAbout.h"
#include "windows/frmAlert.h"
#include "windows/frmGPL.h"
#include "windows/programicon.h"
#include "windows/textfilebox.h"
#include "windows/twips.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QTextBlock>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "windows/snowvane.xpm"

#include <sys/stat.h>

using namespace Snowvane;

namespace {

// Looks up a control by its object name at whatever depth below the window. A missing control ends
// the whole run through qFatal, so callers use the result without a null check. findChild is
// const, so even a const window hands out a control that can be changed.
template <class T = QWidget>
T* part(const QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// Truncate makes the new bytes replace the whole file, so a test can overwrite the licence that
// init() wrote. The file is flushed and closed when it goes out of scope, before the caller opens
// the viewer.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The viewer's text once its file has been read, which happens on a thread
// of its own.
QString boxText(const QWidget* viewer)
{
    const auto* box = part<TextFileBox>(viewer, "txtGPL");
    // qWaitFor keeps the event loop running while it polls. After 10 seconds there is only a
    // warning, and the text the box holds at that moment is returned, so the caller's own
    // comparison decides whether the test fails.
    if (!QTest::qWaitFor([box] { return !box->isLoading(); }, 10000))
        qWarning("the licence file was never read");
    return box->toPlainText();
}

bool centred(const QWidget* window)
{
    // availableGeometry leaves out panels and docks, so the centre meant is that of the usable
    // area and not of the whole screen.
    const QPoint offset = window->frameGeometry().center() - window->screen()->availableGeometry().center();
    // manhattanLength adds the horizontal and vertical offsets: 5 px right and 3 px down still
    // passes with 8, while 5 and 4 fails with 9.
    return offset.manhattanLength() <= 8; // the frame comes after the move
}

// The largest difference of any channel of any pixel of two images of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    // Stays 0 when the images are identical. The loops take their bounds from a alone and read b
    // at the same places, so b must be at least as large. Pixels (10, 20, 30, 255) and (12, 15,
    // 30, 255) give 5, from the green channel.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// A dark theme as Breeze Dark has it: light text on a dark grey window.
QPalette darkPalette()
{
    // Starts from the application's current palette, so roles that are not set here keep their
    // colours. setColor without a group sets the active, inactive and disabled colours alike, so
    // the checks don't depend on whether the window is active.
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(49, 54, 59));
    dark.setColor(QPalette::WindowText, QColor(239, 240, 241));
    dark.setColor(QPalette::Button, QColor(49, 54, 59));
    dark.setColor(QPalette::ButtonText, QColor(239, 240, 241));
    dark.setColor(QPalette::Light, QColor(71, 80, 87));
    dark.setColor(QPalette::Dark, QColor(24, 27, 29));
    return dark;
}

// The colour of a text's strokes: the pixel that stands out most from the ground.
QColor inkColour(const QImage& image, const QColor& ground)
{
    // An image with nothing but the ground colour gives the ground back, which near() then rejects
    // as long as the expected text colour is well away from it.
    QColor found = ground;
    int farthest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Distance is the sum of the three channel differences. The antialiased edge of a
            // stroke is a blend of text and ground and so lies nearer the ground than the stroke's
            // core, which is why the farthest pixel stands for the text colour.
            const int distance = std::abs(pixel.red() - ground.red()) + std::abs(pixel.green() - ground.green())
                + std::abs(pixel.blue() - ground.blue());
            if (distance > farthest) {
                farthest = distance;
                found = pixel;
            }
        }
    }
    return found;
}

bool near(const QColor& a, const QColor& b)
{
    // The margin is per channel, because thin antialiased strokes may not reach the full text
    // colour. For a text of (239, 240, 241) a red value of 207 still passes and 206 does not.
    // Alpha is not compared.
    return std::abs(a.red() - b.red()) <= 32 && std::abs(a.green() - b.green()) <= 32 && std::abs(a.blue() - b.blue()) <= 32;
}

} // namespace

// Qt Test calls the private slots in the order they are declared. A slot whose name ends in _data
// fills the rows for the slot of the same name, which then runs once for each row. init() and
// cleanup() surround each of those runs, so no window or file carries over from one row to the
// next.
class TestWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // the program's picture
    void pictures_data();
    void pictures();

    // alert
    void alertMessage_data();
    void alertMessage();
    void alertWindow();
    void alertEscDoesNothingAndCloseUnloads();

    // About
    void aboutWindow();
    void aboutGeometry_data();
    void aboutGeometry();
    void aboutEtchedRule();
    void aboutColoursFollowTheTheme_data();
    void aboutColoursFollowTheTheme();
    void aboutClosesOnEnterAndEsc_data();
    void aboutClosesOnEnterAndEsc();
    void aboutSingleInstance();
    void licenceLabelClicks_data();
    void licenceLabelClicks();
    void closingAboutLeavesViewerOpen();
    void licenceLabelByKeyboard_data();
    void licenceLabelByKeyboard();
    void licenceLabelForAssistiveTechnology();

    // every window's captions
    void captionsShowInFull_data();
    void captionsShowInFull();

    // licence viewer
    void viewerShowsTheFile();
    void viewerShowsMarkupAsWritten();
    void viewerEmptyAndMissingFile();
    void viewerRootDirectoryPath();
    void viewerReadsAfreshOnlyOnReload();
    void viewerKeysAndResize();
    void viewerFileKinds_data();
    void viewerFileKinds();
    void viewerFontIsFixedWidthAndLongLinesWrap();

    // The program's picture.
    void programIconSizes_data();
    void programIconSizes();
    void programIconAtDoubleDensity_data();
    void programIconAtDoubleDensity();

private:
    // Owned here, made in init() and deleted in cleanup(). It plays the part of the program's
    // folder, so the viewer finds the test's own licence file.
    QTemporaryDir* m_dir = nullptr;
    // Owned here. The tests open windows through its show functions and ask it afterwards which of
    // them still exist; a null answer means the window has been closed.
    Program* m_program = nullptr;
    // The full path of GPL.txt in the temporary folder. Tests that need other contents replace the
    // file before they open the viewer.
    QString m_licence;
};

// Runs before each test and each data row. The licence file is in place before a test can open the
// viewer, and the executable folder has to be set before then as well, since the viewer looks for
// the file there.
void TestWindows::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_licence = m_dir->filePath(QStringLiteral("GPL.txt"));
    writeFile(m_licence, "GNU GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n");
    m_program = new Program;
    m_program->setExecutableDir(m_dir->path());
}

// Runs even when a check has failed. The program goes first, while the folder it points to still
// exists; deleting the QTemporaryDir then removes the folder with what the test left in it.
void TestWindows::cleanup()
{
    delete m_program;
    delete m_dir;
}

void TestWindows::pictures_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {16, 22, 24, 32, 48, 64})
        QTest::addRow("%d px", size) << size;
}

// At every size a tray or notification server asks for, the program's disc
// is drawn for that size, and the blind variant is that same disc with a
// warning sign over its lower right, the rest left as it was.
void TestWindows::pictures()
{
    QFETCH(int, size);
    // Both pictures are brought to the same format, so that the pixel values can be compared
    // directly below.
    const QImage disc = programIcon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage blind = blindProgramIcon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(disc.size(), QSize(size, size));
    QCOMPARE(blind.size(), QSize(size, size));
    QCOMPARE(disc.pixelColor(size / 2, size / 2), QColor(Qt::white));
    QCOMPARE(disc.pixelColor(0, 0).alpha(), 0);
    if (size == 16)
        QCOMPARE(disc, programPicture(16).convertToFormat(QImage::Format_ARGB32)); // the original picture, pixel for pixel

    int amber = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The bounds scale a 16 px layout: at 16 the sign may begin at x 4 and y 5, at 32 at x
            // 8 and y 10. Division rounds down, so at 22 px they are 5 and 6. A pixel left of the
            // one bound or above the other must match the plain disc.
            const bool lowerRight = x >= size * 4 / 16 && y >= size * 5 / 16;
            if (!lowerRight)
                QCOMPARE(blind.pixel(x, y), disc.pixel(x, y));
            const QColor colour = blind.pixelColor(x, y);
            // The condition counts as 0 or 1. Only fully opaque pixels count, so the sign's soft
            // edges are left out of the sum.
            amber += colour.alpha() == 255 && colour.red() > 200 && colour.green() > 150 && colour.blue() < 100;
        }
    }
    // At least a sixteenth of the picture must be amber: 16 pixels at 16 px, 256 at 64 px. A sign
    // that is missing or merely hinted at falls short, and the message gives the number found.
    QVERIFY2(amber >= size * size / 16, qPrintable(QString::number(amber)));
    // The warning sign for the status line, as tall as asked, and its 10 px original.
    QCOMPARE(warningSign(10).size(), QSize(11, 10));
    QCOMPARE(warningSign(size).height(), qMax(size, 10));
}

void TestWindows::alertMessage_data()
{
    QTest::addColumn<QString>("school");
    QTest::addColumn<QString>("message");
    // The expected message is the school's text followed by " has cancelled!", with nothing
    // trimmed or escaped. "HILLCREST " therefore has two blanks before "has".
    QTest::newRow("school") << "EASTFIELD" << "EASTFIELD has cancelled!";
    QTest::newRow("empty") << "" << " has cancelled!";
    QTest::newRow("trailing blank kept") << "HILLCREST " << "HILLCREST  has cancelled!";
    QTest::newRow("markup shown as typed") << "<b>EAST</b>" << "<b>EAST</b> has cancelled!";
}

void TestWindows::alertMessage()
{
    QFETCH(QString, school);
    QFETCH(QString, message);
    QLineEdit box(school);
    frmAlert* alert = m_program->showAlert(&box);
    QCOMPARE(alert->message(), message);
    const auto* label = part<QLabel>(alert, "lblYay");
    QCOMPARE(label->text(), message);
    // With the automatic format QLabel would take "<b>EAST</b>" for rich text and show it in bold
    // without its tags. The plain format keeps what was typed.
    QCOMPARE(label->textFormat(), Qt::PlainText);
}

void TestWindows::alertWindow()
{
    QLineEdit box(QStringLiteral("A SCHOOL WITH A NAME FAR TOO LONG FOR ONE LINE OF THE LABEL, SO IT WRAPS "
                                 "BETWEEN WORDS AND WHAT DOES NOT FIT IS CUT OFF AT THE LABEL'S EDGE"));
    frmAlert* alert = m_program->showAlert(&box);
    QVERIFY(QTest::qWaitForWindowExposed(alert));
    QCOMPARE(alert->windowTitle(), QStringLiteral("Cancellation Alert!"));
    QCOMPARE(alert->size(), twipsSize(5490, 1605));
    // Qt sets this attribute when a widget is given an icon of its own, so its absence shows that
    // none was set on this window.
    QVERIFY(!alert->testAttribute(Qt::WA_SetWindowIcon)); // the desktop's default icon
    // Accepts a window that asks for both buttons or either of them, and also one with plain
    // Qt::Window flags, whose buttons are left to the window manager.
    QVERIFY(alert->windowFlags() & Qt::WindowMinMaxButtonsHint || alert->windowFlags() == Qt::Window);
    QCOMPARE(part(alert, "cmdClose")->geometry(), twipsRect(2160, 960, 1215, 495));
    QCOMPARE(part<QPushButton>(alert, "cmdClose")->text(), QStringLiteral("Close"));
    const auto* label = part<QLabel>(alert, "lblYay");
    QCOMPARE(label->geometry(), twipsRect(120, 120, 5295, 615));
    QVERIFY(label->wordWrap());
    // This asks the window for its own focus widget, which is known even while the window is not
    // active. QApplication::focusWidget() would need an active window.
    QCOMPARE(alert->focusWidget(), part(alert, "cmdClose"));

    // Later shows bring the same window forward with its first message; one
    // the user minimized stays minimized.
    box.setText(QStringLiteral("EASTFIELD"));
    // The same pointer shows that no second alert was built, and the message check below shows
    // that the new text in the box was not taken up.
    QCOMPARE(m_program->showAlert(&box), alert);
    QVERIFY(alert->message().startsWith(QLatin1String("A SCHOOL")));
    alert->showMinimized();
    QCOMPARE(m_program->showAlert(&box), alert);
    QVERIFY(alert->windowState() & Qt::WindowMinimized);
}

void TestWindows::alertEscDoesNothingAndCloseUnloads()
{
    QLineEdit box(QStringLiteral("EASTFIELD"));
    frmAlert* alert = m_program->showAlert(&box);
    alert->activateWindow();
    // QApplication::focusWidget() is null until one of the program's windows is active, so the key
    // presses below must wait for this.
    QVERIFY(QTest::qWaitForWindowActive(alert));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(m_program->alertWindow(), alert);
    QVERIFY(alert->isVisible());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // Close has the focus
    // Closing drops the window at once, without another turn of the event loop, so the alert
    // pointer must not be used from here on. The next showAlert builds a new window and reads the
    // box again.
    QCOMPARE(m_program->alertWindow(), nullptr);
    box.setText(QStringLiteral("HILLCREST"));
    QCOMPARE(m_program->showAlert(&box)->message(), QStringLiteral("HILLCREST has cancelled!"));
}

void TestWindows::aboutWindow()
{
    frmAbout* about = m_program->showAbout();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QCOMPARE(about->windowTitle(), QStringLiteral("About Snowvane"));
    QCOMPARE(about->size(), twipsSize(5730, 3555));
    QCOMPARE(about->minimumSize(), about->maximumSize()); // fixed frame
    QVERIFY(!(about->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // The window type is several bits that share values: Qt::Tool includes the bits of Qt::Dialog,
    // so a plain test with & would accept a dialog too. Masking and comparing pins the exact type.
    QVERIFY((about->windowFlags() & Qt::WindowType_Mask) == Qt::Tool); // no taskbar entry
    QVERIFY(!about->windowIcon().isNull());
    QVERIFY(centred(about));

    const auto text = [&](const char* name) { return part<QLabel>(about, name)->text(); };
    QCOMPARE(text("lblTitle"), QStringLiteral("Snowvane"));
    QCOMPARE(text("lblVersion"), QStringLiteral("Version 1.0"));
    QCOMPARE(text("lblDescription"), QStringLiteral("For you fellow lazy people out there - automatically checks to "
                                                    "see if your school is out, and alerts you when it is."));
    // The label holds two lines in one text. Of the first only the opening is compared, and the
    // second must match in full.
    const QStringList disclaimer = text("lblDisclaimer").split(QLatin1Char('\n'));
    QCOMPARE(disclaimer.size(), 2);
    QVERIFY(disclaimer.at(0).startsWith(QStringLiteral("Copyright \u00A9 ")));
    QCOMPARE(disclaimer.at(1), QStringLiteral("Click here to read the GNU GPL"));

    // lblVersion is not in this list, because it takes the theme's text colour and not black;
    // aboutColoursFollowTheTheme checks it.
    for (const char* name : {"lblTitle", "lblDescription", "lblDisclaimer"})
        QCOMPARE(part<QLabel>(about, name)->palette().color(QPalette::WindowText), QColor(Qt::black));
    for (const QLabel* label : about->findChildren<QLabel*>()) {
        // Only the licence label takes the focus, from the keyboard alone.
        QCOMPARE(label->focusPolicy(), label->objectName() == QLatin1String("lblDisclaimer") ? Qt::TabFocus : Qt::NoFocus);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->wordWrap());
    }
    QCOMPARE(part<QPushButton>(about, "cmdOK")->text(), QStringLiteral("OK"));
    QVERIFY(part<QPushButton>(about, "cmdOK")->isDefault());
    QCOMPARE(about->focusWidget(), part(about, "cmdOK"));
}

void TestWindows::aboutGeometry_data()
{
    // The rectangles are in twips, the unit the layout is given in, and go through twipsRect
    // before the comparison. The expected pixels are thus rounded in the same way as in the other
    // geometry checks.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("cmdOK") << "cmdOK" << QRect(4245, 2880, 1260, 345);
    QTest::newRow("lblDescription") << "lblDescription" << QRect(120, 1125, 5205, 1170);
    QTest::newRow("lblDisclaimer") << "lblDisclaimer" << QRect(255, 2625, 3870, 825);
    QTest::newRow("lblTitle") << "lblTitle" << QRect(120, 240, 5205, 480);
    QTest::newRow("lblVersion") << "lblVersion" << QRect(120, 780, 5205, 225);
}

void TestWindows::aboutGeometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    frmAbout* about = m_program->showAbout();
    QCOMPARE(part(about, qPrintable(name))->geometry(), twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
}

void TestWindows::aboutEtchedRule()
{
    frmAbout* about = m_program->showAbout();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    // grab() renders the window's contents without the window manager's frame, so the coordinates
    // below count from the top left of the client area.
    const QImage image = about->grab().toImage();
    const QColor grey(128, 128, 128);
    const QColor white(Qt::white);
    // Grey from x 6 on row 163; white from x 7 on rows 164 and 165; both end at x 377.
    QCOMPARE(image.pixelColor(6, 163), grey);
    QCOMPARE(image.pixelColor(377, 163), grey);
    QCOMPARE(image.pixelColor(7, 164), white);
    QCOMPARE(image.pixelColor(7, 165), white);
    QCOMPARE(image.pixelColor(377, 165), white);
    // The white part starts one pixel further right than the grey, which gives the etched look.
    // This and the checks after it look just outside the rule, so one that is too long or too
    // thick fails as well.
    QVERIFY(image.pixelColor(6, 164) != white);
    QVERIFY(image.pixelColor(5, 163) != grey);
    QVERIFY(image.pixelColor(378, 163) != grey);
    QVERIFY(image.pixelColor(100, 162) != grey);
    QVERIFY(image.pixelColor(100, 166) != white);
}

void TestWindows::aboutColoursFollowTheTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("themeChangesWhileOpen");
    QTest::newRow("light theme") << false << false;
    QTest::newRow("dark theme") << true << false;
    // The first flag is the theme at the end, not at the start. This row opens About in light
    // colours and then turns dark; the next one opens it dark and turns light.
    QTest::newRow("dark theme, chosen while About is open") << true << true;
    QTest::newRow("back to light while About is open") << false << true;
}

// On a light window the labels are black and the rule grey and white, pixel
// for pixel as ever; on a dark one the labels take the theme's text colour
// and the rule its shadow and light.
void TestWindows::aboutColoursFollowTheTheme()
{
    QFETCH(bool, dark);
    QFETCH(bool, themeChangesWhileOpen);
    const QPalette before = QApplication::palette();
    // The palette belongs to the whole application, and a failed QCOMPARE returns from the
    // function at once. The guard puts the old palette back on that path too, so later tests start
    // from the same colours.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    // The light case uses the palette the application started with, so the expected black labels
    // need a light desktop palette under the test.
    const QPalette theme = dark ? darkPalette() : before;
    // When the theme is to change later, the window first opens in the opposite one. With dark and
    // the change both true it opens in the starting palette; with dark false it opens in
    // darkPalette().
    QApplication::setPalette(themeChangesWhileOpen ? (dark ? before : darkPalette()) : theme);
    frmAbout* about = m_program->showAbout();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    if (themeChangesWhileOpen) {
        QApplication::setPalette(theme); // a window hears of it from the event loop
        // QTRY_COMPARE runs the event loop until the window has taken the new palette. Reading the
        // labels sooner could still find the old colours.
        QTRY_COMPARE(about->palette().color(QPalette::Window), theme.color(QPalette::Window));
    }

    const QColor text = dark ? theme.color(QPalette::WindowText) : QColor(Qt::black);
    for (const char* name : {"lblTitle", "lblDescription", "lblDisclaimer"}) {
        auto* label = part<QLabel>(about, name);
        QCOMPARE(label->palette().color(QPalette::WindowText), text);
        // The palette check alone would pass if the label were painted in another colour, so the
        // painted strokes are measured too, against the theme's window colour as the ground.
        const QColor strokes = inkColour(label->grab().toImage(), theme.color(QPalette::Window));
        QVERIFY2(near(strokes, text), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), strokes.name())));
    }
    QCOMPARE(part<QLabel>(about, "lblVersion")->palette().color(QPalette::WindowText), theme.color(QPalette::WindowText));

    const QImage image = about->grab().toImage();
    const QColor shadow = dark ? theme.color(QPalette::Dark) : QColor(128, 128, 128);
    const QColor light = dark ? theme.color(QPalette::Light) : QColor(Qt::white);
    QCOMPARE(image.pixelColor(6, 163), shadow);
    QCOMPARE(image.pixelColor(377, 163), shadow);
    QCOMPARE(image.pixelColor(7, 164), light);
    QCOMPARE(image.pixelColor(377, 165), light);
    QCOMPARE(image.pixelColor(100, 162), theme.color(QPalette::Window));
}

void TestWindows::aboutClosesOnEnterAndEsc_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("Enter") << Qt::Key_Return;
    QTest::newRow("keypad Enter") << Qt::Key_Enter;
    QTest::newRow("Esc") << Qt::Key_Escape;
}

void TestWindows::aboutClosesOnEnterAndEsc()
{
    QFETCH(Qt::Key, key);
    frmAbout* about = m_program->showAbout();
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));
    QTest::keyClick(QApplication::focusWidget(), key);
    // The key must have closed the window by the time keyClick returns, as nothing waits here. The
    // about pointer is no longer valid after this.
    QCOMPARE(m_program->aboutWindow(), nullptr);
}

void TestWindows::aboutSingleInstance()
{
    frmAbout* about = m_program->showAbout();
    about->move(10, 10);
    QCOMPARE(m_program->showAbout(), about);
    // showAbout on an open window must not centre it again, or a window the user has moved would
    // jump back.
    QCOMPARE(about->pos(), QPoint(10, 10)); // only brought forward
    about->close();
    QVERIFY(centred(m_program->showAbout())); // built afresh, centred again
}

void TestWindows::licenceLabelClicks_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QPoint>("where"); // in the target's own coordinates
    QTest::addColumn<bool>("opens");
    QTest::newRow("notice line") << "lblDisclaimer" << QPoint(5, 5) << true;
    QTest::newRow("link line") << "lblDisclaimer" << QPoint(20, 20) << true;
    QTest::newRow("empty part of the label") << "lblDisclaimer" << QPoint(250, 50) << true;
    QTest::newRow("description") << "lblDescription" << QPoint(10, 10) << false;
    QTest::newRow("window surface") << "frmAbout" << QPoint(300, 220) << false;
}

void TestWindows::licenceLabelClicks()
{
    QFETCH(QString, target);
    QFETCH(QPoint, where);
    QFETCH(bool, opens);
    frmAbout* about = m_program->showAbout();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    // findChild looks only among a widget's descendants, so the window itself has to be picked
    // directly.
    QWidget* widget = target == QLatin1String("frmAbout") ? about : part(about, qPrintable(target));
    QTest::mouseClick(widget, Qt::LeftButton, {}, where);
    QCOMPARE(m_program->licenceWindow() != nullptr, opens);
    QVERIFY(m_program->aboutWindow()); // About stays open
    // The label's focus policy is Qt::TabFocus, which leaves out focus by mouse, so no focus frame
    // appears after a click.
    QVERIFY(!part(about, "lblDisclaimer")->hasFocus()); // a click gives no focus, so no frame
}

void TestWindows::licenceLabelByKeyboard_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Enter") << Qt::Key_Return << true;
    QTest::newRow("keypad Enter") << Qt::Key_Enter << true;
    QTest::newRow("Space") << Qt::Key_Space << true;
    QTest::newRow("Esc still closes About") << Qt::Key_Escape << false;
}

// Tab leads from OK to the licence label, which shows a focus frame while it
// has the focus and looks as ever without it; Enter or Space open the viewer.
void TestWindows::licenceLabelByKeyboard()
{
    QFETCH(Qt::Key, key);
    QFETCH(bool, opens);
    frmAbout* about = m_program->showAbout();
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));
    auto* label = part<ClickLabel>(about, "lblDisclaimer");
    QCOMPARE(label->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!label->font().underline());
    // Taken while OK has the focus. It serves twice: to show that the focus frame changes the
    // picture, and at the end that the frame goes away completely.
    const QImage unfocused = label->grab().toImage();

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), label);
    QVERIFY(label->grab().toImage() != unfocused); // the focus frame
    QTest::keyClick(label, key);
    QCOMPARE(m_program->licenceWindow() != nullptr, opens);
    // For Esc both windows must be gone, so the expected value is false in this check and the one
    // before. For the other keys both must be there.
    QCOMPARE(m_program->aboutWindow() != nullptr, opens);
    // After Esc both about and label point to a closed window, so the steps below must not run.
    if (!opens)
        return;

    m_program->licenceWindow()->close();
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));
    // The label has kept the focus inside About while the viewer was open, so one Tab moves on
    // from it. OK coming next shows that these two are the only stops in the Tab order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), part(about, "cmdOK")); // and round to OK again
    QCOMPARE(label->grab().toImage(), unfocused);
}

// Assistive technology finds a link named by the label's text, with a press
// action that opens the viewer.
void TestWindows::licenceLabelForAssistiveTechnology()
{
    frmAbout* about = m_program->showAbout();
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(part(about, "lblDisclaimer"));
    QVERIFY(link);
    QCOMPARE(link->role(), QAccessible::Link);
    // The accessible name is the whole label text, notice and link line together.
    QCOMPARE(link->text(QAccessible::Name), frmAbout::kDisclaimer);
    QVERIFY(link->state().focusable);
    QAccessibleActionInterface* actions = link->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    // Polls, so that the viewer may also open in a later turn of the event loop than the action
    // itself.
    QTRY_VERIFY(m_program->licenceWindow());
    QVERIFY(m_program->aboutWindow());
}

void TestWindows::closingAboutLeavesViewerOpen()
{
    frmAbout* about = m_program->showAbout();
    QTest::mouseClick(part(about, "lblDisclaimer"), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(m_program->licenceWindow());
    about->close();
    // The viewer must not depend on About for its life: closing About may neither destroy nor hide
    // it.
    QVERIFY(m_program->licenceWindow() && m_program->licenceWindow()->isVisible());
}

void TestWindows::captionsShowInFull_data()
{
    QTest::addColumn<qreal>("points");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    const std::pair<const char*, const char*> controls[] = {
        {"alert", "cmdClose"},         {"alert", "lblYay"},           {"About", "cmdOK"},
        {"About", "lblDescription"},   {"About", "lblDisclaimer"},    {"About", "lblTitle"},
        {"About", "lblVersion"},       {"licence viewer", "cmdClose"},
    };
    // Eight controls at two font sizes make 16 rows, with names such as "9 pt, alert, cmdClose".
    for (const qreal points : {9.0, 8.0}) {
        for (const auto& [window, name] : controls)
            QTest::addRow("%g pt, %s, %s", points, window, name) << points << QString::fromLatin1(window)
                                                                  << QString::fromLatin1(name);
    }
}

// Each caption shows whole inside its control at the control's size, at the
// fonts a desktop gives and at any scale; the licence label keeps its notice
// alone on the first line.
void TestWindows::captionsShowInFull()
{
    QFETCH(qreal, points);
    QFETCH(QString, window);
    QFETCH(QString, name);
    QLineEdit box(QStringLiteral("EASTFIELD"));
    // Only the window named by the row is opened. The casts give the three branches one common
    // type, which the conditional operator needs.
    QWidget* shown = window == QLatin1String("alert")   ? static_cast<QWidget*>(m_program->showAlert(&box))
                     : window == QLatin1String("About") ? static_cast<QWidget*>(m_program->showAbout())
                                                        : static_cast<QWidget*>(m_program->showLicence());
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    // Children inherit this font except for the attributes they set themselves, so a label with a
    // size of its own keeps that size.
    shown->setFont(font);
    QVERIFY(QTest::qWaitForWindowExposed(shown));

    CaptionInk caption;
    if (auto* button = shown->findChild<QPushButton*>(name)) {
        caption = buttonInk(*button);
    } else {
        auto* label = part<QLabel>(shown, qPrintable(name));
        caption = labelInk(*label);
        if (name == QLatin1String("lblDisclaimer")) {
            const QFontMetrics metrics(label->font());
            const QRect laidOut = metrics.boundingRect(label->contentsRect(), Qt::TextWordWrap, label->text());
            // Two line heights mean one line for the notice and one for the link. A notice that
            // wrapped would push the link to a third line and make the text taller.
            QCOMPARE(laidOut.height(), 2 * metrics.height());
        }
    }
    // If nothing had been drawn, both parts of the result could be equal and the comparison below
    // would prove nothing.
    QVERIFY(!caption.whole.isEmpty());
    QCOMPARE(caption.shown, caption.whole);
}

void TestWindows::viewerShowsTheFile()
{
    frmGPL* viewer = m_program->showLicence();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QCOMPARE(viewer->windowTitle(), QStringLiteral("GNU GPL"));
    QCOMPARE(viewer->size(), twipsSize(6330, 4845));
    QVERIFY(viewer->minimumSize() != viewer->maximumSize()); // resizable
    QVERIFY(!viewer->windowIcon().isNull());
    QVERIFY(centred(viewer));
    QCOMPARE(part(viewer, "cmdClose")->geometry(), twipsRect(2400, 4200, 1215, 495));
    QCOMPARE(part(viewer, "txtGPL")->geometry(), twipsRect(120, 240, 6015, 3855));
    QCOMPARE(viewer->focusWidget(), part(viewer, "cmdClose"));
    QCOMPARE(boxText(viewer), QStringLiteral("GNU GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n"));
    QVERIFY(part<QPlainTextEdit>(viewer, "txtGPL")->isReadOnly());
}

void TestWindows::viewerShowsMarkupAsWritten()
{
    const QByteArray markup = "<h1>Not a heading</h1>\n<b>&amp;</b> {\\rtf1 not rich text}";
    writeFile(m_licence, markup);
    // Compares the characters as they stand in the file: tags, the entity and the backslash must
    // all come through without being interpreted.
    QCOMPARE(boxText(m_program->showLicence()), QString::fromLatin1(markup));
}

void TestWindows::viewerEmptyAndMissingFile()
{
    writeFile(m_licence, "");
    frmGPL* viewer = m_program->showLicence();
    QCOMPARE(boxText(viewer), QString());
    // While the viewer is open, showLicence only brings it forward. Closing it makes the next call
    // build a new one that looks for the file again.
    viewer->close();

    QFile::remove(m_licence);
    viewer = m_program->showLicence();
    QCOMPARE(boxText(viewer), QStringLiteral("The licence file %1 could not be read.").arg(frmGPL::licencePath(m_dir->path())));
    QVERIFY(viewer->isVisible());
}

void TestWindows::viewerRootDirectoryPath()
{
    // The path is the folder, a slash and the file name, with no check for a slash already at the
    // end, hence the two slashes for the root.
    QCOMPARE(frmGPL::licencePath(QStringLiteral("/")), QStringLiteral("//GPL.txt"));
    QCOMPARE(frmGPL::licencePath(QStringLiteral("/opt/snowvane")), QStringLiteral("/opt/snowvane/GPL.txt"));
    // A folder that ends in a separator still finds its file.
    m_program->setExecutableDir(m_dir->path() + QLatin1Char('/'));
    QVERIFY(boxText(m_program->showLicence()).startsWith(QLatin1String("GNU GENERAL PUBLIC LICENSE")));
}

void TestWindows::viewerReadsAfreshOnlyOnReload()
{
    frmGPL* viewer = m_program->showLicence();
    // Waiting for the first read matters here: the file is read on another thread, and if it
    // changed too early the viewer might show the new text and fail the check after it.
    QVERIFY(boxText(viewer).startsWith(QLatin1String("GNU"))); // read before the file changes
    writeFile(m_licence, "changed");
    QCOMPARE(m_program->showLicence(), viewer); // brought forward, not loaded again
    QVERIFY(boxText(viewer).startsWith(QLatin1String("GNU")));
    viewer->close();
    QCOMPARE(boxText(m_program->showLicence()), QStringLiteral("changed"));
}

void TestWindows::viewerKeysAndResize()
{
    frmGPL* viewer = m_program->showLicence();
    viewer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(m_program->licenceWindow());

    const QRect box = part(viewer, "txtGPL")->geometry();
    const QRect close = part(viewer, "cmdClose")->geometry();
    for (const QSize size : {QSize(800, 600), QSize(200, 150)}) {
        viewer->resize(size);
        // The window system may carry out a resize later, so the size is polled before the
        // controls are looked at. Both controls must keep their place and size whether the window
        // grows or shrinks.
        QTRY_COMPARE(viewer->size(), size);
        QCOMPARE(part(viewer, "txtGPL")->geometry(), box);
        QCOMPARE(part(viewer, "cmdClose")->geometry(), close);
    }

    // The read-only box must not close the window on Return. With the focus on Close the same key
    // does.
    part(viewer, "txtGPL")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // in the box: nothing
    QVERIFY(m_program->licenceWindow());
    part(viewer, "cmdClose")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(m_program->licenceWindow(), nullptr);
}

// Whatever lies at GPL.txt, the window opens at once and says what it found;
// it reads only a regular file, and at most 1 MiB of it.
void TestWindows::viewerFileKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("starts"); // the box's text begins so ("%1": the file's path)
    // A length of -1 switches the length check off, for rows whose text varies or is checked in
    // another way.
    QTest::addColumn<int>("length");     // and is this long; -1: any length
    const QString notAFile = QStringLiteral("The licence file %1 is not a regular file, so it was not read.");
    QTest::newRow("a pipe with no writer") << "fifo" << notAFile << -1;
    QTest::newRow("a link to /dev/zero") << "zero" << notAFile << -1;
    QTest::newRow("a folder") << "folder" << notAFile << -1;
    QTest::newRow("missing") << "missing" << "The licence file %1 could not be read." << -1;
    QTest::newRow("empty") << "empty" << "" << 0;
    QTest::newRow("a link to a regular file") << "link" << "GNU GENERAL PUBLIC LICENSE" << -1;
    QTest::newRow("100 MB") << "large" << "0123456789" << -1;
}

void TestWindows::viewerFileKinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, starts);
    QFETCH(int, length);
    // init() has already put a regular file here. mkfifo, link and mkdir all fail on a path that
    // exists, so it has to go first; for the "missing" row this is the whole setup.
    QFile::remove(m_licence);
    const QByteArray path = QFile::encodeName(m_licence);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    else if (kind == QLatin1String("zero"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_licence));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(m_licence));
    else if (kind == QLatin1String("empty"))
        writeFile(m_licence, "");
    else if (kind == QLatin1String("link")) {
        // The link target below is relative, so it is resolved from the folder the link lies in,
        // and the real file is therefore written next to it.
        writeFile(m_dir->filePath(QStringLiteral("GPL-3")), "GNU GENERAL PUBLIC LICENSE\n");
        QVERIFY(QFile::link(QStringLiteral("GPL-3"), m_licence));
    } else if (kind == QLatin1String("large")) {
        QFile file(m_licence);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray line = "0123456789012345678901234567890123456789012345678901234567890123456789012345678\n";
        QVERIFY(file.resize(100'000'000)); // sparse: cheap to make, 100 MB to read
        QVERIFY(file.seek(0));
        // Real lines fill twice the limit, so the cut falls well inside text with line ends and
        // not among the zero bytes that follow.
        for (qint64 written = 0; written < 2 * TextFileBox::kMostBytes; written += line.size())
            file.write(line);
    }
    // Opening a pipe for reading normally blocks until a writer appears. A viewer that did this on
    // the window's thread would never return from showLicence, and the time check also catches
    // shorter waits.
    QElapsedTimer opening;
    opening.start();
    frmGPL* viewer = m_program->showLicence();
    QVERIFY(opening.elapsed() < 1000); // nothing was waited for on the window's thread
    QVERIFY(viewer->isVisible());
    const QString text = boxText(viewer);
    QVERIFY2(text.startsWith(starts.arg(frmGPL::licencePath(m_dir->path()))), qPrintable(text.left(200)));
    if (length >= 0)
        QCOMPARE(text.size(), length);
    if (kind == QLatin1String("large")) {
        // Its first MiB, to a line's end, and a word that the rest is not shown.
        const QString note = QStringLiteral("45678\n\n(The licence file is larger than 1 MiB: the rest of it is not shown.)");
        QVERIFY(text.endsWith(note));
        QVERIFY(text.size() - note.size() <= TextFileBox::kMostBytes);
        // The lower bound allows for up to 100 characters less than the limit. That is more than
        // one line of the file, so cutting back to the last line end stays within it.
        QVERIFY(text.size() - note.size() > TextFileBox::kMostBytes - 100);
    }
    // remove() deletes a file, pipe or link, and for a link not its target. It cannot delete a
    // folder, so rmdir() takes that case; where one of them has nothing to do it simply returns
    // false.
    QFile::remove(m_licence);
    QDir().rmdir(m_licence);
}

void TestWindows::viewerFontIsFixedWidthAndLongLinesWrap()
{
    writeFile(m_licence, "  0. Definitions.\n" + QByteArray(200, 'x') + "\n");
    frmGPL* viewer = m_program->showLicence();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    // Called only for its wait: the long line has no layout to look at until the file has been
    // read.
    boxText(viewer);
    const auto* box = part<QPlainTextEdit>(viewer, "txtGPL");
    QCOMPARE(box->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // QFontInfo describes the font actually found on the system, while box->font() only says which
    // was asked for. The widths of "iiii" and "WWWW" below confirm it by measurement.
    QVERIFY(QFontInfo(box->font()).fixedPitch());
    const QFontMetrics metrics(box->font());
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")));
    // Blocks count from 0, so this is the second line of the file, the 200 x's. It has no blanks,
    // so it can only wrap in the middle of a word.
    const QTextBlock longLine = box->document()->findBlockByNumber(1);
    QVERIFY(longLine.layout()->lineCount() > 1); // wrapped inside the box, not cut off
}

void TestWindows::programIconSizes_data()
{
    QTest::addColumn<int>("size");
    for (const int size : kProgramIconSizes)
        QTest::addRow("%d px", size) << size;
}

void TestWindows::programIconSizes()
{
    QFETCH(int, size);
    const QIcon icon = programIcon();
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    // The ratio is given as 1.0 so that the result has exactly size pixels on a side, whatever the
    // screen's density.
    const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(image.size(), QSize(size, size));
    QCOMPARE(image, programPicture(size));
    if (size == 16)
        QCOMPARE(image, QImage(snowvane_xpm).convertToFormat(QImage::Format_ARGB32_Premultiplied)); // hand-drawn

    // A white disc with a black rim, a margin of transparency, and symmetric.
    const int middle = size / 2;
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(0, middle)), 0);
    QCOMPARE(image.pixel(middle, middle), qRgba(255, 255, 255, 255));
    int edge = 0;
    // Walks in from the left along the middle row to the first pixel that is at least half opaque,
    // the outer edge of the rim. The check above found the centre opaque, so the loop ends there
    // at the latest.
    while (qAlpha(image.pixel(edge, middle)) < 128)
        ++edge;
    // The margin may be between a sixteenth and an eighth of the size: 1 to 2 px at 16 px, 4 to 8
    // px at 64 px.
    QVERIFY2(edge >= size / 16 && edge <= size / 8, qPrintable(QString::number(edge)));
    QVERIFY(qGray(image.pixel(edge, middle)) < 100);
    QVERIFY(largestDifference(image.mirrored(true, false), image) <= 1); // antialiasing may differ by 1
    QVERIFY(largestDifference(image.mirrored(false, true), image) <= 1);
}

void TestWindows::programIconAtDoubleDensity_data()
{
    QTest::addColumn<int>("logical");
    QTest::newRow("16 px tray") << 16;
    QTest::newRow("24 px tray") << 24;
    QTest::newRow("32 px window list") << 32;
}

// On a screen at a device pixel ratio of 2 the icon is drawn from the picture
// of twice the size, not scaled up.
void TestWindows::programIconAtDoubleDensity()
{
    QFETCH(int, logical);
    const QPixmap pixmap = programIcon().pixmap(QSize(logical, logical), 2.0);
    QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    // QPixmap::size() counts device pixels, so a logical 16 px at a ratio of 2 must give 32 by 32.
    QCOMPARE(pixmap.size(), QSize(2 * logical, 2 * logical));
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Back to a ratio of 1, so that the comparison with programPicture turns on the pixels alone.
    // It changes no pixel.
    image.setDevicePixelRatio(1.0);
    QCOMPARE(image, programPicture(2 * logical));
}

// Supplies main() with a QApplication, which the widgets need, and runs the slots of TestWindows.
// The class is declared in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(TestWindows)
#include "test_windows.moc"
