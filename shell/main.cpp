// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/activationtoken.h"
#include "session/singleinstance.h"
#include "shell/caretrest.h"
#include "shell/commandline.h"
#include "shell/endsignals.h"
#include "shell/program.h"
#include "shell/startup.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr int kBadCommandLine = 2;
// The request a second start hands to the first: its options.
const QString kStartAction = QStringLiteral("command-line");
const QString kActivationToken = QStringLiteral("activation-token");

void identify()
{
    QCoreApplication::setApplicationName(QStringLiteral("Snowvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
}

// --help, --version or a mistake: answered without a window or a display.
int answer(Snowvane::CommandLine::Outcome outcome, const Snowvane::CommandLine& commandLine, int argc, char* argv[])
{
    using Outcome = Snowvane::CommandLine::Outcome;
    if (outcome == Outcome::Error) {
        Snowvane::printLine(commandLine.errorLine());
        return kBadCommandLine;
    }
    QCoreApplication core(argc, argv);
    identify();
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

// One Snowvane per desktop session: a second start hands its options to the
// first and leaves, before it has made a window, an icon or a request. True
// when this process is to leave.
bool handedOver(Session::SingleInstance& instance, const Snowvane::StartOptions& options)
{
    if (instance.claim() != Session::SingleInstance::Role::Second)
        return false;
    QString error;
    if (instance.activateAction(kStartAction, {options.toVariantMap()}, platformData(), &error))
        return true;
    Snowvane::printLine(QStringLiteral("snowvane: the running Snowvane did not answer (%1); this one runs instead.").arg(error));
    instance.claimWhenFree();
    return false;
}

void connectInstance(Session::SingleInstance& instance, Snowvane::Program& program)
{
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
                         program.startAgain(Snowvane::StartOptions::fromVariantMap(parameters.value(0).toMap()));
                     });
}

// Closings pages are the program's only large buffers: take them from the
// system and give them back as soon as a check is over. glibc would
// otherwise keep up to 32 MiB of a freed page in its heaps.
// And one heap for every thread: glibc gives the fetch thread, and each
// name-lookup thread that libcurl starts (one a minute, as its cache of the
// station's address runs out), a heap of their own, and the few blocks that
// outlive a check keep those from giving pages back: the program grew by
// some 6 KiB a minute while checking. Its threads take turns anyway.
void tuneAllocator()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 1);
#endif
}

// The program itself, once the display is open and no other instance took
// its options.
int run(QApplication& app, const Snowvane::StartOptions& options)
{
    // From here on a signal ends the program as Exit does; one that comes
    // while the name is claimed, before there is a program to end, ends it
    // before it starts.
    Snowvane::EndSignals endSignals;
    bool endedEarly = false;
    const auto early = QObject::connect(&endSignals, &Snowvane::EndSignals::received, [&endedEarly] { endedEarly = true; });
    Session::SingleInstance instance(QGuiApplication::desktopFileName());
    instance.setActions({kStartAction});
    if (handedOver(instance, options) || endedEarly)
        return EXIT_SUCCESS;
    QObject::disconnect(early);

    // The program's own rule decides when it ends: a hidden main window or a
    // closed secondary window must not end it, and a tray icon must not keep
    // it alive after Exit.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);

    Snowvane::CaretRest caretRest;
    app.installEventFilter(&caretRest);

    Snowvane::Program program;
    QObject::connect(&program, &Snowvane::Program::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&endSignals, &Snowvane::EndSignals::received, &program, &Snowvane::Program::end);
    connectInstance(instance, program);
    program.start(options);
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    using Outcome = Snowvane::CommandLine::Outcome;
    Snowvane::CommandLine commandLine;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Outcome outcome = commandLine.parse(arguments);
    if (outcome != Outcome::Run)
        return answer(outcome, commandLine, argc, argv);
    if (const QString missing = Snowvane::missingDisplay(commandLine); !missing.isEmpty()) {
        Snowvane::printLine(missing);
        return EXIT_FAILURE;
    }
    tuneAllocator();
    Snowvane::StartUpMessages::collect();
    QApplication app(argc, argv);
    Snowvane::StartUpMessages::release();
    identify();
    QGuiApplication::setDesktopFileName(QStringLiteral("org.snowvane.Snowvane"));
    if (const QString unfit = Snowvane::unfitScreen(QGuiApplication::primaryScreen()); !unfit.isEmpty()) {
        Snowvane::printLine(unfit);
        return EXIT_FAILURE;
    }
    return run(app, commandLine.options());
}
