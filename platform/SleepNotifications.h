#pragma once

#include <QDBusMessage>
#include <QObject>

// The machine going to sleep and waking up: logind's PrepareForSleep signal
// on the system bus (true before sleep, false after wake). Only the signal
// of the bus name org.freedesktop.login1 counts. Without a system bus
// nothing arrives.
class SleepNotifications : public QObject {
    Q_OBJECT

public:
    explicit SleepNotifications(QObject* parent = nullptr);
    bool isConnected() const { return m_connected; }

signals:
    void willSleep();
    void didWake();

private slots:
    void onMessage(const QDBusMessage& message);


private:
    void prepareForSleep(bool sleeping);
    bool m_connected = false;
};
