/*
 * Checks two things: which commands are enabled in a given application state, and how the main
 * toolbar builds, stores and refreshes its items. The rule tests feed hand-built state snapshots
 * from data tables to the menu rules and the toolbar rules, which answer some of the same cases
 * differently. The later tests build a real toolbar on a main window, with preferences kept under
 * a temporary home, and inspect the actions it ends up with. Beeps are observed by swapping in a
 * counting function, which each such test takes out again at its end.
 */
#include "CommandValidation.h"
#include "Localization.h"
#include "LogOpening.h"
#include "MainToolbar.h"
#include "Preferences.h"
#include "Sound.h"
#include "TestEnvironment.h"
#include "ToolbarCustomizationDialog.h"
#include "ToolbarItems.h"

#include <QAction>
#include <QListWidget>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <stdexcept>

using namespace TestEnvironment;
using CommandValidation::CommandState;
using CommandValidation::InfectedItemState;

// QTest carries each table cell in a QVariant, so the type must be known to the meta-type system.
// The macro has to stand at global scope, ahead of the functions that use the type as a column.
Q_DECLARE_METATYPE(CommandValidation::CommandState)

namespace {

// The customisation test opens this domain twice; the second run finds the first run's arrangement
// because the name is the same.
const QString domain = QStringLiteral("org.quorvex.Quorvex");

InfectedItemState untouched()
{
    // The fields are filled by position: path, status, whether an original path is recorded, that
    // original path, and whether the file is in the trash. Reordering the struct's members would
    // change these samples without a compile error wherever the types still fit.
    return { QStringLiteral("/home/a/eicar.com"), QString(), false, QString(), false };
}

InfectedItemState quarantined()
{
    return { QStringLiteral("/q/eicar.com"), QStringLiteral("Quarantined"), true,
        QStringLiteral("/home/a/eicar.com"), false };
}

InfectedItemState trashed()
{
    return { QStringLiteral("/home/a/.local/share/Trash/files/eicar.com"), QStringLiteral("Trashed"), true,
        QStringLiteral("/home/a/eicar.com"), true };
}

// Describes an idle application in which every listed record is also selected, since the record
// count is taken from the selection. A list with records but no selection can't be built this way;
// those rows set infectedRecords themselves.
CommandState idleWith(const QList<InfectedItemState>& selected, bool quarantineFolder = true)
{
    // The flags not set here keep their defaults, which the tables rely on to mean that nothing is
    // running, just as they do with a bare CommandState().
    CommandState state;
    state.selectedInfected = selected;
    state.infectedRecords = int(selected.size());
    state.quarantineFolderSet = quarantineFolder;
    return state;
}

// The controller the toolbar sends its actions to.
class Target : public QObject {
    Q_OBJECT
public:
    QStringList called;
public slots:
    // The toolbar can't know this test class, so it has to reach these slots by name through the
    // meta-object. Renaming one, or moving it out of the slots section, breaks the dispatch check.
    void startScan() { called << QStringLiteral("startScan"); }
    void openPrefs() { called << QStringLiteral("openPrefs"); }
};

// Spacers and separators have no object name and are skipped, so the ten default identifiers,
// three of them flexible spaces, come out as seven texts.
QStringList labels(QToolBar* toolbar)
{
    QStringList texts;
    for (QAction* action : toolbar->actions()) {
        if (!action->objectName().isEmpty())
            texts << action->text();
    }
    return texts;
}

} // namespace

class ToolbarTest : public QObject {
    Q_OBJECT

private slots:
    // QTest pairs a slot with its table by the _data suffix: the table is filled first, then the
    // slot runs once for each row. Renaming one of a pair means renaming both.
    void menuRules_data();
    void menuRules();
    void toolbarRules_data();
    void toolbarRules();
    void recordsAndQuarantineFolderAsTheRulesSeeThem();
    void failingRuleIsLoggedBeepsThriceAndEnables();
    void itemsAndSets();
    void storedArrangementIsCleanedUp_data();
    void storedArrangementIsCleanedUp();
    void toolbarShowsTheDefaultSetAndSendsActions();
    void customisationIsKeptAcrossRuns();
    void pauseItemOffersToContinueWhilePaused();
    void itemsFollowTheRules();
    void scanLogWithOptionOpensTheAgentsLog();
};

