#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <pwd.h>
#include <unistd.h>

// A local user made for one test and removed after it, named with the given
// prefix and this process's id, so that test runs side by side never share
// one. Only root can make one; isValid() says whether it was made.
class ThrowAwayUser {
public:
    explicit ThrowAwayUser(const QString& prefix)
        : m_name(prefix + QString::number(QCoreApplication::applicationPid() % 100000))
    {
        if (::geteuid() != 0)
            return;
        if (::getpwnam(m_name.toLocal8Bit().constData()))
            QProcess::execute(QStringLiteral("userdel"), { m_name }); // left by a run that was killed
        if (QProcess::execute(QStringLiteral("useradd"),
                { QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-g"), QStringLiteral("nogroup"),
                    QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"), m_name })
            != 0)
            return;
        if (const passwd* entry = ::getpwnam(m_name.toLocal8Bit().constData())) {
            m_uid = entry->pw_uid;
            m_gid = entry->pw_gid;
        }
    }
    ~ThrowAwayUser()
    {
        if (m_uid != uid_t(-1))
            QProcess::execute(QStringLiteral("userdel"), { m_name });
    }
    ThrowAwayUser(const ThrowAwayUser&) = delete;
    ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;

    bool isValid() const { return m_uid != uid_t(-1); }
    QString name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // setpriv's arguments that run a program as this user, with no groups.
    QStringList asThisUser() const
    {
        return { QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
            QStringLiteral("--clear-groups") };
    }

private:
    QString m_name;
    uid_t m_uid = uid_t(-1);
    gid_t m_gid = gid_t(-1);
};
