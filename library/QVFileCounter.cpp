#include "QVFileCounter.h"

QVFileCounter::QVFileCounter(QVFileCounterDelegate* delegate)
    : delegate(delegate)
{
    setAutoDelete(false);
}

void QVFileCounter::run() { }

qint32 QVFileCounter::countFilesForPath(const QString&, const QList<QVPathPredicate>&, bool, const QString&)
{
    return 0;
}
