/*
 * Checks a bundle's RSS feed for a newer version and restarts the program after an update. A check
 * runs from checkForUpdates through requestUrl to the network; finished then has newestItem parse
 * the reply and compareVersions judge it, and ends in updateFound or noUpdateFound. m_reply is set
 * while a request runs and blocks a second one. Feed parameters count from the next check on, so
 * they are set beforehand. relaunchForUpdate is a separate path that starts a helper tool and then
 * asks the program to quit.
 */
#include "SoftwareUpdate.h"

#include "Bundle.h"
#include "Paths.h"
#include "SystemLog.h"
#include "WebAddress.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include <unistd.h>

const QString SoftwareUpdate::automaticChecksKey = QStringLiteral("SUEnableAutomaticChecks");
const QString SoftwareUpdate::lastCheckTimeKey = QStringLiteral("SULastCheckTime");

namespace {

// The feed is plain RSS 2.0; what it says of a release beyond RSS (the
// version, the version shown, the release notes) lies in our own namespace.
const QString updateNamespace = QStringLiteral("https://quorvex.org/xmlns/update");
// In bytes: 4 * 1024 * 1024 is 4194304.
constexpr qint64 largestFeed = 4 * 1024 * 1024;

// A version split into runs of digits, runs of full stops and runs of
// anything else.
enum class PartType { Number, Period, String };

PartType typeOf(QChar c)
{
    if (c.isDigit())
        return PartType::Number;
    if (c == QLatin1Char('.'))
        return PartType::Period;
    return PartType::String;
}

// "1.10b2" gives "1", ".", "10", "b", "2". No part is ever empty, which lets compareVersions look
// at the first character of each; an empty version gives no parts.
QStringList partsOf(const QString& version)
{
    QStringList parts;
    for (qsizetype i = 0; i < version.size();) {
        const PartType type = typeOf(version[i]);
        qsizetype end = i + 1;
        // Each full stop stands alone; digits and text run on.
        while (type != PartType::Period && end < version.size() && typeOf(version[end]) == type)
            ++end;
        parts << version.mid(i, end - i);
        i = end;
    }
    return parts;
}

// Compares digits as text, so a long build number cannot overflow. "010" against "9" becomes "10"
// against "9", and the longer one is greater.
int compareNumbers(const QString& a, const QString& b)
{
    QString x = a, y = b;
    // The last digit stays, so "00" becomes "0" and not an empty string.
    while (x.size() > 1 && x.startsWith(QLatin1Char('0')))
        x.remove(0, 1);
    while (y.size() > 1 && y.startsWith(QLatin1Char('0')))
        y.remove(0, 1);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    // With equal length and no leading zeros, character order is number order.
    return x.compare(y);
}

QString attribute(const QXmlStreamAttributes& attributes, const QString& name)
{
    return attributes.value(updateNamespace, name).toString();
}

} // namespace

SoftwareUpdate::SoftwareUpdate(const QString& bundlePath, QObject* parent)
    : QObject(parent)
    , m_bundlePath(bundlePath.isEmpty() ? Bundle::mainBundlePath() : bundlePath)
{
    // Lets the item travel as a signal argument through queued connections.
    qRegisterMetaType<SoftwareUpdateItem>();
}

