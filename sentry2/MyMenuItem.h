#pragma once

#include <QAction>

// A menu command whose enabling is always set explicitly by the status
// animator: the automatic validation hook never enables it.
class MyMenuItem : public QAction {
    Q_OBJECT

public:
    using QAction::QAction;

    bool validateMenuItem() const { return false; }
};
