#pragma once

#include "AppController.h"
#include "Bundle.h"
#include "Preferences.h"

#include <optional>
#include "PropertyList.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "RootPath.h"
#include "SheetPresenter.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Sheets and alerts that the test answers.
class ScriptedSheets : public SheetPresenter {
public:
    struct Shown {
        Sheet sheet;
        std::function<void(int)> done;
    };

    void beginSheet(QWidget*, const Sheet& sheet, std::function<void(int)> done) override
    {
        pending.append({ sheet, std::move(done) });
        tags.append(sheet.contextTag);
    }

    bool runAlertChoosingSecond(const QString& message, const QString&, const QString&) override
    {
        alerts.append(message);
        return alertAnswerYes;
    }

    // Ends the oldest sheet still up with the button's return code.
    void answer(int returnCode)
    {
        QVERIFY(!pending.isEmpty());
        Shown shown = pending.takeFirst();
        shown.done(returnCode);
    }
    QString pendingTag() const { return pending.isEmpty() ? QString() : pending.first().sheet.contextTag; }

    void endSheet(const QString& contextTag) override
    {
        ended.append(contextTag);
        pending.removeIf([&](const Shown& shown) { return shown.sheet.contextTag == contextTag; });
    }

    QList<Shown> pending;
    // The sheets taken down without an answer.
    QStringList ended;
    QStringList tags;
    QStringList alerts;
    bool alertAnswerYes = true;
};

// The clamscan -V line of an engine that has definitions, which the real
// tool cannot print here for want of official definitions.
inline const QByteArray engineWithDefinitionsLine = "ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026";

// A fresh home with the notice accepted, a bundle of our own around the
// built program's resources, a root folder that holds no engine, and a real
// engine prefix remembered as the engine path.
class AppFixture {
public:
    struct Options {
        int bundleVersion = 100;
        QString installerVersion = QStringLiteral("0");
        // The line the stand-in clamscan prints for -V; empty: the real tool.
        QByteArray versionLine = engineWithDefinitionsLine;
        bool engine = true;
        // The engine prefix holds a signature file (EICAR's); without one
        // the engine loads nothing and has no definitions at all.
        bool signatures = true;
        bool noticeAccepted = true;
        // "ScanWithDaemon" as stored: the tests scan with clamscan unless
        // they say otherwise; none leaves the default (through the daemon).
        std::optional<bool> scanWithDaemon = false;
    };

    AppFixture()
        : AppFixture(Options())
    {
    }

    explicit AppFixture(const Options& options)
        : m_options(options)
    {
        // No engine under the fixed candidates; the mount table stays the
        // machine's so that Trash folders are found.
        QFile::link(QStringLiteral("/proc"), m_root.path() + QStringLiteral("/proc"));
        RootPath::setRoot(m_root.path());
        // A home as a desktop session leaves it.
        QDir().mkpath(m_home.path() + QStringLiteral("/.local/share"));
        makeBundle();
        Bundle::setMainBundlePath(bundlePath());

        preferences = std::make_unique<Preferences>(QVPrefs::ApplicationIdentifier);
        if (options.engine) {
            TestEnvironment::EngineOptions engineOptions;
            engineOptions.eicar = options.signatures;
            engine = std::make_unique<TestEnvironment::EnginePrefix>(engineOptions);
            QVERIFY2(engine->isValid(), qPrintable(engine->errorText()));
            if (!options.versionLine.isEmpty()) {
                engine->replaceTool(QStringLiteral("bin/clamscan"),
                    "#!/bin/sh\n"
                    "# Stand-in for the version line only; scans run the real clamscan.\n"
                    "PREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
                    "if [ \"$1\" = \"-V\" ]; then echo '"
                        + options.versionLine
                        + "'; exit 0; fi\n"
                          "exec /usr/bin/clamscan --database=\"$PREFIX/share/clamav\" \"$@\"\n");
            }
            store(QVPrefs::PathToClamav, engine->path());
            store(QVPrefs::PathToUpdateLog, engine->path() + QStringLiteral("/share/clamav/freshclam.log"));
        } else {
            store(QVPrefs::PathToClamav, m_root.path() + QStringLiteral("/no-engine"));
        }
        if (options.scanWithDaemon)
            store(QVPrefs::ScanWithDaemon, *options.scanWithDaemon);
        if (options.noticeAccepted) {
            store(QVPrefs::BuildNumber, options.bundleVersion);
            store(QVPrefs::Donated, true);
        }
    }

    ~AppFixture()
    {
        controller.reset();
        RootPath::setRoot(QString());
        Bundle::setMainBundlePath(QString());
    }

