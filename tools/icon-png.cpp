// Renders the program's icon as a PNG file of SIZE x SIZE pixels, for the icon theme:
// icon-png SIZE OUTPUT.png
#include "gui/AppIcon.h"

#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    bool ok = false;
    const int size = argc == 3 ? QString::fromLocal8Bit(argv[1]).toInt(&ok) : 0;
    if (!ok || size < 1 || size > 1024) {
        std::fputs("usage: icon-png SIZE OUTPUT.png (SIZE from 1 to 1024)\n", stderr);
        return 2;
    }
    if (!appIconImage(size).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "icon-png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
