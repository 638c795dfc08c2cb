/*
 * Paints a status image from its name with plain vector shapes. The part after an optional "dock_"
 * selects the shield's colour and the eye on it, while the prefix selects only the size.
 * Measurements are fractions of that size, so both sizes share one drawing path. A name with no
 * case of its own gets a grey shield with an open eye.
 */
#include "StatusImages.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QPainterPath shield(const QRectF& box)
{
    QPainterPath path;
    const qreal w = box.width(), h = box.height(), x = box.left(), y = box.top();
    path.moveTo(x + w / 2, y);
    path.lineTo(x + w, y + h * 0.18);
    path.cubicTo(x + w, y + h * 0.62, x + w * 0.78, y + h * 0.86, x + w / 2, y + h);
    path.cubicTo(x + w * 0.22, y + h * 0.86, x, y + h * 0.62, x, y + h * 0.18);
    path.closeSubpath();
    return path;
}

} // namespace

namespace StatusImages {

QPixmap image(const QString& name)
{
    const bool dock = name.startsWith(QLatin1String("dock_"));
    const QString base = dock ? name.mid(5) : name;
    const int size = dock ? 128 : 22;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 22 pixels the margin is 1.76, which leaves a box of 18.48 and keeps the outline's pen
    // inside the pixmap.
    const qreal margin = size * 0.08;
    const QRectF box(margin, margin, size - 2 * margin, size - 2 * margin);

    QColor fill(0x6b, 0x72, 0x80); // stopped: grey
    if (base == QLatin1String("watching") || base.startsWith(QLatin1String("scanning")))
        fill = QColor(0x1f, 0x8a, 0x4c); // watching: green
    if (base == QLatin1String("alt") || base == QLatin1String("alt2"))
        fill = QColor(0x25, 0x63, 0xeb); // menu open: blue
    painter.setPen(QPen(QColor(0x11, 0x18, 0x27), qMax(1.0, size / 22.0)));
    painter.setBrush(fill);
    painter.drawPath(shield(box));

    const QRectF eye
        = box.adjusted(box.width() * 0.22, box.height() * 0.3, -box.width() * 0.22, -box.height() * 0.3);
    painter.setPen(QPen(Qt::white, qMax(1.2, size / 16.0), Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    if (base.startsWith(QLatin1String("scanning"))) {
        // Eight frames of an arc going round.
        const int frame = base.mid(8).toInt();
        // drawArc counts in sixteenths of a degree from three o'clock: frame 1 starts at 90
        // degrees (the top), frame 3 at 0, and the negative span runs 120 degrees clockwise.
        painter.drawArc(eye, (90 - 45 * (frame - 1)) * 16, -120 * 16);
    } else if (base == QLatin1String("alt2") || base == QLatin1String("default")) {
        painter.drawLine(eye.topLeft(), eye.bottomRight()); // not watching
        painter.drawEllipse(eye);
    } else {
        painter.drawEllipse(eye);
        painter.setBrush(Qt::white);
        painter.drawEllipse(eye.center(), eye.width() / 6, eye.width() / 6);
    }
    return pixmap;
}

} // namespace StatusImages
