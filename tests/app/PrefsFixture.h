#pragma once

#include "Bundle.h"
#include "Paths.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "QVUtilsDelegate.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// An owner of the facade that wants nothing.
class QuietOwner : public QVUtilsDelegate {
public:
    void scanStarted() override { }
    void scanFinishedWithStatus(int) override { }
    void scanCrashed(const QString&) override { }
    void infectionFound(const QString&, const QString&) override { }
};

// A fresh home, the main application's preferences through a facade, the
// built bundle as the running one, and a root folder whose bin/launchctl is
// a stand-in that records each call with whether the job file was there.
class PrefsFixture {
public:
    explicit PrefsFixture(bool standInLaunchctl = true)
    {
        Bundle::setMainBundlePath(TestEnvironment::buildDir() + QStringLiteral("/Quorvex.app"));
        if (standInLaunchctl) {
            RootPath::setRoot(root.path());
            QDir().mkpath(root.path() + QStringLiteral("/bin"));
            const QString script
                = QStringLiteral("#!/bin/sh\n"
                                 "if [ -e \"$3\" ]; then state=present; else state=absent; fi\n"
                                 "printf '%s %s %s %s\\n' \"$1\" \"$2\" \"$3\" $state >> '%1'\n")
                      .arg(recordPath());
            TestEnvironment::writeFile(root.path() + QStringLiteral("/bin/launchctl"), script.toUtf8());
            QFile::setPermissions(root.path() + QStringLiteral("/bin/launchctl"),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        preferences = std::make_unique<Preferences>(QVPrefs::ApplicationIdentifier);
        utils = std::make_unique<QVUtils>(&owner, preferences.get());
    }
    ~PrefsFixture()
    {
        utils.reset();
        RootPath::setRoot(QString());
        Bundle::setMainBundlePath(QString());
    }

    QString recordPath() const { return root.path() + QStringLiteral("/launchctl.record"); }
    // "verb -w path present|absent" per call, oldest first.
    QStringList launchctlCalls() const
    {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString jobPath(const QString& kind) const
    {
        return Paths::join(
            utils->launchAgentsDir(), QStringLiteral("org.quorvex.Quorvex.%1.plist").arg(kind));
    }
    // What another program reads from the shared domain now.
    QVariant storedValue(const QString& key) const
    {
        Preferences other(QVPrefs::ApplicationIdentifier);
        return other.storedValue(key);
    }

    TestEnvironment::TempHome home;
    QTemporaryDir root;
    QuietOwner owner;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<QVUtils> utils;
};
