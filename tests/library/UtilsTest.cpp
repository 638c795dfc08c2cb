#include <QTest>
class UtilsTest : public QObject {
    Q_OBJECT
};
QTEST_GUILESS_MAIN(UtilsTest)
#include "UtilsTest.moc"
