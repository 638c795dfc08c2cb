#pragma once

#include <QByteArray>

// The user's crontab (root's, in the tests), saved at construction and put
// back exactly at destruction, so that a test may change it. The crontab is
// the user's, not the test run's: while one lives, every other test program
// of the user that makes one waits (a lock file per user), so test runs side
// by side do not restore each other's crontab.
class SavedCrontab {
public:
    SavedCrontab();
    ~SavedCrontab();
    SavedCrontab(const SavedCrontab&) = delete;
    SavedCrontab& operator=(const SavedCrontab&) = delete;

    // The crontab as `crontab -l` lists it; `exists` false when there is none.
    static QByteArray current(bool* exists = nullptr);
    static bool install(const QByteArray& contents);

private:
    int m_lock = -1;
    QByteArray m_saved;
    bool m_existed = false;
};
