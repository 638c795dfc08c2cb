#include <QTest>
class ThrobberTest : public QObject {
    Q_OBJECT
};
QTEST_MAIN(ThrobberTest)
#include "ThrobberTest.moc"
