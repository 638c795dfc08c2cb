#pragma once

#include <QObject>

// The machine going to sleep and waking up: logind's PrepareForSleep signal
// on the system bus. Without a system bus nothing arrives.
class SleepWatcher : public QObject {
    Q_OBJECT

public:
    explicit SleepWatcher(QObject* parent = nullptr);

signals:
    void willSleep();
    void didWake();

private slots:
    void prepareForSleep(bool sleeping);
};