SoftwareUpdate::~SoftwareUpdate()
{
    if (m_reply) {
        // abort makes the reply emit finished; disconnecting first keeps that from calling into an
        // object that is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

QUrl SoftwareUpdate::feedUrl() const
{
    return QUrl(Bundle::infoDictionaryOfBundle(m_bundlePath).value(QStringLiteral("SUFeedURL")).toString());
}

QString SoftwareUpdate::bundleVersion() const
{
    return Bundle::infoDictionaryOfBundle(m_bundlePath).value(QStringLiteral("CFBundleVersion")).toString();
}

void SoftwareUpdate::setFeedParameters(const QVariantList& parameters)
{
    m_parameters = parameters;
}

QUrl SoftwareUpdate::requestUrl() const
{
    QUrl url = feedUrl();
    if (m_parameters.isEmpty())
        return url;
    // Starts from the feed address's own query, so its items stay: "?a=1" with the key "ncpu" and
    // the value 8 becomes "?a=1&ncpu=8".
    QUrlQuery query(url);
    for (const QVariant& parameter : m_parameters) {
        // Takes the rows that systemProfile makes; their display entries are not sent. A row
        // without a key is skipped.
        const QVariantMap map = parameter.toMap();
        const QString key = map.value(QStringLiteral("key")).toString();
        if (key.isEmpty())
            continue;
        const QVariant value = map.value(QStringLiteral("value"));
        // Booleans travel as 1 and 0.
        const QString text
            = value.typeId() == QMetaType::Bool ? QString::number(value.toBool() ? 1 : 0) : value.toString();
        query.addQueryItem(key, text);
    }
    url.setQuery(query);
    return url;
}

bool SoftwareUpdate::isChecking() const
{
    return m_reply != nullptr;
}

void SoftwareUpdate::checkForUpdates()
{
    // A call during a running check starts nothing; the running check's signals serve as the
    // answer.
    if (m_reply)
        return;
    const QUrl url = requestUrl();
    if (!url.isValid() || url.isEmpty()) {
        fail(QStringLiteral("The bundle names no update feed"));
        return;
    }
    if (!WebAddress::isPrivateToAsk(url)) {
        fail(QStringLiteral("Refusing the update feed %1: only https feeds are fetched").arg(url.toString()));
        return;
    }
    // Made at the first check and kept for later ones.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(30000);
    request.setHeader(QNetworkRequest::UserAgentHeader,
        QStringLiteral("Quorvex/%1")
            .arg(Bundle::infoDictionaryOfBundle(m_bundlePath)
                     .value(QStringLiteral("CFBundleShortVersionString"))
                     .toString()));
    m_reply = m_network->get(request);
    // Nothing is read from the reply before it has finished, so the bytes available are all that
    // has arrived so far. Going over the limit aborts the request, which then ends as a failed
    // check.
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        if (m_reply && m_reply->bytesAvailable() > largestFeed)
            m_reply->abort();
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] { finished(m_reply); });
}

void SoftwareUpdate::finished(QNetworkReply* reply)
{
    // Cleared before any signal goes out, so that a receiver sees isChecking as false and may
    // start the next check at once.
    m_reply = nullptr;
    // Deleted later because this runs inside the reply's own signal.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("Update check failed: %1").arg(reply->errorString()));
        return;
    }
    QString error;
    // newestItem leaves the error text alone on success, so an empty string means the feed was
    // read.
    const SoftwareUpdateItem newest = newestItem(reply->readAll(), &error);
    if (!error.isEmpty()) {
        fail(QStringLiteral("Update check failed: %1").arg(error));
        return;
    }
    // The same version as the installed one is no update, and neither is a feed without a
    // versioned item.
    if (!newest.version.isEmpty() && compareVersions(newest.version, bundleVersion()) > 0)
        emit updateFound(newest);
    else
        emit noUpdateFound();
}

// Emits noUpdateFound after checkFailed, so a receiver that waits just for the end of a check also
// hears of a failed one.
void SoftwareUpdate::fail(const QString& reason)
{
    SystemLog::write(reason);
    emit checkFailed(reason);
    emit noUpdateFound();
}

