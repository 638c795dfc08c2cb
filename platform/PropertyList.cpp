#include "PropertyList.h"

#include "AnchoredFiles.h"

#include "InputFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTimeZone>

#include <plist/plist.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

// libplist's plist_get_string_val and plist_get_key_val abort on a text that
// holds U+0000, so texts are read with their stored length; one holding
// U+0000 makes the whole list damaged.
bool textOf(const char* bytes, uint64_t length, QString* text)
{
    // The length is tested before the pointer, so an empty text is accepted even if it comes with
    // a null pointer.
    if (length == 0) {
        text->clear();
        return true;
    }
    if (!bytes || std::memchr(bytes, 0, size_t(length)))
        return false;
    *text = QString::fromUtf8(bytes, qsizetype(length));
    return true;
}

bool stringValue(plist_t node, QString* text)
{
    uint64_t length = 0;
    const char* bytes = plist_get_string_ptr(node, &length);
    return textOf(bytes, length, text);
}

// A key node offers no length-aware read; its XML form is written with the
// stored length, escaping only "&", "<" and ">".
bool keyValue(plist_t key, QString* text)
{
    char* xml = nullptr;
    uint32_t size = 0;
    plist_to_xml(key, &xml, &size);
    const QByteArray bytes(xml, qsizetype(size));
    std::free(xml);
    const qsizetype open = bytes.indexOf("<key>");
    const qsizetype close = bytes.lastIndexOf("</key>");
    if (open < 0 || close < open + 5)
        return false;
    QByteArray raw = bytes.mid(open + 5, close - open - 5);
    raw.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'");
    // The ampersand goes last: a key holding the text &lt; is written as &amp;lt; and must come
    // back as &lt;. Replaced first, it would leave &lt; for the step above, which would turn it
    // into a bare "<".
    raw.replace("&amp;", "&");
    return textOf(raw.constData(), uint64_t(raw.size()), text);
}

// Nesting deeper than any real list has is damage. libplist parses, copies
// and frees by recursion, so such a list is refused before it sees it.
constexpr int deepest = 512;
// A binary list may name one object from many places; libplist makes a copy
// for each, so a small file can stand for billions of values, or for a few
// hundred thousand long texts. What it stands for once every copy is made is
// bounded as a size: each value counts for what it costs in memory at the
// least, and its text or data besides. The bound is the largest property
// list we read from a file, so a shared list is never bigger than a plain one
// could be.
constexpr quint64 valueCost = 32;
constexpr quint64 largestExpansion = InputFile::propertyListLimit;

// The XML form: counts the open <array> and <dict> elements, passing over
// comments, CDATA sections, processing instructions and the document type.
bool xmlShallowEnough(const QByteArray& data)
{
    const char* const begin = data.constData();
    const char* const end = begin + data.size();
    auto skipPast = [&](const char* from, const char* marker) {
        const qsizetype at = data.indexOf(marker, from - begin);
        return at < 0 ? end : begin + at + qsizetype(std::strlen(marker));
    };
    auto startsWith = [&](const char* at, const char* text) {
        const size_t n = std::strlen(text);
        return size_t(end - at) >= n && std::memcmp(at, text, n) == 0;
    };
    int depth = 0;
    for (const char* p = begin; p < end;) {
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        // Comments and CDATA sections also begin with "<!" and may hold a ">" inside, so they are
        // tested before the general case below.
        if (startsWith(p, "<!--")) {
            p = skipPast(p + 4, "-->");
            continue;
        }
        if (startsWith(p, "<![CDATA[")) {
            p = skipPast(p + 9, "]]>");
            continue;
        }
        if (startsWith(p, "<?")) {
            p = skipPast(p + 2, "?>");
            continue;
        }
        if (startsWith(p, "<!")) {
            p = skipPast(p + 2, ">");
            continue;
        }
        const bool closing = p + 1 < end && p[1] == '/';
        const char* name = p + 1 + int(closing);
        const char* tagEnd = skipPast(name, ">");
        const bool selfClosing = tagEnd - p >= 2 && tagEnd[-2] == '/' && tagEnd[-1] == '>';
        // The byte after the name must end it, so "dictionary" does not count as "dict". The
        // length test keeps name[n] inside the data.
        auto named = [&](const char* element) {
            const size_t n = std::strlen(element);
            if (size_t(end - name) <= n || std::memcmp(name, element, n) != 0)
                return false;
            const char after = name[n];
            return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n'
                || after == '\r';
        };
        // A self-closing element adds no level. The 512th open container passes and the 513th is
        // refused.
        if (named("array") || named("dict")) {
            if (closing)
                --depth;
            else if (!selfClosing && ++depth > deepest)
                return false;
        }
        p = tagEnd;
    }
    return true;
}

