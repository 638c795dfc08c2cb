/*
 * Checks that values survive being written as XML and read back, and that broken or hostile input
 * is refused with a message instead of ending the program or using up its memory. Binary lists are
 * put together by helpers, as the writer would not make such shapes. Refused and accepted inputs
 * lie close to each other on purpose: together they show where the bounds on depth and on expanded
 * size are, so a change to a bound has to keep both sides in mind.
 */
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <clocale>

class PropertyListTest : public QObject {
    Q_OBJECT

private slots:
    void valuesSurviveARoundTrip_data();
    void valuesSurviveARoundTrip();
    void realsSurviveADecimalCommaLocale();
    void rejectsWhatIsNotAPropertyList_data();
    void rejectsWhatIsNotAPropertyList();
    void readsKeysOfEveryKind();
    void acceptsNestingUpToTheLimit();
};

void PropertyListTest::valuesSurviveARoundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("bool") << QVariant(true);
    // Too large for 32 bits, so a narrower type on the way would change it.
    QTest::newRow("integer") << QVariant(qint64(1234567890123));
    QTest::newRow("negative") << QVariant(qint64(-5));
    QTest::newRow("real") << QVariant(2.5);
    QTest::newRow("string") << QVariant(QStringLiteral("Grüße <&> \"x\""));
    // The length is given because the first byte is zero, where a plain C string would end.
    QTest::newRow("data") << QVariant(QByteArray("\x00\x01\xff", 3));
    QTest::newRow("date") << QVariant(QDateTime(QDate(2001, 3, 24), QTime(15, 45), QTimeZone::utc()));
    QTest::newRow("nested") << QVariant(QVariantMap {
        { QStringLiteral("list"),
            QVariantList { 1, QStringLiteral("a"), QVariantMap { { QStringLiteral("k"), false } } } },
        { QStringLiteral("empty"), QVariantMap() },
    });
}

void PropertyListTest::valuesSurviveARoundTrip()
{
    QFETCH(QVariant, value);
    const QByteArray xml = PropertyList::toXml(value);
    QVERIFY(xml.startsWith("<?xml"));
    QVariant back;
    QVERIFY(PropertyList::fromData(xml, &back));
    // Dates and integers are compared by value, since the type or time zone read back may differ
    // from the one written.
    if (value.typeId() == QMetaType::QDateTime)
        QCOMPARE(back.toDateTime().toUTC(), value.toDateTime());
    else if (value.typeId() == QMetaType::LongLong)
        QCOMPARE(back.toLongLong(), value.toLongLong());
    else
        QCOMPARE(back, value);
}

void PropertyListTest::rejectsWhatIsNotAPropertyList_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("hello");
    QTest::newRow("truncated xml") << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    // The signature alone, without the objects and the trailer a binary list ends with.
    QTest::newRow("binary header only") << QByteArray("bplist00");
    // A text holding U+0000 made libplist abort the program.
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    QTest::newRow("U+0000 in a key") << TestEnvironment::binaryDictionary(nul, QStringLiteral("v"));
    QTest::newRow("U+0000 in a string") << TestEnvironment::binaryDictionary(QStringLiteral("k"), nul);
    // The length of 60 carries the text past the zero byte after "a"; without it the input would
    // end there and be refused merely as cut short.
    QTest::newRow("U+0000 in an XML string")
        << QByteArray("<plist><dict><key>k</key><string>a\0b</string></dict></plist>", 60);
    QTest::newRow("nested too deeply") << QByteArray("<plist>") + QByteArray("<array>").repeated(5000)
            + QByteArray("</array>").repeated(5000) + QByteArray("</plist>");
    // Refused before libplist, which recursed through them off the stack,
    // looped for ever, or made billions of copies.
    using TestEnvironment::binaryNestedArrays;
    using TestEnvironment::nestedArrays;
    QTest::newRow("200,000 nested arrays (3 MB)") << nestedArrays(200000);
    // 500 levels are accepted below, so the limit lies between the two.
    QTest::newRow("513 nested arrays") << nestedArrays(513);
    QTest::newRow("nested dictionaries") << QByteArray("<plist>")
            + QByteArray("<dict><key>k</key>").repeated(100000) + QByteArray("</dict>").repeated(100000)
            + QByteArray("</plist>");
    QTest::newRow("binary: 200,000 nested arrays") << binaryNestedArrays(200000);
    // One small object is enough for endless depth when it refers to itself.
    QTest::newRow("binary: an array holding itself") << binaryNestedArrays(1, 1, true);
    QTest::newRow("binary: a cycle of two") << binaryNestedArrays(2, 1, true);
    // Each array refers twice to the next, so the number of values doubles at every level while
    // the file grows by one small object.
    QTest::newRow("binary: 2^40 values from 40 objects") << binaryNestedArrays(40, 2);
    // Fewer values than a million, but copied out they made 27 MB of XML and
    // took 157 MB: what a list stands for is bounded as a size.
    QTest::newRow("binary: 2^19 values from 19 objects") << binaryNestedArrays(19, 2);
    // The marker announces a text of 0x1000, that is 4096, bytes. Reached along 2^12 ways it
    // stands for 16 MB, out of a file of little more than 4 KB.
    QTest::newRow("binary: 4096 copies of a 4 KB text")
        << binaryNestedArrays(13, 2, false, QByteArray("\x5F\x11\x10\x00", 4) + QByteArray(4096, 'x'));
    QTest::newRow("binary: 4096 copies of 4 KB of data")
        << binaryNestedArrays(13, 2, false, QByteArray("\x4F\x11\x10\x00", 4) + QByteArray(4096, 'x'));
    // The length of such a text counts units of two bytes: 0x0800 is 2048 units, which take up the
    // 4096 bytes that follow.
    QTest::newRow("binary: 4096 copies of a UTF-16 text of 2048 units")
        << binaryNestedArrays(13, 2, false, QByteArray("\x6F\x11\x08\x00", 4) + QByteArray(4096, 'x'));
    // Announces 4096 bytes, but one follows; trusting the length would mean reading past the end
    // of the data.
    QTest::newRow("binary: a text longer than the file")
        << binaryNestedArrays(3, 1, false, QByteArray("\x5F\x11\x10\x00x", 5));
    // The array with a single reference, to object 2, is made to point to object 9, which the list
    // does not have.
    QTest::newRow("binary: reference past the objects")
        << binaryNestedArrays(3).replace(QByteArray("\xA1\x02", 2), QByteArray("\xA1\x09", 2));
}

