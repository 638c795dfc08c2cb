/*
 * Imports definitions files from a folder the user picks and tells the outcome on the console and
 * in the status field. chooseFolder() leads to importFrom(), which settles where the files may go,
 * starts a worker thread and has report() run once that thread has finished. m_running is set
 * before the worker starts and cleared in report(), so no second import begins in between. The
 * worker hands its results back through shared objects that are read only after it has ended,
 * which is why no lock is needed.
 */
#include "DefinitionsFromFolder.h"

#include "AppController.h"
#include "Localization.h"
#include "MainWindow.h"
#include "Paths.h"
#include "QVDefinitions.h"
#include "QVEngineChecker.h"
#include "QVUtils.h"
#include "StartupFlow.h"
#include "SystemLog.h"
#include "UserIdentity.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

QString tr_(const char* key)
{
    return Localization::text(QLatin1String(key));
}

} // namespace

DefinitionsFromFolder::DefinitionsFromFolder(AppController& app)
    : QObject(&app)
    , m_app(app)
{
}

void DefinitionsFromFolder::chooseFolder(bool checkAfterwards)
{
    if (m_running)
        return;
    auto* panel = new QFileDialog(m_app.window(), tr_("DEFS_FOLDER_TITLE"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setDirectory(Paths::home());
    panel->setWindowModality(Qt::WindowModal);
    panel->setObjectName(QStringLiteral("definitionsFolderPanel"));
    // open() returns at once, so the answer arrives here later; checkAfterwards is captured by
    // value because the call that passed it is over by then.
    connect(panel, &QDialog::finished, this, [this, panel, checkAfterwards](int result) {
        // Without a selection value(0) gives an empty string, which counts as a cancel below.
        const QString folder = panel->selectedFiles().value(0);
        panel->deleteLater();
        // An accepted folder passes the duty of the check on to importFrom(). A cancel has to see
        // to it here, or whoever waits on that check would wait forever.
        if (result == QDialog::Accepted && !folder.isEmpty())
            importFrom(folder, checkAfterwards);
        else if (checkAfterwards)
            m_app.checkEngine();
    });
    panel->open();
}

void DefinitionsFromFolder::importFrom(const QString& source, bool checkAfterwards)
{
    // Tested again because this method can be called directly, and because an import may have
    // begun while the chooser was open.
    if (m_running)
        return;
    QVUtils* utils = m_app.utils();
    const QString enginePath = utils->enginePath();
    QString destination = QVDefinitions::folderOf(enginePath);
    // The distribution's folder is its updater's alone: the user's own
    // engine path takes the files, as it takes a download for the user; it
    // is laid out only once a file has passed the engine's check.
    const bool forUser
        = QVEngineChecker::isDistributionEngine(enginePath) && !UserIdentity::permissionBitsLetWrite(destination);
    m_app.clearConsole();
    m_app.appendToConsole(Localization::text(QStringLiteral("DEFS_IMPORT_CHECKING")).arg(source));
    // Only the folder in use is tested here. With forUser set it is known not to be writable, and
    // the worker prepares another one. This exit comes before m_running is set, so there is
    // nothing to reset.
    if (!forUser && (!QFileInfo(destination).isDir() || !UserIdentity::permissionBitsLetWrite(destination))) {
        m_app.appendToConsole(Localization::text(QStringLiteral("DEFS_IMPORT_CANNOT_WRITE"))
                                  .arg(destination, QStringLiteral("permission denied")));
        m_app.setStatus(tr_("DEFS_IMPORT_NOTHING"));
        emit finished(0);
        if (checkAfterwards)
            m_app.checkEngine();
        return;
    }

    m_running = true;
    m_app.revalidateCommands();
    // Both lambdas share these two objects, so they outlive this function and are freed with the
    // last lambda that holds them.
    auto outcomes = std::make_shared<QList<QVDefinitionsImport::Outcome>>();
    auto laidOut = std::make_shared<QString>();
    StartupFlow* startup = m_app.startup();
    // The worker gets copies and the startup pointer but not `this`, so it touches no member of
    // this object.
    QThread* worker = QThread::create([outcomes, laidOut, source, enginePath, destination, forUser, startup] {
        *outcomes = QVDefinitionsImport::importFolder(source, enginePath, [&](QString* error) {
            // The destination is given by a callback, so the user's engine is laid out only when
            // it is asked for. An empty string means that this failed, with the reason in error;
            // laidOut then stays empty.
            if (!forUser)
                return destination;
            const QString own = QVUtils::userEnginePath();
            if (!startup->layOutUserEngine(own, error))
                return QString();
            *laidOut = own;
            return QVDefinitions::folderOf(own);
        });
    });
    QPointer<DefinitionsFromFolder> self(this);
    // With `this` as context the handler runs on this object's thread, not the worker's, so
    // report() may touch the window.
    connect(worker, &QThread::finished, this, [self, worker, outcomes, laidOut, source, checkAfterwards] {
        worker->deleteLater();
        if (!self)
            return;
        // The user's engine path serves from now on only once it holds
        // what was taken.
        const bool taken = std::any_of(outcomes->cbegin(), outcomes->cend(),
            [](const QVDefinitionsImport::Outcome& outcome) {
                return outcome.kind == QVDefinitionsImport::Outcome::Kind::Taken;
            });
        // One taken file is enough, even beside refused ones. The path is switched before
        // report(), so that the engine check made there finds the new path in place.
        if (taken && !laidOut->isEmpty() && self->m_app.utils()->useEnginePathCandidate(*laidOut))
            SystemLog::write(QStringLiteral("definitions taken into the user's engine at ") + *laidOut);
        self->report(source, *outcomes, checkAfterwards);
    });
    worker->start();
}

void DefinitionsFromFolder::report(
    const QString& source, const QList<QVDefinitionsImport::Outcome>& outcomes, bool checkAfterwards)
{
    using Kind = QVDefinitionsImport::Outcome::Kind;
    // Cleared first, so that a slot on finished() can already start another import.
    m_running = false;
    int taken = 0;
    if (outcomes.isEmpty())
        m_app.appendToConsole(Localization::text(QStringLiteral("DEFS_IMPORT_NONE")).arg(source));
    // Each outcome gets its own console line, but only Taken counts: two taken, one refused and
    // one not newer give four lines and finished(2).
    for (const QVDefinitionsImport::Outcome& outcome : outcomes) {
        switch (outcome.kind) {
        case Kind::Taken:
            ++taken;
            m_app.appendToConsole(Localization::text(QStringLiteral("DEFS_IMPORT_TAKEN"))
                                      .arg(outcome.file, QString::number(outcome.version)));
            break;
        case Kind::NotNewer:
            m_app.appendToConsole(Localization::text(QStringLiteral("DEFS_IMPORT_NOT_NEWER"))
                                      .arg(outcome.file, QString::number(outcome.version),
                                          QString::number(outcome.installedVersion)));
            break;
        case Kind::Refused:
            m_app.appendToConsole(
                Localization::text(QStringLiteral("DEFS_IMPORT_REFUSED")).arg(outcome.file, outcome.reason));
            break;
        case Kind::Failed:
            m_app.appendToConsole(
                Localization::text(QStringLiteral("DEFS_IMPORT_FAILED")).arg(outcome.file, outcome.reason));
            break;
        }
    }
    // The number is used twice, to choose the plural form and to fill in the text.
    m_app.setStatus(taken > 0 ? Localization::plural(QStringLiteral("DEFS_IMPORT_DONE"), taken).arg(taken)
                              : tr_("DEFS_IMPORT_NOTHING"));
    m_app.revalidateCommands();
    emit finished(taken);
    // What the engine now loads decides, as after an update.
    if (taken > 0 || checkAfterwards)
        m_app.checkEngine();
}
