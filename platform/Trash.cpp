/*
 * Puts files into freedesktop.org Trash folders and keeps one .trashinfo record beside each of
 * them. A move from a path first reaches the entry and takes its identity, then picks a Trash by
 * the entry's device, reserves a name by creating the record, and only then moves the entry. That
 * path works through open descriptors, while the lookups and the record keeping for moves made by
 * other programs work on path strings. Both rely on the same layout: an item in "files" and its
 * record in "info" share a name.
 */
#include "Trash.h"

#include "PathBytes.h"
#include "Paths.h"
#include "Volumes.h"

#include <QDateTime>
#include <QUrl>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString homeTrash()
{
    return Paths::join(Paths::dataHome(), QStringLiteral("Trash"));
}

// The device of the nearest existing folder at or above `path`.
bool deviceOf(QString path, dev_t* device)
{
    // A Trash that is not made yet has no device of its own, so the walk climbs to the folder it
    // would be created in. The root is tried too before the loop gives up.
    while (!path.isEmpty()) {
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
            *device = info.st_dev;
            return true;
        }
        if (path == QLatin1String("/"))
            break;
        path = Paths::parent(path);
    }
    return false;
}

bool isRealFolder(const QString& path, struct stat* info)
{
    // With lstat a symbolic link to a folder does not pass. The caller may read info only after a
    // true answer, for the owner and the sticky bit.
    return ::lstat(QFile::encodeName(path).constData(), info) == 0 && S_ISDIR(info->st_mode);
}

// The Trash to use for a file on `device`, with its "files" and "info"
// folders opened without following links: the user's Trash on that volume
// (made when missing, as $topdir/.Trash-$uid), else the home Trash.
struct OpenTrash {
    QByteArray path;
    AnchoredFiles::Descriptor files;
    AnchoredFiles::Descriptor info;
};

