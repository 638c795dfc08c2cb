/*
 * Builds one warning dialog for a scanner report line and carries out the user's answer to it. The
 * constructor wires both buttons to moveToTrash, which takes the path from the report line, acts
 * on the file and ends in ignoreWarning. Membership in the controller's dialog list marks a
 * warning as still open, so each way out takes the object off that list before it is deleted
 * later.
 */
#include "FileRemover.h"

#include "ByteNames.h"
#include "Localization.h"
#include "Paths.h"
#include "QuorvexSentry.h"
#include "Sound.h"
#include "Trash.h"
#include "Workspace.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FileRemover::FileRemover(QuorvexSentry* controller, const QString& reportLine)
    : m_controller(controller)
    , m_reportLine(reportLine)
{
    auto* dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("WarningDialog"));
    dialog->setWindowTitle(Localization::text(QStringLiteral("FOUND")));
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(Localization::text(QStringLiteral("WARNING_DIALOG_TEXT")), dialog);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    // Shown as text; acted on with the name's own bytes.
    auto* message = new QLabel(ByteNames::display(reportLine), dialog);
    message->setObjectName(QStringLiteral("theMessage"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->setTextFormat(Qt::PlainText);
    message->setMinimumWidth(message->fontMetrics().averageCharWidth() * 60);
    layout->addWidget(message);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* trash = buttons->addButton(
        Localization::text(QStringLiteral("MOVE_TO_TRASH")), QDialogButtonBox::AcceptRole);
    trash->setObjectName(QStringLiteral("deleteButton"));
    auto* ignore
        = buttons->addButton(Localization::text(QStringLiteral("IGNORE")), QDialogButtonBox::RejectRole);
    ignore->setObjectName(QStringLiteral("ignoreButton"));
    layout->addWidget(buttons);
    theDialog = dialog;
    theMessage = message;
    deleteButton = trash;
    ignoreButton = ignore;
    // Both buttons share one handler, which tells them apart by the pointer passed along. The
    // modifiers are read at the moment of the click.
    for (QPushButton* button : { trash, ignore }) {
        connect(button, &QPushButton::clicked, this,
            [this, button] { moveToTrash(button, QApplication::keyboardModifiers()); });
    }
    // Closing the window is ignoring the warning.
    connect(dialog, &QDialog::rejected, this, [this] {
        // If the controller has already taken this object off its list, closing the window does
        // nothing more here.
        if (m_controller->dialogList().contains(this)) {
            m_controller->removeFromDialogList(this);
            deleteLater();
        }
    });
    m_controller->addToDialogList(this);
}

FileRemover::~FileRemover()
{
    // The dialog deletes itself on close, so the pointer may be null by now. Disconnecting first
    // keeps close() from running the rejected handler on an object being destroyed.
    if (theDialog) {
        theDialog->disconnect(this);
        theDialog->close();
    }
}

// The last colon counts because a path may hold colons too: "/a/b:c.txt: Eicar FOUND" gives 10,
// and the text left of it is "/a/b:c.txt". Without a colon the result is -1.
int FileRemover::getLastColon(const QString& text)
{
    return int(text.lastIndexOf(QLatin1Char(':')));
}

void FileRemover::moveToTrash(QPushButton* sender, Qt::KeyboardModifiers modifiers)
{
    // The label only shows that the dialog still exists; the path comes from the stored line,
    // since the label holds the display form.
    const QString text = theMessage ? m_reportLine : QString();
    const int colon = getLastColon(text);
    if (colon > 0) {
        const QString path = text.left(colon);
        if (sender == deleteButton) {
            if (Trash::moveToTrash(Paths::join(Paths::parent(path), Paths::lastComponent(path))).isEmpty())
                Sound::beep();
        } else if (modifiers & Qt::AltModifier) {
            Workspace::revealFile(path);
        }
    }
    m_controller->removeFromDialogList(this);
    if (modifiers & Qt::ControlModifier)
        m_controller->removeAllFromDialogList();
    ignoreWarning();
}

void FileRemover::ignoreWarning()
{
    if (theDialog) {
        theDialog->disconnect(this);
        theDialog->close();
    }
    deleteLater();
}
