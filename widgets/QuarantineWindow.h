// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QuarantineModel;
class QuarantineMoves;

// The quarantine window of both windowed programs: what is in quarantine,
// with Put Back, Put Back To…, Delete for Good and Show in Folder. The table
// sorts by any column and narrows to the rows the find field matches; it
// follows the folder while the window is shown. Delete asks to delete, Enter
// puts back, Escape closes. A file being moved shows how far it got, and its
// actions wait until it is done.
class QuarantineWindow : public QWidget {
    Q_OBJECT

public:
    // The questions the window asks (tests answer them).
    struct Questions {
        // Whether to delete the named files for good.
        std::function<bool(QWidget*, const QStringList&)> confirmDelete;
        // The folder to put back into ("" when cancelled).
        std::function<QByteArray(QWidget*)> chooseFolder;
        // Tells what was left in quarantine and why.
        std::function<void(QWidget*, const QStringList&)> showProblems;
    };

    // `moves`: the program's moves of files into the quarantine and out of
    // it (its remedies'), which a Put Back to another volume runs through.
    explicit QuarantineWindow(
        std::function<QString()> quarantineFolder, QWidget* parent = nullptr, QuarantineMoves* moves = nullptr);
    ~QuarantineWindow() override;

    QuarantineModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QLineEdit* findField() const { return m_find; }
    QLabel* statusLine() const { return m_status; }
    void setQuestions(const Questions& questions);
    // The look-up page's address ("%1" for a file's SHA-256), read at each
    // look-up.
    void setLookUpAddress(std::function<QString()> address) { m_lookUpAddress = std::move(address); }

    // Rows of the model behind the selected (visible) rows.
    QList<int> selectedRows() const;
    // Selects the rows whose name (the column shown) is one of `names`.
    void selectNames(const QStringList& names);

    void putBack();
    void putBackTo();
    void deleteForGood();
    void showInFolder();

    // The default questions: a confirmation naming the files, a folder
    // chooser and a warning.
    static bool askToDelete(QWidget* parent, const QStringList& names);
    static QByteArray askForFolder(QWidget* parent);
    static void tellProblems(QWidget* parent, const QStringList& problems);
    // The confirmation's texts, for the names given.
    static QString deleteQuestion(const QStringList& names);
    static QString deleteDetails(const QStringList& names);

protected:
    void showEvent(QShowEvent* event) override;
    void showContextMenu(const QPoint& position);
    void hideEvent(QHideEvent* event) override;

private:
    void updateButtons();
    void updateStatus();
    void report(const QStringList& problems);

    QuarantineModel* m_model;
    QSortFilterProxyModel* m_proxy;
    QTableView* m_table;
    QLineEdit* m_find;
    QLabel* m_status = nullptr;
    QPushButton* m_putBack;
    QPushButton* m_putBackTo;
    QPushButton* m_delete;
    QPushButton* m_show;
    std::function<QString()> m_lookUpAddress = [] { return QString(); };
    Questions m_questions;
    QList<QByteArray> m_keptSelection;
};
