// The COM base of plug-in interfaces: IUnknown, its UUID and result codes. Interfaces are C++
// classes whose virtual-function table starts with QueryInterface, AddRef and Release.
#pragma once

#include "CoreFoundation/CFPlugIn.h"

typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void* LPVOID;
typedef CFUUIDBytes REFIID;

#define S_OK ((HRESULT)0x00000000)
#define S_FALSE ((HRESULT)0x00000001)
#define E_NOINTERFACE ((HRESULT)0x80000004)
#define E_POINTER ((HRESULT)0x80000003)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)

// 00000000-0000-0000-C000-000000000046
#define IUnknownUUID                                                                                         \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,      \
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

#ifdef __cplusplus
class IUnknown
{
public:
    virtual HRESULT QueryInterface(REFIID iid, LPVOID* ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
#endif
