/*
 * Paints the icon with QPainter into transparent square pixmaps and gathers six sizes into one
 * QIcon, from which Qt picks the size closest to what is needed.
 */
#include "kit/program_icon.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace qirvo {

// The same drawing as data/qirvotool.svg, on a 64-unit grid.
QPixmap DrawProgramIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Later coordinates are on the 64-unit grid; at size 32 the scale is 0.5, so the body at 12,4
    // of 40 by 56 lands at 6,2 of 20 by 28.
    p.scale(size / 64.0, size / 64.0);

    // Player body.
    p.setPen(Qt::NoPen);
    // With the pen off, every shape is filled only, with no outline.
    p.setBrush(QColor(0x1f, 0x6f, 0x8b));
    p.drawRoundedRect(QRectF(12, 4, 40, 56), 8, 8);
    // Screen.
    p.setBrush(QColor(0xe8, 0xf4, 0xf8));
    p.drawRoundedRect(QRectF(18, 10, 28, 22), 3, 3);
    // Wheel.
    p.setBrush(QColor(0xe8, 0xf4, 0xf8));
    p.drawEllipse(QPointF(32, 46), 9, 9);
    // The small circle in the body's colour, drawn over the wheel, leaves a ring.
    p.setBrush(QColor(0x1f, 0x6f, 0x8b));
    p.drawEllipse(QPointF(32, 46), 3.5, 3.5);
    // Down arrow on the screen.
    p.setBrush(QColor(0xf0, 0x8a, 0x24));
    QPolygonF arrow;
    arrow << QPointF(29, 13) << QPointF(35, 13) << QPointF(35, 20) << QPointF(40, 20)
          << QPointF(32, 29) << QPointF(24, 20) << QPointF(29, 20);
    p.drawPolygon(arrow);
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(DrawProgramIcon(size));
    return icon;
}

}  // namespace qirvo
