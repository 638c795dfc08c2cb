// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutBox.h"

#include "Bundle.h"
#include "Localization.h"
#include "Paths.h"

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QUrl>

namespace AboutBox {

namespace {

const QString homePage = QStringLiteral("https://quorvex.org");

} // namespace

// Builds the box from the bundle's data and the three arguments. Plain values are escaped before
// they go into the HTML, while the licence link and the engine line already carry markup and go in
// as they are.
QString text(const QString& programName, const QString& engineVersion, const QString& definitions)
{
    const QString name = programName.isEmpty() ? QStringLiteral("Quorvex") : programName;
    QString version = Bundle::shortVersionString();
    // The build number is added when it says something new: "1.2" with build "345" gives "1.2
    // (345)", while an empty or equal build leaves "1.2".
    if (!Bundle::version().isEmpty() && Bundle::version() != version)
        version += QStringLiteral(" (%1)").arg(Bundle::version());
    // The licence's full text lies in the bundle; the box links to it.
    QString licence = QStringLiteral("GPL-3.0-or-later");
    const QString licenceFile = Paths::join(Bundle::resourcePath(), QStringLiteral("LICENSE"));
    if (QFileInfo::exists(licenceFile))
        licence = QStringLiteral("<a href=\"%1\">%2</a>")
                      .arg(QUrl::fromLocalFile(licenceFile).toString(QUrl::FullyEncoded), licence);
    // The engine by its name and version, and what it scans with.
    const QString engine = engineVersion.isEmpty()
        ? Localization::text(QStringLiteral("ABOUT_ENGINE_UNKNOWN"))
        : (QStringLiteral("ClamAV ") + engineVersion).toHtmlEscaped();
    // The engine is filled in before the definitions are appended, so a "%1" in the definitions is
    // not taken for a place marker.
    QString scansWith = Localization::text(QStringLiteral("ABOUT_ENGINE")).arg(engine);
    if (!definitions.isEmpty())
        scansWith += QStringLiteral("<br>") + definitions.toHtmlEscaped();
    // One arg() call with all the values replaces the markers in a single pass, so a percent sign
    // inside a value stays as it is.
    return QStringLiteral("<h3>%1 %2</h3><p>%3</p><p>%4</p><p>%5</p><p><a href=\"%6\">%6</a></p>")
        .arg(name.toHtmlEscaped(), version.toHtmlEscaped(), scansWith,
            Localization::text(QStringLiteral("ABOUT_LICENCE")).arg(licence),
            Localization::text(QStringLiteral("ABOUT_NO_WARRANTY")).toHtmlEscaped(), homePage);
}

void show(QWidget* parent, const QString& engineVersion, const QString& programName, const QString& definitions)
{
    // Created on the heap because open() returns at once. WA_DeleteOnClose frees the box when the
    // user closes it, with or without a parent.
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(Localization::text(QStringLiteral("ABOUT_TITLE"))
            .arg(programName.isEmpty() ? QStringLiteral("Quorvex") : programName));
    box->setTextFormat(Qt::RichText);
    box->setTextInteractionFlags(Qt::TextBrowserInteraction);
    box->setText(text(programName, engineVersion, definitions));
    const QString icon = Paths::join(Bundle::resourcePath(), Bundle::identifier() + QStringLiteral(".svg"));
    if (QFileInfo::exists(icon))
        box->setIconPixmap(QIcon(icon).pixmap(64, 64));
    box->setObjectName(QStringLiteral("aboutBox"));
    box->open();
}

} // namespace AboutBox
