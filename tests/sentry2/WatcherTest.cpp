#include <QTest>
class WatcherTest : public QObject {
    Q_OBJECT
};
QTEST_MAIN(WatcherTest)
#include "WatcherTest.moc"
