// The two boolean objects, kOSBooleanTrue and kOSBooleanFalse; there are no others.
#pragma once

#include "libkern/OSObject.h"

class OSBoolean : public OSObject
{
    OSDeclareDefaultStructors(OSBoolean)

public:
    // The shared object (not retained: the two objects are never freed).
    static OSBoolean* withBoolean(bool value);

    bool isTrue() const { return fValue; }
    bool isFalse() const { return !fValue; }
    bool getValue() const { return fValue; }

    bool isEqualTo(const OSMetaClassBase* other) const override;
    virtual bool isEqualTo(const OSBoolean* other) const { return other == this; }
    bool serialize(OSSerialize* s) const override;

protected:
    void free() override {}

private:
    bool fValue;
};

#define kOSBooleanTrue (OSBoolean::withBoolean(true))
#define kOSBooleanFalse (OSBoolean::withBoolean(false))
