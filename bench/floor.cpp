// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit's own floor: one main window with a status bar, nothing else.
// With --tick SECONDS it also does what any check costs a window's thread
// that never blocks: a timer tick that hands work to another thread, and
// the answer taken back. With --ticks SECONDS FILE it rewrites the status
// bar's text and tip on a timer instead, as often as a program checking at
// that interval would, and keeps the number of ticks in FILE.
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.resize(398, 102);
    window.show();

    QThread worker;
    QObject workerSide;
    QTimer ticker;
    qint64 ticks = 0;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--tick")) {
        worker.start();
        workerSide.moveToThread(&worker);
        QObject::connect(&ticker, &QTimer::timeout, &workerSide, [&window] {
            QMetaObject::invokeMethod(&window, [] {}, Qt::QueuedConnection);
        });
        ticker.start(qRound(arguments.at(2).toDouble() * 1000));
    } else if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--ticks")) {
        const QString countFile = arguments.at(3);
        QObject::connect(&ticker, &QTimer::timeout, &window, [&window, &ticks, countFile] {
            ++ticks;
            window.statusBar()->showMessage(QStringLiteral("Tick %1").arg(ticks));
            window.statusBar()->setToolTip(QStringLiteral("Last tick: %1").arg(ticks));
            if (ticks % 100 == 0) {
                QFile file(countFile);
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    file.write(QByteArray::number(ticks));
            }
        });
        ticker.start(qRound(arguments.at(2).toDouble() * 1000));
    }
    const int status = app.exec();
    worker.quit();
    worker.wait();
    return status;
}
