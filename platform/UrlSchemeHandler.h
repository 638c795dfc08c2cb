#pragma once

#include <QString>

// Makes this program the default handler of a URL scheme ("quorvex") on the
// desktop: its desktop entry (from the bundle's resources, Exec pointed at
// this bundle's executable) is put in $XDG_DATA_HOME/applications unless the
// system already carries one, and registered with `xdg-mime default` for
// x-scheme-handler/<scheme>.
namespace UrlSchemeHandler {

// Answers whether the registration took.
bool registerDefaultHandler(const QString& scheme, const QString& identifier);

// The desktop entry currently registered for the scheme, e.g.
// "org.quorvex.Quorvex.desktop", or an empty string.
QString defaultHandler(const QString& scheme);

} // namespace UrlSchemeHandler
