#include "SimModels/SimBoxProfile.h"

#include <cctype>

namespace
{
constexpr uint32_t kPersistentDefault = 558;

// Box types the driver has classes for, then a plain profile for every other type.
const SimBoxProfile kProfiles[] = {
    // type, name, firmware, config register, initial config, hardware version, persistent,
    // optical/phones, restart bit, front-panel bit, factory-reset bit, known. The hardware (boot
    // loader) version: fix digit in bits 12-15, stage in bits 9-11 (0 to 3 pre-release, 4 final),
    // pre-release number in bits 0-7.
    {1, "Karvo", 0x104005, 0xf0000b00, 0x00000000, 0x00000000, 0, 0, 0x02, 0x00, 0x00, true},
    {2, "Brisko", 0x105003, 0xf0000b14, 0x00000000, 0x00002001, 0, 0, 0x04, 0x00, 0x00, true},
    {3, "Zozovoz2", 0x106001, 0xf0000b14, 0x00000000, 0x00004203, kPersistentDefault, 0x00000001, 0x02, 0x40,
     0x00, true},
    {5, "BriskoHD", 0x104002, 0xf0000b14, 0x00000000, 0x00004101, kPersistentDefault, 0x00000001, 0x02, 0x40,
     0x00, true},
    {9, "Molvan", 0x103007, 0xf0000b14, 0x00000000, 0x00004405, kPersistentDefault, 0x00000001, 0x02, 0x40,
     0x10, true},
    {13, "Pexar", 0x102004, 0xf0000b14, 0x00000000, 0x00004602, kPersistentDefault, 0x00000001, 0x00, 0x40,
     0x10, true},
    {15, "Dravo", 0x101006, 0xf0000b14, 0x00000000, 0x00004801, kPersistentDefault, 0x00000001, 0x00, 0x40,
     0x10, true},
    // The Glendo and Fenno report lock and factory reset in status quadlet bits of their own.
    {51, "Glendo", 0x107002, 0xf0000b14, 0x00000000, 0x00004801, kPersistentDefault, 0x00000001, 0x00, 0x00,
     0x00, true},
    {69, "Fenno", 0x107004, 0xf0000b14, 0x00000000, 0x00004801, kPersistentDefault, 0x00000001, 0x00, 0x00,
     0x00, true},
    // The effects models report front-panel changes, resets and lock in whole status quadlets
    // (SimFxDSPModel), not in a status byte.
    {21, "Karvomk3", 0x106001, 0xf0000b14, 0x00000100, 0x00004801, kPersistentDefault, 0x00000000, 0x00, 0x00,
     0x00, true},
    {53, "Karvomk3Hybrid", 0x201002, 0xf0000b14, 0x00000100, 0x00004901, kPersistentDefault, 0x00000000, 0x00,
     0x00, 0x00, true},
    // The later effects models (SimFxMk3Model).
    {23, "Briskomk3", 0x103001, 0xf0000b14, 0x00000100, 0x00002301, kPersistentDefault, 0x00000000, 0x00,
     0x00, 0x00, true},
    {25, "Pexarmk3", 0x101004, 0xf0000b14, 0x00000100, 0x00002501, kPersistentDefault, 0x00000000, 0x00, 0x00,
     0x00, true},
    {27, "Molvanmk3", 0x102002, 0xf0000b14, 0x00000100, 0x00002701, kPersistentDefault, 0x00000000, 0x00,
     0x00, 0x00, true},
    {48, "Pexarmk3Hybrid", 0x201001, 0xf0000b14, 0x00000100, 0x00004801, kPersistentDefault, 0x00000000, 0x00,
     0x00, 0x00, true},
    {55, "Briskomk3Hybrid", 0x202001, 0xf0000b14, 0x00000100, 0x00005501, kPersistentDefault, 0x00000000,
     0x00, 0x00, 0x00, true},
    {57, "Sorvik", 0x101003, 0xf0000b14, 0x00000100, 0x00005701, kPersistentDefault, 0x00000000, 0x00, 0x00,
     0x00, true},
    // The video interfaces report everything in status quadlets (SimZelModel).
    {17, "Zel3", 0x108001, 0xf0000b14, 0x00010011, 0x00004801, kPersistentDefault, 0x00001001, 0x00, 0x00,
     0x00, true},
    {33, "Zel4", 0x108003, 0xf0000b14, 0x00010011, 0x00004901, kPersistentDefault, 0x00001001, 0x00, 0x00,
     0x00, true},
};

const SimBoxProfile gOther = {0, "Unknown", 0x101000, 0xf0000b14, 0,    0x00004001, kPersistentDefault,
                              0, 0x00,      0x00,     0x00,       false};

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
} // namespace

const SimBoxProfile& SimBoxProfileFor(uint32_t boxType)
{
    for (const SimBoxProfile& p : kProfiles)
        if (p.boxType == boxType)
            return p;
    return gOther;
}

const SimBoxProfile* SimBoxProfileNamed(std::string_view name)
{
    for (const SimBoxProfile& p : kProfiles)
        if (SameIgnoringCase(name, p.name))
            return &p;
    return nullptr;
}
