#pragma once

#include <QImage>
#include <QPixmap>

// The Dock tile's picture of a running scan: the application icon with a
// progress bar in a white frame near its bottom edge. Pure: the same icon,
// count and total always give the same picture.
namespace DockTilePainter {

constexpr int TileSize = 128;
// The frame sits this far from the tile's left and bottom edges.
constexpr int FrameInset = 4;
constexpr int FrameWidth = 120;
constexpr int FrameHeight = 16;
// The bar fills the frame's inside, one pixel in from its border.
constexpr int TrackInset = FrameInset + 1;
constexpr int TrackHeight = FrameHeight - 2;
constexpr int TrackMaxWidth = FrameWidth - 2;

// The bar's width for `count` of `total` files; 0 while nothing (or no
// usable total) is known.
int barWidth(quint64 count, double total);
// The tile: `icon` drawn at the tile's size, the frame, and a bar of
// `width` pixels drawn with `gradient` (the highlight colour without one).
QImage paint(const QPixmap& icon, int width, const QImage& gradient);

} // namespace DockTilePainter
