// One directory of a node's configuration ROM: immediate key values (24 bits) and text leaves.
#pragma once

#include <map>
#include <string>

#include "libkern/OSObject.h"
#include "firewire/IOFireWireFamilyCommon.h"

class OSString;

class IOConfigDirectory : public OSObject
{
    OSDeclareDefaultStructors(IOConfigDirectory)

public:
    // A new, empty directory (retained for the caller), or null.
    static IOConfigDirectory* withEntries();

    // The value of key; kIOConfigNoEntry when the directory has no such entry. With text, a
    // text leaf that follows the entry is returned there (retained, null when there is none).
    virtual IOReturn getKeyValue(int key, UInt32& value, OSString** text = nullptr);
    // The number of entries.
    virtual int getNumEntries();

    // Building (by the bus side): values are cut to 24 bits, as the ROM holds them.
    void SetKeyValue(int key, UInt32 value, const char* text = nullptr);
    void RemoveKey(int key);

private:
    struct Entry
    {
        UInt32 value = 0;
        std::string text;
        bool hasText = false;
    };
    std::map<int, Entry>* fEntries = nullptr;

protected:
    void free() override;
};
