#pragma once

#include <QHeaderView>
#include <QImage>

// The source list's column header: a brushed-metal background with each
// title drawn embossed (white beneath, black above).
class iTableColumnHeaderCell : public QHeaderView {
    Q_OBJECT

public:
    explicit iTableColumnHeaderCell(QWidget* parent = nullptr);

    // The title shown for a section: the model's, or "Title" when it has none.
    QString titleForSection(int logicalIndex) const;
    const QImage& metalBg() const { return m_metalBg; }

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    QImage m_metalBg;
};
