#include "InputFile.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

// Files we parse are read whole, but only regular files and only up to the
// limit of their kind: a link to /dev/zero or a FIFO nobody writes is
// refused at once rather than filling memory or waiting for ever.
class InputFileTest : public QObject {
    Q_OBJECT

private slots:
    void readsARegularFileUpToTheLimit();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void missingIsToldApart();
};

void InputFileTest::readsARegularFileUpToTheLimit()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    writeFile(path, QByteArray(1000, 'x'));
    QByteArray contents;
    QString error;
    QVERIFY2(InputFile::read(path, 1000, &contents, &error), qPrintable(error));
    QCOMPARE(contents, QByteArray(1000, 'x'));
    // Through a link too.
    QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("link"))));
    QVERIFY(InputFile::read(dir.filePath(QStringLiteral("link")), 1000, &contents));
    QCOMPARE(contents.size(), 1000);
    writeFile(path, QByteArray());
    QVERIFY(InputFile::read(path, 1000, &contents));
    QVERIFY(contents.isEmpty());

    // One byte more is too large; what was read before stays as it was.
    contents = "before";
    writeFile(path, QByteArray(1001, 'x'));
    QVERIFY(!InputFile::read(path, 1000, &contents, &error));
    QCOMPARE(error, QStringLiteral("larger than 0 KB"));
    QCOMPARE(contents, QByteArray("before"));
    // A large (sparse) file is refused by its size, without reading it.
    QFile big(path);
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(qint64(200) * 1024 * 1024));
    big.close();
    QVERIFY(!InputFile::read(path, InputFile::jobFileLimit, &contents, &error));
    QCOMPARE(error, QStringLiteral("larger than 1024 KB"));
}

void InputFileTest::refusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to /dev/zero") << "zero";
    QTest::newRow("FIFO without a writer") << "fifo";
    QTest::newRow("link to a FIFO") << "fifo link";
    QTest::newRow("folder") << "folder";
    QTest::newRow("character device") << "null";
}

void InputFileTest::refusesWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("input"));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind.startsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("fifo"))
            path = fifo;
        else
            QVERIFY(QFile::link(fifo, path));
    } else if (kind == QLatin1String("folder")) {
        path = dir.path();
    } else {
        path = QStringLiteral("/dev/null");
    }
    QByteArray contents;
    QString error;
    QVERIFY(!InputFile::read(path, InputFile::preferencesLimit, &contents, &error));
    QCOMPARE(error, QStringLiteral("not a regular file"));
    QVERIFY(contents.isEmpty());
}

void InputFileTest::missingIsToldApart()
{
    QTemporaryDir dir;
    QByteArray contents;
    QString error;
    bool missing = false;
    QVERIFY(!InputFile::read(dir.filePath(QStringLiteral("none")), 10, &contents, &error, &missing));
    QVERIFY(missing);
    QVERIFY(!error.isEmpty());
    writeFile(dir.filePath(QStringLiteral("f")), "x");
    QVERIFY(InputFile::read(dir.filePath(QStringLiteral("f")), 10, &contents, &error, &missing));
    QVERIFY(!missing);
}

QTEST_GUILESS_MAIN(InputFileTest)
#include "InputFileTest.moc"
