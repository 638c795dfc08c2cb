/*
 * Drives real scans through QVUtils against daemons that differ from the expected one and checks
 * what each scan reported, logged and recorded. FakeDaemon forks a small clamd look-alike, under a
 * chosen user id, that writes the file contents it gets to a file; other tests run the engine's
 * own clamd or the distribution's. Each test sets up its daemon and files first, then scan()
 * builds a fresh Owner and QVUtils and runs the event loop until Owner says the scan ended. The
 * tests judge the outcome from the callbacks Owner stored, from the daemon's received file and
 * from the scan log. init() and cleanup() surround every data row, and the order of steps in
 * cleanup() matters because a daemon or a mount may still be using the temporary home. Tests that
 * need a second local user or a mount are skipped unless run as root.
 */
#include "Bundle.h"
#include "ClamdSession.h"
#include "Preferences.h"
#include "QVCleanFileRecord.h"
#include "QVDaemonScanner.h"
#include "QVEngineChecker.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "RootPath.h"
#include "TestEnvironment.h"
#include "UnixSocket.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace TestEnvironment;

namespace {

// Stores what QVUtils reports so that a test can read it after the scan. Both a normal end and a
// crash set `finished`, so a wait on it ends either way and the test must look at `crash` and
// `status` to tell them apart.
class Owner : public QVUtilsDelegate {
public:
    void scanStarted() override { }
    void scanFinishedWithStatus(int value) override
    {
        status = value;
        finished = true;
    }
    void scanCrashed(const QString& reason) override
    {
        crash = reason;
        finished = true;
    }
    void infectionFound(const QString& signature, const QString& path) override
    {
        // Path first, then a space and the signature: "/x/eicar.com Eicar-Test-Signature". The
        // tests compare whole entries or the path at the start, so the order matters.
        infections << path + QLatin1Char(' ') + signature;
    }
    void scanInterrupted(const QString& why, const QStringList& files) override
    {
        reason = why;
        unscanned = files;
    }
    void itemCouldNotBeScanned(const QString& report) override { notScanned << report; }
    void cleanFilesTaken(qint64 count) override { taken = count; }
    bool useClamd() override { return true; }
    bool wantScanStatusUpdates() override { return true; }
    bool clamdMayFallBack() override { return mayFallBack; }
    void scanningWithoutDaemon(const QString& why) override { fellBack << why; }
    void clamdStarted() override { clamd = QStringLiteral("started"); }
    void clamdAlreadyRunning() override { clamd = QStringLiteral("alreadyRunning"); }
    void clamdFailedToStart() override { clamd = QStringLiteral("failed"); }

    // Off by default, so that a refused daemon ends the scan with a reason instead of handing the
    // files to clamscan.
    bool mayFallBack = false;
    QStringList fellBack, notScanned, infections, unscanned;
    QString reason, crash, clamd;
    // -1 means the callback never came, which keeps a reported 0 (nothing taken from the record)
    // distinct from no report.
    qint64 taken = -1;
    int status = -1;
    bool finished = false;
};

// A stand-in for clamd that speaks enough of its protocol for a scan
// (sessions, descriptors, streams, PING, VERSION), forked and running as
// any user, and writes whatever reaches it (the contents of every file
// handed over included) to a file. How it answers a file is its `answer`;
// "" answers nothing at all. "%s" in it becomes "fd[9]" or "stream".
class FakeDaemon {
public:
    ~FakeDaemon() { stop(); }

    // Forks the daemon and returns true only once it is listening, so a scan may connect straight
    // away. Port 0 selects the Unix socket at `socketPath`; with another port the path is not
    // used. `received` must lie where `uid` may write, as the child opens it after changing user.
    bool start(const QString& socketPath, quint16 port, uid_t uid, gid_t gid, const QByteArray& answer,
        const QString& received)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        const QByteArray path = QFile::encodeName(socketPath);
        const QByteArray log = QFile::encodeName(received);
        m_pid = ::fork();
        // The group has to change first: after setuid() to an ordinary user the process may no
        // longer change its group. With the caller's own ids both calls succeed without root.
        if (m_pid == 0) {
            ::close(ready[0]);
            if (::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(3);
            serve(path, port, answer, log, ready[1]);
            ::_exit(0);
        }
        ::close(ready[1]);
        // The parent gives up its write end before reading. Were it still open, a child that
        // exited early would leave this read waiting forever; as it is, the read returns 0 and
        // start() gives false.
        char byte = 0;
        const bool up = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return up;
    }

    // May be called again, and is by the destructor: the first call resets m_pid, so a later one
    // does nothing. waitpid() makes sure the process is gone before a successor takes over its
    // socket path.
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    // One connection. `in` keeps bytes that do not yet form a whole command, and `fds` holds
    // passed descriptors in the order they came until a FILDES command uses them.
    struct Client {
        int fd;
        std::string in;
        bool session = false;
        unsigned id = 0;
        std::vector<int> fds;
    };

