/*
 * Pins what the QVPrefs functions return for registered defaults, exclusion presets, stored
 * records and loosely typed values. The inputs are handed over as QVariants, often of the wrong
 * type, because the readers must turn whatever is stored into a usable value or nothing. Qt Test
 * calls each slot by itself; two of them take their rows from a slot of the same name ending in
 * _data. The slots share no fields, so their order doesn't matter.
 */
#include "QVPreferenceKeys.h"
#include "TestEnvironment.h"

#include <QDir>

#include <QRegularExpression>
#include <QTest>

class PreferenceKeysTest : public QObject {
    Q_OBJECT

private slots:
    void defaultsAreTheDocumentedOnes();
    // Qt Test pairs this with escapePlainPattern by name, so rename both together.
    void escapePlainPattern_data();
    void escapePlainPattern();
    void recordsOfTheWrongShapeAreSkipped();
    void quarantineFolderInBothForms();
    void booleanReads_data();
    void booleanReads();
};

void PreferenceKeysTest::defaultsAreTheDocumentedOnes()
{
    const QVariantMap defaults = QVPrefs::registeredDefaults();
    // An exact count, so a default added or removed fails here until the number is changed too.
    QCOMPARE(defaults.size(), 16);
    QCOMPARE(defaults.value(QVPrefs::ScanArchives), QVariant(true));
    QCOMPARE(defaults.value(QVPrefs::ProxyMode), QVariant(QStringLiteral("system")));
    QCOMPARE(defaults.value(QVPrefs::ScanWithDaemon), QVariant(true));
    QCOMPARE(defaults.value(QVPrefs::LogScans), QVariant(true));
    QCOMPARE(defaults.value(QVPrefs::RememberCleanFiles), QVariant(true));
    QCOMPARE(defaults.value(QVPrefs::QuarantineInfected), QVariant(false));
    {
        // The home folder and its Documents and Desktop, where they exist.
        TestEnvironment::TempHome home;
        // Asks for the defaults anew at each call, since the list depends on which folders exist
        // at that moment; a list kept from the first call would fail the second comparison.
        const auto sources = [] {
            return QVPrefs::pathsOfRecords(
                QVPrefs::registeredDefaults().value(QVPrefs::SourceContents), QVPrefs::SourceName);
        };
        QCOMPARE(sources(), QStringList({ "~" }));
        QVERIFY(QDir().mkpath(home.path() + "/Documents"));
        QCOMPARE(sources(), QStringList({ "~", "~/Documents" }));
        QVERIFY(QDir().mkpath(home.path() + "/Desktop"));
        QCOMPARE(sources(), QStringList({ "~", "~/Documents", "~/Desktop" }));
    }
    // No example a user did not make; the examples offered are a Linux
    // home's, enabled when taken, each with its note.
    QVERIFY(defaults.contains(QVPrefs::ExcludePatterns));
    // A missing key would also read as an empty list, hence the contains check before it.
    QVERIFY(QVPrefs::exclusionRecords(defaults.value(QVPrefs::ExcludePatterns)).isEmpty());
    QVariantList presets;
    for (const QVariantMap& preset : QVPrefs::exclusionPresets())
        presets << preset;
    const auto examples = QVPrefs::exclusionRecords(presets);
    // A failed QCOMPARE leaves the function, so the indexes 0 to 3 below are never out of range.
    QCOMPARE(examples.size(), 4);
    QCOMPARE(examples[0].pattern, QStringLiteral("~/.cache"));
    QCOMPARE(examples[1].pattern, QStringLiteral("~/.local/share/Trash"));
    QVERIFY(!examples[0].regEx && !examples[1].regEx && examples[2].regEx && examples[3].regEx);
    for (const auto& example : examples) {
        QVERIFY(example.enabled);
        QVERIFY(!example.comments.isEmpty() && !example.comments.startsWith(QLatin1String("EXCLUDE_")));
        // Plain patterns are replaced by an empty expression, which is valid, so this tests the
        // regular expressions alone.
        QVERIFY(QRegularExpression(example.regEx ? example.pattern : QString()).isValid());
    }
    // Compared as seconds since the epoch, so the time zone the default is kept in makes no
    // difference.
    QCOMPARE(defaults.value(QVPrefs::ScheduleScanTime).toDateTime().toSecsSinceEpoch(),
        QDateTime::fromString("2001-03-24T15:45:00Z", Qt::ISODate).toSecsSinceEpoch());
}

