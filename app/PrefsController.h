#pragma once

#include "prefs/PrefsPanes.h"

#include <QFileDialog>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class PreferenceBinding;
class PrefsControllerDelegate;
class QAction;
class QDialogButtonBox;

#include <QMainWindow>
class QToolBar;
class QVBoxLayout;
class QVUtils;
class QVXArrayController;
#include <QWidget>

// The preferences window's controller: the toolbar of seven panes, pane
// switching that keeps the window's top edge in place, the quarantine folder
// chooser, the log buttons and the three editable lists. The controls edit
// the preferences through the facade's editing layer; the window's Save and
// Cancel go to the delegate.
class PrefsController : public QObject {
    Q_OBJECT

public:
    struct ToolbarItem {
        QString identifier;
        QString labelKey;
        QString paletteLabelKey;
        QString toolTipKey;
        QString image;
        QString titleKey;
    };
    static const QList<ToolbarItem>& toolbarItems();
    static const QString toolbarIdentifier;
    static const QString flexibleSpaceIdentifier;
    static const QString spaceIdentifier;
    static const QString separatorIdentifier;
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();
    static QStringList toolbarSelectableItemIdentifiers();

    // `webSite` is the product's site (no trailing "/"); the regular
    // expression help page lies on it.
    PrefsController(
        QVUtils* utils, PrefsControllerDelegate* delegate, const QString& webSite, QObject* parent = nullptr);
    ~PrefsController() override;

    // Builds the window (the layout's load); called once.
    void awakeFromNib();
    QMainWindow* prefsWindow() const { return m_window; }
    QToolBar* toolbar() const { return m_toolbar; }
    // Shows the committed (or pending) values again; the window calls it
    // each time it is opened, after pending edits were dropped.
    void loadValues();

    void changeView(const QString& identifier);
    void openSentryPrefs();
    QString selectedIdentifier() const { return m_selectedIdentifier; }
    QWidget* currentView() const { return m_currentView; }
    QWidget* viewForIdentifier(const QString& identifier) const;
    // Tests switch the resize animation off.
    void setResizeAnimationDuration(int milliseconds) { m_animationDuration = milliseconds; }

    void setQuarantineFolder();
    // The chooser's end: with QDialog::Accepted the folder becomes the
    // quarantine folder and quarantining is turned on.
    void quarantineFolderChooserDidEnd(int result, const QString& folder);
    QString quarantinePathForGUI();
    void setQuarantinePathForGUI(const QString& path);
    void openQuarantineFolder();
    void openScanLog();
    void openUpdateLog();
    // The scan options' last note: whether the daemon follows them.
    void updateDaemonOptionsNote();
    // A password typed in the network tab goes to the desktop's keyring.
    void saveProxyPassword();
    QFileDialog* chooseDirSheet() const { return m_chooseDirSheet; }

    QString regularExpressionHelpAddress() const;
    const PrefsPanes::Widgets& widgets() const { return m_widgets; }
    QVXArrayController* scheduledScansList() const { return m_lists.scheduledScans; }
    QVXArrayController* sentryFoldersList() const { return m_lists.sentryFolders; }
    QVXArrayController* exclusionsList() const { return m_lists.exclusions; }
    QDialogButtonBox* buttons() const { return m_buttons; }

private:
    void setupToolbar();
    void updateNextRunLabels();
    QAction* actionForIdentifier(const QString& identifier) const;
    void showView(QWidget* view, const QString& titleKey);

    QVUtils* m_utils;
    PrefsControllerDelegate* m_delegate;
    QString m_webSite;
    QPointer<QMainWindow> m_window;
    QToolBar* m_toolbar = nullptr;
    QWidget* m_paneHolder = nullptr;
    QVBoxLayout* m_paneLayout = nullptr;
    QPointer<QWidget> m_blankView;
    QWidget* m_currentView = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QHash<QString, QAction*> m_actions;
    QString m_selectedIdentifier;
    PreferenceBinding* m_binding;
    PrefsPanes::Lists m_lists;
    PrefsPanes::Widgets m_widgets;
    QString m_quarantinePathForGUI;
    bool m_quarantinePathComputed = false;
    QPointer<QFileDialog> m_chooseDirSheet;
    int m_animationDuration = 150;
};
