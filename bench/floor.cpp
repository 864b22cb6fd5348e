// The toolkit's own floor: one main window with a status bar, nothing else.
#include <QApplication>
#include <QMainWindow>
#include <QStatusBar>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.resize(398, 102);
    window.show();
    return app.exec();
}
