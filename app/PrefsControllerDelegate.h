#pragma once

class PrefsController;

// What the preferences window asks of the application controller.
class PrefsControllerDelegate {
public:
    virtual ~PrefsControllerDelegate() = default;
    virtual void setPrefsController(PrefsController*) { }
    virtual bool canOpenScanLog() { return false; }
    virtual bool canOpenUpdateLog() { return false; }
    virtual void openScanLog() { }
    virtual void openUpdateLog() { }
    // The window's Save and Cancel buttons.
    virtual void savePrefs() = 0;
    virtual void revertPrefs() = 0;
};