int SoftwareUpdate::compareVersions(const QString& a, const QString& b)
{
    // "1.10" against "1.9" is equal in "1" and "." and is decided by 10 against 9, so it is newer,
    // although plain text order would say otherwise.
    const QStringList partsA = partsOf(a), partsB = partsOf(b);
    const qsizetype common = qMin(partsA.size(), partsB.size());
    for (qsizetype i = 0; i < common; ++i) {
        const PartType typeA = typeOf(partsA[i][0]), typeB = typeOf(partsB[i][0]);
        if (typeA == typeB) {
            // Text goes by character order, so "a" comes before "b" and "b" before "rc", and upper
            // case before lower case.
            const int order = typeA == PartType::Number ? compareNumbers(partsA[i], partsB[i])
                                                        : partsA[i].compare(partsB[i]);
            if (order != 0)
                return order < 0 ? -1 : 1;
            continue;
        }
        // Text marks a pre-release, so the other side is newer; a number
        // against a full stop means the number's side goes on further.
        if (typeA == PartType::String)
            return -1;
        if (typeB == PartType::String)
            return 1;
        return typeA == PartType::Number ? 1 : -1;
    }
    if (partsA.size() == partsB.size())
        return 0;
    // The longer one goes on: with text it is a pre-release of the shorter,
    // with a number or full stop it is a later release.
    const bool aLonger = partsA.size() > partsB.size();
    // The first part that the shorter version lacks. "1.0b1" against "1.0" finds "b", so the
    // longer one is older; "1.0.1" against "1.0" finds ".", so it is newer.
    const QString& next = aLonger ? partsA[common] : partsB[common];
    const bool longerIsNewer = typeOf(next[0]) != PartType::String;
    return (aLonger == longerIsNewer) ? 1 : -1;
}

// Reads the feed in one pass, fills one item at a time and keeps the newest at each closing item
// tag. The error pointer may be null. A feed without items is no error and gives an empty item.
SoftwareUpdateItem SoftwareUpdate::newestItem(const QByteArray& feed, QString* error)
{
    SoftwareUpdateItem newest;
    QXmlStreamReader xml(feed);
    SoftwareUpdateItem item;
    bool inItem = false;
    bool sawChannel = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            const bool ours = xml.namespaceUri() == updateNamespace;
            if (name == QLatin1String("channel") && !ours) {
                sawChannel = true;
            } else if (name == QLatin1String("item")) {
                inItem = true;
                // Starts empty, so that nothing carries over from the item before.
                item = SoftwareUpdateItem();
            } else if (inItem && name == QLatin1String("enclosure")) {
                const QXmlStreamAttributes attributes = xml.attributes();
                item.downloadUrl = QUrl(attributes.value(QStringLiteral("url")).toString());
                item.length = attributes.value(QStringLiteral("length")).toLongLong();
                // The version may stand on the enclosure or in an element of its own. If both are
                // there, the later one in the document wins; an absent attribute leaves an earlier
                // value as it is.
                if (const QString v = attribute(attributes, QStringLiteral("version")); !v.isEmpty())
                    item.version = v;
                if (const QString v = attribute(attributes, QStringLiteral("shortVersionString"));
                    !v.isEmpty())
                    item.shortVersionString = v;
            } else if (inItem && !ours && name == QLatin1String("title")) {
                // Markup inside a title is read as text. The other elements are read without that
                // option, so a child element in them is a parse error and rejects the whole feed.
                item.title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (inItem && !ours && name == QLatin1String("link")) {
                item.link = QUrl(xml.readElementText().trimmed());
            } else if (inItem && !ours && name == QLatin1String("pubDate")) {
                // A date that cannot be parsed gives an invalid QDateTime; the item still counts,
                // since the choice goes by version.
                item.date = QDateTime::fromString(xml.readElementText().trimmed(), Qt::RFC2822Date);
            } else if (inItem && ours && name == QLatin1String("version")) {
                item.version = xml.readElementText().trimmed();
            } else if (inItem && ours && name == QLatin1String("shortVersionString")) {
                item.shortVersionString = xml.readElementText().trimmed();
            } else if (inItem && ours && name == QLatin1String("releaseNotesLink")) {
                item.releaseNotesUrl = QUrl(xml.readElementText().trimmed());
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("item")) {
            inItem = false;
            // An item without a version cannot be ranked and is passed over. Of two equal versions
            // the first in the feed stays.
            if (!item.version.isEmpty()
                && (newest.version.isEmpty() || compareVersions(item.version, newest.version) > 0))
                newest = item;
        }
    }
    if (error) {
        if (xml.hasError())
            *error = xml.errorString();
        else if (!sawChannel)
            *error = QStringLiteral("the feed is not an RSS feed");
    }
    // A feed that breaks off in the middle yields nothing, even if complete items came before the
    // break.
    if (xml.hasError() || !sawChannel)
        return {};
    if (newest.shortVersionString.isEmpty())
        newest.shortVersionString = newest.version;
    return newest;
}