    // Opens the file anew for each piece and creates it only when there is something to write. A
    // daemon that got no file contents therefore leaves no file, for which QFileInfo reports size
    // 0, just as for an empty one.
    static void append(const QByteArray& log, const char* data, size_t size)
    {
        const int out = ::open(log.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (out < 0)
            return;
        if (::write(out, data, size) < 0) { }
        ::close(out);
    }

    // Inside a session every reply carries a running number starting at 1, so the first verdict
    // goes out as "1: fd[9]: OK" and the next one starts with "2: ". A NUL ends each reply.
    // MSG_NOSIGNAL keeps a peer that has already hung up from killing this process with SIGPIPE.
    static void reply(Client& client, std::string text)
    {
        if (client.session)
            text = std::to_string(++client.id) + ": " + text;
        text.push_back('\0');
        if (::send(client.fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) { }
    }

    // Fills the first "%s" with the form: "%s: OK" and "fd[9]" give "fd[9]: OK". An answer without
    // "%s", such as "stream: OK", goes out unchanged whatever was asked, which is how a test sends
    // a reply of the wrong form. An empty answer sends nothing and uses up no reply number.
    static void verdict(Client& client, const QByteArray& answer, const char* form)
    {
        if (answer.isEmpty())
            return;
        std::string text = answer.toStdString();
        const size_t at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, form);
        reply(client, text);
    }

    // Handles what is complete in the client's input; false when it ended.
    static bool handle(Client& client, const QByteArray& answer, const QByteArray& log)
    {
        // One read may bring several commands or only part of one, so this goes on until no
        // complete command is left. What remains stays in client.in for the next read.
        for (;;) {
            const size_t end = client.in.find('\0');
            if (end == std::string::npos)
                return true;
            std::string command = client.in.substr(0, end);
            // Commands may carry a leading 'z' or 'n', so "zPING" is handled as "PING". Whichever
            // prefix is used, only a NUL ends a command here.
            if (!command.empty() && (command[0] == 'z' || command[0] == 'n'))
                command.erase(0, 1);
            if (command == "INSTREAM") {
                // Chunks led by their length, up to one of length 0.
                size_t at = end + 1;
                // Collected afresh on every call: nothing is erased from the input until the
                // closing chunk has arrived, so a return in the middle of a stream loses nothing
                // and the next call starts again at the command.
                std::string data;
                for (;;) {
                    if (client.in.size() < at + 4)
                        return true; // more to come
                    // The length is four bytes in network order, copied out because it may lie at
                    // any alignment. For 00 00 00 05 "hello" 00 00 00 00, `at` moves on by 9, then
                    // by 4, and the zero length ends the loop with "hello" in `data`.
                    quint32 length;
                    std::memcpy(&length, client.in.data() + at, 4);
                    length = ntohl(length);
                    if (client.in.size() < at + 4 + length)
                        return true;
                    data.append(client.in, at + 4, length);
                    at += 4 + length;
                    if (length == 0)
                        break;
                }
                append(log, data.data(), data.size());
                // Drops the command and all its chunks at once, so that the next round starts at
                // whatever command follows the stream.
                client.in.erase(0, at);
                verdict(client, answer, "stream");
                continue;
            }
            // The other commands have no body in the byte stream, so they are complete at their
            // NUL and can be removed before they are acted on. One that matches no branch below is
            // passed over without a reply.
            client.in.erase(0, end + 1);
            if (command == "IDSESSION") {
                client.session = true;
            } else if (command == "PING") {
                reply(client, "PONG");
            } else if (command == "VERSION") {
                reply(client, "ClamAV 1.0.0/27000/Thu Jan  1 00:00:00 2026");
            } else if (command == "FILDES") {
                // Takes the descriptor that arrived first, so files sent one after another are
                // matched to their FILDES commands in order. pread() leaves the file offset alone,
                // which a passed descriptor shares with the sender. Up to 4096 bytes are kept,
                // enough to show that contents got through.
                if (!client.fds.empty()) {
                    const int file = client.fds.front();
                    client.fds.erase(client.fds.begin());
                    char contents[4096];
                    const ssize_t got = ::pread(file, contents, sizeof contents, 0);
                    if (got > 0)
                        append(log, contents, size_t(got));
                    ::close(file);
                }
                verdict(client, answer, "fd[9]");
            } else if (command == "END" || command == "QUIT") {
                // Makes serve() close this connection; the daemon itself goes on listening.
                return false;
            }
        }
    }

    // Runs in the child until it is killed, or leaves with a code of its own if it cannot set up
    // the listener. One thread serves every connection, which suffices because no command here
    // waits for anything.
    static void serve(const QByteArray& path, quint16 port, const QByteArray& answer, const QByteArray& log, int ready)
    {
        int listener;
        if (port == 0) {
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            ::unlink(path.constData());
            // A socket file outlives a killed daemon and bind() fails on a path that exists, hence
            // the unlink just before. Tests that start a second daemon at the same path depend on
            // it.
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(4);
        } else {
            listener = ::socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            // Bound to the loopback address only, so the port cannot be reached from other
            // machines.
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(4);
        }
        if (::listen(listener, 64) != 0)
            ::_exit(5);
        // Sent after listen(), not before: start() returns on this byte, and from then on a
        // connection has to succeed.
        if (::write(ready, "r", 1) != 1)
            ::_exit(6);
        std::vector<Client> clients;
        for (;;) {
            // Rebuilt each round with the listener at index 0, so polls[i] belongs to clients[i -
            // 1]. The loops below rely on that pairing.
            std::vector<pollfd> polls { { listener, POLLIN, 0 } };
            for (const Client& client : clients)
                polls.push_back({ client.fd, POLLIN, 0 });
            if (::poll(polls.data(), polls.size(), -1) < 0)
                continue;
            if (polls[0].revents & POLLIN) {
                const int fd = ::accept(listener, nullptr, nullptr);
                // Added at the end, after the poll list was made. The new client has no entry in
                // this round's list, the existing pairs still match, and it is first polled in the
                // next round.
                if (fd >= 0)
                    clients.push_back({ fd, {}, false, 0, {} });
            }
            for (size_t i = 1; i < polls.size(); ++i) {
                if (!polls[i].revents)
                    continue;
                Client& client = clients[i - 1];
                char buffer[65536];
                // Room for eight descriptors in one message, aligned as the cmsghdr at its start
                // requires.
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
                iovec vector { buffer, sizeof buffer };
                msghdr message {};
                message.msg_iov = &vector;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                const ssize_t got = ::recvmsg(client.fd, &message, 0);
                // 0 means the peer closed the connection and a negative value is an error; both
                // end this client.
                bool open = got > 0;
                if (open) {
                    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
                        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                            // The payload length divided by the size of an int: with 4-byte ints,
                            // 8 bytes of payload are two descriptors.
                            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                            for (size_t k = 0; k < count; ++k) {
                                int passed;
                                std::memcpy(&passed, CMSG_DATA(header) + k * sizeof(int), sizeof(int));
                                client.fds.push_back(passed);
                            }
                        }
                    // The descriptors were queued above before the bytes are handled, so a FILDES
                    // that arrives in the same message as its descriptor finds it.
                    client.in.append(buffer, size_t(got));
                    open = handle(client, answer, log);
                }
                if (!open) {
                    ::close(client.fd);
                    // Only marked here. Removing the client inside the loop would shift the ones
                    // after it and break their pairing with `polls`; the erase_if() after the loop
                    // drops the marked ones.
                    client.fd = -1;
                }
            }
            std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
        }
    }

