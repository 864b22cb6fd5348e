// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdio>

class QScreen;

namespace Snowvane {

class CommandLine;

// Why the program cannot start on this desktop, in one line, or empty.

// No display named for a platform that needs one.
QString missingDisplay(const CommandLine& commandLine);
// A screen too poor in colour to show the program's controls.
QString unfitScreen(const QScreen* screen);

// A line of the program's own on standard error (or the stream given).
void printLine(const QString& line, FILE* stream = stderr);
inline constexpr int kLeastScreenDepth = 15;

// Qt's own messages while it opens the display. Held back, so that a display
// that cannot be opened is told in one line that names the cause instead of
// Qt's several lines and an abort; let through as they were once it is open.
class StartUpMessages
{
public:
    static void collect();
    static void release();

    // The line for a start that Qt found fatal, from what it said.
    static QString failureLine(const QStringList& said, const QString& fatal);
};

} // namespace Snowvane
