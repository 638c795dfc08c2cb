#pragma once

#include <QFileDialog>
#include <QStringList>

// The open panel for choosing files and folders together. The platform's own
// dialog can neither do that nor carry an accessory view, so this is Qt's.
// Accepting with folders selected chooses them rather than entering the
// first; `chosenPaths` holds the choice once accepted.
class OpenPanel : public QFileDialog {
    Q_OBJECT

public:
    explicit OpenPanel(QWidget* parent, bool canCreateFolders = false);

    QStringList chosenPaths;
    // For a list of folders: no files are shown.
    void listFoldersOnly();

    void accept() override;
};
