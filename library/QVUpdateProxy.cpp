// SPDX-License-Identifier: GPL-3.0-or-later
#include "QVUpdateProxy.h"

#include "AnchoredFiles.h"
#include "QVConfigurationBlock.h"
#include "Paths.h"
#include "QVEngineChecker.h"
#include "QVPreferenceKeys.h"
#include "SecretStore.h"
#include "SystemLog.h"
#include "SystemProxy.h"

#include <QFile>
#include <QUrl>

namespace {

const QByteArray BlockStart = "# Proxy of Quorvex's preferences (rewritten by Quorvex)";
const QByteArray BlockEnd = "# End of Quorvex's proxy";
const QList<QByteArray> ProxyDirectives { "HTTPProxyServer", "HTTPProxyPort", "HTTPProxyUsername",
    "HTTPProxyPassword" };
const QStringList ProxyVariables { QStringLiteral("http_proxy"), QStringLiteral("https_proxy"),
    QStringLiteral("all_proxy"), QStringLiteral("HTTP_PROXY"), QStringLiteral("HTTPS_PROXY"),
    QStringLiteral("ALL_PROXY") };

} // namespace

QVUpdateProxy QVUpdateProxy::fromPreferences(const std::function<QVariant(const QString&)>& read)
{
    QVUpdateProxy proxy;
    proxy.mode = QVUpdateProxy::modeOf(QVPrefs::stringValue(read(QVPrefs::ProxyMode)));
    switch (proxy.mode) {
    case QVUpdateProxy::Mode::None:
        break;
    case QVUpdateProxy::Mode::Manual: {
        proxy.host = QVPrefs::stringValue(read(QVPrefs::ProxyHost)).trimmed();
        const qint64 port = read(QVPrefs::ProxyPort).toLongLong();
        proxy.port = port > 0 && port < 65536 ? quint16(port) : 0;
        proxy.user = QVPrefs::stringValue(read(QVPrefs::ProxyUser)).trimmed();
        if (!proxy.user.isEmpty() && proxy.isSet()) {
            QString error;
            proxy.password = SecretStore::read(PasswordKey, &error);
            if (!error.isEmpty())
                SystemLog::write(QStringLiteral("no proxy password from the keyring: %1").arg(error));
        }
        break;
    }
    case QVUpdateProxy::Mode::System: {
        const SystemProxy::Address system
            = SystemProxy::forUrl(QUrl(QStringLiteral("https://database.clamav.net/")));
        proxy.host = system.host;
        proxy.port = system.port;
        proxy.user = system.user;
        proxy.password = system.password;
        break;
    }
    }
    return proxy;
}

QVUpdateProxy::Mode QVUpdateProxy::modeOf(const QString& preference)
{
    if (preference == QLatin1String("none"))
        return Mode::None;
    if (preference == QLatin1String("manual"))
        return Mode::Manual;
    return Mode::System;
}

QStringList QVUpdateProxy::freshclamDirectives() const
{
    if (!isSet())
        return {};
    // freshclam refuses a user name without a password, and the password
    // stays out of files: a proxy with both goes by the environment.
    return { QStringLiteral("HTTPProxyServer ") + host, QStringLiteral("HTTPProxyPort %1").arg(port) };
}

QByteArray QVUpdateProxy::withDirectives(const QByteArray& configuration, const QStringList& directives)
{
    // The proxy is the preferences' to set: an earlier one (the system's,
    // copied when the engine was laid out) would contradict it.
    return QVConfigurationBlock::withBlock(configuration, BlockStart, BlockEnd, ProxyDirectives, directives);
}

QString QVUpdateProxy::url() const
{
    // Every character that could end the user or password is escaped.
    QString credentials;
    if (!password.isEmpty())
        credentials = QString::fromLatin1(QUrl::toPercentEncoding(user)) + QLatin1Char(':')
            + QString::fromLatin1(QUrl::toPercentEncoding(password)) + QLatin1Char('@');
    const QString hostPart
        = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    // Joined, not filled in: the escapes hold "%".
    return QStringLiteral("http://") + credentials + hostPart + QLatin1Char(':') + QString::number(port)
        + QLatin1Char('/');
}

QVUpdateProxy::Handed QVUpdateProxy::handOver(
    const QString& enginePath, QProcessEnvironment* environment, QString* error) const
{
    // The engine's own configuration, when it is this user's file.
    AnchoredFiles::Descriptor folder;
    QByteArray contents;
    if (!enginePath.isEmpty() && !QVEngineChecker::isDistributionEngine(enginePath)) {
        folder = AnchoredFiles::openFolder(QFile::encodeName(Paths::join(enginePath, QStringLiteral("etc"))));
        if (folder.isOpen() && !AnchoredFiles::readOwnFile(folder, "freshclam.conf", 1024 * 1024, &contents))
            folder = AnchoredFiles::Descriptor();
    }
    const bool inConfiguration = folder.isOpen() && isSet() && password.isEmpty();
    if (folder.isOpen()) {
        const QByteArray updated
            = withDirectives(contents, inConfiguration ? freshclamDirectives() : QStringList());
        if (updated != contents && !AnchoredFiles::replace(folder, "freshclam.conf", updated, error))
            return Handed::Nothing;
    }
    const bool dropDesktops = mode != Mode::System || isSet();
    if (dropDesktops)
        for (const QString& variable : ProxyVariables)
            environment->remove(variable);
    if (inConfiguration)
        return Handed::InConfiguration;
    if (!isSet())
        return Handed::Nothing;
    for (const QString& variable : ProxyVariables)
        environment->insert(variable, url());
    return Handed::InEnvironment;
}