void PropertyListTest::rejectsWhatIsNotAPropertyList()
{
    QFETCH(QByteArray, data);
    QVariant value;
    QString error;
    QVERIFY(!PropertyList::fromData(data, &value, &error));
    // A refusal has to give its reason too.
    QVERIFY(!error.isEmpty());
}

void PropertyListTest::readsKeysOfEveryKind()
{
    // Keys are read through their XML form, which escapes some characters.
    for (const QString& text : { QStringLiteral("Grüße <&>"), QStringLiteral("ABCDEFGHIJKLMN") }) {
        QVariant value;
        QVERIFY(PropertyList::fromData(TestEnvironment::binaryDictionary(text, text), &value));
        QCOMPARE(value, QVariant(QVariantMap { { text, text } }));
    }
    // Texts that could upset the XML form: a long key with a letter outside ASCII, one that looks
    // like an entity and a closing tag and must come back literally, and an empty one.
    const QVariantMap keys { { QStringLiteral("x").repeated(300) + QStringLiteral("é"), 1 },
        { QStringLiteral("&amp; \"'</key>"), 2 }, { QString(), 3 } };
    QVariant value;
    QVERIFY(PropertyList::fromData(PropertyList::toXml(keys), &value));
    QCOMPARE(value.toMap(), keys);
}

void PropertyListTest::acceptsNestingUpToTheLimit()
{
    QVariant value;
    QString error;
    QVERIFY2(PropertyList::fromData(TestEnvironment::nestedArrays(500), &value, &error), qPrintable(error));
    QVERIFY2(PropertyList::fromData(TestEnvironment::binaryNestedArrays(500), &value, &error), qPrintable(error));
    // Shared objects are fine while what they stand for stays small:
    // 2^12 empty arrays.
    QVERIFY2(PropertyList::fromData(TestEnvironment::binaryNestedArrays(13, 2), &value, &error), qPrintable(error));
    // And so is one shared text copied a thousand times (1 MB in all).
    QVERIFY2(PropertyList::fromData(TestEnvironment::binaryNestedArrays(11, 2, false,
                                        QByteArray("\x5F\x11\x03\xE8", 4) + QByteArray(1000, 'x')),
                 &value, &error),
        qPrintable(error));
    // Markup in comments and texts is no nesting.
    const QByteArray commented = "<plist><!-- " + QByteArray("<array>").repeated(1000)
        + " --><array><string>&lt;array&gt;</string><array/></array></plist>";
    // Counting the text "<array>" wherever it occurs would find 1000 levels in the comment alone,
    // while the real depth is two.
    QVERIFY2(PropertyList::fromData(commented, &value, &error), qPrintable(error));
    QCOMPARE(value.toList().size(), 2);
}

// A German desktop writes 2.5 as "2,5"; the lists must not.
void PropertyListTest::realsSurviveADecimalCommaLocale()
{
    // Copied into a string, since a later setlocale() call may overwrite the text the pointer
    // refers to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        QSKIP("the de_DE.UTF-8 locale is not generated");
    const QByteArray xml = PropertyList::toXml(QVariantMap { { QStringLiteral("r"), 2.5 } });
    QVariant back;
    // Reading is checked with a number of its own, still under the German locale, where a parser
    // that follows the locale would stop at the point and give 2.
    const bool read = PropertyList::fromData(QByteArray(xml).replace("2.5", "2.75"), &back, nullptr);
    // Restored before the checks, because a failing one returns and would leave the locale to the
    // tests after it.
    std::setlocale(LC_NUMERIC, previous.c_str());
    // Compared without the closing tag, so zeros after the 5 would do no harm.
    QVERIFY2(xml.contains("<real>2.5"), xml.constData());
    QVERIFY(read);
    QCOMPARE(back.toMap().value(QStringLiteral("r")), QVariant(2.75));
}

QTEST_GUILESS_MAIN(PropertyListTest)
#include "PropertyListTest.moc"
