#include "activationtoken.h"
#include "caretrest.h"
#include "commandline.h"
#include "program.h"
#include "singleinstance.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr const char* kNoDisplay =
    "Snowvane is a desktop program and needs a graphical session: no display could be opened.\n";
constexpr int kBadCommandLine = 2;
// The request a second start hands to the first: its options.
const QString kStartAction = QStringLiteral("command-line");
const QString kActivationToken = QStringLiteral("activation-token");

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

void identify()
{
    QCoreApplication::setApplicationName(QStringLiteral("Snowvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
}

// --help, --version or a mistake: answered without a window, and without a
// display when none is needed.
int answer(Snowvane::CommandLine::Outcome outcome, const Snowvane::CommandLine& commandLine)
{
    using Outcome = Snowvane::CommandLine::Outcome;
    if (outcome == Outcome::Error) {
        std::fputs(qPrintable(commandLine.errorLine() + QLatin1Char('\n')), stderr);
        return kBadCommandLine;
    }
    std::fputs(qPrintable(outcome == Outcome::Help ? commandLine.helpText() : commandLine.versionText()), stdout);
    return EXIT_SUCCESS;
}

QVariantMap platformData()
{
    QVariantMap data;
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        data.insert(kActivationToken, token);
    return data;
}

// Lets the window the first instance brings forward take the focus on
// Wayland, where the launcher gave the token to the second start.
void takeActivationTokenFrom(const QVariantMap& platformData)
{
    Session::takeActivationToken(platformData.value(kActivationToken).toString());
}

} // namespace

int main(int argc, char* argv[])
{
    using Outcome = Snowvane::CommandLine::Outcome;
    Snowvane::CommandLine commandLine;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Outcome outcome = commandLine.parse(arguments);
    if (outcome == Outcome::Help || outcome == Outcome::Version) {
        QCoreApplication core(argc, argv);
        identify();
        return answer(outcome, commandLine);
    }
    if (outcome == Outcome::Error && !displayNamed())
        return answer(outcome, commandLine);
    if (!displayNamed()) {
        std::fputs(kNoDisplay, stderr);
        return EXIT_FAILURE;
    }
#ifdef __GLIBC__
    // Closings pages are the program's only large buffers: take them from the
    // system and give them back as soon as a check is over. glibc would
    // otherwise keep up to 32 MiB of a freed page in its heaps.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    qInstallMessageHandler(onMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    identify();
    QGuiApplication::setDesktopFileName(QStringLiteral("org.snowvane.Snowvane"));
    if (outcome == Outcome::Error) {
        // Qt has taken its own options (-platform, -session, ...) out by now.
        outcome = commandLine.parse(QCoreApplication::arguments());
        if (outcome != Outcome::Run)
            return answer(outcome, commandLine);
    }
    const Snowvane::StartOptions options = commandLine.options();

    // One Snowvane per desktop session: a second start hands its options to
    // the first and leaves, before it has made a window, an icon or a request.
    Session::SingleInstance instance(QGuiApplication::desktopFileName());
    instance.setActions({kStartAction});
    if (instance.claim() == Session::SingleInstance::Role::Second) {
        QString error;
        if (instance.activateAction(kStartAction, {options.toVariantMap()}, platformData(), &error))
            return EXIT_SUCCESS;
        std::fputs(qPrintable(QStringLiteral("snowvane: the running Snowvane did not answer (%1); starting "
                                             "another.\n")
                                  .arg(error)),
                   stderr);
    }

    // The program's own rule decides when it ends: a hidden main window or a
    // closed secondary window must not end it, and a tray icon must not keep
    // it alive after Exit.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);

    Snowvane::CaretRest caretRest;
    app.installEventFilter(&caretRest);

    Snowvane::Program program;
    QObject::connect(&program, &Snowvane::Program::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // With the main window gone the program is on its way out: a new start
    // runs as a program of its own.
    QObject::connect(&program, &Snowvane::Program::mainWindowUnloaded, &instance, &Session::SingleInstance::release);
    QObject::connect(&instance, &Session::SingleInstance::activated, &program, [&program](const QVariantMap& data) {
        takeActivationTokenFrom(data);
        program.startAgain({});
    });
    QObject::connect(&instance, &Session::SingleInstance::actionActivated, &program,
                     [&program](const QString&, const QVariantList& parameters, const QVariantMap& data) {
                         takeActivationTokenFrom(data);
                         program.startAgain(Snowvane::StartOptions::fromVariantMap(
                             parameters.value(0).toMap()));
                     });
    program.start(options);
    return app.exec();
}
