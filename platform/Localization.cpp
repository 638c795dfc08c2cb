#include "Localization.h"

#include "InputFile.h"

#include <QFile>
#include <QMutex>

namespace {

QMutex& lock()
{
    static QMutex mutex;
    return mutex;
}

QString& overrideFolder()
{
    static QString folder;
    return folder;
}

QHash<QString, QString>& table()
{
    static QHash<QString, QString> texts;
    return texts;
}

bool& loaded()
{
    static bool value = false;
    return value;
}

void loadFile(const QString& path)
{
    // The built-in texts are a resource of the program; a strings file on
    // disk is read like every file we parse.
    QByteArray contents;
    if (path.startsWith(QLatin1Char(':'))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        contents = file.readAll();
    } else if (!InputFile::read(path, InputFile::stringsLimit, &contents)) {
        return;
    }
    const auto texts = Localization::parseStrings(QString::fromUtf8(contents));
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        table().insert(it.key(), it.value());
}

// Reads one quoted string starting at `pos` (on the opening quote).
bool readQuoted(const QString& text, qsizetype& pos, QString* out)
{
    if (pos >= text.size() || text.at(pos) != QLatin1Char('"'))
        return false;
    ++pos;
    QString value;
    while (pos < text.size()) {
        const QChar c = text.at(pos++);
        if (c == QLatin1Char('"')) {
            *out = value;
            return true;
        }
        if (c == QLatin1Char('\\') && pos < text.size()) {
            const QChar e = text.at(pos++);
            if (e == QLatin1Char('n'))
                value += QLatin1Char('\n');
            else if (e == QLatin1Char('t'))
                value += QLatin1Char('\t');
            else
                value += e;
            continue;
        }
        value += c;
    }
    return false;
}

void skipSpaceAndComments(const QString& text, qsizetype& pos)
{
    while (pos < text.size()) {
        if (text.at(pos).isSpace()) {
            ++pos;
        } else if (text.mid(pos, 2) == QLatin1String("//")) {
            while (pos < text.size() && text.at(pos) != QLatin1Char('\n'))
                ++pos;
        } else if (text.mid(pos, 2) == QLatin1String("/*")) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), pos + 2);
            pos = end < 0 ? text.size() : end + 2;
        } else {
            break;
        }
    }
}

} // namespace

namespace Localization {

QHash<QString, QString> parseStrings(const QString& text)
{
    QHash<QString, QString> result;
    qsizetype pos = 0;
    for (;;) {
        skipSpaceAndComments(text, pos);
        QString key, value;
        if (!readQuoted(text, pos, &key))
            break;
        skipSpaceAndComments(text, pos);
        if (pos >= text.size() || text.at(pos) != QLatin1Char('='))
            break;
        ++pos;
        skipSpaceAndComments(text, pos);
        if (!readQuoted(text, pos, &value))
            break;
        skipSpaceAndComments(text, pos);
        if (pos < text.size() && text.at(pos) == QLatin1Char(';'))
            ++pos;
        result.insert(key, value);
    }
    return result;
}

QString text(const QString& key)
{
    QMutexLocker locker(&lock());
    if (!loaded()) {
        loaded() = true;
        loadFile(QStringLiteral(":/en.lproj/Localizable.strings"));
        if (!overrideFolder().isEmpty())
            loadFile(overrideFolder() + QStringLiteral("/en.lproj/Localizable.strings"));
    }
    const auto it = table().constFind(key);
    return it == table().cend() ? key : it.value();
}

void setResourceFolder(const QString& folder)
{
    QMutexLocker locker(&lock());
    overrideFolder() = folder;
    loaded() = false;
    table().clear();
}

} // namespace Localization
