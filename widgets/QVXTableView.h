#pragma once

#include <QList>
#include <QStringList>
#include <QTableView>
#include <QVariantMap>

#include <functional>

class QAction;

// A table whose Copy puts the selected rows on the clipboard as
// tab-separated text with a header line, ready for a spreadsheet or a
// message. The table's tag chooses the layout: 0 the infected list, 1 the
// exclusion list, 2 the watched-folder list; any other tag copies nothing.
class QVXTableView : public QTableView {
    Q_OBJECT

public:
    enum Tag { InfectedListTag = 0, ExclusionListTag = 1, WatchedFolderListTag = 2 };

    // The records behind the rows. Without a data source the table reads its
    // own selection and asks its model for each row's record under
    // RecordRole (column 0).
    static constexpr int RecordRole = Qt::UserRole + 0x51;
    struct DataSource {
        std::function<QList<QVariantMap>()> selectedObjects;
        std::function<qsizetype()> arrangedObjectCount;
    };

    explicit QVXTableView(QWidget* parent = nullptr);

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    void setDataSource(const DataSource& source);

    QList<QVariantMap> selectedObjects() const;
    qsizetype arrangedObjectCount() const;
    // The visible columns' header titles, left to right.
    QStringList columnTitles() const;

    // Whether a menu command aimed at the table applies now: Copy needs a
    // selected object, Select All an arranged one; nothing else applies.
    bool validateMenuItem(const QAction* item) const;
    QAction* copyAction() const { return m_copyAction; }
    QAction* selectAllAction() const { return m_selectAllAction; }

    // The clipboard text for a tag: the header line, then one line per
    // record, in the order given. Booleans are written 1 or 0.
    static QString copyText(int tag, const QList<QVariantMap>& records, const QStringList& columnTitles);

public slots:
    void copy();
    void selectAll() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void updateActions();

    int m_tag = -1;
    DataSource m_source;
    QAction* m_copyAction;
    QAction* m_selectAllAction;
};
