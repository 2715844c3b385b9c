// The bundle's factory function: the framework asks it for a hardware plug-in.
#include "Exports.h"

#include "PlugIn.h"

extern "C" void* NewPlugIn(CFAllocatorRef, CFUUIDRef requestedTypeUUID)
{
    if (!requestedTypeUUID || !CFEqual(requestedTypeUUID, kCMIOHardwarePlugInTypeID))
        return nullptr;
    try
    {
        auto* plugIn = new CMIO::DP::Orvo::PlugIn(requestedTypeUUID);
        plugIn->Retain();
        return plugIn->GetInterface();
    }
    catch (...)
    {
        return nullptr;
    }
}
