// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FileIdentity.h"
#include "PathBytes.h"

#include <QByteArray>
#include <QString>

// A file a scan reported: its path as the engine printed it, the scanned item
// it is reached from (see AnchoredFiles) with what that item was when the
// scan began, and which file the scanner read (unknown when it could not be
// reached without links, or only through an anchor swapped since).
struct FoundFile {
    QByteArray path;
    QByteArray anchor;
    FileIdentity identity;
    FileIdentity anchorIdentity;

    QString displayPath() const { return PathBytes::display(path); }
};
