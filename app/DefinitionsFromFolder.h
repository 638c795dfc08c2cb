#pragma once

#include "QVDefinitionsImport.h"

#include <QList>
#include <QObject>
#include <QString>

class AppController;

// "Use Definitions from a Folder…": official definitions files a user
// brought (on a stick, from another machine) go into the definitions folder
// of the engine path in use, each once the engine has verified it, never
// over a newer one; the console tells what was taken and what was refused
// with the engine's reason. The distribution's folder, which only the
// system's updater may write, is replaced by the user's own engine path, as
// the download for the user does.
class DefinitionsFromFolder : public QObject {
    Q_OBJECT

public:
    explicit DefinitionsFromFolder(AppController& app);

    // Asks for the folder (a window-modal chooser), then imports from it.
    // With `checkAfterwards` the engine is checked again in any case, also
    // when the chooser is cancelled (the start-up sheet waits on that check).
    void chooseFolder(bool checkAfterwards);
    // Imports from `folder` on a thread of its own; finished() follows.
    void importFrom(const QString& folder, bool checkAfterwards = true);
    bool running() const { return m_running; }

signals:
    void finished(int taken);

private:
    void report(const QString& source, const QList<QVDefinitionsImport::Outcome>& outcomes, bool checkAfterwards);

    AppController& m_app;
    bool m_running = false;
};
