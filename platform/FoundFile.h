// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FileIdentity.h"
#include "PathBytes.h"

#include <QByteArray>
#include <QString>

// A file a scan reported: its path as the engine printed it, the scanned item
// it is reached from (see AnchoredFiles) and which file it was when the
// finding arrived (unknown when it could not be reached without links).
struct FoundFile {
    QByteArray path;
    QByteArray anchor;
    FileIdentity identity;

    QString displayPath() const { return PathBytes::display(path); }
};