// Each row holds a key and value to send and a second pair to show to the user, in the form that
// setFeedParameters accepts.
QVariantList SoftwareUpdate::systemProfile()
{
    const auto row = [](const QString& key, const QString& displayKey, const QVariant& value,
                         const QString& displayValue) {
        return QVariantMap { { QStringLiteral("key"), key }, { QStringLiteral("displayKey"), displayKey },
            { QStringLiteral("value"), value }, { QStringLiteral("displayValue"), displayValue } };
    };
    const QString version = Bundle::shortVersionString();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for what it does not know, and the memory is then given as 0. The cast
    // comes before the multiplication so that it is done in 64 bits: 4194304 pages of 4096 bytes
    // make 16384 MB.
    const qint64 megabytes = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize / (1024 * 1024) : 0;
    const int cores = QThread::idealThreadCount();
    // The word size is that of this program's build, so a 32-bit build reports false on a 64-bit
    // processor. requestUrl sends the value as 1 or 0.
    const bool is64 = QSysInfo::WordSize == 64;
    return {
        row(QStringLiteral("appName"), QStringLiteral("Application Name"),
            QCoreApplication::applicationName(), QCoreApplication::applicationName()),
        row(QStringLiteral("appVersion"), QStringLiteral("Application Version"), version, version),
        row(QStringLiteral("osVersion"), QStringLiteral("Operating System Version"),
            QSysInfo::productVersion(), QSysInfo::prettyProductName()),
        row(QStringLiteral("cputype"), QStringLiteral("CPU Type"), QSysInfo::currentCpuArchitecture(),
            QSysInfo::currentCpuArchitecture()),
        row(QStringLiteral("cpu64bit"), QStringLiteral("CPU is 64-Bit?"), is64,
            is64 ? QStringLiteral("Yes") : QStringLiteral("No")),
        row(QStringLiteral("ncpu"), QStringLiteral("Number of CPUs"), cores, QString::number(cores)),
        row(QStringLiteral("lang"), QStringLiteral("Preferred Language"), QLocale().name(), QLocale().name()),
        row(QStringLiteral("ramMB"), QStringLiteral("Memory (MB)"), megabytes, QString::number(megabytes)),
    };
}

void SoftwareUpdate::setPostponeRelaunchHandler(PostponeHandler handler)
{
    m_postpone = std::move(handler);
}

void SoftwareUpdate::relaunchForUpdate(const SoftwareUpdateItem& item)
{
    // A postpone handler may keep the closure and call it after this object is gone; the pointer
    // is null then and the call does nothing.
    QPointer<SoftwareUpdate> self(this);
    const auto relaunch = [self] {
        if (!self)
            return;
        // The tool is started before relaunchRequested goes out. If it cannot start, the signal is
        // not sent and the program keeps running.
        if (!relaunchAfterExit(self->m_bundlePath, QCoreApplication::applicationPid())) {
            SystemLog::write(
                QStringLiteral("Could not start the relaunch tool; start Quorvex again by hand"));
            return;
        }
        emit self->relaunchRequested();
    };
    // A handler that answers true has taken over and calls relaunch itself when it is ready; with
    // false, or with no handler, the relaunch happens now.
    if (!m_postpone || !m_postpone(item, relaunch))
        relaunch();
}

QString SoftwareUpdate::relaunchToolPath()
{
    return Paths::join(Bundle::resourcePath(), QStringLiteral("relaunch"));
}

bool SoftwareUpdate::relaunchAfterExit(const QString& bundlePath, qint64 pid)
{
    const QString tool = relaunchToolPath();
    // Also false when the file exists but may not be executed.
    if (!QFileInfo(tool).isExecutable()) {
        SystemLog::write(QStringLiteral("The relaunch tool %1 is missing").arg(tool));
        return false;
    }
    // Started detached so that the tool outlives this process, whose id it is given along with the
    // bundle to start. The answer is false if it could not be started.
    return QProcess::startDetached(tool, { bundlePath, QString::number(pid) }, Paths::home());
}