// Each row gives the action name with its trailing colon, the state, and whether the menu item
// should be enabled. Values must be streamed in the order of the columns and with their types.
void ToolbarTest::menuRules_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<CommandState>("state");
    QTest::addColumn<bool>("enabled");

    CommandState startingUp;
    startingUp.startingUp = true;
    // The log is said to exist so that the greyed scan log row can only come from start-up and not
    // from a missing file.
    startingUp.scanLogExists = true;
    QTest::newRow("start-up greys start scan") << "startScan:" << startingUp << false;
    QTest::newRow("start-up greys other actions") << "showHelp:" << startingUp << false;
    QTest::newRow("start-up greys scan log") << "openScanLog:" << startingUp << false;

    CommandState scanning;
    scanning.scanning = true;
    QTest::newRow("start scan idle") << "startScan:" << CommandState() << true;
    QTest::newRow("start scan while scanning") << "startScan:" << scanning << false;
    QTest::newRow("open while scanning") << "open:" << scanning << false;
    // Stopping applies to a scan and to an update, but pausing only to a scan, so the same
    // updating state gives true for stop and false for pause.
    CommandState updating;
    updating.updating = true;
    QTest::newRow("update while updating") << "updateDefs:" << updating << false;
    QTest::newRow("stop while updating") << "stopProcess:" << updating << true;
    QTest::newRow("stop idle") << "stopProcess:" << CommandState() << false;
    QTest::newRow("pause while scanning") << "pauseCurrentProcess:" << scanning << true;
    QTest::newRow("pause while updating") << "pauseCurrentProcess:" << updating << false;

    CommandState sourceSelected;
    sourceSelected.selectedSourceRows = 2;
    QTest::newRow("remove source without selection") << "removeFromSourceList:" << CommandState() << false;
    QTest::newRow("reveal source with selection") << "revealSourceInFinder:" << sourceSelected << true;
    QTest::newRow("scan from context menu") << "startScanFromCM:" << sourceSelected << true;
    // Only the scanning flag differs from the row before, so the changed answer is due to the scan
    // and not to the selection.
    CommandState sourceSelectedScanning = sourceSelected;
    sourceSelectedScanning.scanning = true;
    QTest::newRow("scan from context menu while scanning")
        << "startScanFromCM:" << sourceSelectedScanning << false;

    // Only one of the two logs exists here, which shows that each log command looks at its own
    // flag.
    CommandState logs;
    logs.scanLogExists = true;
    QTest::newRow("scan log exists") << "openScanLog:" << logs << true;
    QTest::newRow("update log missing") << "openUpdateLog:" << logs << false;

    // One record, none selected: clearing the list needs a record, while excluding files needs a
    // selection, so the two commands differ on this same state.
    CommandState listed;
    listed.infectedRecords = 1;
    QTest::newRow("clear list while empty") << "clearInfectedList:" << CommandState() << false;
    QTest::newRow("clear list with a record") << "clearInfectedList:" << listed << true;
    QTest::newRow("exclude without selection") << "excludeFilesFromFutureScans:" << listed << false;
    QTest::newRow("show path with selection") << "showInfectedPath:" << idleWith({ untouched() }) << true;

    QTest::newRow("quarantine untouched") << "quarantineFile:" << idleWith({ untouched() }) << true;
    QTest::newRow("quarantine quarantined") << "quarantineFile:" << idleWith({ quarantined() }) << false;
    // One suitable item is enough: the quarantined file alone gives false, but adding an untouched
    // one enables the command for the whole selection.
    QTest::newRow("quarantine mixed")
        << "quarantineFile:" << idleWith({ quarantined(), untouched() }) << true;
    QTest::newRow("quarantine without folder")
        << "quarantineFile:" << idleWith({ untouched() }, false) << false;
    QTest::newRow("put back quarantined") << "putBack:" << idleWith({ quarantined() }) << true;
    QTest::newRow("put back untouched") << "putBack:" << idleWith({ untouched() }) << false;
    // The original path is marked as present but is empty, so the flag alone must not enable
    // putting back.
    InfectedItemState putBackAlready = untouched();
    putBackAlready.hasOriginalFilePath = true;
    QTest::newRow("put back after putting back") << "putBack:" << idleWith({ putBackAlready }) << false;
    // Here the original path is filled in but equals the current one, so there is nowhere to move
    // the file and the command stays off.
    InfectedItemState sameOriginal = untouched();
    sameOriginal.hasOriginalFilePath = true;
    sameOriginal.originalFilePath = sameOriginal.filePath;
    QTest::newRow("put back to where it is") << "putBack:" << idleWith({ sameOriginal }) << false;
    QTest::newRow("delete in trash") << "deleteFile:" << idleWith({ trashed() }) << false;
    // As with quarantining, a single item that is not yet in the trash enables deletion for a
    // mixed selection.
    QTest::newRow("delete mixed") << "deleteFile:" << idleWith({ trashed(), quarantined() }) << true;
    // An action without a rule of its own is enabled even during a scan; the start-up row for the
    // same action shows that start-up still overrides this.
    QTest::newRow("other action") << "showHelp:" << scanning << true;
}

