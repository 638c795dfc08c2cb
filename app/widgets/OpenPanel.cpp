/*
 * Sets up Qt's own file dialog to pick existing files and folders together, and hands the choice
 * over in chosenPaths.
 */
#include "OpenPanel.h"

#include "Paths.h"

#include <QFileInfo>

OpenPanel::OpenPanel(QWidget* parent, bool canCreateFolders)
    : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::ReadOnly, !canCreateFolders);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    // Where the user's own files are, not the program's working folder.
    setDirectory(Paths::home());
}

void OpenPanel::listFoldersOnly()
{
    // Replaces the constructor's filter, so files drop out of the list.
    setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    setOption(QFileDialog::ShowDirsOnly);
}

// Goes to QDialog::accept() directly, as QFileDialog's would enter a selected folder. With no
// selection, or one missing path, the panel stays open.
void OpenPanel::accept()
{
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return;
    for (const QString& file : files) {
        if (!QFileInfo::exists(file))
            return;
    }
    chosenPaths = files;
    QDialog::accept();
}
