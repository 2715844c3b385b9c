/*
 * Keeps user-given bus names in a map filled from the preferences at construction and written back
 * at destruction. Lookups take the map's name first and otherwise build a numbered default from
 * the bus's position among the enabled mixes. Names reach the model's values when
 * LoadBusNamesAndPopulateDevice is called, or when clearing a name puts the default back.
 */
#include "model/BusNames.h"

#include "model/Device.h"
#include "model/Value.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

const UString kPrefBusNames("BusNames", UString::kOneByteEncoding);
const UString kPrefBusName("BusName", UString::kOneByteEncoding);

namespace
{
UString Numbered(UString const& prefix, unsigned long number)
{
    UString name = prefix;
    name.append(" ", UString::kOneByteEncoding);
    name.append(NumToUString(static_cast<long>(number), kDecimalFormat));
    return name;
}

// Uses the bus number, not the shown position, so a name stays with its bus when other mixes are
// hidden or shown.
UString Key(unsigned long bus)
{
    UString key = kPrefBusName;
    key.append(NumToUString(static_cast<long>(bus), kDecimalFormat));
    return key;
}
} // namespace

BusNames::BusNames(Device* device, unsigned long count, UString const& prefix)
    : fDevice(device), fCount(count), fPrefix(prefix)
{
    if (fDevice != nullptr)
    {
        fNodeName = fDevice->GetDeviceUID();
        fNodeName.append("_", UString::kOneByteEncoding);
        fNodeName.append(kPrefBusNames);
    }
    // Must follow the building of fNodeName, which selects the preference set to read.
    LoadBusNames();
}

BusNames::BusNames(Device* device, unsigned long count)
    : BusNames(device, count, Zorbine::LookupString("Bus"))
{
}

BusNames::~BusNames()
{
    // Saving uses the node name and the map, not the device pointer.
    SaveBusNames();
}

void BusNames::LoadBusNames()
{
    Zorbine::Preference set(fNodeName);
    for (unsigned long i = 0; i < fCount; ++i)
    {
        UString name;
        if (set.GetStringProperty(Key(i), name) && !name.empty())
        {
            fNames[i] = name;
        }
    }
}

void BusNames::SaveBusNames()
{
    Zorbine::Preference set(fNodeName);
    for (auto const& [bus, name] : fNames)
    {
        set.SetStringProperty(Key(bus), name);
    }
}

// Reads no preferences: it works from the map as it stands, and busses without an entry keep their
// text.
void BusNames::LoadBusNamesAndPopulateDevice()
{
    if (fDevice == nullptr)
    {
        return;
    }
    for (auto const& [bus, name] : fNames)
    {
        if (Value* value = fDevice->GetMixBusValueByName(bus, 0, 8))
        {
            value->SetStringFromHardware(name);
            value->BroadcastStringToViews();
        }
    }
}

void BusNames::SetBusName(unsigned long bus, UString const& name)
{
    if (bus >= fCount)
    {
        return;
    }
    if (!name.empty())
    {
        fNames[bus] = name;
        return;
    }
    auto found = fNames.find(bus);
    if (found != fNames.end())
    {
        // The entry is emptied, not erased, so that SaveBusNames overwrites the old name;
        // otherwise it would return at the next load.
        found->second = UString();
    }
    if (fDevice != nullptr)
    {
        if (Value* value = fDevice->GetMixBusValueByName(bus, 0, 8))
        {
            UString text;
            GetBusNameDefault(bus, text);
            value->SetStringFromHardware(text);
            value->BroadcastStringToViews();
        }
    }
}

void BusNames::GetBusName(unsigned long bus, UString& name)
{
    if (bus >= fCount)
    {
        name = UString();
        return;
    }
    auto found = fNames.find(bus);
    if (found != fNames.end() && !found->second.empty())
    {
        name = found->second;
        return;
    }
    GetBusNameDefault(bus, name);
}

void BusNames::GetBusNameDefault(unsigned long bus, UString& name)
{
    if (bus >= fCount || fDevice == nullptr)
    {
        name = UString();
        return;
    }
    const unsigned long position = fDevice->GetEnabledMixFromMix(bus);
    // With prefix "Bus", bus 5 at position 2 is "Bus 3", where StaticGetBusNameDefault gives "Bus
    // 6".
    name = Numbered(fPrefix, position == 0xFFFF ? 1 : position + 1);
}

void BusNames::StaticGetBusNameDefault(unsigned long bus, UString& name)
{
    name = Numbered(Zorbine::LookupString("Bus"), bus + 1);
}

void BusNames::StaticGetMixNameDefault(unsigned long bus, UString& name)
{
    name = Numbered(Zorbine::LookupString("Mix"), bus + 1);
}
