#pragma once

#include <QByteArray>
#include <QString>

// Temporary files no other user can replace or plant in advance: every one
// lives in a folder private to this process (mode 0700, made with mkdtemp
// under $TMPDIR or /tmp on first use and removed with its contents when the
// process exits), and is created exclusively.
namespace TemporaryFiles {

// The process's private folder; empty when it could not be made.
QString folder();

// Creates the file (mode 0600) and writes the contents. Fails when anything
// already has that name, a symbolic link included.
bool createExclusively(const QString& path, const QByteArray& contents, QString* error = nullptr);

} // namespace TemporaryFiles
