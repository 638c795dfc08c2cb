#pragma once

#include <QProcess>
#include <QString>

// Lays out a throw-away engine path with the EICAR signature at `prefix`,
// with the engine installer's script from the build tree. Answers whether it
// succeeded.
inline bool layOutBenchEngine(const QString& prefix)
{
    const QString installer = QStringLiteral(QUORVEX_BUILD_DIR
        "/Quorvex.app/Contents/Resources/clamavEngineInstaller.pkg/Contents/Resources/install-engine");
    return QProcess::execute(QStringLiteral("/bin/sh"),
               { installer, QStringLiteral("--prefix"), prefix, QStringLiteral("--eicar"),
                   QStringLiteral("--no-packages") })
        == 0;
}
