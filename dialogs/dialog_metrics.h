// Sizes shared by the small dialogs.
#pragma once
#include <QFont>
#include <QSize>

// The message and name texts use a font whose character cell is 23 pixels high.
inline QFont LargeTextFont(QFont font) {
    font.setPixelSize(19);
    return font;
}

// Dialog units of the classic 8-point dialog font, in pixels.
inline QSize DialogUnits(int width, int height) { return {width * 3 / 2, height * 13 / 8}; }
