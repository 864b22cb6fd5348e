// The toolkit's own floor: one main window with a status bar, nothing else.
// With --ticks SECONDS FILE it also rewrites the status bar's text and tip on
// a timer, as often as a program checking at that interval would, and keeps
// the number of ticks in FILE.
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.resize(398, 102);
    window.show();

    QTimer ticker;
    qint64 ticks = 0;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--ticks")) {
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
    return app.exec();
}
