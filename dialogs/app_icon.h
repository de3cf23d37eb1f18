// The application's icon, for the window, the pages and the About box.
#pragma once
#include <QIcon>

QIcon AppIcon();
