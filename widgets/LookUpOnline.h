// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class QMenu;
class QWidget;

// "Look Up Online": the page of a public malware database for a file's
// SHA-256. Only the hash leaves the machine, and only when the user chose
// the command; the file itself is never sent.
namespace LookUpOnline {

// The SHA-256 of the file at `path` (a link is not followed), in lower-case
// hexadecimal; empty, with the reason, when it cannot be read.
QString sha256OfFile(const QByteArray& path, QString* error = nullptr);

// The page for `sha256`: `addressPattern` with "%1" standing for the hash
// (the hash is appended to an address without one). Only http and https
// addresses are opened; another gives an invalid address.
QUrl address(const QString& addressPattern, const QString& sha256);

// Hashes each file and opens its page in the browser. Tells what could not
// be looked up in a message on `parent`.
void lookUp(QWidget* parent, const QList<QByteArray>& paths, const QString& addressPattern);

// Adds "Look Up Online" to a contextual menu for the files `paths` gives.
void addToMenu(QMenu* menu, QWidget* parent, std::function<QList<QByteArray>()> paths,
    std::function<QString()> addressPattern);

// The browser a look-up opens its address in; tests set their own.
void setOpener(std::function<bool(const QUrl&)> opener);

} // namespace LookUpOnline
