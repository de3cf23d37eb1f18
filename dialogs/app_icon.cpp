#include "app_icon.h"

#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

static void initResources() { Q_INIT_RESOURCE(corvane); }

namespace {

// The same drawing as app/icons/corvane.svg, for Qt builds without the SVG image plugin.
QPixmap paintIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    p.setPen(Qt::NoPen);

    QLinearGradient background(0, 8, 0, 248);
    background.setColorAt(0, QColor(0x2f, 0x7f, 0xd1));
    background.setColorAt(1, QColor(0x17, 0x4a, 0x86));
    p.setBrush(background);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    const QColor white(Qt::white), blue(0x2f, 0x7f, 0xd1), dark(0x17, 0x4a, 0x86);
    p.setBrush(white);
    p.drawRoundedRect(QRectF(30, 150, 70, 46), 8, 8);
    p.setBrush(blue);
    p.drawRoundedRect(QRectF(42, 164, 30, 6), 3, 3);
    p.setBrush(QColor(0x31, 0xc4, 0x6c));
    p.drawEllipse(QPointF(86, 180), 6, 6);

    p.setBrush(white);
    p.drawRoundedRect(QRectF(140, 46, 90, 64), 8, 8);
    p.setBrush(dark);
    p.drawRoundedRect(QRectF(150, 56, 70, 44), 3, 3);
    p.setBrush(white);
    p.drawRect(QRectF(176, 110, 18, 14));
    p.drawRoundedRect(QRectF(160, 122, 50, 8), 4, 4);

    struct Wave {
        QPointF from, c1, c2, to;
        double opacity;
    };
    const Wave waves[] = {
        {{96, 142}, {110, 118}, {130, 118}, {146, 132}, 1.0},
        {{108, 160}, {124, 146}, {140, 146}, {156, 156}, 0.75},
        {{84, 124}, {104, 92}, {140, 94}, {160, 112}, 0.5},
    };
    p.setBrush(Qt::NoBrush);
    for (const Wave& wave : waves) {
        QColor yellow(0xff, 0xd3, 0x4d);
        yellow.setAlphaF(wave.opacity);
        p.setPen(QPen(yellow, 10, Qt::SolidLine, Qt::RoundCap));
        QPainterPath path(wave.from);
        path.cubicTo(wave.c1, wave.c2, wave.to);
        p.drawPath(path);
    }
    return pixmap;
}

}  // namespace

QIcon AppIcon() {
    static const QIcon icon = [] {
        initResources();
        if (QImageReader::supportedImageFormats().contains("svg"))
            return QIcon(QStringLiteral(":/corvane/corvane.svg"));
        QIcon painted;
        for (int size : {16, 24, 32, 48, 64, 128, 256}) painted.addPixmap(paintIcon(size));
        return painted;
    }();
    return icon;
}
