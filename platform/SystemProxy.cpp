// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemProxy.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

namespace SystemProxy {

// Entries of other kinds, such as SOCKS or no proxy, are passed over, so a later HTTP entry in
// Qt's list can still win.
Address forUrl(const QUrl& url)
{
    for (const QNetworkProxy& proxy : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))) {
        if (proxy.type() != QNetworkProxy::HttpProxy && proxy.type() != QNetworkProxy::HttpCachingProxy)
            continue;
        Address address { proxy.hostName(), proxy.port(), proxy.user(), proxy.password() };
        if (address.isValid())
            return address;
    }
    // Port 0 is an invalid Address.
    return {};
}

} // namespace SystemProxy
