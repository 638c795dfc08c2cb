// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScanHistoryWindow.h"

#include "Localization.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QString text(const char* key)
{
    return Localization::text(QLatin1String(key));
}

// The order must match both the header labels in the constructor and the items built in reload(),
// which also picks cells by these values.
enum Column { Date, ProgramColumn, Places, Files, Infected, Result, Duration, ColumnCount };
// Holds a row's index into m_entries on the first column's item. It reads the same through the
// filter, whose row numbers differ.
constexpr int EntryRole = Qt::UserRole + 1;
// What the find field looks in: every column's text and the findings.
constexpr int FindRole = Qt::UserRole + 2;

} // namespace

// The logs function must hold a callable: reload() calls it without a test, first at the end of
// this constructor and then at each refresh, so the list of logs can change in between.
ScanHistoryWindow::ScanHistoryWindow(std::function<QStringList()> logs, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_logs(std::move(logs))
    , m_model(new QStandardItemModel(0, ColumnCount, this))
    , m_filter(new QSortFilterProxyModel(this))
{
    setObjectName(QStringLiteral("scanHistoryWindow"));
    setWindowTitle(text("HISTORY_TITLE"));
    m_model->setHorizontalHeaderLabels(
        { text("HISTORY_DATE"), text("HISTORY_PROGRAM"), text("HISTORY_PLACES"), text("HISTORY_FILES"),
            text("HISTORY_INFECTED"), text("HISTORY_RESULT"), text("HISTORY_DURATION") });
    m_filter->setSourceModel(m_model);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // One key column is enough, since the first column's FindRole text covers the whole row.
    m_filter->setFilterKeyColumn(0);
    m_filter->setFilterRole(FindRole);

    auto* layout = new QVBoxLayout(this);
    auto* findRow = new QHBoxLayout;
    auto* findLabel = new QLabel(text("HISTORY_FIND"), this);
    m_find = new QLineEdit(this);
    m_find->setObjectName(QStringLiteral("historyFind"));
    m_find->setPlaceholderText(text("HISTORY_FIND_PLACEHOLDER"));
    m_find->setClearButtonEnabled(true);
    findLabel->setBuddy(m_find);
    findRow->addWidget(findLabel);
    findRow->addWidget(m_find, 1);
    layout->addLayout(findRow);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    m_table = new QTableView(splitter);
    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setModel(m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for all sections, which would overwrite it. This column takes the width
    // the others leave.
    m_table->horizontalHeader()->setSectionResizeMode(Places, QHeaderView::Stretch);
    m_table->setWordWrap(false);
    m_details = new QPlainTextEdit(splitter);
    m_details->setObjectName(QStringLiteral("historyDetails"));
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_details->setPlaceholderText(text("HISTORY_DETAILS_PLACEHOLDER"));
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("historyStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_delete = buttons->addButton(text("HISTORY_DELETE"), QDialogButtonBox::DestructiveRole);
    m_delete->setObjectName(QStringLiteral("historyDelete"));
    // Disabled until a row is selected, which also keeps its shortcut from acting.
    m_delete->setEnabled(false);
    m_delete->setShortcut(QKeySequence::Delete);
    auto* refresh = buttons->addButton(text("HISTORY_RELOAD"), QDialogButtonBox::ActionRole);
    refresh->setShortcut(QKeySequence::Refresh);
    buttons->button(QDialogButtonBox::Close)->setText(text("HISTORY_CLOSE"));
    layout->addWidget(buttons);

    // The typed text is matched literally, so characters such as "." or "*" are not patterns.
    connect(m_find, &QLineEdit::textChanged, m_filter, &QSortFilterProxyModel::setFilterFixedString);
    // Connected after setModel(), which creates the selection model. The button and the details
    // follow the same selection.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        m_delete->setEnabled(!selectedEntryIndexes().isEmpty());
        showDetails();
    });
    connect(m_delete, &QPushButton::clicked, this, &ScanHistoryWindow::confirmAndDelete);
    connect(refresh, &QPushButton::clicked, this, &ScanHistoryWindow::reload);
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    resize(900, 560);
    // Comes last because reload() writes to the status label, the details and the delete button
    // created above.
    reload();
}

QString ScanHistoryWindow::programText(QVScanHistory::Program program)
{
    switch (program) {
    case QVScanHistory::Program::Quorvex:
        return text("HISTORY_BY_QUORVEX");
    case QVScanHistory::Program::Kalendo:
        return text("HISTORY_BY_KALENDO");
    case QVScanHistory::Program::QuorvexSentry:
        return text("HISTORY_BY_SENTRY");
    case QVScanHistory::Program::QuorvexSentryII:
        return text("HISTORY_BY_SENTRY_II");
    }
    // Reached only by a value outside those listed, which leaves the cell empty.
    return QString();
}

QString ScanHistoryWindow::endingText(const QVScanHistory::Entry& entry)
{
    using QVScanHistory::Ending;
    switch (entry.ending) {
    case Ending::Clean:
        return text("HISTORY_ENDED_CLEAN");
    case Ending::Found:
        return text("HISTORY_ENDED_FOUND");
    case Ending::Errors:
        return text("HISTORY_ENDED_ERRORS");
    case Ending::Stopped:
        return text("HISTORY_ENDED_STOPPED");
    case Ending::Interrupted:
        return text("HISTORY_ENDED_INTERRUPTED");
    case Ending::Failed:
        // The one ending whose text also carries the entry's status number.
        return text("HISTORY_ENDED_FAILED").arg(entry.status);
    case Ending::Unknown:
        break;
    }
    // Shared by Unknown and by any value the switch does not list.
    return text("HISTORY_ENDED_UNKNOWN");
}

QString ScanHistoryWindow::durationText(double seconds)
{
    // A negative duration means it is not known and shows as a dash.
    if (seconds < 0)
        return QStringLiteral("\u2014");
    // Rounds before choosing the unit, so 59.6 seconds becomes 60 and shows as 1 minute 00 rather
    // than 60 seconds.
    const qint64 whole = qint64(seconds + 0.5);
    if (whole < 60)
        return text("HISTORY_SECONDS").arg(whole);
    if (whole < 3600)
        return text("HISTORY_MINUTES").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    // Seconds are dropped from an hour upwards: 3725 gives 1 hour and "02" minutes.
    return text("HISTORY_HOURS").arg(whole / 3600).arg((whole / 60) % 60, 2, 10, QLatin1Char('0'));
}

void ScanHistoryWindow::reload()
{
    QStringList errors;
    // Replaces the entries that the rows' EntryRole indexes refer to, so the rows must be rebuilt
    // with them.
    m_entries = QVScanHistory::read(m_logs(), &errors);
    // Removes only the rows; clearing the model would take the header labels as well.
    m_model->removeRows(0, m_model->rowCount());
    const QLocale locale;
    for (int i = 0; i < m_entries.size(); ++i) {
        const QVScanHistory::Entry& entry = m_entries.at(i);
        // A negative count means not known and gets a dash, which keeps it apart from a real 0.
        const auto count = [&](qint64 n) { return n < 0 ? QStringLiteral("\u2014") : locale.toString(n); };
        QString places = entry.places.join(QStringLiteral(", "));
        // Keeps a long list from swelling the cell: 340 characters become the first 300 and an
        // ellipsis. The tooltip and the find text keep every place.
        if (places.size() > 300)
            places = places.left(300) + QStringLiteral("\u2026");
        QList<QStandardItem*> row {
            new QStandardItem(locale.toString(entry.started.toLocalTime(), QLocale::ShortFormat)),
            new QStandardItem(programText(entry.program)),
            new QStandardItem(places),
            new QStandardItem(count(entry.filesScanned)),
            new QStandardItem(count(entry.infected)),
            new QStandardItem(endingText(entry)),
            new QStandardItem(durationText(entry.durationSeconds)),
        };
        row.first()->setData(i, EntryRole);
        QStringList findText;
        for (const QStandardItem* item : std::as_const(row))
            findText << item->text();
        // The full places are added because the cell's text may have been cut, and the findings
        // because no column shows them. Line breaks between the parts keep a match from running
        // across two fields.
        findText << entry.places << entry.findings;
        row.first()->setData(findText.join(QLatin1Char('\n')), FindRole);
        row.at(Places)->setToolTip(entry.places.join(QLatin1Char('\n')));
        for (int column : { Files, Infected, Duration })
            row.at(column)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Only a known count above 0 is coloured; 0 and the dash keep the normal colour.
        if (entry.infected > 0)
            row.at(Infected)->setForeground(QColor(0xc0, 0x1c, 0x28));
        // The model takes ownership of the items here.
        m_model->appendRow(row);
    }
    QStringList status;
    // Counts all entries read, including those the find text hides.
    status << (m_entries.isEmpty() ? text("HISTORY_EMPTY") : text("HISTORY_COUNT").arg(m_entries.size()));
    for (const QString& error : std::as_const(errors))
        status << text("HISTORY_UNREADABLE").arg(error);
    m_status->setText(status.join(QLatin1Char('\n')));
    // The old rows are gone and the selection with them, so the details and the button start
    // empty. The find text stays and filters the new rows.
    m_details->clear();
    m_delete->setEnabled(false);
}

QList<QVScanHistory::Entry> ScanHistoryWindow::shownEntries() const
{
    QList<QVScanHistory::Entry> shown;
    // Goes by the filter's rows and maps each back to its entry: if the filter leaves entries 2
    // and 5, rows 0 and 1 lead to them.
    for (int row = 0; row < m_filter->rowCount(); ++row)
        shown << m_entries.at(m_filter->index(row, 0).data(EntryRole).toInt());
    return shown;
}

void ScanHistoryWindow::setFindText(const QString& findText)
{
    // Takes the same path as typing, through the field's textChanged signal to the filter.
    m_find->setText(findText);
}

void ScanHistoryWindow::selectRow(int row)
{
    // The row counts within the filtered table and is not an index into m_entries.
    m_table->selectRow(row);
}

QString ScanHistoryWindow::detailsText() const
{
    return m_details->toPlainText();
}

QList<int> ScanHistoryWindow::selectedEntryIndexes() const
{
    QList<int> indexes;
    // selectedRows() gives indexes in the first column, where EntryRole is kept. Rows hidden by
    // the filter leave the selection, so a deletion reaches only rows on show.
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        indexes << index.data(EntryRole).toInt();
    // Puts the indexes in entry order, whatever order the rows were selected in.
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

void ScanHistoryWindow::showDetails()
{
    const QList<int> selected = selectedEntryIndexes();
    // Details describe a single scan; none or several selected leaves the pane with its
    // placeholder.
    if (selected.size() != 1) {
        m_details->clear();
        return;
    }
    const QVScanHistory::Entry& entry = m_entries.at(selected.first());
    QStringList lines;
    // The three values are filled in by one call, so a percent sign in one of them is not taken
    // for a placeholder.
    lines << text("HISTORY_DETAILS_HEADER")
                 .arg(programText(entry.program),
                     QLocale().toString(entry.started.toLocalTime(), QLocale::LongFormat), endingText(entry));
    if (entry.findings.isEmpty()) {
        lines << text("HISTORY_DETAILS_NO_FINDINGS");
    } else {
        lines << text("HISTORY_DETAILS_FINDINGS").arg(entry.findings.size());
        for (const QString& finding : entry.findings)
            lines << QStringLiteral("  ") + finding;
    }
    // The empty string makes a blank line between the findings and the log, whose file is named
    // before its text.
    lines << QString() << text("HISTORY_DETAILS_LOG").arg(entry.file) << entry.text.trimmed();
    m_details->setPlainText(lines.join(QLatin1Char('\n')));
}

bool ScanHistoryWindow::deleteSelected(QStringList* errors)
{
    // Holds copies, because reload() below replaces m_entries.
    QList<QVScanHistory::Entry> chosen;
    for (int index : selectedEntryIndexes())
        chosen << m_entries.at(index);
    if (chosen.isEmpty())
        return false;
    QStringList problems;
    const bool done = QVScanHistory::remove(chosen, &problems);
    // Runs whether or not the removal succeeded, so the table shows what the logs still hold. It
    // also rewrites the status, so the problems must be appended afterwards.
    reload();
    if (!problems.isEmpty())
        m_status->setText(m_status->text() + QLatin1Char('\n') + problems.join(QLatin1Char('\n')));
    if (errors)
        *errors = problems;
    // Also false when nothing was selected, in which case the caller's error list is left
    // untouched.
    return done;
}

void ScanHistoryWindow::confirmAndDelete()
{
    const int count = int(selectedEntryIndexes().size());
    if (count == 0)
        return;
    bool yes = false;
    // When set, this function answers in place of the message box and gets the number of selected
    // entries.
    if (askToDelete) {
        yes = askToDelete(this, count);
    } else {
        QMessageBox box(QMessageBox::Warning, text("HISTORY_TITLE"),
            count == 1 ? text("HISTORY_DELETE_ONE") : text("HISTORY_DELETE_MANY").arg(count),
            QMessageBox::Cancel, this);
        box.setInformativeText(text("HISTORY_DELETE_INFO"));
        QPushButton* remove = box.addButton(text("HISTORY_DELETE"), QMessageBox::DestructiveRole);
        // Pressing Return cancels, so deleting takes a deliberate choice of the other button.
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        // Escape or closing the box counts as Cancel, so only the delete button itself gives a
        // yes.
        yes = box.clickedButton() == remove;
    }
    if (yes)
        deleteSelected();
}
