#pragma once

#include <QString>

// The process's own standard output and error streams.
namespace StandardStreams {

// Points standard error and then standard output at the file (opened for
// appending, created with mode 0644 when missing, its folder made). Answers
// whether both now write there.
bool redirectToFile(const QString& path);

// Writes the text to standard output at once (one write per call, so lines
// from several threads do not interleave within a line).
void writeLine(const QString& text);

} // namespace StandardStreams
