// A driver built as a loadable object, as drivers are shipped: its classes register when it
// loads, and its personality comes from the bundle's Info.plist.
#include "iocore/IOService.h"

class TestBundleDriver : public IOService
{
    OSDeclareDefaultStructors(TestBundleDriver)

public:
    bool start(IOService* provider) override
    {
        if (!IOService::start(provider))
            return false;
        setProperty("StartedFromBundle", true);
        return true;
    }
};

OSDefineMetaClassAndStructors(TestBundleDriver, IOService)