// Reads the most significant byte first: the bytes 01 02 give 258. Callers keep size within 1 to 8
// and the bytes inside the data.
quint64 bigEndian(const uchar* bytes, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// The binary form: follows the object references from the top object,
// iteratively, refusing a cycle, nesting deeper than `deepest` and an
// expanded size above `largestExpansion` once shared objects are counted as
// often as they are named. A damaged layout is refused too; libplist would
// refuse it anyway.
bool binaryShallowEnough(const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const quint64 size = quint64(data.size());
    if (size < 8 + 32)
        return false;
    const uchar* trailer = bytes + size - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objects = bigEndian(trailer + 8, 8);
    const quint64 top = bigEndian(trailer + 16, 8);
    const quint64 table = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objects == 0 || top >= objects
        || table >= size - 32 || objects > (size - 32 - table) / quint64(offsetSize))
        return false;

    struct Container {
        quint64 refsAt = 0; // where its references start
        quint64 refs = 0; // how many (keys and values for a dictionary)
        quint64 size = valueCost; // its own part of the expanded size
    };
    // The references of object `index` (none for a plain value) and its own
    // size: a text's or data's bytes come on top of the value's cost.
    auto containerAt = [&](quint64 index, Container* container) {
        const quint64 at = bigEndian(bytes + table + index * quint64(offsetSize), offsetSize);
        if (at < 8 || at >= table)
            return false;
        const int type = bytes[at] & 0xF0;
        const bool holds = type == 0xA0 || type == 0xC0 || type == 0xD0;
        const bool sized = type == 0x40 || type == 0x50 || type == 0x60 || type == 0x70;
        if (!holds && !sized) {
            *container = Container();
            return true;
        }
        quint64 count = bytes[at] & 0x0F;
        quint64 refsAt = at + 1;
        if (count == 0x0F) {
            if (refsAt >= table || (bytes[refsAt] & 0xF0) != 0x10)
                return false;
            const int countSize = 1 << (bytes[refsAt] & 0x0F);
            if (countSize > 8 || refsAt + 1 + quint64(countSize) > table)
                return false;
            count = bigEndian(bytes + refsAt + 1, countSize);
            refsAt += 1 + quint64(countSize);
        }
        if (sized) {
            // Data and texts in bytes; UTF-16 texts count two for each unit.
            const quint64 length = type == 0x60 ? count * 2 : count;
            if (count > table || length > table - refsAt)
                return false;
            *container = Container { refsAt, 0, valueCost + length };
            return true;
        }
        const quint64 refs = type == 0xD0 ? count * 2 : count;
        if (count > table || refs > (table - refsAt) / quint64(refSize))
            return false;
        *container = Container { refsAt, refs };
        return true;
    };

    enum : uchar { unseen, open, done };
    std::vector<uchar> state(objects, unseen);
    // The expanded size of each object done, capped just above the bound.
    std::vector<quint64> sizes(objects, 0);
    auto add = [](quint64 a, quint64 b) { return std::min(largestExpansion + 1, a + b); };
    struct Frame {
        quint64 index;
        Container container;
        quint64 next = 0;
        quint64 size = 0;
    };
    std::vector<Frame> path;
    auto enter = [&](quint64 index) {
        Container container;
        if (!containerAt(index, &container))
            return false;
        state[index] = open;
        path.push_back(Frame { index, container, 0, container.size });
        return int(path.size()) <= deepest + 1;
    };
    if (!enter(top))
        return false;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.size > largestExpansion)
            return false;
        if (frame.next == frame.container.refs) {
            state[frame.index] = done;
            sizes[frame.index] = frame.size;
            const quint64 counted = frame.size;
            path.pop_back();
            if (!path.empty())
                path.back().size = add(path.back().size, counted);
            continue;
        }
        const quint64 child = bigEndian(
            bytes + frame.container.refsAt + frame.next * quint64(refSize), refSize);
        ++frame.next;
        if (child >= objects || state[child] == open)
            return false;
        if (state[child] == done) {
            frame.size = add(frame.size, sizes[child]);
            continue;
        }
        if (!enter(child))
            return false;
    }
    return sizes[top] <= largestExpansion;
}

bool shallowEnough(const QByteArray& data)
{
    if (data.startsWith("bplist00"))
        return binaryShallowEnough(data);
    return xmlShallowEnough(data);
}

