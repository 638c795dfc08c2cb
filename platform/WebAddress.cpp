// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebAddress.h"

#include <QHostAddress>

namespace WebAddress {

bool isPrivateToAsk(const QUrl& url)
{
    if (url.scheme() == QLatin1String("https"))
        return !url.host().isEmpty();
    if (url.scheme() != QLatin1String("http"))
        return false;
    // Plain http only where nobody can listen in: this machine.
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

} // namespace WebAddress
