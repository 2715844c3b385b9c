#pragma once
// The framework's unknown base class for plug-in objects: reference counting, aggregation (an
// object made inside an outer object forwards its unknown calls to the outer one) and the count of
// live objects that tells the host whether the plug-in may be unloaded.
//
// A derived class answers its own interfaces in InternalQueryInterface and forwards its faces'
// QueryInterface, AddRef and Release to the controlling unknown (the outer object, or its own
// inner unknown when made alone).
#include "AvidIO/ACFTypes.h"

#include <atomic>

class CACFUnknown
{
public:
    // outer: the aggregating object, not referenced (it owns this one); null when made alone.
    explicit CACFUnknown(IACFUnknown* outer);
    virtual ~CACFUnknown();
    CACFUnknown(const CACFUnknown&) = delete;
    CACFUnknown& operator=(const CACFUnknown&) = delete;

    // Objects of this class alive in the process (the plug-in's own objects).
    static uint32_t GetActiveObjectCount();

    // The nondelegating face: answers IID_IACFUnknown with the inner unknown.
    virtual ACFRESULT InternalQueryInterface(const acfUID& iid, void** out);
    uint32_t InternalAddRef();
    // Deletes the object when the count reaches 0.
    uint32_t InternalRelease();

    IACFUnknown* GetControllingUnknown() { return fOuter ? fOuter : &fInner; }
    IACFUnknown* GetInnerUnknown() { return &fInner; }

private:
    struct Inner : IACFUnknown
    {
        explicit Inner(CACFUnknown& o) : owner(o) {}
        ACFRESULT QueryInterface(const acfUID& iid, void** out) override
        {
            return owner.InternalQueryInterface(iid, out);
        }
        uint32_t AddRef() override { return owner.InternalAddRef(); }
        uint32_t Release() override { return owner.InternalRelease(); }
        CACFUnknown& owner;
    };
    Inner fInner{*this};
    IACFUnknown* fOuter; // not referenced
    std::atomic<uint32_t> fRefCount{0};
};

// The three unknown operations of a face, forwarded to the controlling unknown.
#define ACF_DECLARE_DELEGATING_UNKNOWN                                                                       \
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override                                         \
    {                                                                                                        \
        return GetControllingUnknown()->QueryInterface(iid, out);                                            \
    }                                                                                                        \
    uint32_t AddRef() override                                                                               \
    {                                                                                                        \
        return GetControllingUnknown()->AddRef();                                                            \
    }                                                                                                        \
    uint32_t Release() override                                                                              \
    {                                                                                                        \
        return GetControllingUnknown()->Release();                                                           \
    }
