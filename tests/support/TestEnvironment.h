#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Fixtures the tests share: a throw-away home folder, a real engine path made
// by the engine installer's script, the EICAR test file, captured log lines.
namespace TestEnvironment {

// The EICAR test file's 68 bytes.
QByteArray eicar();

// A fresh home folder: HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME point into it for as long as
// the object lives.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return m_dir.path(); }
    QString configFolder() const;
    // The logs folder below it: ~/.local/state/quorvex.
    QString logsFolder() const { return m_dir.path() + QStringLiteral("/.local/state/quorvex"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldConfig, m_oldData, m_oldCache, m_oldState;
};

struct EngineOptions {
    bool eicar = true;
    bool record = true;
    bool runFreshclam = true;
};

// A throw-away engine path laid out by the engine installer's script around
// the distribution's ClamAV. With `record`, every tool leaves its argument
// list in <prefix>/record.
class EnginePrefix {
public:
    explicit EnginePrefix(const EngineOptions& options = EngineOptions());
    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    QString errorText() const { return m_error; }

    struct Run {
        QString tool;
        QStringList arguments;
    };
    // The recorded runs, oldest first.
    QList<Run> recordedRuns() const;
    void clearRecord() const;

    // Replaces a tool of the prefix by a small shell script.
    void replaceTool(const QString& relativePath, const QByteArray& script) const;
    // For tests that need only a failing definitions update: a stand-in for
    // freshclam that leaves its arguments as the real one's wrapper does,
    // says that no mirror answered and fails at once with `status`, as the
    // real tool does after its retries without a network.
    void replaceFreshclamWithFailingStandIn(int status = 11) const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
};

// Collects the system-log lines written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

QString buildDir();
QString writeFile(const QString& path, const QByteArray& contents);
// The file's contents; empty when it cannot be read.
QByteArray readFile(const QString& path);

// A binary property list holding one dictionary entry, both texts stored
// with their length (so they may hold U+0000). Texts up to 14 characters.
QByteArray binaryDictionary(const QString& key, const QString& value);

// An XML property list of `depth` arrays, each inside the one before.
QByteArray nestedArrays(int depth);
// A binary property list of `levels` arrays, each naming the next `width`
// times (so it stands for width^levels values); the last is empty, or, with
// `cycle`, names the first, or, given `leaf`, is that object instead (its
// marker and bytes). `width` is at most 14.
QByteArray binaryNestedArrays(int levels, int width = 1, bool cycle = false, const QByteArray& leaf = {});

// Another local user, made for the test (named `prefix` and this process's
// number) and removed with the object. Needs root; made() says whether it
// exists.
class OtherUser {
public:
    explicit OtherUser(const QByteArray& prefix);
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    bool made() const { return m_made; }
    QByteArray name() const { return m_name; }
    // Runs a shell command as that user; true when it succeeded.
    bool run(const QByteArray& command) const;

private:
    QByteArray m_name;
    bool m_made = false;
};

// A small tmpfs mounted on an existing folder for as long as the object
// lives, standing for a disk of its own (another volume, or one that fills
// up). Needs root; mounted() says whether it is.
class SmallDisk {
public:
    SmallDisk(const QString& folder, const QString& size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }
    // Writes a filler file until no more than `leave` bytes are free.
    void fill(qint64 leave = 0) const;

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace TestEnvironment
