#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One session with the ClamAV daemon over its UNIX socket: "zIDSESSION",
// then any number of file descriptors handed over for scanning ("zFILDES"
// with the descriptor passed beside it), each answered "<id>: <reply>" in
// whatever order the daemon's threads finish them, then "zEND". Handing the
// descriptor over means the daemon scans what this process may read, under
// whatever account the daemon runs, and the name never has to travel.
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
    // failed call and the system's reason in `error`.
    bool open(const QString& socketPath, QString* error);
    bool isOpen() const { return m_fd >= 0; }
    // For poll(): readable when replies (or the end) have arrived.
    int descriptor() const { return m_fd; }

    // Asks for a scan of the open file `fd` (which stays ours to close).
    // Answers the request's id, or 0 when the request could not be written.
    quint32 scanDescriptor(int fd, QString* error);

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

    int m_fd = -1;
    quint32 m_nextId = 1;
    QByteArray m_partial;
};
