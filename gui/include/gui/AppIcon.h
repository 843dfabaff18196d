#pragma once

#include <QIcon>

// The program's icon, a computer monitor, drawn at 32 and 16 pixels in the 16-colour palette.
QIcon appIcon();