    pid_t m_pid = -1;
};

// Binds to port 0, upon which the kernel picks an unused port, and reads the choice back with
// getsockname(). The probe is closed before returning, so the port is not reserved and callers
// should put it to use soon.
quint16 freePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

} // namespace

// Scans through a daemon that is not the one it should be: another user's
// listener at the engine's socket or TCP port, a daemon that forges or
// mangles its replies, one that never answers; and files on a volume another
// user can change while it is not mounted.
class UntrustedDaemonTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void anotherUsersListenerReceivesNothing_data();
    void anotherUsersListenerReceivesNothing();
    void replyThatIsNoVerdictIsAnErrorForThatFile_data();
    void replyThatIsNoVerdictIsAnErrorForThatFile();
    void silentDaemonEndsInTheTimeLimit();
    void fileChangedOfflineOnAnotherUsersImageIsFound();
    void distributionDaemonOfItsOwnUserIsHandedFiles();
    void daemonAnsweringOverTcpIsNotStartedAgain();
    void sharedEnginePathGivesEachUserADaemonOfTheirOwn();
    void anotherUsersDaemonInThePoolGetsNothing_data();
    void anotherUsersDaemonInThePoolGetsNothing();

private:
    // The returned pointer refers to m_owner and is valid only until the next scan() or cleanup().
    // Read what is needed from one result before starting another scan.
    Owner* scan(const QStringList& paths, bool mayFallBack = false);
    void prepare(QVUtils* utils);
    // The engine's daemon listens on `port` of 127.0.0.1 instead of its socket.
    void configureTcp(quint16 port, const QByteArray& extra = QByteArray());
    QString recordFile() const;
    bool recordHolds(const QString& path);

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<EnginePrefix> m_engine;
    std::unique_ptr<Owner> m_owner;
    // Every scan adds one, and all are kept until cleanup(), which clears them before the owner
    // and the preferences they were given as plain pointers.
    std::vector<std::unique_ptr<QVUtils>> m_utils;
    std::unique_ptr<Preferences> m_preferences;
    // Set exactly while a test has an image mounted, so that cleanup() can unmount it even when a
    // check failed halfway through.
    QString m_mount;
};

// The home comes first because the root path lies inside it. With a new home for each row, no
// record, log or setting carries over from one row to the next.
void UntrustedDaemonTest::init()
{
    m_home = std::make_unique<TempHome>();
    RootPath::setRoot(m_home->path() + QStringLiteral("/root"));
    Bundle::setMainBundlePath(buildDir() + QStringLiteral("/Quorvex.app"));
    EngineOptions options;
    options.record = false;
    m_engine = std::make_unique<EnginePrefix>(options);
    QVERIFY2(m_engine->isValid(), qPrintable(m_engine->errorText()));
    m_preferences = std::make_unique<Preferences>(QVPrefs::ApplicationIdentifier);
}

// Takes things down in the order of their use: scanners, then the daemon, then the mount, then the
// folders they used. The one check comes last, because a failing QVERIFY2 returns at once and
// would skip the remaining steps.
void UntrustedDaemonTest::cleanup()
{
    m_utils.clear();
    m_owner.reset();
    m_preferences.reset();
    // m_engine may be null, as one test gives it up early. The empty file name then cannot be
    // opened and no process is killed.
    QFile pidFile(m_engine ? m_engine->path() + QStringLiteral("/run/clamd.pid") : QString());
    if (pidFile.open(QIODevice::ReadOnly)) {
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toLong());
        // An unreadable number becomes 0 and is skipped; kill() with 0 would hit this process's
        // own group. Signal 0 sends nothing and only asks whether the process still exists, so
        // this waits up to 5 seconds for it to disappear.
        if (pid > 0 && ::kill(pid, SIGKILL) == 0)
            (void)QTest::qWaitFor([pid] { return ::kill(pid, 0) != 0; }, 5000);
    }
    const QString mount = std::exchange(m_mount, QString());
    // umount fails while something still has the volume in use, so it is retried for up to 10
    // seconds. It has to happen before m_home goes, since the mount point lies in that folder.
    const bool unmounted = mount.isEmpty()
        || QTest::qWaitFor([&] { return QProcess::execute(QStringLiteral("umount"), { mount }) == 0; }, 10000);
    m_engine.reset();
    RootPath::setRoot(QString());
    m_home.reset();
    QVERIFY2(unmounted, qPrintable(mount));
}

// Scans made by scan() get their settings here, after the engine path is known. m_engine must
// still exist.
void UntrustedDaemonTest::prepare(QVUtils* utils)
{
    utils->setEnginePath(m_engine->path());
    utils->setEngineSupportsFileListFlag(true);
    utils->setup();
    utils->determineQuarantineSettings();
    utils->determineWhatToExcludeFromThisScan();
}