// Fills value only on success; a failure anywhere inside gives up the whole tree rather than
// dropping one entry.
bool toVariant(plist_t node, QVariant* value, int depth = 0)
{
    // Also for lists made in memory, which the scan above never saw.
    if (depth > deepest)
        return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        *value = bool(b);
        return true;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        *value = qint64(v);
        return true;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        *value = v;
        return true;
    }
    case PLIST_STRING: {
        QString text;
        if (!stringValue(node, &text))
            return false;
        *value = text;
        return true;
    }
    case PLIST_DATE: {
        // Both parts count from the reference date and are joined in whole milliseconds: -2
        // seconds and 500000 microseconds make -1500 ms.
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        *value = referenceDate().addMSecs(qint64(sec) * 1000 + usec / 1000).toLocalTime();
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        *value = QByteArray(bytes, bytes ? qsizetype(length) : 0);
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            QVariant item;
            if (!toVariant(plist_array_get_item(node, i), &item, depth + 1))
                return false;
            list.append(item);
        }
        *value = list;
        return true;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool whole = true;
        for (;;) {
            plist_t item = nullptr;
            // Asks for no key text; keyValue reads it from the key node instead, so a key with
            // U+0000 fails the list rather than aborting the program.
            plist_dict_next_item(node, it, nullptr, &item);
            if (!item)
                break;
            QString key;
            QVariant itemValue;
            if (!keyValue(plist_dict_item_get_key(item), &key) || !toVariant(item, &itemValue, depth + 1)) {
                whole = false;
                break;
            }
            map.insert(key, itemValue);
        }
        // Reached after a full walk and after a failed entry alike, so the iterator is freed
        // either way.
        std::free(it);
        if (whole)
            *value = map;
        return whole;
    }
    // A node of another type becomes a null QVariant and does not fail the list.
    default:
        *value = QVariant();
        return true;
    }
}

// Builds a tree that the caller must free. An array or dictionary node takes ownership of the
// children put into it, so freeing the root frees them all.
plist_t fromVariant(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QDateTime: {
        const qint64 ms = referenceDate().msecsTo(value.toDateTime());
        // Rounds down so that the microseconds are not negative: for -1500 ms, (1500 + 999) / 1000
        // is 2, giving -2 seconds and 500000 microseconds. Plain division would give -1 and
        // -500000.
        const qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        return plist_new_date(int32_t(sec), int32_t((ms - sec * 1000) * 1000));
    }
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList())
            plist_array_append_item(array, fromVariant(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), fromVariant(it.value()));
        return dict;
    }
    // Types without a case are stored as their text and read back as QString; a null QVariant
    // becomes an empty text.
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

} // namespace

namespace {

// libplist writes and reads reals with the C library's number functions, which
// follow the program's locale: under a German one 2.5 became "2,5" and was read
// back as 2. The lists are exchanged with other programs, so this thread uses
// the C locale's numbers while libplist works.
class CNumbers {
public:
    // newlocale changes only the number category of the duplicate and takes it over, so the other
    // categories stay the program's. uselocale affects this thread alone and returns the locale to
    // restore. If newlocale fails, m_c is null and the thread's locale is left as it is.
    CNumbers()
        : m_c(newlocale(LC_NUMERIC_MASK, "C", duplocale(LC_GLOBAL_LOCALE)))
        , m_previous(m_c ? uselocale(m_c) : nullptr)
    {
    }
    ~CNumbers()
    {
        if (m_c) {
            // Restored first, because a locale must not be freed while a thread still uses it.
            uselocale(m_previous);
            freelocale(m_c);
        }
    }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    // Declared before m_previous: members are initialised in this order, and m_previous depends on
    // m_c.
    locale_t m_c;
    locale_t m_previous;
};

} // namespace

namespace PropertyList {

bool fromData(const QByteArray& data, QVariant* value, QString* error)
{
    if (!data.isEmpty() && !shallowEnough(data)) {
        if (error)
            *error = QStringLiteral(
                "the list is nested too deeply or stands for too much once its shared values are copied");
        return false;
    }
    const CNumbers numbers;
    plist_t root = nullptr;
    if (!data.isEmpty())
        plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root) {
        if (error)
            *error = QStringLiteral("not a property list");
        return false;
    }
    const bool whole = toVariant(root, value);
    plist_free(root);
    if (!whole && error)
        *error = QStringLiteral("a text holds U+0000 or the list is nested too deeply");
    return whole;
}

bool read(const QString& path, QVariant* value, QString* error, std::size_t limit)
{
    QByteArray data;
    if (!InputFile::read(path, limit, &data, error))
        return false;
    return fromData(data, value, error);
}

QByteArray toXml(const QVariant& value)
{
    const CNumbers numbers;
    plist_t root = fromVariant(value);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    QByteArray bytes(xml, qsizetype(length));
    std::free(xml);
    plist_free(root);
    return bytes;
}

bool write(const QString& path, const QVariant& value, QString* error)
{
    const QFileInfo target(path);
    const AnchoredFiles::Descriptor folder
        = AnchoredFiles::openFolder(QFile::encodeName(target.absolutePath()), error);
    // The value is turned into XML only if the folder could be opened, and the folder stays open
    // until replace returns.
    return folder.isOpen() && AnchoredFiles::replace(folder, QFile::encodeName(target.fileName()), toXml(value), error);
}

} // namespace PropertyList
