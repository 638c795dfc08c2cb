/*
 * Declares the owner of the infected list, its remedies and the windows around it. Callers go
 * through this class to change the list, so that the toolbar can follow. Types used only through
 * pointers are declared ahead, which keeps their headers out of the files that include this one.
 */
#pragma once

#include "FoundFile.h"

#include "InfectedItemCommands.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class InfectedItemRemedies;
class InfectedItemsWindow;
class QVXFloatingPathPopup;
class QVXInfectedViewArrayController;
class QuarantineWindow;
class QuorvexSentry_AppDelegate;

// The agent's infected items: the list, its window with the toolbar and the
// path callout, and the remedies the menus and the toolbar run on the
// selected items.
class SentryInfectedItems : public QObject {
    Q_OBJECT

public:
    explicit SentryInfectedItems(QuorvexSentry_AppDelegate& agent);
    // Defined in the source file because the unique_ptr members need the complete types to delete
    // what they hold.
    ~SentryInfectedItems() override;

    void createWindow();
    void setupToolbar();
    void showInfectionListWindow();
    // Opens the quarantine window (made on first use).
    void showQuarantine();
    // Null before the first use and again after the window was closed.
    QuarantineWindow* quarantineWindow() const;
    void showInfectedPath();
    void hideFloatingPathWindow();
    InfectedItemCommands::ListState listState() const;

    int addToInfectedListTheFoundFile(const FoundFile& file, const QString& infectionName);
    int addToInfectedListTheFile(
        const QString& fileName, const QString& path, const QString& infectionName, const QString& status);
    int checkIfLooksLikeMailAndPromptForFile(const QString& path);
    bool quarantineFileAtIndex(qsizetype index);
    void infectedItemsChanged();
    void infectedListCleared();
    void revealInFinder();
    void quarantineFile();
    void deleteFile();
    void putBack();
    void removeSelectedFromInfectedList();
    void clearInfectedList();
    void selectAll();
    void copy();

    QVXInfectedViewArrayController* list() const { return m_infectedList; }
    InfectedItemsWindow* window() const;
    // Null until setupToolbar has run; this object keeps ownership.
    QVXFloatingPathPopup* pathPopup() const { return m_popup.get(); }

private:
    QuorvexSentry_AppDelegate& m_agent;
    // A child of this object, so not to be deleted by hand.
    QVXInfectedViewArrayController* m_infectedList = nullptr;
    std::unique_ptr<InfectedItemRemedies> m_remedies;
    // Turns null by itself if the window is destroyed elsewhere.
    QPointer<InfectedItemsWindow> m_infectionListWindow;
    std::unique_ptr<QVXFloatingPathPopup> m_popup;
    QPointer<QuarantineWindow> m_quarantineWindow;
};
