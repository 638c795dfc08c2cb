#include "QVScanner.h"

QVScanner::QVScanner(QVScannerDelegate* delegate)
    : delegate(delegate)
{
    delegateWantsUpdates = delegate->wantScanStatusUpdates();
    usingClamd = delegate->useClamd();
}

QVScanner::~QVScanner() = default;

void QVScanner::runScanOnFiles(const QStringList& paths)
{
    Q_UNUSED(paths);
}

bool QVScanner::pause()
{
    return paused;
}

bool QVScanner::suspendScan()
{
    return false;
}

bool QVScanner::resumeScan()
{
    return false;
}

void QVScanner::stop()
{
}

QString QVScanner::pathForTemporaryFileWithPrefix(const QString& prefix)
{
    return prefix;
}
