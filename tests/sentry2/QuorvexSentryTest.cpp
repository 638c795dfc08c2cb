#include <QTest>
class QuorvexSentryTest : public QObject {
    Q_OBJECT
};
QTEST_MAIN(QuorvexSentryTest)
#include "QuorvexSentryTest.moc"
