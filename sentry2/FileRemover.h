#pragma once

#include <QDialog>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QuorvexSentry;

// The controller of one warning dialog: it shows the scanner's report line
// and moves the infected file to the Trash, reveals it, or ignores it.
class FileRemover : public QObject {
    Q_OBJECT

public:
    // Builds the dialog ("WarningDialog") and registers with the controller.
    FileRemover(QuorvexSentry* controller, const QString& reportLine);
    ~FileRemover() override;

    // The action of both buttons; the modifiers are those held at the click
    // (Alt reveals the file from the ignore button, Ctrl closes every
    // warning dialog).
    void moveToTrash(QPushButton* sender, Qt::KeyboardModifiers modifiers);
    void ignoreWarning();
    static int getLastColon(const QString& text);

    QPointer<QPushButton> deleteButton;
    QPointer<QPushButton> ignoreButton;
    QPointer<QDialog> theDialog;
    QPointer<QLabel> theMessage;

private:
    QuorvexSentry* m_controller;
    QString m_reportLine; // the path's bytes kept (ByteNames)
};
