#pragma once

#include "QVEngineCheckerDelegate.h"

#include <QObject>
#include <QString>

class QProcess;

// Finds out whether the engine at the facade's current engine path works,
// reads its version, decides whether the definitions or the engine need
// updating and which command-line features the engine has; starts and talks
// to clamd. runCheck and startClamd run on the checker's thread; the daemon
// queries may be called on any thread.
class QVEngineChecker : public QObject {
    Q_OBJECT

public:
    explicit QVEngineChecker(QVEngineCheckerDelegate* delegate);
    ~QVEngineChecker() override;

    void runCheck();
    void startClamd();

    bool clamdRunning();
    bool clamdResponding();
    void quitClamd();
    bool talkToClamdWithCommand(const QString& command);
    void discernClamdSocketLocation();

    QString versionString() const;

private:
    QVEngineCheckerDelegate* delegate;
    QString m_versionString;
    QString clamdSocket;
    bool engineFound = false;
    bool dbNeedsUpdated = false;
    bool engineNeedsUpdated = false;
    QProcess* unixTask = nullptr;
};
