#include "caretrest.h"
#include "program.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kNoDisplay =
    "Snowvane is a desktop program and needs a graphical session: no display could be opened.\n";

bool displayNamed()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

// A platform that cannot start is fatal to Qt; say what happened plainly
// instead of aborting with a core dump.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        std::fputs(qPrintable(qFormatLogMessage(type, context, message) + QLatin1Char('\n')), stderr);
        return;
    }
    std::fputs(kNoDisplay, stderr);
    std::fputs(qPrintable(message + QLatin1Char('\n')), stderr);
    std::_Exit(EXIT_FAILURE);
}

} // namespace

int main(int argc, char* argv[])
{
    if (!displayNamed()) {
        std::fputs(kNoDisplay, stderr);
        return EXIT_FAILURE;
    }
    qInstallMessageHandler(onMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    QApplication::setApplicationName(QStringLiteral("Snowvane"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.snowvane.Snowvane"));

    // The program's own rule decides when it ends: a hidden main window or a
    // closed secondary window must not end it, and a tray icon must not keep
    // it alive after Exit.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);

    Snowvane::CaretRest caretRest;
    app.installEventFilter(&caretRest);

    Snowvane::Program program;
    QObject::connect(&program, &Snowvane::Program::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    program.start();
    return app.exec();
}
