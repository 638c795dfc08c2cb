#include "QVUpdater.h"

QVUpdater::QVUpdater(QVUpdaterDelegate* delegate)
    : delegate(delegate)
{
}

QVUpdater::~QVUpdater() = default;

void QVUpdater::runUpdate() { }
void QVUpdater::stop() { }
bool QVUpdater::pause() { return paused; }
bool QVUpdater::suspendUpdate() { return false; }
bool QVUpdater::resumeUpdate() { return false; }
