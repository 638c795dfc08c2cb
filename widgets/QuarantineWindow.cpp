// SPDX-License-Identifier: GPL-3.0-or-later
#include "QuarantineWindow.h"

#include "LookUpOnline.h"

#include "Localization.h"
#include "PathBytes.h"
#include "QuarantineModel.h"
#include "Sound.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <memory>
#include <utility>

namespace {

QString tr_(const char* key)
{
    return Localization::text(QLatin1String(key));
}

// The confirmation names this many files; more are counted.
constexpr qsizetype namedInConfirmation = 12;

// Narrows to the rows where any column holds the find field's text.
class QuarantineFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Surrounding spaces are dropped, so a field with nothing but spaces shows all rows.
    void setNeedle(const QString& needle)
    {
        m_needle = needle.trimmed();
        invalidateFilter();
    }

protected:
    // Compares the text each column displays, ignoring case; one matching column is enough to keep
    // the row.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        if (m_needle.isEmpty())
            return true;
        for (int column = 0; column < sourceModel()->columnCount(parent); ++column) {
            const QString text = sourceModel()->index(row, column, parent).data().toString();
            if (text.contains(m_needle, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

private:
    QString m_needle;
};

} // namespace

QuarantineWindow::QuarantineWindow(std::function<QString()> quarantineFolder, QWidget* parent, QuarantineMoves* moves)
    : QWidget(parent, Qt::Window)
    , m_model(new QuarantineModel(std::move(quarantineFolder), this, moves))
    , m_proxy(new QuarantineFilter(this))
    , m_table(new QTableView(this))
    , m_find(new QLineEdit(this))
{
    setObjectName(QStringLiteral("QuarantineWindow"));
    setWindowTitle(tr_("QUARANTINE_WINDOW_TITLE"));
    // The standard dialogs; setQuestions() can put others in their place.
    m_questions = { &QuarantineWindow::askToDelete, &QuarantineWindow::askForFolder, &QuarantineWindow::tellProblems };

    // Set before the connections to the model further down, because slots run in the order they
    // were connected: at a reset the proxy has to renew its mapping before the selection is
    // restored.
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(QuarantineModel::SortRole);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);

    m_find->setPlaceholderText(tr_("QUARANTINE_FIND_PLACEHOLDER"));
    m_find->setClearButtonEnabled(true);
    auto* findLabel = new QLabel(tr_("QUARANTINE_FIND"), this);
    findLabel->setBuddy(m_find);
    // The cast holds because the constructor creates m_proxy as a QuarantineFilter.
    connect(m_find, &QLineEdit::textChanged, this,
        [this](const QString& text) { static_cast<QuarantineFilter*>(m_proxy)->setNeedle(text); });

    m_table->setModel(m_proxy);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(QuarantineModel::DateColumn, Qt::DescendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    // Long folders keep their beginning and their end in sight.
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setSectionResizeMode(QuarantineModel::OriginalFolderColumn, QHeaderView::Stretch);
    m_table->setColumnWidth(QuarantineModel::NameColumn, 200);
    m_table->setColumnWidth(QuarantineModel::InfectionColumn, 200);
    m_table->setColumnWidth(QuarantineModel::DateColumn, 180);
    m_table->setColumnWidth(QuarantineModel::SizeColumn, 80);

    m_putBack = new QPushButton(tr_("QUARANTINE_PUT_BACK"), this);
    m_putBackTo = new QPushButton(tr_("QUARANTINE_PUT_BACK_TO"), this);
    m_delete = new QPushButton(tr_("QUARANTINE_DELETE_FOR_GOOD"), this);
    m_show = new QPushButton(tr_("QUARANTINE_SHOW_IN_FOLDER"), this);
    for (QPushButton* button : { m_putBack, m_putBackTo, m_delete, m_show })
        button->setAutoDefault(false);
    connect(m_putBack, &QPushButton::clicked, this, &QuarantineWindow::putBack);
    connect(m_putBackTo, &QPushButton::clicked, this, &QuarantineWindow::putBackTo);
    connect(m_delete, &QPushButton::clicked, this, &QuarantineWindow::deleteForGood);
    connect(m_show, &QPushButton::clicked, this, &QuarantineWindow::showInFolder);

    auto* findRow = new QHBoxLayout;
    findRow->addWidget(findLabel);
    findRow->addWidget(m_find, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_show);
    buttons->addStretch(1);
    buttons->addWidget(m_delete);
    buttons->addWidget(m_putBackTo);
    buttons->addWidget(m_putBack);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(findRow);
    layout->addWidget(m_table, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("QuarantineStatus"));
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    // The context limits each key to times when the focus is in this window or one of its child
    // widgets.
    const auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* item = new QShortcut(keys, this);
        item->setContext(Qt::WidgetWithChildrenShortcut);
        connect(item, &QShortcut::activated, this, std::move(action));
    };
    shortcut(QKeySequence(Qt::Key_Delete), [this] { deleteForGood(); });
    // Enter in the find field goes to the table (the first row, when none
    // is selected); nothing is put back while the user types.
    const auto enter = [this] {
        if (!m_find->hasFocus()) {
            putBack();
            return;
        }
        m_table->setFocus();
        if (selectedRows().isEmpty() && m_proxy->rowCount() > 0)
            m_table->selectRow(0);
    };
    // Qt has separate codes for the main Return key and the keypad's Enter, so both are bound.
    shortcut(QKeySequence(Qt::Key_Return), enter);
    shortcut(QKeySequence(Qt::Key_Enter), enter);
    shortcut(QKeySequence(Qt::Key_Escape), [this] { close(); });
    connect(m_table, &QTableView::doubleClicked, this, [this] { showInFolder(); });
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, &QuarantineWindow::showContextMenu);

