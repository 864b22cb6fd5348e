// Build tool: writes the program's picture to an image file (PNG for the icon
// theme, ICO for the Windows executable), so the repository keeps one source.
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "snowvane.xpm"

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeicon OUTPUT.png|OUTPUT.ico\n");
        return 2;
    }
    const QImage image(snowvane_xpm);
    if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "makeicon: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