void ToolbarTest::menuRules()
{
    QFETCH(QString, action);
    QFETCH(CommandState, state);
    QFETCH(bool, enabled);
    QCOMPARE(CommandValidation::validateMenuItem(action, state), enabled);
}

// The toolbar rules are keyed by item identifier instead of action name, and they are not a copy
// of the menu rules, so a change to one set needs its own look at the other.
void ToolbarTest::toolbarRules_data()
{
    using namespace ToolbarItems;
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<CommandState>("state");
    QTest::addColumn<bool>("enabled");

    CommandState startingUp;
    startingUp.startingUp = true;
    // The menu greys this command during start-up, but the toolbar leaves it enabled.
    QTest::newRow("start scan during start-up") << startScan << startingUp << true;
    CommandState scanning;
    scanning.scanning = true;
    QTest::newRow("update while scanning") << updateDefs << scanning << false;
    QTest::newRow("stop while scanning") << stop << scanning << true;
    // The qualified name keeps the identifier apart from the POSIX function pause(), which the
    // using-directive alone could make ambiguous.
    QTest::newRow("pause idle") << ToolbarItems::pause << CommandState() << false;
    QTest::newRow("reveal without selection") << viewInFinder << CommandState() << false;
    QTest::newRow("reveal with selection") << viewInFinder << idleWith({ quarantined() }) << true;
    QTest::newRow("quarantine quarantined") << quarantine << idleWith({ quarantined() }) << false;
    // An untouched file could be quarantined, so the missing folder is the only reason for false
    // here.
    QTest::newRow("quarantine without folder") << quarantine << idleWith({ untouched() }, false) << false;
    QTest::newRow("delete in trash") << deleteItem << idleWith({ trashed() }) << false;
    QTest::newRow("scan log missing") << openScanlog << CommandState() << false;
    CommandState logs;
    logs.updateLogExists = true;
    QTest::newRow("update log exists") << openUpdatelog << logs << true;
    // Another difference from the menu, where clearing an empty list is disabled.
    QTest::newRow("clear list while empty") << clearList << CommandState() << true;
    QTest::newRow("preferences while scanning") << preferences << scanning << true;
    QTest::newRow("clear console during start-up") << clearConsole << startingUp << true;
}

void ToolbarTest::toolbarRules()
{
    QFETCH(QString, identifier);
    QFETCH(CommandState, state);
    QFETCH(bool, enabled);
    QCOMPARE(CommandValidation::validateToolbarItem(identifier, state), enabled);
}