// Runs one scan to its end with a new Owner. Daemons, configuration and preferences must be in
// place before the call, as the scan starts inside it.
Owner* UntrustedDaemonTest::scan(const QStringList& paths, bool mayFallBack)
{
    m_owner = std::make_unique<Owner>();
    m_owner->mayFallBack = mayFallBack;
    m_utils.push_back(std::make_unique<QVUtils>(m_owner.get(), m_preferences.get()));
    prepare(m_utils.back().get());
    m_utils.back()->scanFiles(paths);
    // QTRY_VERIFY_WITH_TIMEOUT leaves its function with a bare `return;`, which would not compile
    // in one that returns a pointer, hence the lambda. After a timeout the test is marked as
    // failed but scan() still returns the owner, with `finished` false.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(m_owner->finished, 90000); }();
    return m_owner.get();
}

// Rewrites the engine's clamd.conf without its LocalSocket lines and adds the TCP address, so that
// the port is the only way named there to reach the daemon. Call it before the daemon or the scan
// that is to use the port.
void UntrustedDaemonTest::configureTcp(quint16 port, const QByteArray& extra)
{
    const QString confPath = m_engine->path() + QStringLiteral("/etc/clamd.conf");
    QByteArray conf;
    for (const QByteArray& line : readFile(confPath).split('\n'))
        if (!line.startsWith("LocalSocket"))
            conf += line + '\n';
    conf += "TCPSocket " + QByteArray::number(port) + "\nTCPAddr 127.0.0.1\n" + extra;
    QFile::remove(confPath);
    writeFile(confPath, conf);
}

QString UntrustedDaemonTest::recordFile() const
{
    return QVCleanFileRecord::defaultLocation();
}

// Runs a scan of its own, so an Owner pointer from an earlier scan() must not be used after this.
// Stop any other daemon at the engine's socket first, because the path is taken over here. The
// result is also false if the daemon does not start.
bool UntrustedDaemonTest::recordHolds(const QString& path)
{
    // Taken from the record by a scan of an honest daemon of ours that
    // answers OK: only a file recorded clean before is.
    QFile::remove(m_engine->path() + QStringLiteral("/run/clamd.sock"));
    FakeDaemon honest;
    if (!honest.start(m_engine->path() + QStringLiteral("/run/clamd.sock"), 0, ::getuid(), ::getgid(), "%s: OK",
            m_home->path() + QStringLiteral("/honest-received")))
        return false;
    const Owner* owner = scan({ path });
    return owner->taken > 0;
}

// An empty answer makes the daemon stay silent on files, though it still replies to PING and
// VERSION. The rows cover both kinds of address because the owner of a listener has to be
// established for each.
void UntrustedDaemonTest::anotherUsersListenerReceivesNothing_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("socket, answers OK") << false << QByteArray("%s: OK");
    QTest::newRow("socket, answers FOUND") << false << QByteArray("%s: Eicar-Test-Signature FOUND");
    QTest::newRow("socket, answers nothing") << false << QByteArray();
    QTest::newRow("TCP port, answers OK") << true << QByteArray("%s: OK");
    QTest::newRow("TCP port, answers FOUND") << true << QByteArray("%s: Eicar-Test-Signature FOUND");
}

// Puts a daemon run by a second user where the engine's own should listen. The scan must find out
// who runs it before handing anything over, and must end with a reason that names her.
void UntrustedDaemonTest::anotherUsersListenerReceivesNothing()
{
    QFETCH(bool, tcp);
    QFETCH(QByteArray, answer);
    if (::geteuid() != 0)
        QSKIP("another local user is made with useradd, which needs root");
    OtherUser her("qvpeer");
    QVERIFY(her.made());
    const passwd* account = ::getpwnam(her.name().constData());
    QVERIFY(account);

    // The engine path as the installer laid it out for her: run/ is hers.
    const QString run = m_engine->path() + QStringLiteral("/run");
    // Lets her pass through the engine folder to reach run/, where she creates the socket and the
    // received file.
    QVERIFY(::chmod(QFile::encodeName(m_engine->path()).constData(), 0755) == 0);
    QVERIFY(::chown(QFile::encodeName(run).constData(), account->pw_uid, account->pw_gid) == 0);
    // What reaches her listener, kept where she may write.
    const QString received = run + QStringLiteral("/received");
    quint16 port = 0;
    if (tcp) {
        port = freePort();
        configureTcp(port);
    }
    FakeDaemon hers;
    QVERIFY(hers.start(run + QStringLiteral("/clamd.sock"), port, account->pw_uid, account->pw_gid, answer, received));

    // A file only this user may read, clean, and the EICAR file; both older
    // than the scan, so that a verdict of clean could be recorded.
    const QString folder = m_home->path() + QStringLiteral("/Private");
    const QString clean = writeFile(folder + QStringLiteral("/letter.txt"), "only mine to read\n");
    const QString virus = writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    QFile::setPermissions(clean, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Longer than one second, so that the files count as older than the scan even where times are
    // compared in whole seconds.
    QTest::qWait(1100);

    const Owner* owner = scan({ folder });
    QVERIFY2(owner->crash.isEmpty(), qPrintable(owner->crash));
    // Passes for a missing file too, since the daemon creates it only when contents arrive. On
    // failure the message shows what reached her.
    QVERIFY2(QFileInfo(received).size() == 0, readFile(received).constData());
    QVERIFY(owner->infections.isEmpty());
    // Told whose daemon listens there; nothing was scanned.
    QVERIFY2(owner->reason.contains(QString::fromLatin1(her.name())), qPrintable(owner->reason));
    QCOMPARE(owner->status, QVDaemonScanner::DaemonFailedStatus);
    // Both files must be named as unscanned: neither the clean nor the infected one may be left
    // out without notice.
    QVERIFY(owner->unscanned.contains(clean) && owner->unscanned.contains(virus));
    // No daemon of ours was started in her place.
    QVERIFY(!QFile::exists(run + QStringLiteral("/clamd.pid")));
    // Nothing of hers went into the record of clean files.
    QVERIFY(!QFile::exists(recordFile()));
    hers.stop();

    // Handed to clamscan instead, as when no daemon can be had: the EICAR
    // file is found, and she still receives nothing.
    if (!tcp) {
        // The first daemon was stopped above, so a new one takes the same path. Its received file
        // is the same one, so the size check covers both scans.
        FakeDaemon again;
        QVERIFY(again.start(run + QStringLiteral("/clamd.sock"), 0, account->pw_uid, account->pw_gid, answer, received));
        const Owner* fallen = scan({ folder }, true);
        QCOMPARE(QFileInfo(received).size(), 0);
        QVERIFY(!fallen->fellBack.isEmpty());
        QVERIFY(fallen->fellBack.first().contains(QString::fromLatin1(her.name())));
        QCOMPARE(fallen->infections, QStringList { QStringLiteral("%1 Eicar-Test-Signature").arg(virus) });
    }
}

// `verdict` says whether the reply counts as a proper answer about the file. "%s" is replaced by
// the form that was asked for, so the rows without it show a reply of the wrong form and one with
// none.
void UntrustedDaemonTest::replyThatIsNoVerdictIsAnErrorForThatFile_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("verdict");
    QTest::newRow("well formed") << QByteArray("%s: OK") << true;
    QTest::newRow("a line feed and another path")
        << QByteArray("%s: Eicar-Test-Signature FOUND\n/home/else/other.txt: Fake FOUND") << false;
    QTest::newRow("a stream's reply to a descriptor") << QByteArray("stream: OK") << false;
    QTest::newRow("no form at all") << QByteArray("OK") << false;
    QTest::newRow("OK and more") << QByteArray("%s: OK FOUND") << true; // a signature named "OK"
    QTest::newRow("a control character") << QByteArray("%s: Eicar\x1b[2J FOUND") << false;
}

