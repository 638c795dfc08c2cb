#pragma once

#include <QByteArray>

class QProcess;

// A pseudo-terminal as a child's output stream. Some tools show progress
// only to a terminal (freshclam 1.x draws its download bar only there); run
// on one, they show it to the program that reads the other side. The
// terminal is raw, so the child's line ends come through unchanged.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isOpen() const { return m_master >= 0; }

    // Makes the terminal the standard output of the process when it starts.
    void attachAsStandardOutput(QProcess& process);
    // After the child has started: only the child holds its side now.
    void closeChildSide();

    // Waits up to `timeoutMs` for output, then answers what there is
    // (empty when nothing came, or the child's side is closed).
    QByteArray read(int timeoutMs);

private:
    int m_master = -1;
    int m_slave = -1;
};
