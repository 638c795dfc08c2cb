// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

// The About box of a program with a window: its name and version, the
// engine and definitions it scans with, the licence and the home page.
namespace AboutBox {

// The box's text (rich text), for `engineVersion` as the engine check
// reports it ("1.4.6"; may be empty before the check) and `definitions`
// as the facade describes them (may be empty).
QString text(const QString& programName, const QString& engineVersion, const QString& definitions = QString());

// Shows the box over `parent` (or the screen's centre without one).
void show(QWidget* parent, const QString& engineVersion, const QString& programName = QString(),
    const QString& definitions = QString());

} // namespace AboutBox
