// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shell/commandline.h"
#include "shell/frmMain.h"
#include "shell/program.h"
#include "windows/frmAbout.h"
#include "windows/frmAlert.h"
#include "windows/frmGPL.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

// The program as started, its main window and a way to its controls by name.
struct Running
{
    Snowvane::Program program;
    // Null until the constructor's last step, so a Prepare function has the program but no
    // controls yet. It is set once: after an exit, program.mainWindow() is what tells whether the
    // window is still there.
    Snowvane::frmMain* main = nullptr;

    // What a test sets on the program before it starts, such as its waits.
    using Prepare = std::function<void(Snowvane::Program&)>;

    explicit Running(const QUrl& closingsUrl = {}, const Snowvane::StartOptions& options = {},
                     const Prepare& prepare = {})
    {
        if (!closingsUrl.isEmpty())
            program.setClosingsUrl(closingsUrl);
        // Runs after the URL is set, so it may replace it. An empty std::function would throw if
        // called.
        if (prepare)
            prepare(program);
        main = program.start(options);
    }

    template <class T = QWidget>
    T* control(const char* name) const
    {
        // The search goes through all descendants and matches type as well as name. A miss ends
        // the run here, so callers can use the result without a null check.
        T* found = main->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    QLineEdit* school() const { return control<QLineEdit>("txtSchool"); }
    QLineEdit* interval() const { return control<QLineEdit>("txtInterval"); }
    void start() const { control<QPushButton>("cmdUpdate")->click(); }
    void stop() const { control<QPushButton>("cmdStop")->click(); }
    void choose(const char* menuItem) const { control<QAction>(menuItem)->trigger(); }

    // The interval is text, so fractions such as "0.05" go in as a user would type them.
    void startChecking(const QString& schoolText, const QString& seconds) const
    {
        school()->setText(schoolText);
        interval()->setText(seconds);
        start();
    }

    QString alertMessage() const
    {
        // Empty also when an open alert has no text; ask alertWindow() to tell the two apart.
        return program.alertWindow() ? program.alertWindow()->message() : QString();
    }
};
