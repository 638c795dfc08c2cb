#pragma once

// For the picture programs run under a real display: the whole screen saved
// as FOLDER/NAME once the window manager and the windows have settled.
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QTest>

inline void picture(const QString& folder, const QString& name)
{
    QTest::qWait(1500);
    const QString file = folder + QLatin1Char('/') + name;
    QGuiApplication::primaryScreen()->grabWindow(0).save(file);
    qInfo("%s", qPrintable(file));
}
