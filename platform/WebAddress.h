// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>

namespace WebAddress {

// Whether a request to `url` cannot be read or changed on the way: https to
// a named host, or plain http to this machine only.
bool isPrivateToAsk(const QUrl& url);

} // namespace WebAddress
