#include "PropertyList.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

class PropertyListTest : public QObject {
    Q_OBJECT

private slots:
    void valuesSurviveARoundTrip_data();
    void valuesSurviveARoundTrip();
    void rejectsWhatIsNotAPropertyList_data();
    void rejectsWhatIsNotAPropertyList();
};

void PropertyListTest::valuesSurviveARoundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("integer") << QVariant(qint64(1234567890123));
    QTest::newRow("negative") << QVariant(qint64(-5));
    QTest::newRow("real") << QVariant(2.5);
    QTest::newRow("string") << QVariant(QStringLiteral("Grüße <&> \"x\""));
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
    QTest::newRow("binary header only") << QByteArray("bplist00");
}

void PropertyListTest::rejectsWhatIsNotAPropertyList()
{
    QFETCH(QByteArray, data);
    QVariant value;
    QVERIFY(!PropertyList::fromData(data, &value));
}

QTEST_GUILESS_MAIN(PropertyListTest)
#include "PropertyListTest.moc"
