// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/commandline.h"

#include "monitor/interval.h"

#include <QCoreApplication>

namespace Snowvane {

namespace {

// Turns the command line into StartOptions, and those into a QVariantMap and back. The constructor
// teaches the parser the program's options and Qt's own; parse() then clears the last result, runs
// the parser, copies the values out and checks them. Its Outcome tells the caller how to go on,
// with a one-line message kept for Error. The first four names serve both as option names and as
// map keys, so both directions of the conversion agree.
const QString kSchool = QStringLiteral("school");
const QString kInterval = QStringLiteral("interval");
const QString kStart = QStringLiteral("start");
const QString kHidden = QStringLiteral("hidden");
const QString kPlatform = QStringLiteral("platform");
const QString kDisplay = QStringLiteral("display");

// The options Qt itself takes from every program's command line (the X11
// ones are taken on X11 only), so that a usage error can be told before any
// display is opened.
constexpr const char* kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "style", "stylesheet", "qmljsdebugger",
    "display", "geometry", "name", "title", "icon", "visual",
};
// Kept apart from the options with a value, since an option registered with a value name would
// take the next argument as its value.
constexpr const char* kQtSwitches[] = {"reverse", "widgetcount", "testability", "nograb", "dograb"};

} // namespace

// A school or interval that was not given leaves its key out instead of storing an empty string,
// so the reader can tell "not given" from "given but empty".
QVariantMap StartOptions::toVariantMap() const
{
    QVariantMap map;
    if (school)
        map.insert(kSchool, *school);
    if (interval)
        map.insert(kInterval, *interval);
    map.insert(kStart, start);
    map.insert(kHidden, hidden);
    return map;
}

// A missing flag reads as false, because an invalid QVariant converts to false.
StartOptions StartOptions::fromVariantMap(const QVariantMap& map)
{
    StartOptions options;
    if (map.contains(kSchool))
        options.school = map.value(kSchool).toString();
    if (map.contains(kInterval))
        options.interval = map.value(kInterval).toString();
    options.start = map.value(kStart).toBool();
    options.hidden = map.value(kHidden).toBool();
    return options;
}

CommandLine::CommandLine()
    : m_school(kSchool, QStringLiteral("Type NAME into the school box, as the closings page prints it."),
               QStringLiteral("NAME"))
    , m_interval(kInterval, QStringLiteral("Type SECONDS into the interval box (with a decimal point, such as 2.5, in any locale)."),
                 QStringLiteral("SECONDS"))
    , m_start(kStart, QStringLiteral("Press Start Checking once the window is loaded."))
    , m_hidden(kHidden, QStringLiteral("Start hidden in the tray; with no tray within %1 seconds, show the window.")
                            .arg(StartOptions::kTrayWait.count()))
    , m_help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."))
    , m_version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version and exit."))
{
    m_parser.setApplicationDescription(
        QStringLiteral("Watches a TV station's school-closings page and tells you the moment your school\n"
                       "is listed. A second start hands its options to the running Snowvane and brings\n"
                       "its window forward (unless --hidden)."));
    // Lets -platform mean the same as --platform, the way Qt's own options are often written; the
    // parser's default would read it as the separate letters p, l, a and so on.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOptions({m_school, m_interval, m_start, m_hidden, m_help, m_version});
    addQtOptions();
}

void CommandLine::addQtOptions()
{
    // Registered so that the parser does not report them as unknown, but left out of the help
    // text.
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption option(QLatin1String(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }
    for (const char* name : kQtSwitches) {
        QCommandLineOption option{QLatin1String(name)};
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }
}

// The values the program would refuse anyway: a script that passes them
// hears so at once, rather than from a window that checks nothing.
QString CommandLine::valueError() const
{
    // An absent school passes; only one given as an empty string is refused here. The first fault
    // found is the one reported.
    if (m_options.school && m_options.school->isEmpty())
        return noSchoolWords();
    if (m_options.school && m_options.school->size() > kLongestSchool)
        return schoolTooLongWords(m_options.school->size());
    if (m_options.interval) {
        const IntervalReading reading = readIntervalArgument(*m_options.interval);
        // The C locale writes numbers with the decimal point that the option itself asks for.
        if (!reading.period)
            return intervalRefusalWords(reading.refusal, *m_options.interval, QLocale::c());
    }
    return {};
}

CommandLine::Outcome CommandLine::parse(const QStringList& arguments)
{
    m_options = {};
    m_error.clear();
    // Unlike process(), parse() neither prints nor exits on a bad option; it returns false and
    // leaves the reaction to the caller.
    if (!m_parser.parse(arguments)) {
        m_error = m_parser.errorText().simplified(); // one line, whatever the arguments held
    } else if (!m_parser.positionalArguments().isEmpty()) {
        m_error = QStringLiteral("Unexpected argument '%1'.").arg(m_parser.positionalArguments().constFirst().simplified());
    } else if (m_parser.isSet(m_help) || m_parser.isSet(m_version)) {
        // Help wins when both are set. Values are not checked on this path, so "--help --interval
        // abc" still shows the help, while a stray argument has already been reported as an error
        // above.
        return m_parser.isSet(m_help) ? Outcome::Help : Outcome::Version;
    } else {
        readOptions();
        m_error = valueError();
    }
    if (!m_error.isEmpty()) {
        // For "snowvane foo" the whole line reads: snowvane: Unexpected argument 'foo'. Try
        // 'snowvane --help'.
        m_error = QStringLiteral("snowvane: %1 Try 'snowvane --help'.").arg(m_error);
        return Outcome::Error;
    }
    return Outcome::Run;
}

void CommandLine::readOptions()
{
    // Without the isSet() test an absent option would become an empty string, which valueError()
    // refuses. If an option is repeated, value() gives the last one.
    if (m_parser.isSet(m_school))
        m_options.school = m_parser.value(m_school);
    if (m_parser.isSet(m_interval))
        m_options.interval = m_parser.value(m_interval);
    m_options.start = m_parser.isSet(m_start);
    m_options.hidden = m_parser.isSet(m_hidden);
    // Looked up by name, as Qt's options have no member here; each is empty when not given.
    m_platform = m_parser.value(kPlatform);
    m_display = m_parser.value(kDisplay);
}

QString CommandLine::helpText() const
{
    return m_parser.helpText();
}

QString CommandLine::versionText()
{
    // Reads what is set on QCoreApplication, so the name and version must be set before this is
    // called.
    return QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
        + QLatin1Char('\n');
}

} // namespace Snowvane
