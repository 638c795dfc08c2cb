#pragma once

#include <QObject>

class QSocketNotifier;

// The polite termination signals (SIGTERM, as at the end of a desktop
// session, and SIGINT) delivered as a Qt signal on the main thread, so that
// a program can end the way its own Quit command does. One per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};
