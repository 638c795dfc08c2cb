#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QListWidgetItem;

// The palette for arranging the toolbar: the items that may be added on the
// left, the toolbar's items in order on the right.
class ToolbarCustomizationDialog : public QDialog {
    Q_OBJECT

public:
    explicit ToolbarCustomizationDialog(const QStringList& current, QWidget* parent = nullptr);

    QStringList itemIdentifiers() const;
    static QString paletteLabel(const QString& identifier);

    QListWidget* paletteList() const { return m_palette; }
    QListWidget* toolbarList() const { return m_toolbar; }

public slots:
    void addSelected();
    void removeSelected();
    void moveSelected(int by);
    void useDefaultSet();

private:
    void setItems(const QStringList& identifiers);
    QListWidgetItem* makeItem(const QString& identifier) const;

    QListWidget* m_palette;
    QListWidget* m_toolbar;
};
