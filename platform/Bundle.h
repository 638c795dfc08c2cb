#pragma once

#include <QString>
#include <QVariantMap>

// The running program's bundle: the folder laid out as
// <Name>.app/Contents/{Info.plist, MacOS/<executable>, Resources/}. Found from
// the executable's place (Contents/MacOS, or Contents/Resources for the
// helpers carried there), from QUORVEX_BUNDLE, or set by a test.
namespace Bundle {

QString mainBundlePath();
void setMainBundlePath(const QString& path);

QString resourcePath();
QVariantMap infoDictionary();
QString identifier();
QString shortVersionString();
QString version();
QString executableName();

// The same for any bundle folder.
QVariantMap infoDictionaryOfBundle(const QString& bundlePath);

} // namespace Bundle
