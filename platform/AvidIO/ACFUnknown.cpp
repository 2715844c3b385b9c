/*
 * Keeps two separate counts for plug-in objects and formats identifiers as text. Construction and
 * destruction move one process-wide total, while each object's own count decides when it is
 * deleted.
 */
#include "AvidIO/ACFUnknown.h"

#include <cstdio>

namespace
{
std::atomic<uint32_t> gActiveObjects{0};
}

std::string acf::UIDToString(const acfUID& id)
{
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.Data1, id.Data2,
                  id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                  id.Data4[6], id.Data4[7]);
    return text;
}

CACFUnknown::CACFUnknown(IACFUnknown* outer) : fOuter(outer)
{
    gActiveObjects.fetch_add(1);
}

CACFUnknown::~CACFUnknown()
{
    gActiveObjects.fetch_sub(1);
}

uint32_t CACFUnknown::GetActiveObjectCount()
{
    return gActiveObjects.load();
}

ACFRESULT CACFUnknown::InternalQueryInterface(const acfUID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    if (iid == IID_IACFUnknown)
    {
        *out = &fInner;
        // The count starts at 0, so the reference taken here is the caller's to release.
        InternalAddRef();
        return ACF_OK;
    }
    *out = nullptr;
    return ACF_E_NOINTERFACE;
}

uint32_t CACFUnknown::InternalAddRef()
{
    return fRefCount.fetch_add(1) + 1;
}

uint32_t CACFUnknown::InternalRelease()
{
    // fetch_sub returns the old value: 1 gives 0 and deletes the object.
    const uint32_t left = fRefCount.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    // A local, because the object may be gone by now.
    return left;
}
