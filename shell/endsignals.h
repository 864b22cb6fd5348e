// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace Snowvane {

// SIGTERM, SIGINT and SIGHUP (a logout, a kill, Ctrl+C in a terminal) taken
// through the event loop, so the program can leave as Exit leaves rather
// than vanish with its notifications still on the desktop. One at a time in
// a process; the signals' default actions come back when it goes.
class EndSignals : public QObject
{
    Q_OBJECT

public:
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void onReadable();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace Snowvane