    // A reading keeps the rows that were selected, by the file they show.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_keptSelection.clear();
        for (int row : selectedRows())
            m_keptSelection << m_model->itemAt(row).path;
    });
    // Runs after the proxy has reset itself, so mapFromSource() already answers for the new rows.
    // Files that have gone are simply not found again.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        QItemSelection selection;
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (!m_keptSelection.contains(m_model->itemAt(row).path))
                continue;
            const QModelIndex index = m_proxy->mapFromSource(m_model->index(row, 0));
            // A row hidden by the find field has no proxy index and drops out of the selection.
            // The range covers all columns, since selectedRows() counts a row only when it is
            // selected across its whole width.
            if (index.isValid())
                selection.select(index, index.siblingAtColumn(QuarantineModel::ColumnCount - 1));
        }
        m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        // Called directly because a reset clears the selection without a selectionChanged signal:
        // if nothing is selected again, no signal would update the buttons.
        updateButtons();
        updateStatus();
    });
    // Connected after setModel(), which gives the table a new selection model; a connection made
    // earlier would be to the old one.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &QuarantineWindow::updateButtons);
    // A move under way shows in its row, and its row takes no action.
    connect(m_model, &QAbstractItemModel::dataChanged, this, &QuarantineWindow::updateButtons);
    // A Put Back that ran on and did not get the file back says so then.
    connect(m_model, &QuarantineModel::putBackFailed, this, &QuarantineWindow::report);
    resize(860, 420);
    m_model->reload();
    updateButtons();
}

// Counts the model's rows, not the proxy's, so the number does not change while the user types in
// the find field.
void QuarantineWindow::updateStatus()
{
    const QString folder = m_model->quarantineFolder();
    if (folder.isEmpty()) {
        m_status->setText(tr_("QUARANTINE_NO_FOLDER"));
        return;
    }
    // The folder goes in after the count, so a "%1" in its name is not replaced by a later arg().
    m_status->setText(Localization::plural(QStringLiteral("QUARANTINE_STATUS"), m_model->rowCount())
                          .arg(m_model->rowCount())
                          .arg(folder));
}

