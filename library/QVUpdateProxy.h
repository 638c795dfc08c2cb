// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// The proxy the definitions updater reaches the mirrors through, and how it
// is handed over: a proxy without a password goes into the engine's own
// freshclam.conf (HTTPProxyServer, HTTPProxyPort); one
// with a password, or for an engine whose configuration is not ours, goes in
// the updater's environment only (the proxy variables its download library
// reads), so that the password is never written to a file.
struct QVUpdateProxy {
    enum class Mode { System, None, Manual };
    Mode mode = Mode::System;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;

    // The keyring entry of a proxy password set in the preferences.
    static inline const QString PasswordKey = QStringLiteral("update-proxy");
    // As the preferences choose it: the desktop's proxy, none, or the one
    // they name, with its password from the keyring.
    static QVUpdateProxy fromPreferences(const std::function<QVariant(const QString&)>& read);

    bool isSet() const { return !host.isEmpty() && port != 0; }
    static Mode modeOf(const QString& preference);

    // The freshclam.conf directives of a proxy without a password.
    QStringList freshclamDirectives() const;
    // The configuration with our block for `directives` (none: no block) in
    // place of an earlier one and of the same directives set elsewhere.
    static QByteArray withDirectives(const QByteArray& configuration, const QStringList& directives);

    enum class Handed { InConfiguration, InEnvironment, Nothing };
    // Writes the engine's own freshclam.conf when it is this user's file and
    // the proxy has no password; answers how the proxy reaches the updater.
    // `environment` is the updater's: the proxy variables are set to the
    // proxy for InEnvironment, and dropped for a proxy in the configuration
    // and for Mode::None; the desktop's stay for Mode::System otherwise.
    Handed handOver(
        const QString& enginePath, QProcessEnvironment* environment, QString* error = nullptr) const;

    // "http://user:password@host:port/" with the user and password escaped.
    QString url() const;
};
