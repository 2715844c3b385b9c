#pragma once
// The names the user gives to the mix busses of one interface. They are kept in the application's
// preferences, one preference set per interface named by its unique id followed by "_BusNames",
// one string per named bus under "BusName<n>" (n the model's 0-based bus number). The set's name
// comes from device text and is used as it is: the preference layer stores any name.
//
// The store reads the preferences once, when made, and writes them once, when destroyed; changes
// in between live in the store. A bus without a name (or with an empty one) shows its default
// name: the prefix ("Bus" or "Mix"), a blank and the bus's visible position counted from 1.
#include "UString/UString.h"

#include <map>

class Device;

extern const UString kPrefBusNames; // "BusNames"
extern const UString kPrefBusName;  // "BusName"

class BusNames
{
public:
    BusNames(Device* device, unsigned long count, UString const& prefix);
    // The prefix is the localised "Bus".
    BusNames(Device* device, unsigned long count);
    virtual ~BusNames();
    BusNames(BusNames const&) = delete;
    BusNames& operator=(BusNames const&) = delete;

    void LoadBusNames();
    void SaveBusNames();
    // Puts every stored name into the model's bus-name values and shows it.
    void LoadBusNamesAndPopulateDevice();
    // A non-empty name is stored; an empty one clears the bus's name and shows its default name
    // in the model's bus-name value. Busses beyond the count are ignored.
    void SetBusName(unsigned long bus, UString const& name);
    // The stored name, else the default name; empty beyond the count.
    void GetBusName(unsigned long bus, UString& name);
    // The prefix, a blank and the bus's visible position + 1 (1 for a bus the model does not
    // show); empty beyond the count or without a model.
    void GetBusNameDefault(unsigned long bus, UString& name);

    // "Bus n" / "Mix n" with n = bus + 1, without a model.
    static void StaticGetBusNameDefault(unsigned long bus, UString& name);
    static void StaticGetMixNameDefault(unsigned long bus, UString& name);

    UString const& GetPreferenceNodeName() const { return fNodeName; }

private:
    Device* fDevice;
    UString fNodeName;
    unsigned long fCount;
    UString fPrefix;
    std::map<unsigned long, UString> fNames;
};