QuarantineWindow::~QuarantineWindow() = default;

// Replaces the whole set, and an empty member counts: without chooseFolder or confirmDelete the
// command does nothing, and without showProblems a failure just beeps.
void QuarantineWindow::setQuestions(const Questions& questions)
{
    m_questions = questions;
}

// Gives rows of the source model, which is what the model's methods expect. After sorting or
// filtering, the table's row 0 may be the model's row 5, so table rows must not be passed on
// directly.
QList<int> QuarantineWindow::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows << m_proxy->mapToSource(index).row();
    // The selection may list rows in the order they were picked; sorting gives the model and the
    // confirmation a steady order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Replaces the current selection, so names that match nothing leave it empty. Rows hidden by the
// find field are not reached, and several files with the same name are all selected.
void QuarantineWindow::selectNames(const QStringList& names)
{
    QItemSelection selection;
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        const QModelIndex index = m_proxy->index(row, QuarantineModel::NameColumn);
        if (names.contains(index.data().toString()))
            selection.select(index, index.siblingAtColumn(QuarantineModel::ColumnCount - 1));
    }
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Put Back needs a row with a record; Put Back To and Delete need a row that is not being moved;
// Show needs just a selection. With one row moving and another without a record, Put Back is off
// and the other three are on.
void QuarantineWindow::updateButtons()
{
    const QList<int> rows = selectedRows();
    bool anyRecorded = false;
    bool anyStill = false;
    for (int row : rows) {
        // A file being moved takes no other action until that is done.
        if (m_model->isMoving(row))
            continue;
        anyStill = true;
        anyRecorded = anyRecorded || m_model->itemAt(row).record.has_value();
    }
    m_putBack->setEnabled(anyRecorded);
    m_putBackTo->setEnabled(anyStill);
    m_delete->setEnabled(anyStill);
    m_show->setEnabled(!rows.isEmpty());
}

// An empty list is the sign of success, so callers can pass on a result without looking at it.
// Also receives putBackFailed, for a move that fails after putBack() has returned.
void QuarantineWindow::report(const QStringList& problems)
{
    if (problems.isEmpty())
        return;
    Sound::beep();
    if (m_questions.showProblems)
        m_questions.showProblems(this, problems);
}

// The Enter key comes here without asking whether the button is enabled, so the selection can hold
// rows without a record or rows being moved.
void QuarantineWindow::putBack()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    report(m_model->putBack(rows).problems);
}

void QuarantineWindow::putBackTo()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty() || !m_questions.chooseFolder)
        return;
    const QByteArray folder = m_questions.chooseFolder(this);
    // An empty folder means that the user cancelled.
    if (folder.isEmpty())
        return;
    report(m_model->putBackTo(rows, folder).problems);
}

// Reached by the button, the menu and the Delete key alike, so the confirmation is asked here,
// where none of them can pass it by.
void QuarantineWindow::deleteForGood()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty() || !m_questions.confirmDelete)
        return;
    if (!m_questions.confirmDelete(this, m_model->namesOf(rows)))
        return;
    report(m_model->deleteForGood(rows).problems);
}

void QuarantineWindow::showInFolder()
{
    // Said once for the whole selection.
    auto told = std::make_shared<bool>(false);
    const QMetaObject::Connection connection = connect(m_model, &QuarantineModel::noFileManager, this, [this, told] {
        if (!std::exchange(*told, true))
            report({ tr_("NO_FILE_MANAGER") });
    });
    // Called after connecting, so a signal sent during the call is heard too.
    m_model->showInFolder(selectedRows());
    // The answer of the bus comes later: the connection stays a while.
    QTimer::singleShot(30000, this, [connection] { QObject::disconnect(connection); });
}

