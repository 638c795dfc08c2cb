#include "QVEngineChecker.h"

QVEngineChecker::QVEngineChecker(QVEngineCheckerDelegate* delegate)
    : delegate(delegate)
{
}

QVEngineChecker::~QVEngineChecker() = default;

void QVEngineChecker::runCheck() { }
void QVEngineChecker::startClamd() { }
bool QVEngineChecker::clamdRunning() { return false; }
bool QVEngineChecker::clamdResponding() { return false; }
void QVEngineChecker::quitClamd() { }
bool QVEngineChecker::talkToClamdWithCommand(const QString&) { return false; }
void QVEngineChecker::discernClamdSocketLocation() { }
QString QVEngineChecker::versionString() const { return m_versionString; }
