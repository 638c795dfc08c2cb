// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

// The proxy the desktop names for a web address: the proxy variables of the
// environment (https_proxy, http_proxy, all_proxy and their upper-case
// forms, no_proxy) and what Qt reads of the desktop's settings.
namespace SystemProxy {

struct Address {
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
    bool isValid() const { return !host.isEmpty() && port != 0; }
};

Address forUrl(const QUrl& url);

} // namespace SystemProxy