    QString bundlePath() const { return m_bundle.path() + QStringLiteral("/Quorvex.app"); }
    QString resources() const { return bundlePath() + QStringLiteral("/Contents/Resources"); }
    QString home() const { return m_home.path(); }
    // The folder that stands for "/" (engine candidates, system files).
    QString root() const { return m_root.path(); }

    void store(const QString& key, const QVariant& value) { QVERIFY(preferences->setValue(key, value)); }
    QVariant stored(const QString& key) const { return preferences->storedValue(key); }

    AppController& create()
    {
        AppControllerEnvironment environment;
        environment.preferences = preferences.get();
        environment.sheets = &sheets;
        environment.heldModifiers = [this] { return heldModifiers; };
        environment.eventModifiers = [this] { return eventModifiers; };
        environment.webSite = QStringLiteral("http://127.0.0.1:9");
        environment.playsSounds = false;
        controller = std::make_unique<AppController>(environment);
        controller->utils()->setRetryDelaysForTests(10, 10);
        controller->setEngineCheckDelayAfterUpdate(50);
        QObject::connect(controller.get(), &AppController::terminateRequested, [this] { ++terminations; });
        return *controller;
    }

    AppController& launch(const QStringList& arguments = {})
    {
        if (!controller)
            create();
        controller->launch(arguments);
        return *controller;
    }

    // Launches and waits until start-up has completed.
    AppController& launchAndWait(const QStringList& arguments = {})
    {
        launch(arguments);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!controller->startingUp(), 20000); }();
        return *controller;
    }

    // A file that the agent's stand-in leaves when it is started.
    QString sentryLaunchedMarker() const { return m_bundle.path() + QStringLiteral("/sentry-launched"); }

    TestEnvironment::TempHome m_home;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<TestEnvironment::EnginePrefix> engine;
    ScriptedSheets sheets;
    std::unique_ptr<AppController> controller;
    Qt::KeyboardModifiers heldModifiers = Qt::NoModifier;
    Qt::KeyboardModifiers eventModifiers = Qt::NoModifier;
    int terminations = 0;

private:
    void makeBundle()
    {
        const QString built = TestEnvironment::buildDir() + QStringLiteral("/Quorvex.app/Contents");
        const QString contents = bundlePath() + QStringLiteral("/Contents");
        QDir().mkpath(contents + QStringLiteral("/Resources"));
        QFile::link(built + QStringLiteral("/MacOS"), contents + QStringLiteral("/MacOS"));
        QVariant builtInfo;
        PropertyList::read(built + QStringLiteral("/Info.plist"), &builtInfo);
        QVariantMap info = builtInfo.toMap();
        info.insert(QStringLiteral("CFBundleVersion"), QString::number(m_options.bundleVersion));
        PropertyList::write(contents + QStringLiteral("/Info.plist"), info);

        // Everything the built bundle carries, but an installer package of
        // the version the test asks for and a stand-in agent.
        const QDir builtResources(built + QStringLiteral("/Resources"));
        for (const QString& entry : builtResources.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry == QLatin1String("clamavEngineInstaller.pkg")
                || entry == QLatin1String("QuorvexSentry.app"))
                continue;
            QFile::link(builtResources.filePath(entry), resources() + QLatin1Char('/') + entry);
        }
        const QString package = resources() + QStringLiteral("/clamavEngineInstaller.pkg/Contents");
        QDir().mkpath(package);
        PropertyList::write(package + QStringLiteral("/Info.plist"),
            QVariantMap { { QStringLiteral("CFBundleShortVersionString"), m_options.installerVersion } });
        QFile::link(builtResources.filePath(QStringLiteral("clamavEngineInstaller.pkg/Contents/Resources")),
            package + QStringLiteral("/Resources"));

        const QString sentry = resources() + QStringLiteral("/QuorvexSentry.app/Contents");
        QDir().mkpath(sentry + QStringLiteral("/MacOS"));
        PropertyList::write(sentry + QStringLiteral("/Info.plist"),
            QVariantMap { { QStringLiteral("CFBundleExecutable"), QStringLiteral("QuorvexSentry") },
                { QStringLiteral("CFBundleIdentifier"), QVPrefs::SentryIdentifier } });
        const QString executable = sentry + QStringLiteral("/MacOS/QuorvexSentry");
        TestEnvironment::writeFile(executable,
            "#!/bin/sh\n# Stand-in for the watching agent: says that it was started.\ntouch '"
                + sentryLaunchedMarker().toUtf8() + "'\n");
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    Options m_options;
    QTemporaryDir m_root;
    QTemporaryDir m_bundle;
};
