// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/startup.h"

#include "shell/commandline.h"

#include <QRegularExpression>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <optional>

#include <cstdio>
#include <cstdlib>

namespace Snowvane {

namespace {

// Ends in a full stop that withoutDisplay() cuts off to add the display's name.
const QString kNoDisplay =
    QStringLiteral("Snowvane is a desktop program and needs a graphical session: no display could be opened.");

// The platforms that draw on a display server, X11's or Wayland's; the
// others (tests, remote screens, the console's frame buffer) need none, and
// a platform Qt has no plugin for is named by Qt itself.
bool needsDisplay(const QString& platform)
{
    // Options after a colon don't count: "xcb:option" is judged as "xcb". An empty name leaves the
    // choice to Qt and is taken to need a display.
    const QString name = platform.section(QLatin1Char(':'), 0, 0).trimmed();
    return name.isEmpty() || name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland"));
}

QStringList& held()
{
    static QStringList messages;
    return messages;
}

// Qt calls this for each message between collect() and release(). A fatal one must not return,
// since Qt would then abort; _Exit ends the process without running destructors or exit handlers.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        held().append(qFormatLogMessage(type, context, message));
        return;
    }
    printLine(StartUpMessages::failureLine(held(), message));
    std::_Exit(EXIT_FAILURE);
}

// What the pattern's first group holds in the first line that matches.
std::optional<QString> firstMatch(const QStringList& lines, const QString& pattern)
{
    // A match whose group is empty gives an empty string, not nullopt, so callers can tell it from
    // no match at all.
    const QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = expression.match(line);
        if (match.hasMatch())
            return match.captured(1).trimmed();
    }
    return std::nullopt;
}

// With "the X display :5" the sentence ends "could be opened (the X display :5)."
QString withoutDisplay(const QString& which)
{
    return kNoDisplay.chopped(1) + QStringLiteral(" (%1).").arg(which);
}

} // namespace

QString missingDisplay(const CommandLine& commandLine)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QString platform =
        commandLine.platform().isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : commandLine.platform();
    // A list ("wayland;xcb") is tried in turn.
    const QStringList platforms = platform.split(QLatin1Char(';'));
    // One platform that needs no display is enough to go on: "wayland;offscreen" gives false. With
    // no platform set, the split yields a single empty name, which gives true.
    const bool needed = std::all_of(platforms.begin(), platforms.end(), needsDisplay);
    const bool named = !commandLine.display().isEmpty() || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (needed && !named)
        return kNoDisplay;
#else
    Q_UNUSED(commandLine);
#endif
    return {};
}

void printLine(const QString& line, FILE* stream)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stream);
}

// No screen at all raises no objection; a depth of 15 passes and 8 gets the message.
QString unfitScreen(const QScreen* screen)
{
    if (!screen || screen->depth() >= kLeastScreenDepth)
        return {};
    return QStringLiteral("snowvane: the screen shows only %1-bit colour; Snowvane needs at least %2-bit colour.")
        .arg(screen->depth())
        .arg(kLeastScreenDepth);
}

void StartUpMessages::collect()
{
    held().clear();
    qInstallMessageHandler(onMessage);
}

void StartUpMessages::release()
{
    // Qt's default handler comes back first, so later messages are no longer held. The held ones
    // were formatted on arrival and are printed in that order.
    qInstallMessageHandler(nullptr);
    for (const QString& message : std::as_const(held()))
        printLine(message);
    held().clear();
}

// The most specific cause is tried first, and the first message Qt gave is the last resort.
QString StartUpMessages::failureLine(const QStringList& said, const QString& fatal)
{
    if (const auto plugin = firstMatch(said, QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""))) {
        const auto available = firstMatch({fatal}, QStringLiteral("Available platform plugins are: ([^\n]*?)\\.?\\s*$"));
        // Both values go in with one arg() call, so a "%2" within the plugin's name is not
        // replaced.
        return QStringLiteral("snowvane: Qt has no platform plugin named \"%1\" (it has %2).")
            .arg(*plugin, available.value_or(QString()));
    }
    if (const auto display = firstMatch(said, QStringLiteral("could not connect to display ?(.*)$")))
        return withoutDisplay(QStringLiteral("the X display %1").arg(*display));
    // Only the match counts here; the display's name comes from the environment.
    if (firstMatch(said, QStringLiteral("(wl_display|Wayland)")))
        return withoutDisplay(QStringLiteral("the Wayland display %1").arg(qEnvironmentVariable("WAYLAND_DISPLAY")));
    // Whatever else: what Qt said first, in a line.
    const QString cause = said.isEmpty() ? fatal : said.constFirst();
    // simplified() folds line breaks into spaces, which keeps the result to one line.
    return QStringLiteral("snowvane: Qt could not start: %1").arg(cause.simplified());
}

} // namespace Snowvane
