#pragma once

#include <QString>

#include <functional>

// The system log: one plain line per message, under the program's name.
// Lines go to syslog(3); tests capture them with a sink, or, for a child
// program, through the file named by QUORVEX_LOG_CAPTURE (one line each).
namespace SystemLog {

void setProgramName(const QString& name);
void write(const QString& line);

// Replaces the syslog destination in-process; an empty function restores it.
void setSink(std::function<void(const QString&)> sink);

} // namespace SystemLog
