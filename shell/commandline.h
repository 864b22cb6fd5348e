// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace Snowvane {

// What a start asks for beyond the plain start. The program has no command
// line of its own; these are for scripts and for starting at login.
struct StartOptions
{
    // How long a hidden start waits for a tray to hide into before it shows
    // the window after all.
    static constexpr std::chrono::seconds kTrayWait{10};

    std::optional<QString> school;   // fills the school box
    std::optional<QString> interval; // fills the interval box
    bool start = false;              // presses Start Checking once the window is loaded
    bool hidden = false;             // starts hidden in the tray

    bool operator==(const StartOptions&) const = default;

    // As a second start hands them to the running program over the bus.
    QVariantMap toVariantMap() const;
    static StartOptions fromVariantMap(const QVariantMap& map);
};

class CommandLine
{
public:
    enum class Outcome { Run, Help, Version, Error };

    CommandLine();

    Outcome parse(const QStringList& arguments);
    StartOptions options() const { return m_options; }
    // The Qt platform asked for with -platform, if any.
    QString platform() const { return m_platform; }
    // The X display asked for with -display, if any.
    QString display() const { return m_display; }
    // One line, for standard error, after a parse that failed.
    QString errorLine() const { return m_error; }
    // Both need the application object, for the program's name and version.
    QString helpText() const;
    static QString versionText();

private:
    void addQtOptions();
    void readOptions();
    QString valueError() const;

    QCommandLineParser m_parser;
    QCommandLineOption m_school;
    QCommandLineOption m_interval;
    QCommandLineOption m_start;
    QCommandLineOption m_hidden;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    StartOptions m_options;
    QString m_error;
    QString m_platform;
    QString m_display;
};

} // namespace Snowvane