void ToolbarTest::recordsAndQuarantineFolderAsTheRulesSeeThem()
{
    // The trash check is passed in as a function, so the test can decide by a piece of the path
    // and needs no real trash folder.
    const auto inTrash = [](const QString& path) { return path.contains(QLatin1String("/Trash/")); };
    const InfectedItemState fresh = CommandValidation::infectedItemState(
        QVInfectedItem::fromMap({ { QStringLiteral("filePath"), QStringLiteral("/x") },
            { QStringLiteral("status"), QString() } }),
        inTrash);
    // The map has no originalFilePath entry at all, and that absence is what makes this flag
    // false.
    QVERIFY(!fresh.hasOriginalFilePath);
    QVERIFY(!fresh.inTrash);
    const InfectedItemState moved = CommandValidation::infectedItemState(
        QVInfectedItem::fromMap(
            { { QStringLiteral("filePath"), QStringLiteral("/h/.local/share/Trash/files/x") },
                { QStringLiteral("status"), QStringLiteral("Trashed") },
                { QStringLiteral("originalFilePath"), QStringLiteral("/x") } }),
        inTrash);
    QVERIFY(moved.hasOriginalFilePath);
    QVERIFY(moved.inTrash);
    QCOMPARE(moved.originalFilePath, QStringLiteral("/x"));

    // The setting may be held as a string or as a map. An invalid value, an empty string and an
    // empty map count as not set; a map with a path counts as set.
    QVERIFY(!CommandValidation::quarantineFolderIsSet(QVariant()));
    QVERIFY(!CommandValidation::quarantineFolderIsSet(QString()));
    QVERIFY(CommandValidation::quarantineFolderIsSet(QStringLiteral("~/Quarantine")));
    QVERIFY(CommandValidation::quarantineFolderIsSet(
        QVariantMap { { QStringLiteral("path"), QStringLiteral("/q") } }));
    QVERIFY(!CommandValidation::quarantineFolderIsSet(QVariantMap {}));
}

// When the state can't be obtained, the command stays usable: the exception is caught inside the
// validation, logged and signalled by three beeps, and the answer is true.
void ToolbarTest::failingRuleIsLoggedBeepsThriceAndEnables()
{
    LogCapture log;
    int beeps = 0;
    // The function captures a local counter by reference, so it must be taken out before this test
    // returns.
    Sound::setBeepFunction([&beeps] { ++beeps; });
    QAction item;
    item.setObjectName(QStringLiteral("clearInfectedList:"));
    // Starting disabled makes the later check meaningful: the item can only be enabled because the
    // validation did it.
    item.setEnabled(false);
    QVERIFY(CommandValidation::validateMenuAction(
        &item, []() -> CommandState { throw std::runtime_error("list gone"); }));
    QVERIFY(item.isEnabled());
    QCOMPARE(beeps, 3);
    QVERIFY(log.contains(QStringLiteral("list gone")));

    // The Pause item's title follows the pause.
    item.setObjectName(QStringLiteral("pauseCurrentProcess:"));
    CommandState paused;
    // A paused scan still counts as scanning, so both flags are set; pausing is not offered when
    // idle.
    paused.scanning = paused.paused = true;
    // The state is supplied through a function that reads the local variable at the time of the
    // call, so the next validation sees the changed flag.
    QVERIFY(CommandValidation::validateMenuAction(&item, [&paused] { return paused; }));
    QCOMPARE(item.text(), Localization::text(QStringLiteral("TOOLBAR_CONTINUE")));
    paused.paused = false;
    CommandValidation::validateMenuAction(&item, [&paused] { return paused; });
    QCOMPARE(item.text(), Localization::text(QStringLiteral("TOOLBAR_PAUSE")));
    Sound::setBeepFunction({});
}

