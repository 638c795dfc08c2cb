/*
 * Turns a file count into a bar width and draws that width over the icon. barWidth keeps its
 * result within the track, while paint draws the width it is given without limiting it.
 */
#include "DockTilePainter.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <cmath>

namespace DockTilePainter {

int barWidth(quint64 count, double total)
{
    // Written as a negated comparison so that NaN is caught too.
    if (!(total > 0) || !std::isfinite(total))
        return 0;
    // With a track of 118 pixels, 50 of 200 files give 29.5, floored to 29; 300 of 200 give 177,
    // cut to 118.
    const double width = TrackMaxWidth / total * double(count);
    return int(qBound(0.0, std::floor(width), double(TrackMaxWidth)));
}

QImage paint(const QPixmap& icon, int width, const QImage& gradient)
{
    QImage image(TileSize, TileSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, icon);
    // The drawing's origin is its top left corner.
    const QRect frame(FrameInset, TileSize - FrameInset - FrameHeight, FrameWidth, FrameHeight);
    painter.fillRect(frame, Qt::white);
    painter.setPen(Qt::black);
    // A one-pixel outline reaches one pixel past the rectangle's size, so the size is reduced by
    // one to stay on the white.
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    if (width > 0) {
        const QRect track(TrackInset, TileSize - TrackInset - TrackHeight, width, TrackHeight);
        if (!gradient.isNull())
            painter.drawImage(track, gradient);
        else
            painter.fillRect(track, QGuiApplication::palette().color(QPalette::Highlight));
    }
    return image;
}

} // namespace DockTilePainter
