/*
 * Paints a horizontal table header with a picture as background and an embossed title in each
 * section. The picture is rendered once at construction, and sizeHint() and paintSection() both
 * work from that copy. The base class's section painting is not called, so sort arrows, icons and
 * the model's text alignment do not appear.
 */
#include "iTableColumnHeaderCell.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

QImage loadMetalBackground()
{
    QSvgRenderer renderer(QStringLiteral(":/images/metal_column_header.svg"));
    // If the drawing cannot be loaded its size is empty, and a transparent 16 by 22 image takes
    // its place. The fill is needed because a new QImage holds undefined pixels.
    QImage image(renderer.defaultSize().isEmpty() ? QSize(16, 22) : renderer.defaultSize(),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

iTableColumnHeaderCell::iTableColumnHeaderCell(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
    , m_metalBg(loadMetalBackground())
{
    setSectionsClickable(false);
    setHighlightSections(false);
}

QString iTableColumnHeaderCell::titleForSection(int logicalIndex) const
{
    const QString title
        = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
    return title.isEmpty() ? QStringLiteral("Title") : title;
}

QSize iTableColumnHeaderCell::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    size.setHeight(std::max(size.height(), m_metalBg.height()));
    return size;
}

void iTableColumnHeaderCell::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    painter->save();
    const int height = rect.height();
    const int imageHeight = m_metalBg.height();
    if (imageHeight > 1) {
        // The image's last row is the bottom edge line; the rest is
        // stretched over the cell between it and the top line.
        painter->drawImage(QRect(rect.x(), rect.y() + height - 1, rect.width(), 1), m_metalBg,
            QRect(0, imageHeight - 1, m_metalBg.width(), 1));
        // In a cell 22 high with a 22-row image, source rows 0 to 20 are squeezed into cell rows 1
        // to 20. Cell row 0 is left unpainted.
        painter->drawImage(QRect(rect.x(), rect.y() + 1, rect.width(), height - 2), m_metalBg,
            QRect(0, 0, m_metalBg.width(), imageHeight - 1));
    }

    const QString title = titleForSection(logicalIndex);
    painter->setFont(font());
    const QFontMetricsF metrics(font());
    const QSizeF textSize(metrics.horizontalAdvance(title), metrics.height());
    // Each title sits in its own section, a little right of its middle.
    const QPointF origin(rect.x() + 20 + (rect.width() - textSize.width()) / 2,
        rect.y() + (height - textSize.height()) / 2 + 0.5);
    // A title wider than its section by more than 40 starts left of it: 120 in a section of 60
    // gives 20 - 30 = -10. The clip keeps it out of the neighbouring sections.
    painter->setClipRect(rect);
    QColor white(Qt::white);
    white.setAlphaF(0.7);
    painter->setPen(white);
    painter->drawText(QRectF(origin, textSize), Qt::AlignLeft | Qt::AlignTop, title);
    painter->setPen(Qt::black);
    // The black copy lies half a pixel right of and above the white one, so it must be drawn
    // second.
    painter->drawText(QRectF(origin + QPointF(0.5, -0.5), textSize), Qt::AlignLeft | Qt::AlignTop, title);
    painter->restore();
}