void ToolbarTest::itemsAndSets()
{
    using namespace ToolbarItems;
    // The order is part of the check, because it is the order in which a fresh toolbar shows its
    // items.
    QCOMPARE(defaultItemIdentifiers(),
        (QStringList { startScan, stop, ToolbarItems::pause, flexibleSpace, updateDefs, flexibleSpace,
            openScanlog, openUpdatelog, flexibleSpace, preferences }));
    QCOMPARE(allowedItemIdentifiers(),
        (QStringList { startScan, stop, ToolbarItems::pause, viewInFinder, quarantine, deleteItem,
            openScanlog, openUpdatelog, updateDefs, preferences, clearConsole, clearList, customize,
            flexibleSpace, space, separator }));
    QVERIFY(!itemForIdentifier(QStringLiteral("Unknown Item Identifier")));
    const auto reveal = itemForIdentifier(viewInFinder);
    QVERIFY(reveal);
    QCOMPARE(reveal->labelKey, QStringLiteral("TOOLBAR_REVEAL"));
    QCOMPARE(reveal->paletteLabelKey, QStringLiteral("TOOLBAR_REVEAL_FINDER"));
    // An item may go without a tooltip, which is why the loop below skips empty keys.
    QCOMPARE(itemForIdentifier(preferences)->toolTipKey, QString());
    // Every item has its texts and a drawn image.
    for (const ToolbarItemDescription& item : items()) {
        for (const QString& key : { item.labelKey, item.paletteLabelKey, item.toolTipKey }) {
            // A text that equals its key is taken to mean that no translation was found.
            if (!key.isEmpty())
                QVERIFY2(Localization::text(key) != key, qPrintable(key));
        }
        // A missing or unreadable image gives a null pixmap, so rendering one catches a wrong
        // image name that merely constructing the icon would not.
        QVERIFY2(!QIcon(QStringLiteral(":/images/%1.svg").arg(item.image)).pixmap(32, 32).isNull(),
            qPrintable(item.image));
    }
    // The Pause item switches to this key while paused, so its text is checked separately.
    QVERIFY(Localization::text(QStringLiteral("TOOLBAR_CONTINUE")) != QLatin1String("TOOLBAR_CONTINUE"));
}

void ToolbarTest::storedArrangementIsCleanedUp_data()
{
    using namespace ToolbarItems;
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("unknown dropped") << QStringList { QStringLiteral("Gone Item Identifier"), stop }
                                     << QStringList { stop };
    // The first occurrence keeps its place and later ones are dropped: stop, start, stop becomes
    // stop, start.
    QTest::newRow("single items once")
        << QStringList { stop, startScan, stop } << QStringList { stop, startScan };
    // Spaces and separators are exempt from the once-only rule, so this list comes back unchanged,
    // repeats included.
    QTest::newRow("spaces repeat") << QStringList { space, space, separator, flexibleSpace, flexibleSpace }
                                   << QStringList { space, space, separator, flexibleSpace, flexibleSpace };
}

void ToolbarTest::storedArrangementIsCleanedUp()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, shown);
    QCOMPARE(ToolbarItems::sanitized(stored), shown);
}

void ToolbarTest::toolbarShowsTheDefaultSetAndSendsActions()
{
    // The temporary home has to be in place before the preferences are created, and being declared
    // first it also outlives them.
    TempHome home;
    Preferences preferences(domain);
    QMainWindow window;
    Target target;
    // The toolbar is handed pointers to the window, target and preferences, so it is declared
    // after them and destroyed before them.
    MainToolbar toolbar(&window, &target, &preferences);
    toolbar.setupToolbar();
    QCOMPARE(toolbar.toolbar()->objectName(), ToolbarItems::toolbarIdentifier);
    QCOMPARE(toolbar.toolbar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QCOMPARE(window.toolBarArea(toolbar.toolbar()), Qt::TopToolBarArea);
    QCOMPARE(toolbar.itemIdentifiers(), ToolbarItems::defaultItemIdentifiers());
    QCOMPARE(labels(toolbar.toolbar()),
        (QStringList { Localization::text(QStringLiteral("TOOLBAR_START_SCAN")),
            Localization::text(QStringLiteral("TOOLBAR_STOP")),
            Localization::text(QStringLiteral("TOOLBAR_PAUSE")),
            Localization::text(QStringLiteral("TOOLBAR_UPDATE")),
            Localization::text(QStringLiteral("TOOLBAR_SCANLOG")),
            Localization::text(QStringLiteral("TOOLBAR_UPDATELOG")),
            Localization::text(QStringLiteral("TOOLBAR_PREFS")) }));
    QCOMPARE(toolbar.itemForIdentifier(ToolbarItems::stop)->toolTip(),
        Localization::text(QStringLiteral("TOOLBAR_STOP_TOOLTIP")));

    QSignalSpy sent(&toolbar, &MainToolbar::actionTriggered);
    toolbar.itemForIdentifier(ToolbarItems::startScan)->trigger();
    toolbar.itemForIdentifier(ToolbarItems::preferences)->trigger();
    toolbar.itemForIdentifier(ToolbarItems::stop)->trigger(); // the target has no such slot
    QCOMPARE(target.called, (QStringList { QStringLiteral("startScan"), QStringLiteral("openPrefs") }));
    // The signal is sent for all three triggers although the target answered only two, so it does
    // not depend on a matching slot.
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(2).first().toString(), QStringLiteral("stopProcess:"));
    // Nothing is stored until the user arranges the toolbar.
    QVERIFY(!preferences.storedValue(MainToolbar::configurationKey).isValid());
}

