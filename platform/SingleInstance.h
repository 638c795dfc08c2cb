#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// One instance of a program per user. The first instance owns the session-bus
// name of its identifier (e.g. "org.quorvex.Quorvex") and serves
// org.freedesktop.Application on /org/quorvex/Quorvex; a later start hands its
// arguments (files, folders, URLs) to it and ends. Without a session bus every
// start runs on its own.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        Primary, // this process is the one instance; requests arrive as signals
        Secondary, // another instance runs and took the arguments: end now
        Alone, // no session bus: run without handing anything over
    };

    explicit SingleInstance(const QString& identifier, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the identifier's bus name. When another instance holds it,
    // `arguments` (program name excluded; relative paths are taken from the
    // current folder) are handed to it and the answer is Secondary. When the
    // hand-over fails because that instance just ended, the claim is tried
    // once more.
    Role claim(const QStringList& arguments);
    Role role() const { return m_role; }

    // Splits command-line arguments into absolute local paths and URLs
    // ("quorvex://update"); "file:" URLs become paths.
    static void classifyArguments(const QStringList& arguments, QStringList* paths, QStringList* urls);

    // The object path that serves an identifier: "/" and the identifier with
    // "." replaced by "/", as org.freedesktop.Application requires.
    static QString objectPathFor(const QString& identifier);

signals:
    // A later start asked to open these (absolute) paths.
    void filesOpened(const QStringList& paths);
    // A later start, or the desktop, asked to open this URL.
    void urlOpened(const QString& url);
    // A later start without arguments: bring the program to the front.
    void activated();

private:
    friend class SingleInstanceAdaptor;
    void deliver(const QStringList& uris);
    bool handOver(const QStringList& arguments);

    QString m_identifier;
    Role m_role = Role::Alone;
};
