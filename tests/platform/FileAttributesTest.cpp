#include "FileAttributes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// An item's own size: a symbolic link counts as the link, not as what it
// points to, so a growing target does not make a link look busy.
class FileAttributesTest : public QObject {
    Q_OBJECT

private slots:
    void itemSize();
};

void FileAttributesTest::itemSize()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(QByteArray(5000, 'x')), 5000);
    out.close();
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(file, link));
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dangling));

    QCOMPARE(FileAttributes::itemSize(file), std::optional<qint64>(5000));
    // A link's size is the length of the path it holds.
    QCOMPARE(FileAttributes::itemSize(link), std::optional<qint64>(file.toUtf8().size()));
    QVERIFY(FileAttributes::itemSize(dangling).has_value());
    QCOMPARE(FileAttributes::itemSize(dir.filePath(QStringLiteral("missing"))), std::nullopt);
}

QTEST_GUILESS_MAIN(FileAttributesTest)
#include "FileAttributesTest.moc"