void ToolbarTest::customisationIsKeptAcrossRuns()
{
    TempHome home;
    const QStringList arranged { ToolbarItems::clearList, ToolbarItems::separator, ToolbarItems::startScan };
    {
        // The inner block stands for one run of the program: the toolbar and preferences are
        // destroyed at its end, so the arrangement has to survive outside these objects.
        Preferences preferences(domain);
        QMainWindow window;
        MainToolbar toolbar(&window, nullptr, &preferences);
        toolbar.setupToolbar();
        toolbar.runCustomizationPalette();
        // The dialog can be driven from here because opening it returns at once instead of waiting
        // for the user to close it.
        ToolbarCustomizationDialog* dialog = toolbar.customizationDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->itemIdentifiers(), ToolbarItems::defaultItemIdentifiers());
        // Empty the toolbar, then add Clear List, a separator and Start Scan.
        while (dialog->toolbarList()->count() > 0) {
            // Removal works on the current row, so the first row is selected anew before each
            // removal until none is left.
            dialog->toolbarList()->setCurrentRow(0);
            dialog->removeSelected();
        }
        for (const QString& identifier : arranged) {
            // Palette rows are found by their visible label, which must therefore tell the three
            // chosen items apart.
            for (int row = 0; row < dialog->paletteList()->count(); ++row) {
                if (dialog->paletteList()->item(row)->text()
                    == ToolbarCustomizationDialog::paletteLabel(identifier))
                    dialog->paletteList()->setCurrentRow(row);
            }
            dialog->addSelected();
        }
        // An item other than a space or separator may appear only once, so this attempt has to
        // leave the arrangement as it was.
        dialog->paletteList()->setCurrentRow(0); // Start Scan again: refused
        dialog->addSelected();
        dialog->accept();
        // Accepting the dialog applies its list to the live toolbar at once, without another
        // setup.
        QCOMPARE(toolbar.itemIdentifiers(), arranged);
        // Three identifiers give two texts, because the separator is left out by labels().
        QCOMPARE(labels(toolbar.toolbar()),
            (QStringList { Localization::text(QStringLiteral("TOOLBAR_INFECTIONLIST")),
                Localization::text(QStringLiteral("TOOLBAR_START_SCAN")) }));
    }
    // The next run reads the program's own domain file.
    Preferences preferences(domain);
    QMainWindow window;
    MainToolbar toolbar(&window, nullptr, &preferences);
    toolbar.setupToolbar();
    // These preferences and this toolbar are new objects, so a match here can only come from what
    // the first run stored.
    QCOMPARE(toolbar.itemIdentifiers(), arranged);
    QVERIFY(QFileInfo::exists(Preferences::pathForDomain(domain)));
}

