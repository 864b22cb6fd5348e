// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/screen.h"

#include "tests/support/tools.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace Screen {

// The root window's pixels through the test's own connection to the X
// server: one request, where ImageMagick's import walks every window on the
// desktop and takes a second on a busy one.
QImage screenshot(const QString& name)
{
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    // Kept for a look, at the quickest compression (PNG quality 80 is zlib level 1).
    screen.save(QDir::current().filePath(name + QStringLiteral(".png")), nullptr, 80);
    return screen;
}

namespace {

// The darkest channel decides: with lightest 239, a pixel of 240,240,240 is white and one of
// 240,240,238 is not.
bool isWhite(QRgb pixel, int lightest)
{
    return qRed(pixel) >= lightest && qGreen(pixel) >= lightest && qBlue(pixel) >= lightest;
}

} // namespace

// A flood fill with its own stack, since recursion could run too deep on a large white window. The
// seed is counted without a test, so the caller picks a white one. The bounds must lie within the
// screen, and seen must be a one-bit image of the same size.
QRect whiteArea(const QImage& screen, QPoint seed, const QRect& bounds, QImage& seen, int* count, int lightest)
{
    const auto white = [&](QPoint p) { return bounds.contains(p) && isWhite(screen.pixel(p), lightest); };
    QRect box(seed, QSize(1, 1));
    QList<QPoint> stack{seed};
    // Pixels are marked when they are put on the stack, not when taken off; otherwise one reached
    // from two neighbours would be counted twice.
    seen.setPixel(seed, 1);
    *count = 0;
    while (!stack.isEmpty()) {
        const QPoint p = stack.takeLast();
        ++*count;
        box |= QRect(p, QSize(1, 1));
        // Only the four straight neighbours, so areas that touch at a corner stay apart.
        for (const QPoint n : {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)}) {
            if (white(n) && !seen.pixelIndex(n)) {
                seen.setPixel(n, 1);
                stack.append(n);
            }
        }
    }
    return box;
}

QList<QPoint> whiteDiscs(const QImage& screen, const QRect& area, int lightest)
{
    // Clipped so that no pixel is read outside the image; an area wholly off the screen gives an
    // empty strip and no discs.
    const QRect strip = area & screen.rect();
    QImage seen(screen.size(), QImage::Format_Mono);
    seen.fill(0);
    QList<QPoint> centres;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            if (!isWhite(screen.pixel(x, y), lightest) || seen.pixelIndex(x, y))
                continue;
            int count = 0;
            // The fill marks the whole area in seen, so the scan meets each area once, at its
            // topmost row. A filled disc 22 wide has about 380 pixels of its box's 484 and passes
            // the half mark of 242; a thin ring of that size does not.
            const QRect box = whiteArea(screen, {x, y}, strip, seen, &count, lightest);
            // A disc: about as wide as high, and filling most of its box.
            if (count >= 40 && box.width() <= 64 && qAbs(box.width() - box.height()) <= 2
                && count >= box.width() * box.height() / 2)
                centres.append(box.center());
        }
    }
    return centres;
}

void pointerMove(const QPoint& to)
{
    runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
}

void pointerClick(const QPoint& at, int button, int repeat)
{
    // Move and click go in one xdotool run, and 80 ms between repeats is short enough for a
    // double-click.
    runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                        QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat),
                                        QStringLiteral("--delay"), QStringLiteral("80"), QString::number(button)});
}

QString mapState(const QWidget* window)
{
    const QString info = QString::fromLocal8Bit(
        runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())}));
    const QString key = QStringLiteral("Map State: ");
    // Without the key, as when xwininfo fails, the answer is an empty string, which equals no map
    // state.
    const qsizetype at = info.indexOf(key);
    return at < 0 ? QString() : info.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

bool shown(const QWidget* window)
{
    // Qt counts a minimized window as visible, hence the second test. The X server is asked last,
    // as that starts a process.
    return window->isVisible() && !(window->windowState() & Qt::WindowMinimized)
        && mapState(window) == QLatin1String("IsViewable");
}

QString activeWindow()
{
    // xdotool prints the id in decimal, so it compares directly with QString::number(winId()).
    return QString::fromLocal8Bit(runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")})).trimmed();
}

} // namespace Screen
