/*
 * Runs child programs through QProcess and signals them by pid. run() and runCapturing() block
 * until the child ends, while readUntilFinished() serves a child that the caller started and hands
 * over its output piece by piece.
 */
#include "ChildProcess.h"

#include <memory>
#include <vector>

#include <unistd.h>

#include <csignal>
#include <sys/types.h>

namespace ChildProcess {

int exitStatus(const QProcess& process)
{
    // Qt reports the number of the ending signal as the exit code of a child
    // that crashed or was killed.
    return process.exitCode();
}

int runCapturing(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    if (!output)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return -1;
    // QProcess takes in the child's output while it waits, so a child that prints a lot does not
    // block on a full pipe.
    process.waitForFinished(-1);
    if (output)
        *output = process.readAllStandardOutput();
    return exitStatus(process);
}

int run(const QString& program, const QStringList& arguments)
{
    return runCapturing(program, arguments, nullptr);
}

void setRawArguments(QProcess& child, const QByteArray& program, const QList<QByteArray>& arguments)
{
    // The pointers in the vector lead into these byte arrays. The modifier holds both by shared
    // pointer, so they live as long as it does, even after this function has returned.
    auto bytes = std::make_shared<QList<QByteArray>>(QList<QByteArray> { program } + arguments);
    auto vector = std::make_shared<std::vector<char*>>();
    for (QByteArray& argument : *bytes)
        vector->push_back(argument.data());
    vector->push_back(nullptr);
    // Runs in the child between fork and exec: only execv, which is safe
    // there, and everything it needs was made beforehand.
    child.setChildProcessModifier([bytes, vector] { ::execv(vector->front(), vector->data()); });
}

bool suspend(qint64 pid)
{
    // The check on pid matters: kill() with 0 would signal our own process group, and with -1
    // nearly every process we may signal.
    return pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0;
}

bool resume(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGCONT) == 0;
}

bool terminate(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0;
}

bool kill(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

int terminationSignal()
{
    return SIGTERM;
}

void readUntilFinished(QProcess& child, const std::function<void(const QByteArray&)>& output)
{
    while (child.state() != QProcess::NotRunning) {
        // The wait is cut into 250 ms steps so that the state is looked at again. bytesAvailable()
        // catches output that was already buffered and brings no new signal.
        if (child.waitForReadyRead(250) || child.bytesAvailable() > 0) {
            const QByteArray chunk = child.readAll();
            if (!chunk.isEmpty())
                output(chunk);
        }
    }
    child.waitForFinished(-1);
    // Output that arrived between the last read and the child's end is still in the buffer.
    const QByteArray rest = child.readAll();
    if (!rest.isEmpty())
        output(rest);
}

} // namespace ChildProcess
