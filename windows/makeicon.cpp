// SPDX-License-Identifier: GPL-3.0-or-later
// Build tool: writes the program's picture at one size to an image file (PNG
// for the icon theme, ICO for the Windows executable), so the repository
// keeps one source for every size.
#include "windows/programicon.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <cstdio>

int main(int argc, char* argv[])
{
    const int size = argc == 3 ? std::atoi(argv[1]) : 0;
    if (std::find(Snowvane::kProgramIconSizes.begin(), Snowvane::kProgramIconSizes.end(), size)
        == Snowvane::kProgramIconSizes.end()) {
        std::fprintf(stderr, "usage: makeicon SIZE OUTPUT.png|OUTPUT.ico (SIZE one of 16 22 24 32 48 64)\n");
        return 2;
    }
    const QImage image = Snowvane::programPicture(size);
    if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "makeicon: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
