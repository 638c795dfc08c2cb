#pragma once

#include <QByteArray>

// The user's crontab (root's, in the tests), saved at construction and put
// back exactly at destruction, so that a test may change it.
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
    QByteArray m_saved;
    bool m_existed = false;
};