// The daemon runs under this user's id, so only the wording of its reply can be the reason to turn
// it down. A reply that is no verdict must give one error for that file, neither clean nor
// infected.
void UntrustedDaemonTest::replyThatIsNoVerdictIsAnErrorForThatFile()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, verdict);
    // A daemon of this very user (so it passes the check) that says odd things.
    const QString socket = m_engine->path() + QStringLiteral("/run/clamd.sock");
    FakeDaemon odd;
    QVERIFY(odd.start(socket, 0, ::getuid(), ::getgid(), answer, m_home->path() + QStringLiteral("/received")));
    const QString file = writeFile(m_home->path() + QStringLiteral("/Scan/file.txt"), "plain text\n");
    QTest::qWait(1100);

    const Owner* owner = scan({ file });
    // For accepted replies the test asks only that the file is not reported as an error; the
    // infection and the status are not looked at.
    if (verdict) {
        QVERIFY(owner->notScanned.isEmpty());
        return;
    }
    QVERIFY(owner->infections.isEmpty());
    QCOMPARE(owner->notScanned.size(), 1);
    QVERIFY(owner->notScanned.first().startsWith(file + QStringLiteral(": ")));
    // The first malformed row has a line feed followed by another path. Were it copied into the
    // report, it would read as a second entry about another file.
    QVERIFY(!owner->notScanned.first().contains(QLatin1Char('\n')));
    QCOMPARE(owner->status, 2);
    odd.stop();
    // A rejected reply must not leave the file recorded as clean. Were it recorded, the scan
    // inside recordHolds() would take it from the record and count it in `taken`.
    QVERIFY(!recordHolds(file));
}

void UntrustedDaemonTest::silentDaemonEndsInTheTimeLimit()
{
    // Alive (it answers PING and VERSION) but never a word on a file.
    const QString socket = m_engine->path() + QStringLiteral("/run/clamd.sock");
    const QString confPath = m_engine->path() + QStringLiteral("/etc/clamd.conf");
    const QByteArray conf = readFile(confPath);
    QFile::remove(confPath);
    // Sets the scan time limit to half a second, so that the wait for a reply ends soon. The
    // reports checked below name 6 s as the time waited.
    writeFile(confPath, conf + "MaxScanTime 500\n");
    FakeDaemon silent;
    // The empty answer makes verdict() return without replying, while PING and VERSION are still
    // answered.
    QVERIFY(silent.start(socket, 0, ::getuid(), ::getgid(), QByteArray(), m_home->path() + QStringLiteral("/received")));
    const QString log = writeFile(m_home->path() + QStringLiteral("/.local/state/quorvex/scan.log"), QByteArray());
    const QString a = writeFile(m_home->path() + QStringLiteral("/Scan/a.txt"), "a\n");
    const QString b = writeFile(m_home->path() + QStringLiteral("/Scan/b.txt"), "b\n");
    m_preferences->setValue(QVPrefs::LogScans, true);

    const Owner* owner = scan({ m_home->path() + QStringLiteral("/Scan") });
    QCOMPARE(owner->status, 2);
    QVERIFY(owner->infections.isEmpty());
    // Sorted because the order in which the two files are given up on is not part of the test;
    // afterwards a.txt comes first.
    QStringList named = owner->notScanned;
    named.sort();
    QCOMPARE(named.size(), 2);
    QVERIFY2(named[0].startsWith(a + QStringLiteral(": No reply from the daemon within 6 s")), qPrintable(named[0]));
    QVERIFY(named[1].startsWith(b + QStringLiteral(": No reply from the daemon within 6 s")));
    QVERIFY2(readFile(log).contains((a + QStringLiteral(": No reply from the daemon within 6 s")).toUtf8()), readFile(log).constData());
}

