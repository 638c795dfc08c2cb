#include "OpenPanel.h"

#include <QFileInfo>

OpenPanel::OpenPanel(QWidget* parent, bool canCreateFolders)
    : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::ReadOnly, !canCreateFolders);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
}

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
