// SPDX-License-Identifier: GPL-3.0-or-later
#include "LookUpOnline.h"

#include "Localization.h"
#include "PathBytes.h"
#include "Workspace.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMenu>
#include <QMessageBox>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LookUpOnline {

namespace {

// Holds the one function that opens addresses. It returns a reference to a static local, so
// setOpener() can replace what lookUp() calls, and the default is in place from the first use.
std::function<bool(const QUrl&)>& opener()
{
    static std::function<bool(const QUrl&)> open = [](const QUrl& url) { return Workspace::openUrl(url); };
    return open;
}

} // namespace

// An empty function brings back the default, so lookUp() can call the opener without testing it.
void setOpener(std::function<bool(const QUrl&)> open)
{
    opener() = open ? std::move(open) : [](const QUrl& url) { return Workspace::openUrl(url); };
}

// An empty result means failure: an empty file still has a hash, and a hash is 64 characters long.
QString sha256OfFile(const QByteArray& path, QString* error)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a link. O_NONBLOCK keeps a
    // named pipe without a writer from blocking the call before the file type is known.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }
    struct stat info;
    // The type is asked of the open descriptor, not of the path, so the file tested is the file
    // that is hashed.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (error)
            *error = Localization::text(QStringLiteral("LOOK_UP_NOT_A_FILE"));
        return QString();
    }
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on the returns below; until
    // then each failing branch closes it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file.errorString();
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        if (error)
            *error = file.errorString();
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

QUrl address(const QString& addressPattern, const QString& sha256)
{
    // With the hash ab12, a pattern ending in "/file/%1/info" gives "/file/ab12/info", and one
    // ending in "/file/" gives "/file/ab12".
    const QString pattern = addressPattern.trimmed();
    const QString text = pattern.contains(QLatin1String("%1"))
        ? QString(pattern).replace(QLatin1String("%1"), sha256)
        : pattern + sha256;
    const QUrl url(text, QUrl::StrictMode);
    // An empty pattern leaves the bare hash, which parses as a relative address; the scheme and
    // host tests turn it away.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        || url.host().isEmpty())
        return QUrl();
    return url;
}

// Works through the files one after another in the calling thread and gathers the problems, so
// that one message at the end covers them all.
void lookUp(QWidget* parent, const QList<QByteArray>& paths, const QString& addressPattern)
{
    QStringList problems;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const QByteArray& path : paths) {
        QString error;
        const QString hash = sha256OfFile(path, &error);
        if (hash.isEmpty()) {
            problems << Localization::text(QStringLiteral("LOOK_UP_CANNOT_READ"))
                            .arg(PathBytes::display(path), error);
            continue;
        }
        const QUrl url = address(addressPattern, hash);
        if (!url.isValid()) {
            problems << Localization::text(QStringLiteral("LOOK_UP_BAD_ADDRESS")).arg(addressPattern);
            // The pattern is the same for the remaining files, so they would fail in the same way;
            // an unreadable file above skips just itself.
            break;
        }
        if (!opener()(url))
            problems << Localization::text(QStringLiteral("LOOK_UP_NO_BROWSER")).arg(url.toString());
    }
    // Restored before the message box appears, which would otherwise show the wait cursor.
    QApplication::restoreOverrideCursor();
    if (!problems.isEmpty() && parent)
        QMessageBox::warning(
            parent, Localization::text(QStringLiteral("LOOK_UP_TITLE")), problems.join(u'\n'));
}

void addToMenu(QMenu* menu, QWidget* parent, std::function<QList<QByteArray>()> paths,
    std::function<QString()> addressPattern)
{
    QAction* item = menu->addAction(Localization::text(QStringLiteral("MENU_LOOK_UP_ONLINE")));
    item->setObjectName(QStringLiteral("lookUpOnline:"));
    // The files are taken when the menu is built and kept for the click, so a later change of
    // selection has no effect. The address pattern is asked for at the click.
    const QList<QByteArray> files = paths();
    item->setEnabled(!files.isEmpty());
    item->setToolTip(Localization::text(QStringLiteral("MENU_LOOK_UP_ONLINE_TOOLTIP")));
    QObject::connect(item, &QAction::triggered, menu,
        [parent, files, addressPattern] { lookUp(parent, files, addressPattern()); });
}

} // namespace LookUpOnline