QString QuarantineWindow::deleteQuestion(const QStringList& names)
{
    if (names.size() == 1)
        return Localization::text(QStringLiteral("QUARANTINE_DELETE_ONE_QUESTION")).arg(names.first());
    return Localization::plural(QStringLiteral("QUARANTINE_DELETE_MANY_QUESTION"), names.size()).arg(names.size());
}

QString QuarantineWindow::deleteDetails(const QStringList& names)
{
    QStringList shown;
    // mid() gives the whole list when it is shorter than the limit. With 15 names the first 12 are
    // shown and a last line counts the other 3; with exactly 12 there is no such line.
    for (const QString& name : names.mid(0, namedInConfirmation))
        shown << QStringLiteral("• ") + name;
    if (names.size() > namedInConfirmation)
        shown << Localization::plural(QStringLiteral("QUARANTINE_DELETE_AND_MORE"), names.size() - namedInConfirmation)
                     .arg(names.size() - namedInConfirmation);
    return Localization::text(QStringLiteral("QUARANTINE_DELETE_DETAILS")).arg(shown.join(QLatin1Char('\n')));
}

bool QuarantineWindow::askToDelete(QWidget* parent, const QStringList& names)
{
    QMessageBox box(QMessageBox::Warning, tr_("QUARANTINE_WINDOW_TITLE"), deleteQuestion(names),
        QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("QuarantineDeleteConfirmation"));
    box.setInformativeText(deleteDetails(names));
    QPushButton* remove = box.addButton(tr_("QUARANTINE_DELETE_FOR_GOOD"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Cancel answers both Enter and Escape, so a key pressed by habit deletes nothing.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // The clicked button is compared because exec() gives no standard result for a button added
    // with its own text. Closing the box counts as Cancel.
    return box.clickedButton() == remove;
}

QByteArray QuarantineWindow::askForFolder(QWidget* parent)
{
    const QString folder = QFileDialog::getExistingDirectory(parent, tr_("QUARANTINE_PUT_BACK_TO_TITLE"));
    // Empty bytes stand for a cancelled dialog, which putBackTo() takes as a reason to stop.
    return folder.isEmpty() ? QByteArray() : PathBytes::fromText(folder);
}

void QuarantineWindow::tellProblems(QWidget* parent, const QStringList& problems)
{
    QMessageBox box(QMessageBox::Warning, tr_("QUARANTINE_WINDOW_TITLE"), tr_("QUARANTINE_PROBLEMS"),
        QMessageBox::Ok, parent);
    box.setInformativeText(problems.join(QLatin1Char('\n')));
    box.exec();
}

void QuarantineWindow::showContextMenu(const QPoint& position)
{
    QMenu menu(this);
    LookUpOnline::addToMenu(
        &menu, this,
        [this] {
            // Folders are left out because a look-up needs the hash of a regular file. If nothing
            // else is selected the list is empty and the menu item is disabled.
            QList<QByteArray> files;
            for (int row : selectedRows())
                if (!m_model->itemAt(row).isFolder)
                    files << m_model->itemAt(row).path;
            return files;
        },
        m_lookUpAddress);
    menu.addSeparator();
    for (QPushButton* button : { m_show, m_putBack, m_putBackTo, m_delete }) {
        // Each item clicks its button, so the menu and the buttons share one text, one rule for
        // when they apply and one way of running.
        QAction* item = menu.addAction(button->text(), button, &QPushButton::click);
        item->setEnabled(button->isEnabled());
    }
    // For a table the position comes in the viewport's coordinates, hence the mapping from there.
    // exec() returns after the menu has closed, so the menu can live on the stack.
    menu.exec(m_table->viewport()->mapToGlobal(position));
}

// Reads the folder again at each showing, to take in what changed while the window was hidden and
// the model was not following.
void QuarantineWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->setFollowing(true);
    m_model->reload();
}

// The counterpart of showEvent(): following is switched off as long as the window is hidden.
void QuarantineWindow::hideEvent(QHideEvent* event)
{
    m_model->setFollowing(false);
    QWidget::hideEvent(event);
}
