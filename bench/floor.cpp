// The toolkit's own floor: one main window with a status bar, nothing else.
// With --tick SECONDS it also does what any check costs a window's thread
// that never blocks: a timer tick that hands work to another thread, and
// the answer taken back.
#include <QApplication>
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
    QTimer tick;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--tick")) {
        worker.start();
        workerSide.moveToThread(&worker);
        QObject::connect(&tick, &QTimer::timeout, &workerSide, [&window] {
            QMetaObject::invokeMethod(&window, [] {}, Qt::QueuedConnection);
        });
        tick.start(qRound(arguments.at(2).toDouble() * 1000));
    }
    const int status = app.exec();
    worker.quit();
    worker.wait();
    return status;
}
