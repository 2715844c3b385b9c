// An object and its serialized text, made once: set as a registry property it makes later reads of
// the registry copy the stored text instead of serializing the object again.
#pragma once

#include <string>

#include "libkern/OSObject.h"
#include "libkern/OSSerialize.h"

class com_orvo_driver_PCIVideo_SerializedObject : public OSObject
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_SerializedObject)

public:
    // Holds o (retained) and its text as s writes it; null when o is null or cannot be serialized.
    static com_orvo_driver_PCIVideo_SerializedObject* serializedObject(OSSerialize* s, OSObject* o);

    bool serialize(OSSerialize* s) const override;
    OSObject* GetObject() const { return fObject; }
    const std::string& GetText() const { return fText; }

protected:
    void free() override;

private:
    OSObject* fObject = nullptr;
    std::string fText;
};
