#include "QVUtils.h"

#include "Preferences.h"
#include "PreferencesController.h"
#include "QVEngineChecker.h"
#include "QVFileCounter.h"
#include "QVScanner.h"
#include "QVUpdater.h"

#include <QThread>
#include <QThreadPool>

QVUtils::QVUtils(QVUtilsDelegate* delegate, Preferences* preferences)
    : m_delegate(delegate)
{
    Q_UNUSED(preferences);
}

QVUtils::~QVUtils() = default;

void QVUtils::setup() { }
QVariant QVUtils::readPreferenceForKey(const QString&) const { return {}; }
void QVUtils::setPreference(const QVariant&, const QString&) { }
void QVUtils::deletePreferenceForKey(const QString&) { }
void QVUtils::syncPrefs() { }
void QVUtils::revertPrefs() { }
void QVUtils::scanFiles(const QStringList&) { }
void QVUtils::countFiles(const QStringList&) { }
void QVUtils::updateDefs() { }
void QVUtils::checkEngine() { }
void QVUtils::pauseResume() { }
void QVUtils::stop() { }
void QVUtils::postToNotificationCenterWithTitle(const QString&, const QString&) { }
void QVUtils::determineWhatToExcludeFromThisScan() { }
void QVUtils::determineQuarantineSettings() { }
bool QVUtils::checkIfPathLooksLikeEmail(const QString&) const { return false; }
bool QVUtils::isFileInTrash(const QString&) const { return false; }
std::optional<QStringList> QVUtils::obtainFilesForSavedSearchAtPath(const QString&) { return std::nullopt; }
bool QVUtils::clamdRunning() { return false; }
bool QVUtils::clamdResponding() { return false; }
void QVUtils::quitClamd() { }
void QVUtils::setUpdaterNeedsExit1FreshclamFlag(bool needs) { m_updaterNeedsExit1FreshclamFlag = needs; }
void QVUtils::infectionFound(const QString&) { }
void QVUtils::setRetryDelaysForTests(int nextCandidateMs, int tryAgainMs)
{
    m_nextCandidateDelayMs = nextCandidateMs;
    m_tryAgainDelayMs = tryAgainMs;
}
void QVUtils::scanStarted() { }
void QVUtils::scanFinishedWithStatus(int) { }
void QVUtils::scanCrashed(const QString&) { }
void QVUtils::updateProgressBar() { }
void QVUtils::updateProgressWithMessage(const QString&) { }
void QVUtils::updateProgressWithPercentDone(double) { }
void QVUtils::appendToConsole(const QString&) { }
bool QVUtils::wantScanStatusUpdates() { return false; }
void QVUtils::engineNotFound() { }
void QVUtils::engineCheckFailedTryAgain() { }
void QVUtils::engineFoundWithVersionString(const QString&) { }
void QVUtils::needToUpdateDB() { }
void QVUtils::needToUpdateEngine() { }
void QVUtils::clamdStarted() { }
void QVUtils::clamdFailedToStart() { }
void QVUtils::updateStarted() { }
void QVUtils::updateFinishedWithStatus(int) { }
bool QVUtils::wantUpdatePercentages() { return false; }
void QVUtils::fileCounterReturned(qint64) { }
void QVUtils::fillEnginePathCandidates() { }
void QVUtils::startWorkerThread(QObject*, QThread**) { }
