#pragma once

class QVUtils;

// What the dispatcher asks of its owner, the agent's application delegate.
class DispatcherDelegate {
public:
    virtual ~DispatcherDelegate() = default;

    // Take the ready list now (grabItemsToScan) and scan it.
    virtual void startScan() = 0;
    // Whether a scan may be started now.
    virtual bool readyToScan() = 0;
    // The owner's scan-library facade; the dispatcher itself does not use it.
    virtual QVUtils* utils() = 0;
};
