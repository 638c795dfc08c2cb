/*
 * Sets up an isolated world for agent tests and tears it down again. The constructor redirects the
 * root and the main bundle path, then fills the shared preferences with folders and, on request,
 * an engine. A test may still adjust those preferences before calling create(), which builds the
 * agent and wires it to the scripted alerts, the keyboard modifiers and the termination counter.
 * The destructor takes the agent down before the things it points to.
 */
#pragma once

#include "Bundle.h"
#include "Localization.h"
#include "NotificationServer.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "QuorvexSentry_AppDelegate.h"
#include "RootPath.h"
#include "SentryAlerts.h"
#include "SystemLog.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Alerts the test answers: each shown alert takes the next answer (the
// default button when none is queued) and is remembered by its message.
class ScriptedAlerts : public SentryAlerts {
public:
    int runModal(
        const QString& messageKey, const QString& informativeKey, const QString&, const QString&) override
    {
        // Both lists grow together here, but runModalWithTexts adds to shown alone. After one call
        // of each, shown has two entries and informative one, so their indexes need not match.
        shown << messageKey;
        informative << informativeKey;
        return answers.isEmpty() ? DefaultButton : answers.takeFirst();
    }
    int runModalWithTexts(const QString& message, const QString&, const QString&, const QString&) override
    {
        shown << message;
        return answers.isEmpty() ? DefaultButton : answers.takeFirst();
    }

    QStringList shown;
    QStringList informative;
    QList<int> answers;
};

// A fresh home, a root with no engine under the fixed candidates, the built
// agent bundle as the running one, the shared domain with one watched
// folder, and the agent's own domain.
class SentryFixture {
public:
    struct Options {
        // Neither flag has a default, so callers set both; the plain constructor passes false and
        // true.
        bool engine; // a real engine prefix remembered as the engine path
        bool watchFolder;
    };

    SentryFixture()
        : SentryFixture(Options { false, true })
    {
    }

    explicit SentryFixture(const Options& options)
    {
        // Makes the real process table reachable below the temporary root.
        QFile::link(QStringLiteral("/proc"), m_root.path() + QStringLiteral("/proc"));
        RootPath::setRoot(m_root.path());
        QDir().mkpath(m_home.path() + QStringLiteral("/.local/share"));
        Bundle::setMainBundlePath(TestEnvironment::buildDir()
            + QStringLiteral("/Quorvex.app/Contents/Resources/QuorvexSentry.app"));
        // Created in the body, after m_home has been constructed, so the temporary home is in
        // place first.
        shared = std::make_unique<Preferences>(QVPrefs::ApplicationIdentifier);
        own = std::make_unique<Preferences>(QVPrefs::SentryIdentifier);
        watched = m_home.path() + QStringLiteral("/Downloads");
        QDir().mkpath(watched);
        if (options.watchFolder)
            watchFolders({ QStringLiteral("~/Downloads") });
        quarantine = m_home.path() + QStringLiteral("/Quarantine");
        QDir().mkpath(quarantine);
        shared->setValue(QVPrefs::QuarantineFolder, QVariantMap { { QVPrefs::QuarantinePath, quarantine } });
        if (options.engine) {
            engine = std::make_unique<TestEnvironment::EnginePrefix>();
            // A failed check returns from the constructor here, leaving the engine paths unset.
            QVERIFY2(engine->isValid(), qPrintable(engine->errorText()));
            // Stand-in for the version line only (there are no official
            // definitions to download here); scans run the real tools.
            engine->replaceTool(QStringLiteral("bin/clamscan"),
                "#!/bin/sh\n"
                "PREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
                "if [ \"$1\" = \"-V\" ]; then echo 'ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026'; exit 0; "
                "fi\n"
                "exec /usr/bin/clamscan --database=\"$PREFIX/share/clamav\" \"$@\"\n");
            shared->setValue(QVPrefs::PathToClamav, engine->path());
            shared->setValue(
                QVPrefs::PathToUpdateLog, engine->path() + QStringLiteral("/share/clamav/freshclam.log"));
        }
    }

    ~SentryFixture()
    {
        // The engine's daemon is stopped through the agent's own utils, so this must precede the
        // reset.
        if (agent && engine)
            agent->utils()->quitClamd();
        // Members die in reverse order, so alerts would go before agent. Resetting it here keeps
        // its pointers to alerts and own valid to the end.
        agent.reset();
        RootPath::setRoot(QString());
        Bundle::setMainBundlePath(QString());
    }

    // Replaces the whole stored list rather than adding to it; each folder is watched with its
    // subfolders.
    void watchFolders(const QStringList& paths)
    {
        QVariantList records;
        for (const QString& path : paths)
            records << QVariantMap { { QVPrefs::PathName, path }, { QVPrefs::WatchSubdirs, true } };
        shared->setValue(QVPrefs::SentryFolderArray, records);
    }

    // Overwrites preferences, alerts and keyboardModifiers in the caller's environment and keeps
    // its other fields. The modifiers are read through a lambda, so a test can change them after
    // creation. A second call replaces the agent, invalidating earlier references, while
    // terminations keeps counting.
    QuorvexSentry_AppDelegate& create(SentryEnvironment environment = SentryEnvironment())
    {
        environment.preferences = own.get();
        environment.alerts = &alerts;
        environment.keyboardModifiers = [this] { return modifiers; };
        agent = std::make_unique<QuorvexSentry_AppDelegate>(environment);
        agent->utils()->setRetryDelaysForTests(10, 10);
        QObject::connect(
            agent.get(), &QuorvexSentry_AppDelegate::terminateRequested, [this] { ++terminations; });
        return *agent;
    }

    QString home() const { return m_home.path(); }
    QString root() const { return m_root.path(); }

    QString watched;
    QString quarantine;
    std::unique_ptr<Preferences> shared;
    std::unique_ptr<Preferences> own;
    std::unique_ptr<TestEnvironment::EnginePrefix> engine;
    std::unique_ptr<QuorvexSentry_AppDelegate> agent;
    ScriptedAlerts alerts;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int terminations = 0;

private:
    TestEnvironment::TempHome m_home;
    QTemporaryDir m_root;
};
