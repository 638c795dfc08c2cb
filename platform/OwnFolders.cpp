// SPDX-License-Identifier: GPL-3.0-or-later
#include "OwnFolders.h"

#include "Localization.h"
#include "PathBytes.h"
#include "SystemLog.h"
#include "UserNotifications.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>
#include <QThread>

namespace {

// Guards `told` and `teller`, which scan threads and setTeller may use at the same time.
QMutex mutex;
QSet<QByteArray> told;
std::function<void(const QString&, const QString&)> teller;

} // namespace

namespace OwnFolders {

void tellUnusable(const QByteArray& path, const QString& why)
{
    std::function<void(const QString&, const QString&)> to;
    {
        QMutexLocker lock(&mutex);
        if (told.contains(path))
            return;
        // Recorded before anyone is told, so a second thread with the same folder returns at once
        // instead of telling it again.
        told.insert(path);
        // The handler is copied here and called after the lock is released. QMutex is not
        // recursive, so a handler that came back into these functions would otherwise deadlock.
        to = teller;
    }
    const QString shown = PathBytes::display(path);
    SystemLog::write(QStringLiteral("not using the folder %1, which someone else made or may change: %2").arg(shown, why));
    if (to) {
        to(shown, why);
        return;
    }
    const QString title = Localization::text(QStringLiteral("OWN_FOLDER_NOT_USED_TITLE"));
    const QString message = Localization::text(QStringLiteral("OWN_FOLDER_NOT_USED")).arg(shown);
    // Scans find it on their own threads; the desktop is told from the
    // program's main thread.
    QCoreApplication* application = QCoreApplication::instance();
    // With no application object there is no thread to post to, and the notification is delivered
    // from the calling thread.
    if (application && QThread::currentThread() != application->thread())
        QMetaObject::invokeMethod(
            application, [title, message] { UserNotifications::deliver(title, message); }, Qt::QueuedConnection);
    else
        UserNotifications::deliver(title, message);
}

void setTeller(std::function<void(const QString& folder, const QString& why)> handler)
{
    QMutexLocker lock(&mutex);
    teller = std::move(handler);
    // A new handler starts afresh and hears of folders that were already told.
    told.clear();
}

} // namespace OwnFolders
