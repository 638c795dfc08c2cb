// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Help for a program with a window: the product's documentation page when
// it can be reached, otherwise the manual that the bundle carries as HTML
// (Contents/Resources/Help), so that help never needs a network.
namespace HelpBook {

// The offline manual's first page in this program's bundle, in the user's
// language where the bundle has it translated (Help/<language>/), or an
// empty string when the bundle has none.
QString offlineIndex();

// Asks the web page for its head; opens it in the user's browser when it
// answers within `timeoutMs`, and the offline manual otherwise (or when the
// page is not https, or plain http off this machine). `opened` learns which
// URL was handed to the browser (empty when neither could be).
void open(const QUrl& page, std::function<void(const QUrl&)> opened = {}, int timeoutMs = 4000);

} // namespace HelpBook