// Checks that the record of clean files is not relied on for a volume that someone else can alter
// while it is unmounted. The file is scanned clean, its bytes are replaced inside the image
// without touching its metadata, and a second scan must read it again.
void UntrustedDaemonTest::fileChangedOfflineOnAnotherUsersImageIsFound()
{
    if (::geteuid() != 0)
        QSKIP("mounting a loop device and making another user need root");
    OtherUser her("qvimage");
    QVERIFY(her.made());
    const passwd* account = ::getpwnam(her.name().constData());
    QVERIFY(account);
    // Her ext4 image (her stick, lent), holding a plain file as long as the
    // EICAR file.
    const QString image = m_home->path() + QStringLiteral("/stick.img");
    QCOMPARE(QProcess::execute(QStringLiteral("dd"),
                 { QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + image, QStringLiteral("bs=1M"),
                     QStringLiteral("count=8"), QStringLiteral("status=none") }),
        0);
    // -F makes mkfs.ext4 accept an ordinary file in place of a block device, and -q keeps it
    // quiet.
    QCOMPARE(QProcess::execute(QStringLiteral("mkfs.ext4"), { QStringLiteral("-q"), QStringLiteral("-F"), image }), 0);
    QVERIFY(::chown(QFile::encodeName(image).constData(), account->pw_uid, account->pw_gid) == 0);
    const QString mount = m_home->path() + QStringLiteral("/Stick");
    QDir().mkpath(mount);
    if (QProcess::execute(QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("loop"), image, mount }) != 0)
        QSKIP("loop devices cannot be mounted here");
    // Noted as soon as the mount succeeds, so that a check failing after this still gets the
    // volume unmounted.
    m_mount = mount;
    QVERIFY(::chown(QFile::encodeName(mount).constData(), account->pw_uid, account->pw_gid) == 0);
    // 68 bytes, the length of the EICAR file, so that one can overwrite the other without changing
    // the size. The run of equal letters also makes the data easy to find in the raw image.
    const QByteArray harmless(68, 'q');
    const QString file = writeFile(mount + QStringLiteral("/readme.txt"), harmless);
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
    ::sync();
    QTest::qWait(1100);

    QCOMPARE(QProcess::execute(m_engine->path() + QStringLiteral("/sbin/clamd"), {}), 0);
    // This clean result is what could enter the record. The waiting above made the file old enough
    // for that.
    const Owner* first = scan({ file });
    QCOMPARE(first->status, 0);
    struct stat before;
    QVERIFY(::stat(QFile::encodeName(file).constData(), &before) == 0);

    // Unmounted, the image is changed where the file's data lies; its
    // identity and times stay as they were.
    QVERIFY(QTest::qWaitFor([&] { return QProcess::execute(QStringLiteral("umount"), { mount }) == 0; }, 10000));
    m_mount.clear();
    const QByteArray bytes = readFile(image);
    // Finds the file's data by its contents rather than by reading the file system. The volume has
    // to be unmounted by now, so that the data has reached the image.
    const qsizetype offset = bytes.indexOf(harmless);
    QVERIFY(offset > 0);
    const QString virus = writeFile(m_home->path() + QStringLiteral("/eicar.bin"), eicar());
    // With bs=1, `seek` counts in bytes, so the 68 bytes land exactly on the old data.
    // conv=notrunc keeps dd from cutting off the image after them.
    QCOMPARE(QProcess::execute(QStringLiteral("dd"),
                 { QStringLiteral("if=") + virus, QStringLiteral("of=") + image, QStringLiteral("bs=1"),
                     QStringLiteral("seek=%1").arg(offset), QStringLiteral("conv=notrunc"),
                     QStringLiteral("status=none") }),
        0);
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("loop"), image, mount }), 0);
    m_mount = mount;
    // These checks establish the premise: inode, size and both times are unchanged although the
    // contents are now the EICAR file. If one of them differed, the second scan could notice the
    // change from the metadata and the test would prove nothing.
    struct stat after;
    QVERIFY(::stat(QFile::encodeName(file).constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    QCOMPARE(readFile(file), eicar());

    const Owner* second = scan({ file });
    QCOMPARE(second->infections, QStringList { file + QStringLiteral(" Eicar-Test-Signature") });
    // 0 rather than -1: the scan did report its count, and the file was not taken from the record.
    QCOMPARE(second->taken, 0);
}

// The opposite case to a refused listener: a daemon of another user is accepted when the
// configuration names that user. It is checked first on a ClamdSession alone and then through a
// whole scan.
void UntrustedDaemonTest::distributionDaemonOfItsOwnUserIsHandedFiles()
{
    // The distribution's clamd, running as clamav on its own socket, as its
    // configuration names that user; a file only this user may read reaches
    // it open.
    const QString socket = QStringLiteral("/var/run/clamav/clamd.ctl");
    const passwd* clamav = ::getpwnam("clamav");
    if (!clamav || !QFileInfo(socket).exists())
        QSKIP("the distribution's clamd (clamav-daemon) does not run here");
    const QVDaemonConfiguration system = QVDaemonConfiguration::read(QStringLiteral("/etc/clamav/clamd.conf"));
    QCOMPARE(system.daemonUser, QStringLiteral("clamav"));
    QString error;
    ClamdSession session;
    QVERIFY2(session.open(system.address(socket), &error), qPrintable(error));
    QCOMPARE(session.peer().userId, qint64(clamav->pw_uid));
    session.close();
    // Without the User line the same daemon is not one of ours.
    bool refused = false;
    // Same socket as before, but with the last field, the daemon's user, left empty. The error
    // must name the user found there, so that the reader learns whose daemon it is.
    QVERIFY(!session.open(ClamdAddress { socket, QString(), 0, QString() }, &error, &refused));
    QVERIFY(refused);
    QVERIFY(error.contains(QStringLiteral("clamav")));

    // The engine's configuration names that daemon and its user.
    const QString confPath = m_engine->path() + QStringLiteral("/etc/clamd.conf");
    QFile::remove(confPath);
    writeFile(confPath, ("LocalSocket " + socket + "\nUser clamav\n").toUtf8());
    const QString folder = m_home->path() + QStringLiteral("/Private");
    const QString virus = writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    // With the file at 0600 and its folder at 0700, an ordinary clamav user cannot open it by
    // path. A verdict thus shows that the contents or an open descriptor were handed over.
    QFile::setPermissions(virus, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const Owner* owner = scan({ folder });
    QVERIFY2(owner->reason.isEmpty(), qPrintable(owner->reason));
    QCOMPARE(owner->infections.size(), 1);
    // Only the path is compared, because the signature's name depends on the definitions that the
    // distribution's daemon has loaded.
    QVERIFY(owner->infections.first().startsWith(virus + QLatin1Char(' ')));
}

void UntrustedDaemonTest::daemonAnsweringOverTcpIsNotStartedAgain()
{
    configureTcp(freePort());
    // The version check answers as an engine with definitions would.
    const QString real = m_engine->path() + QStringLiteral("/bin/clamscan");
    // Moved aside before the script takes its name. The script answers -V with a fixed version
    // line and passes every other call to the renamed program through "$0.real".
    QFile::rename(real, real + QStringLiteral(".real"));
    m_engine->replaceTool(QStringLiteral("bin/clamscan"),
        "#!/bin/sh\nif [ \"$1\" = -V ]; then echo 'ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026'; exit 0; fi\n"
        "exec \"$0.real\" \"$@\"\n");
    QCOMPARE(QProcess::execute(m_engine->path() + QStringLiteral("/sbin/clamd"), {}), 0);
    const QString pidFile = m_engine->path() + QStringLiteral("/run/clamd.pid");
    // Kept for comparison: a second daemon would write its own number into this file.
    const QByteArray pid = readFile(pidFile);
    QVERIFY(!pid.isEmpty());

    // The agent's start-up: the daemon answers over TCP and is not started
    // a second time.
    Owner owner;
    Preferences preferences(QVPrefs::SentryIdentifier);
    QVUtils utils(&owner, &preferences);
    utils.setEnginePath(m_engine->path());
    utils.setup();
    utils.checkEngine();
    QTRY_VERIFY_WITH_TIMEOUT(!owner.clamd.isEmpty(), 60000);
    QCOMPARE(owner.clamd, QStringLiteral("alreadyRunning"));
    QVERIFY(utils.clamdResponding());
    // Leaves time for a second daemon to show itself, so that the unchanged pid file says more
    // than that nothing had happened yet.
    QTest::qWait(1500);
    QCOMPARE(readFile(pidFile), pid);
    QVERIFY(::kill(pid_t(pid.trimmed().toLong()), 0) == 0);
}

// Two users share one engine folder, and each must get a daemon with its socket, pid file and log
// in that user's own runtime folder. A scan of ours has to start our daemon even though hers is
// already running from the same path.
void UntrustedDaemonTest::sharedEnginePathGivesEachUserADaemonOfTheirOwn()
{
    if (::geteuid() != 0)
        QSKIP("another local user is made with useradd, which needs root");
    OtherUser her("qvshare");
    QVERIFY(her.made());
    const passwd* account = ::getpwnam(her.name().constData());
    QVERIFY(account);
    // One engine path for every user, as the installer lays it out with
    // administrator rights.
    QTemporaryDir shared;
    // QTemporaryDir creates its folder for the owner alone; she has to be able to run the engine
    // in it.
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 0755) == 0);
    QCOMPARE(QProcess::execute(qEnvironmentVariable("QUORVEX_INSTALL_ENGINE"),
                 { QStringLiteral("--prefix"), shared.path(), QStringLiteral("--per-user-daemon"),
                     QStringLiteral("--no-packages"), QStringLiteral("--eicar") }),
        0);
    // The shared configuration must not place anything in a run folder under the engine path,
    // because all users would then meet at the same socket.
    QVERIFY(!readFile(shared.path() + QStringLiteral("/etc/clamd.conf")).contains(shared.path().toUtf8() + "/run"));
    // Each user's runtime folder, theirs alone.
    QTemporaryDir runtimes;
    QVERIFY(::chmod(QFile::encodeName(runtimes.path()).constData(), 0755) == 0);
    const QString mine = runtimes.filePath(QStringLiteral("mine"));
    const QString hers = runtimes.filePath(QStringLiteral("hers"));
    QDir().mkpath(mine);
    QDir().mkpath(hers);
    QVERIFY(::chmod(QFile::encodeName(mine).constData(), 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(hers).constData(), 0700) == 0);
    QVERIFY(::chown(QFile::encodeName(hers).constData(), account->pw_uid, account->pw_gid) == 0);
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(mine));
    // Runs on every way out, including the early return of a failed check. Being declared after
    // the temporary folders, it runs before they are deleted, while the pid files can still be
    // read. Both daemons are stopped here because cleanup() only knows the pid file of m_engine.
    const auto restore = qScopeGuard([&] {
        for (const QString& folder : { mine, hers }) {
            QFile pidFile(folder + QStringLiteral("/quorvex/clamd.pid"));
            if (pidFile.open(QIODevice::ReadOnly) && pidFile.readAll().trimmed().toLong() > 0) {
                // The first readAll() left the position at the end, so without going back the
                // second would return nothing and the number would be 0.
                pidFile.seek(0);
                ::kill(pid_t(pidFile.readAll().trimmed().toLong()), SIGKILL);
            }
        }
        if (oldRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
    });

    // Her daemon runs first, from the same engine path.
    QVERIFY(her.run("XDG_RUNTIME_DIR='" + QFile::encodeName(hers) + "' '" + QFile::encodeName(shared.path())
        + "/sbin/clamd'"));
    const QString herSocket = hers + QStringLiteral("/quorvex/clamd.sock");
    // Repeats PING until her daemon replies, since it may still be starting up. Her name is passed
    // along because the listener belongs to her and not to this user.
    QTRY_VERIFY_WITH_TIMEOUT(UnixSocket::sendIgnoringReply(herSocket, "PING", 20, 1000, QString::fromLatin1(her.name())).failure
            == UnixSocket::Failure::None,
        60000);

    // Our scan starts a daemon of ours, in our runtime folder, and finds
    // the EICAR file through it; hers hears nothing of it.
    const QString virus = writeFile(m_home->path() + QStringLiteral("/Private/eicar.com"), eicar());
    // Gives up the private engine so that only the shared one remains. scan() cannot be used from
    // here on, as prepare() reads m_engine, which is why the steps are written out below.
    m_engine.reset();
    m_owner = std::make_unique<Owner>();
    m_utils.push_back(std::make_unique<QVUtils>(m_owner.get(), m_preferences.get()));
    QVUtils* utils = m_utils.back().get();
    utils->setEnginePath(shared.path());
    utils->setEngineSupportsFileListFlag(true);
    utils->setup();
    // The same shared file must lead to our socket here, because XDG_RUNTIME_DIR points to our
    // folder, while it led her daemon to hers.
    QCOMPARE(QVEngineChecker::socketInClamdConf(readFile(shared.path() + QStringLiteral("/etc/clamd.conf"))),
        mine + QStringLiteral("/quorvex/clamd.sock"));
    utils->scanFiles({ virus });
    QTRY_VERIFY_WITH_TIMEOUT(m_owner->finished, 90000);
    QVERIFY2(m_owner->reason.isEmpty(), qPrintable(m_owner->reason));
    QCOMPARE(m_owner->infections, QStringList { virus + QStringLiteral(" Eicar-Test-Signature") });
    QVERIFY(QFileInfo::exists(mine + QStringLiteral("/quorvex/clamd.pid")));
    QVERIFY(!readFile(hers + QStringLiteral("/quorvex/clamd.log")).contains("eicar.com"));
}