bool openTrashAt(const QByteArray& path, OpenTrash* trash, bool create)
{
    using AnchoredFiles::Descriptor;
    // The result is not needed: a folder that already exists is fine, and a real failure shows
    // when the folder is opened next.
    if (create)
        ::mkdir(path.constData(), 0700);
    Descriptor top(::open(path.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    // The owner is read from the descriptor, not the path, so the check holds for the very folder
    // that the calls below work in, even if the path is renamed meanwhile.
    if (!top.isOpen() || ::fstat(top.fd(), &info) != 0 || info.st_uid != ::getuid())
        return false;
    // On failure trash may already hold the "files" descriptor, so callers may use it only after a
    // true answer. The path is set last.
    for (const char* inner : { "files", "info" }) {
        if (create)
            ::mkdirat(top.fd(), inner, 0700);
        Descriptor folder(::openat(top.fd(), inner, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isOpen())
            return false;
        (qstrcmp(inner, "files") == 0 ? trash->files : trash->info) = std::move(folder);
    }
    trash->path = path;
    return true;
}

QByteArray volumeOfDevice(quint64 device)
{
    // One device can be mounted at several points; the longest mount path wins. Empty means that
    // no mounted volume has this device.
    QByteArray best;
    for (const QString& point : Volumes::mountedVolumes()) {
        struct stat info;
        const QByteArray bytes = QFile::encodeName(point);
        if (::stat(bytes.constData(), &info) == 0 && quint64(info.st_dev) == device && bytes.size() > best.size())
            best = bytes;
    }
    return best;
}

bool openTrashFor(quint64 device, OpenTrash* trash)
{
    const QByteArray home = QFile::encodeName(homeTrash());
    dev_t homeDevice;
    const bool onHomeVolume = deviceOf(homeTrash(), &homeDevice) && quint64(homeDevice) == device;
    if (!onHomeVolume) {
        const QByteArray volume = volumeOfDevice(device);
        // Files on the root volume go to the home Trash when that lies elsewhere, so no Trash
        // folder is made directly under "/".
        if (!volume.isEmpty() && volume != "/") {
            // An existing Trash of the user is preferred. Otherwise user 1000 on /media/usb gets
            // /media/usb/.Trash-1000. When neither opens, as on a volume the user may not write
            // to, control falls through to the home Trash.
            const QString existing = Trash::trashFolderForVolume(QFile::decodeName(volume));
            const QByteArray own = existing.isEmpty()
                ? PathBytes::join(volume, ".Trash-" + QByteArray::number(::getuid()))
                : QFile::encodeName(existing);
            if (openTrashAt(own, trash, true))
                return true;
        }
    }
    // The home Trash lies in the user's data folder: never in one someone
    // else could have made or changed (the user is told once).
    if (!AnchoredFiles::openOwnFolder(home, true).isOpen())
        return false;
    // mkdir applies its mode only to a folder it makes, so the chmod below also brings a Trash
    // that was already there to 0700.
    const bool opened = openTrashAt(home, trash, true);
    ::chmod(home.constData(), 0700);
    return opened;
}

const QByteArray infoSuffix = ".trashinfo";

// The name in "files": the file's own, then "name 2.ext", "name 3.ext" and
// so on. Its record's name adds ".trashinfo", so a long name is cut before
// its extension to leave room for that; the record keeps the whole name.
QByteArray trashCandidate(const QByteArray& name, int attempt)
{
    // Attempt 0 keeps the plain name and attempt 1 adds " 2". The ten bytes of ".trashinfo" come
    // off the name limit, so the record's name fits as well.
    const QByteArray number = attempt == 0 ? QByteArray() : ' ' + QByteArray::number(attempt + 1);
    return PathBytes::withAddition(name, number, PathBytes::nameLimit - infoSuffix.size());
}

} // namespace

namespace Trash {

AnchoredFiles::MoveResult moveEntryToTrash(const AnchoredFiles::Place& from, const FileIdentity& expected,
    const QByteArray& originalPath, QByteArray* place, FileIdentity* moved, QString* error)
{
    using AnchoredFiles::MoveResult;
    OpenTrash trash;
    // The device inside the identity selects the Trash, so an unknown identity fails here, before
    // any folder or record is made.
    if (!expected.known || !openTrashFor(expected.device, &trash)) {
        if (error)
            *error = QStringLiteral("no Trash folder could be opened");
        return MoveResult::Failed;
    }
    // Percent-encoding keeps the slashes but turns a newline into %0A, so a file name cannot add
    // lines to the record. The first 19 characters of the ISO text are the date and time down to
    // the second.
    const QByteArray record = "[Trash Info]\nPath=" + originalPath.toPercentEncoding("/")
        + "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
    // Only a taken name leads to another round, whether "info" or "files" has it. Other failures
    // end the search at once.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const QByteArray name = trashCandidate(from.name, attempt);
        if (name.isEmpty())
            break;
        const QByteArray infoName = name + infoSuffix;
        // The record's name is taken atomically; it reserves the name.
        const int fd = ::openat(trash.info.fd(), infoName.constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            return MoveResult::Failed;
        }
        // A short write counts as a failure, and the partial record is removed so that it does not
        // list an item that never arrived.
        const bool written = ::write(fd, record.constData(), size_t(record.size())) == ssize_t(record.size());
        ::close(fd);
        if (!written) {
            ::unlinkat(trash.info.fd(), infoName.constData(), 0);
            if (error)
                *error = QStringLiteral("the Trash record could not be written");
            return MoveResult::Failed;
        }
        const MoveResult result = AnchoredFiles::move(from, expected, trash.files, name, moved, error);
        // This covers Occupied too: an item without a record holds that name in "files", and
        // keeping our record would describe the wrong file.
        if (result != MoveResult::Moved)
            ::unlinkat(trash.info.fd(), infoName.constData(), 0);
        if (result == MoveResult::Occupied)
            continue;
        if (result == MoveResult::Moved && place)
            *place = PathBytes::join(PathBytes::join(trash.path, "files"), name);
        return result;
    }
    if (error)
        *error = QStringLiteral("no free name in the Trash");
    return MoveResult::Failed;
}

void forgetTrashedEntry(const QByteArray& placeInTrash)
{
    // Only a direct child of a folder named "files" has a record to remove: files/a.txt leads to
    // info/a.txt.trashinfo. For other paths nothing is touched.
    const QByteArray files = PathBytes::parent(placeInTrash);
    if (PathBytes::lastComponent(files) != "files")
        return;
    AnchoredFiles::Descriptor info(::open(PathBytes::join(PathBytes::parent(files), "info").constData(),
        O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (info.isOpen())
        ::unlinkat(info.fd(), (PathBytes::lastComponent(placeInTrash) + ".trashinfo").constData(), 0);
}


QString trashFolderForVolume(const QString& volumePath)
{
    if (!volumePath.startsWith(QLatin1Char('/')))
        return {};
    struct stat volume;
    if (::stat(QFile::encodeName(volumePath).constData(), &volume) != 0)
        return {};

    const QString home = homeTrash();
    dev_t homeDevice;
    // On the home volume only the home Trash counts. If it does not exist the answer is empty, and
    // the folders at the top of the volume are not tried.
    if (deviceOf(home, &homeDevice) && homeDevice == volume.st_dev)
        return QFileInfo(home).isDir() ? home : QString();

    const QString uid = QString::number(::getuid());
    struct stat info;
    // $topdir/.Trash shared by all users counts only when it is a real,
    // sticky folder; a symbolic link there could send files anywhere.
    const QString shared = Paths::join(volumePath, QStringLiteral(".Trash"));
    if (isRealFolder(shared, &info) && (info.st_mode & S_ISVTX)) {
        // The user's own folder in the shared one, such as .Trash/1000, must already exist and
        // belong to the user. Otherwise the search goes on to .Trash-1000.
        const QString own = Paths::join(shared, uid);
        if (isRealFolder(own, &info) && info.st_uid == ::getuid())
            return own;
    }
    const QString own = Paths::join(volumePath, QStringLiteral(".Trash-") + uid);
    if (isRealFolder(own, &info) && info.st_uid == ::getuid())
        return own;
    return {};
}

QString moveToTrash(const QString& path, QString* error)
{
    const QByteArray bytes = QFile::encodeName(path);
    AnchoredFiles::Place from;
    if (!AnchoredFiles::reach(PathBytes::parent(bytes), bytes, &from, error))
        return QString();
    // The identity is taken once here and handed on as the expected one, which ties the later move
    // to the entry found now.
    const FileIdentity identity = AnchoredFiles::identityOf(from);
    if (!identity.known) {
        if (error)
            *error = QStringLiteral("%1 does not exist").arg(path);
        return QString();
    }
    QByteArray place;
    if (moveEntryToTrash(from, identity, bytes, &place, nullptr, error) != AnchoredFiles::MoveResult::Moved)
        return QString();
    return QFile::decodeName(place);
}

void forgetTrashedItem(const QString& placeInTrash)
{
    const QString files = Paths::parent(placeInTrash);
    if (Paths::lastComponent(files) != QLatin1String("files"))
        return;
    const QString info = Paths::join(Paths::parent(files), QStringLiteral("info/"))
        + Paths::lastComponent(placeInTrash) + QStringLiteral(".trashinfo");
    QFile::remove(info);
}

QString homeTrashFilesFolder(bool create)
{
    const QString home = homeTrash();
    const QString files = Paths::join(home, QStringLiteral("files"));
    // Existing folders are left in place, but the mode of the Trash is set each time. The path is
    // returned whether or not the folders could be made.
    if (create) {
        QDir().mkpath(files);
        QDir().mkpath(Paths::join(home, QStringLiteral("info")));
        QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return files;
}

bool recordTrashedItem(const QString& placeInTrash, const QString& originalPath)
{
    const QString files = Paths::parent(placeInTrash);
    // The record must name an absolute path, since the item is put back from it.
    if (Paths::lastComponent(files) != QLatin1String("files") || !originalPath.startsWith(QLatin1Char('/')))
        return false;
    const QString infoFolder = Paths::join(Paths::parent(files), QStringLiteral("info"));
    if (!QDir().mkpath(infoFolder))
        return false;
    // Path is percent-encoded as a URL path; DeletionDate is local time.
    const QByteArray text = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(originalPath, "/")
        + "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
    QFile record(Paths::join(infoFolder, Paths::lastComponent(placeInTrash) + QStringLiteral(".trashinfo")));
    // A record of an earlier item of the same name is replaced: the name in
    // "files" is now this item's.
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // QFile buffers what it is given, so a full disk may show only at the flush; both results are
    // needed.
    return record.write(text) == text.size() && record.flush();
}

bool containsPath(const QString& path)
{
    // The added slash keeps /x/Trash-old/a from counting as inside /x/Trash, and the Trash folder
    // itself does not count either. An empty folder name must be ruled out first, as its prefix
    // "/" would match every absolute path.
    auto inside = [&path](const QString& trash) {
        return !trash.isEmpty() && path.startsWith(trash + QLatin1Char('/'));
    };
    if (inside(homeTrash()))
        return true;
    // The volume that holds the path: the longest mount point it lies under.
    QString volume;
    for (const QString& point : Volumes::mountedVolumes()) {
        // With the slash, /media/usb2/a does not fall under /media/usb. The root already ends in
        // one and must not get a second.
        const QString prefix = point.endsWith(QLatin1Char('/')) ? point : point + QLatin1Char('/');
        if ((path.startsWith(prefix) || path == point) && point.size() > volume.size())
            volume = point;
    }
    return !volume.isEmpty() && inside(trashFolderForVolume(volume));
}

} // namespace Trash
