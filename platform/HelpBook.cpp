// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelpBook.h"

#include "Bundle.h"
#include "Localization.h"
#include "Paths.h"
#include "SystemLog.h"
#include "WebAddress.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace HelpBook {

namespace {

// The fallback for a page that was not asked or did not answer. Each way out logs `why` and calls
// `opened` if one was given, with an empty URL when nothing was started.
void openOffline(const QUrl& page, const QString& why, const std::function<void(const QUrl&)>& opened)
{
    const QString index = offlineIndex();
    if (index.isEmpty()) {
        SystemLog::write(QStringLiteral("%1 (%2), and the bundle carries no help").arg(page.toString(), why));
        if (opened)
            opened(QUrl());
        return;
    }
    SystemLog::write(QStringLiteral("%1 (%2): opening the offline help").arg(page.toString(), why));
    const QUrl local = QUrl::fromLocalFile(index);
    const bool started = Workspace::openUrl(local);
    if (opened)
        opened(started ? local : QUrl());
}

} // namespace

QString offlineIndex()
{
    // The manual in the user's language where it is translated (its pages
    // without a translation link to the English ones), English otherwise.
    const QString help = Paths::join(Bundle::resourcePath(), QStringLiteral("Help"));
    const QString language = Localization::language();
    if (language != QLatin1String("en")) {
        const QString translated = Paths::join(help, language + QStringLiteral("/index.html"));
        // A language without its own index page falls through to the English manual.
        if (QFileInfo(translated).isFile())
            return translated;
    }
    const QString index = Paths::join(help, QStringLiteral("index.html"));
    return QFileInfo(index).isFile() ? index : QString();
}

// `opened` may run before this returns, when the page is not asked, or later from the event loop
// once the request has finished.
void open(const QUrl& page, std::function<void(const QUrl&)> opened, int timeoutMs)
{
    // Without an application object there is nothing to own the network manager, so the offline
    // manual is used directly.
    if (!WebAddress::isPrivateToAsk(page) || !QCoreApplication::instance()) {
        openOffline(page, QStringLiteral("not asked"), opened);
        return;
    }
    auto* network = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request(page);
    // A request that times out still emits finished, with an error, and so ends in the offline
    // manual.
    request.setTransferTimeout(timeoutMs);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network->head(request);
    // The page and callback are captured by value because open has returned by the time this runs.
    QObject::connect(reply, &QNetworkReply::finished, network, [network, reply, page, opened] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The status is 0 when no HTTP answer came. 200 to 399 count as reachable; a 404 does not.
        const bool answered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 400;
        const QString why = reply->error() != QNetworkReply::NoError
            ? reply->errorString()
            : QStringLiteral("status %1").arg(status);
        // Deletion is deferred because this code runs inside a signal of the reply.
        reply->deleteLater();
        network->deleteLater();
        if (!answered) {
            openOffline(page, why, opened);
            return;
        }
        const bool started = Workspace::openUrl(page);
        if (opened)
            opened(started ? page : QUrl());
    });
}

} // namespace HelpBook
