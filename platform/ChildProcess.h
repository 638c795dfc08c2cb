#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// Child programs: run-and-wait, the exit status as the callers read it, and
// the signals used to suspend, resume and politely stop a child.
namespace ChildProcess {

// Status of a finished child: its exit code, or the number of the signal
// that ended it.
int exitStatus(const QProcess& process);

// Runs the program with the arguments, discarding its output, and waits for
// it. Answers its status, or -1 when it could not be started.
int run(const QString& program, const QStringList& arguments);

// As run, also answering what it printed on its output stream.
int runCapturing(const QString& program, const QStringList& arguments, QByteArray* output);

// Qt hands a child its arguments as text, which loses the bytes of names
// that are not UTF-8: after this, the child is started with these bytes
// themselves (program and arguments, the program an absolute path). When
// that start fails, Qt's own start reports the failure as usual.
void setRawArguments(QProcess& child, const QByteArray& program, const QList<QByteArray>& arguments);

bool suspend(qint64 pid);
bool resume(qint64 pid);
bool terminate(qint64 pid);
bool kill(qint64 pid);

// The number of the polite termination signal.
int terminationSignal();

// Waits on the calling thread, without an event loop, for a started child
// to end, handing over its output as it arrives and then what was left.
void readUntilFinished(QProcess& child, const std::function<void(const QByteArray&)>& output);

} // namespace ChildProcess
