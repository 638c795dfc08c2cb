#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "DaemonPeer.h"

// Where a clamd listens: its UNIX socket, or a TCP address (on this machine
// or another) as its configuration's TCPSocket and TCPAddr name it.
struct ClamdAddress {
    QString socketPath;
    QString host;
    quint16 port = 0;
    // The user its configuration names ("User"): a daemon of that user is
    // trusted too, beside this user's own and root's.
    QString daemonUser;

    bool isTcp() const { return socketPath.isEmpty() && port != 0; }
    bool isValid() const { return !socketPath.isEmpty() || port != 0; }
    QString text() const;
};

// One session with the ClamAV daemon over its UNIX socket: "zIDSESSION",
// then any number of file descriptors handed over for scanning ("zFILDES"
// with the descriptor passed beside it), each answered "<id>: <reply>" in
// whatever order the daemon's threads finish them, then "zEND". Handing the
// descriptor over means the daemon scans what this process may read, under
// whatever account the daemon runs, and the name never has to travel.
// Over TCP no descriptor can travel: the file's contents are streamed
// ("zINSTREAM", then chunks each led by its length, then a chunk of length
// 0), within the same session.
class ClamdSession {
public:
    struct Reply {
        quint32 id = 0;
        QByteArray text; // the daemon's answer without the id, e.g. "fd[9]: OK"
    };

    ClamdSession() = default;
    ~ClamdSession();
    ClamdSession(const ClamdSession&) = delete;
    ClamdSession& operator=(const ClamdSession&) = delete;

    // Connects and opens the session; on failure answers false with the
    // failed call and the system's reason in `error`. Every connection is
    // first checked for who listens (DaemonPeer): one of another user is
    // closed before a word is sent, and `refused` (when given) says so.
    bool open(const QString& socketPath, QString* error);
    bool open(const ClamdAddress& address, QString* error, bool* refused = nullptr);
    // Who the connected daemon is, as the check found.
    const DaemonPeer::Check& peer() const { return m_peer; }
    // Whether files go as streams (TCP) rather than as descriptors.
    bool streams() const { return m_streams; }
    bool isOpen() const { return m_fd >= 0; }
    // For poll(): readable when replies (or the end) have arrived.
    int descriptor() const { return m_fd; }

    // Asks for a scan of the open file `fd` (which stays ours to close).
    // Answers the request's id, or 0 when the request could not be written.
    quint32 scanDescriptor(int fd, QString* error);
    // Streams the open file `fd` (`size` bytes, read from its start) for a
    // scan. Answers the request's id, or 0 when it could not be sent.
    quint32 scanStream(int fd, qint64 size, QString* error);

    // One command on a connection of its own ("VERSION", "PING"), its reply
    // without the terminating NUL; a null array with `error` on failure.
    static QByteArray ask(const ClamdAddress& address, const QByteArray& command, int timeoutMs, QString* error,
        bool* refused = nullptr);

    // One command on a connection of its own whose reply does not matter
    // ("PING" as an alive check, "QUIT"): up to `replyLimit` bytes of it are
    // read, waiting at most `timeoutMs`. Answers whether connecting (to a
    // daemon that passed the check) and writing succeeded; `peer` tells who
    // the daemon was.
    static bool tell(const ClamdAddress& address, const QByteArray& command, int replyLimit, int timeoutMs,
        QString* error, DaemonPeer::Check* peer);

    // Takes in what has arrived without waiting and appends every complete
    // reply. Answers false when the daemon has closed the session or the read
    // failed; replies that came before are still appended.
    bool readReplies(QList<Reply>* replies, QString* error);

    // Ends the session politely ("zEND") and closes it.
    void end();
    // Closes without a word.
    void close();

private:
    bool sendAll(const char* data, qsizetype size, QString* error);

    static int connectTo(const ClamdAddress& address, QString* error, DaemonPeer::Check* peer);

    int m_fd = -1;
    bool m_streams = false;
    quint32 m_nextId = 1;
    QByteArray m_partial;
    DaemonPeer::Check m_peer;
};
