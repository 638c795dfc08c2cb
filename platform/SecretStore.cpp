// SPDX-License-Identifier: GPL-3.0-or-later
#include "SecretStore.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace SecretStore {

namespace {

const QString Service = QStringLiteral("org.quorvex.Quorvex");
// A keyring that is locked asks the user; give them time to answer.
constexpr int AnswerMs = 120000;

// Turns the asynchronous job into a blocking call by spinning a nested event loop, so other events
// of this thread are still handled meanwhile and may call back into the caller.
bool run(QKeychain::Job& job, QString* error)
{
    // The callers keep the job on their stack and read its error or text after this returns, so it
    // must not delete itself.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(AnswerMs, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (job.error() == QKeychain::NoError)
        return true;
    if (error)
        *error = job.errorString();
    return false;
}

} // namespace

QString read(const QString& key, QString* error)
{
    QKeychain::ReadPasswordJob job(Service);
    job.setKey(key);
    if (!run(job, error))
        return QString();
    return job.textData();
}

bool write(const QString& key, const QString& secret, QString* error)
{
    if (secret.isEmpty()) {
        QKeychain::DeletePasswordJob job(Service);
        job.setKey(key);
        // Kept apart from `error`, because run also fails for a missing entry, which leaves the
        // caller's `error` untouched.
        QString why;
        // Nothing to remove is no failure.
        if (run(job, &why) || job.error() == QKeychain::EntryNotFound)
            return true;
        if (error)
            *error = why;
        return false;
    }
    QKeychain::WritePasswordJob job(Service);
    job.setKey(key);
    job.setTextData(secret);
    return run(job, error);
}

} // namespace SecretStore
