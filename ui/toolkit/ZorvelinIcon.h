#pragma once

#include <QIcon>

// The program's icon: a monitor whose screen shows a sun rising over the horizon, the picture
// that Windows shows while it starts. Drawn at 16 and 32 pixels.
QIcon ZorvelinIcon();