// Supplies main() with an application object that needs no display. The test functions defined
// below it run as well, because Qt finds them through the class's meta-object.
QTEST_GUILESS_MAIN(UntrustedDaemonTest)
void UntrustedDaemonTest::anotherUsersDaemonInThePoolGetsNothing_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("her socket named in the pool") << false;
    QTest::newRow("her TCP port named in the pool") << true;
}

// The pool names a daemon that another user runs beside the engine's own
// real clamd: hers is refused before a word goes to it, ours scans it all.
void UntrustedDaemonTest::anotherUsersDaemonInThePoolGetsNothing()
{
    QFETCH(bool, tcp);
    if (::geteuid() != 0)
        QSKIP("another local user is made with useradd, which needs root");
    OtherUser her("qvpool");
    QVERIFY(her.made());
    const passwd* account = ::getpwnam(her.name().constData());
    QVERIFY(account);
    // Her folder, which only she may change.
    QTemporaryDir hers;
    QVERIFY(::chmod(QFile::encodeName(hers.path()).constData(), 0755) == 0);
    QVERIFY(::chown(QFile::encodeName(hers.path()).constData(), account->pw_uid, account->pw_gid) == 0);
    const QString received = hers.filePath(QStringLiteral("received"));
    const QString socket = hers.filePath(QStringLiteral("clamd.sock"));
    // A port other than 0 makes the fake daemon listen on TCP and leave the path unused; 0 makes
    // it use her socket.
    const quint16 port = tcp ? freePort() : 0;
    FakeDaemon listener;
    QVERIFY(
        listener.start(tcp ? QString() : socket, port, account->pw_uid, account->pw_gid, "%s: OK", received));
    const QString entry = tcp ? QStringLiteral("127.0.0.1:%1").arg(port) : socket;

    // The engine's own daemon runs as well, so the scan can go on after hers is turned away.
    QCOMPARE(QProcess::execute(m_engine->path() + QStringLiteral("/sbin/clamd"), {}), 0);
    const QString folder = m_home->path() + QStringLiteral("/Private");
    const QString clean = writeFile(folder + QStringLiteral("/letter.txt"), "only mine to read\n");
    const QString virus = writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    QFile::setPermissions(clean, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString log
        = writeFile(m_home->path() + QStringLiteral("/.local/state/quorvex/scan.log"), QByteArray());
    m_preferences->setValue(QVPrefs::LogScans, true);
    m_preferences->setValue(QVPrefs::DaemonPool, entry);

    const Owner* owner = scan({ folder });
    QVERIFY2(owner->crash.isEmpty(), qPrintable(owner->crash));
    // Status 1 goes with an infection found. Unlike a refused daemon at the engine's own address,
    // a refused pool member does not end the scan, so no file may be left unscanned.
    QCOMPARE(owner->status, 1);
    QCOMPARE(owner->infections, QStringList { QStringLiteral("%1 Eicar-Test-Signature").arg(virus) });
    QVERIFY(owner->unscanned.isEmpty());
    // Nothing reached her; the scan log names her daemon and why, and says
    // ours scanned both files.
    QCOMPARE(QFileInfo(received).size(), 0);
    const QByteArray text = readFile(log);
    const QByteArray refusal = ("The daemon at " + entry + " is not used in this scan: ").toUtf8();
    QVERIFY2(text.contains(refusal), text.constData());
    // Cuts the log from the start of the refusal to the end of that line, so her name must stand
    // in the reason itself and not merely somewhere else in the log.
    QVERIFY(text.mid(text.indexOf(refusal)).split('\n').first().contains(her.name()));
    // The counts must add up: 0 for her daemon and 2 for ours, which are letter.txt and eicar.com.
    QVERIFY(text.contains(("Files scanned by the daemon at " + entry + ": 0\n").toUtf8()));
    QVERIFY(text.contains(
        ("Files scanned by the daemon at " + m_engine->path() + "/run/clamd.sock: 2\n").toUtf8()));
    listener.stop();
}

#include "UntrustedDaemonTest.moc"
