#pragma once

#include <QIcon>
#include <QImage>

// The program's icon, a computer monitor in the 16-colour palette. Its one drawing is
// gui/icons/ipnd-testgen.svg, built into the program; the window and the installed PNG files are
// rendered from it here.
QImage appIconImage(int size);

// The icon at the sizes a title bar and a task bar ask for, 16 and 32 pixels among them.
QIcon appIcon();