void PreferenceKeysTest::escapePlainPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("escaped");
    // The tilde is dropped rather than expanded to a home folder.
    QTest::newRow("home relative") << "~/Music"
                                   << "/Music";
    QTest::newRow("dot and parentheses") << "/a/file (1).txt"
                                         << "/a/file \\(1\\)\\.txt";
    // Unquoted, a\.b becomes a\\\.b. Escaping the dot before the backslash would double the added
    // backslash as well and give four.
    QTest::newRow("backslash first") << "a\\.b"
                                     << "a\\\\\\.b";
    QTest::newRow("every special") << "[^$.|?*+()"
                                   << "\\[\\^\\$\\.\\|\\?\\*\\+\\(\\)";
    // QRegularExpression::escape would escape these too, so it can't stand in for this function.
    QTest::newRow("braces and closing bracket untouched") << "a]{1}"
                                                          << "a]{1}";
}

void PreferenceKeysTest::escapePlainPattern()
{
    QFETCH(QString, pattern);
    QFETCH(QString, escaped);
    QCOMPARE(QVPrefs::escapePlainPattern(pattern), escaped);
}

void PreferenceKeysTest::recordsOfTheWrongShapeAreSkipped()
{
    const QVariantList stored {
        QStringLiteral("not a record"),
        QVariantMap { { "excludePattern", "a" }, { "excludeEnabled", true } },
        QVariantMap { { "excludePattern", 5 }, { "excludeEnabled", "YES" }, { "excludeRegEx", true } },
        QVariantMap {},
    };
    const auto records = QVPrefs::exclusionRecords(stored);
    // Four go in and three come out: the bare string is dropped, so records[0] is the second
    // stored item. A map with bad or missing fields still counts.
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0].pattern, QStringLiteral("a"));
    QVERIFY(records[0].enabled && !records[0].regEx);
    QVERIFY(records[1].pattern.isEmpty()); // a number is no pattern
    QVERIFY(!records[2].enabled);
    QVERIFY(QVPrefs::exclusionRecords(QStringLiteral("not a list")).isEmpty());

    const QVariantList scans { QVariantMap { { "schedulePaths", "~/a" } },
        QVariantMap { { "schedulePaths", 3 } }, QStringLiteral("/b"),
        QVariantMap { { "schedulePaths", "/c" } } };
    // Here a wrongly typed field drops the whole record, unlike above; order and tilde are kept.
    QCOMPARE(QVPrefs::pathsOfRecords(scans, QVPrefs::SchedulePaths), QStringList({ "~/a", "/c" }));
}

void PreferenceKeysTest::quarantineFolderInBothForms()
{
    QCOMPARE(QVPrefs::quarantineFolderPath(QVariantMap { { "path", "~/Q" } }), QStringLiteral("~/Q"));
    QCOMPARE(QVPrefs::quarantineFolderPath(QStringLiteral("~/Q")), QStringLiteral("~/Q"));
    // Stricter than isEmpty: an empty string that isn't null would fail.
    QVERIFY(QVPrefs::quarantineFolderPath(QVariantList { 1 }).isNull());
    QVERIFY(QVPrefs::quarantineFolderPath(QVariant()).isNull());
}

void PreferenceKeysTest::booleanReads_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("null") << QVariant() << false;
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("number") << QVariant(1) << true;
    QTest::newRow("zero") << QVariant(0) << false;
    QTest::newRow("YES") << QVariant(QStringLiteral("YES")) << true;
    // QVariant::toBool would call this true, as it does most non-empty text, so boolValue can't
    // simply forward to it.
    QTest::newRow("text") << QVariant(QStringLiteral("maybe")) << false;
    QTest::newRow("list") << QVariant(QVariantList { true }) << false;
}

void PreferenceKeysTest::booleanReads()
{
    QFETCH(QVariant, value);
    QFETCH(bool, expected);
    QCOMPARE(QVPrefs::boolValue(value), expected);
}

QTEST_GUILESS_MAIN(PreferenceKeysTest)
#include "PreferenceKeysTest.moc"
