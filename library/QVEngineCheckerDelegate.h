#pragma once

#include "QVDefinitions.h"

#include <QString>

// What the engine checker asks of and tells its owner (the facade). The
// checker reads the version line on its own thread and posts each setter to
// the owner's (main) thread, so the owner's fields change only there.
class QVEngineCheckerDelegate {
public:
    virtual ~QVEngineCheckerDelegate() = default;

    virtual void engineNotFound() = 0;
    virtual void engineCheckFailedTryAgain() = 0;
    virtual void engineFoundWithVersionString(const QString& version) = 0;
    virtual void needToUpdateDB() = 0;
    virtual void needToUpdateEngine() = 0;
    virtual bool updaterNeedsExit1FreshclamFlag() = 0;
    virtual void setUpdaterNeedsExit1FreshclamFlag(bool needs) = 0;
    virtual bool engineSupportsFileListFlag() = 0;
    virtual void setEngineSupportsFileListFlag(bool supports) = 0;
    virtual bool useClamd() = 0;
    virtual QString enginePath() = 0;
    virtual QString engineShortVersionString() = 0;
    virtual void setEngineShortVersionString(const QString& version) = 0;

    // What the check found the engine scans with; before its report.
    virtual void setDefinitions(const QVDefinitions& definitions) { Q_UNUSED(definitions); }
    virtual void clamdStarted() { }
    virtual void clamdFailedToStart() { }
};
