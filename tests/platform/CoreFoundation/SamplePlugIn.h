// The interface of the sample plug-in object (BundlePlugin.cpp), shared by the plug-in and the
// tests that load it.
#pragma once

#include "CoreFoundation/CFPlugInCOM.h"

class SampleInterface : public IUnknown
{
public:
    virtual ~SampleInterface() = default;
    virtual int Answer() = 0;
};