void ToolbarTest::pauseItemOffersToContinueWhilePaused()
{
    TempHome home;
    Preferences preferences(domain);
    QMainWindow window;
    MainToolbar toolbar(&window, nullptr, &preferences);
    toolbar.setupToolbar();
    QAction* pause = toolbar.itemForIdentifier(ToolbarItems::pause);
    // Icons can't be compared directly, so they are rendered at one fixed size and compared as
    // images; this one is kept for the return from the pause.
    const QImage running = pause->icon().pixmap(32, 32).toImage();
    toolbar.setPaused(true);
    QCOMPARE(pause->text(), Localization::text(QStringLiteral("TOOLBAR_CONTINUE")));
    QCOMPARE(pause->icon().pixmap(32, 32).toImage(),
        QIcon(QStringLiteral(":/images/StartScan2.svg")).pixmap(32, 32).toImage());
    // A rearranged toolbar keeps the state.
    toolbar.setItemIdentifiers({ ToolbarItems::pause, ToolbarItems::stop });
    QCOMPARE(toolbar.itemForIdentifier(ToolbarItems::pause)->text(),
        Localization::text(QStringLiteral("TOOLBAR_CONTINUE")));
    toolbar.setPaused(false);
    QCOMPARE(toolbar.itemForIdentifier(ToolbarItems::pause)->text(),
        Localization::text(QStringLiteral("TOOLBAR_PAUSE")));
    // Resuming has to bring back the original picture as well as the text.
    QCOMPARE(toolbar.itemForIdentifier(ToolbarItems::pause)->icon().pixmap(32, 32).toImage(), running);
}

void ToolbarTest::itemsFollowTheRules()
{
    TempHome home;
    Preferences preferences(domain);
    QMainWindow window;
    MainToolbar toolbar(&window, nullptr, &preferences);
    toolbar.setupToolbar();
    CommandState state;
    state.startingUp = true;
    // The state is captured by reference, so later changes to it are seen. Setting the provider
    // also validates the items straight away, which the three checks that follow depend on.
    toolbar.setStateProvider([&state] { return state; });
    QVERIFY(toolbar.itemForIdentifier(ToolbarItems::startScan)->isEnabled());
    QVERIFY(!toolbar.itemForIdentifier(ToolbarItems::stop)->isEnabled());
    QVERIFY(!toolbar.itemForIdentifier(ToolbarItems::openScanlog)->isEnabled());
    // Start-up is still on, so the changed answers come from the scan alone: starting goes off and
    // pausing comes on.
    state.scanning = true;
    // Changing the state does not refresh the items by itself; they keep their old enabled flags
    // until this call.
    toolbar.validateVisibleItems();
    QVERIFY(!toolbar.itemForIdentifier(ToolbarItems::startScan)->isEnabled());
    QVERIFY(toolbar.itemForIdentifier(ToolbarItems::pause)->isEnabled());
    QVERIFY(toolbar.itemForIdentifier(ToolbarItems::preferences)->isEnabled());
}

void ToolbarTest::scanLogWithOptionOpensTheAgentsLog()
{
    const QString own = QStringLiteral("/home/a/.local/state/quorvex/scan.log");
    QCOMPARE(LogOpening::scanLogPathToOpen(own, false), own);
    // Only the file name is replaced; the folder of the program's own log is kept.
    QCOMPARE(LogOpening::scanLogPathToOpen(own, true),
        QStringLiteral("/home/a/.local/state/quorvex/sentry.log"));

    TempHome home;
    // Only scan.log is created, so the agent's log that would lie beside it is missing when it is
    // asked for below.
    const QString log = writeFile(home.path() + QStringLiteral("/scan.log"), "log\n");
    QVERIFY(LogOpening::canOpen(log));
    int beeps = 0;
    Sound::setBeepFunction([&beeps] { ++beeps; });
    // The agent's log is missing: a beep, nothing opened.
    LogOpening::open(LogOpening::scanLogPathToOpen(log, true));
    // A log that can't be opened gives one beep, unlike the three for a failing rule.
    QCOMPARE(beeps, 1);
    QVERIFY(!LogOpening::canOpen(QString()));
    Sound::setBeepFunction({});
}

// Widgets, icons and actions need an application object, which this macro creates before running
// the slots. The moc output is included after it because the Q_OBJECT classes are defined in this
// source file and not in a header.
QTEST_MAIN(ToolbarTest)
#include "ToolbarTest.moc"
