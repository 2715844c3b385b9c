/*
 * Turns interface type numbers into display names and sound-system device names into type numbers.
 * Both directions draw on the same string constants: a table indexed by type number gives the
 * display name, while an ordered list of short names is searched for inside the device name. The
 * two agree for types 2 to 22, because each display name contains its own short name and the list
 * order finds that one first. A new model therefore needs its strings, its table slot and its
 * place in the list together.
 */
#include "shell/DeviceNames.h"

#include <utility>

namespace DeviceNames
{
namespace
{
UString N(const char* text)
{
    return UString(text, UString::kOneByteEncoding);
}
} // namespace

// The search compares these character for character, so spacing counts: "Pexar mk3" has a space
// and "Briskomk3" has none, so a device reporting "Brisko mk3" would match nothing.
UString const kZozovoz2 = N("Zozovoz2"), kBriskoHD = N("BriskoHD"), kMolvan = N("Molvan"),
              kGlendo = N("Glendo"), kPexar = N("Pexar"), kDravo = N("Dravo"), kZel3 = N("Zel3"),
              kZel4 = N("Zel4"), kKarvomk3 = N("Karvomk3"), kBriskomk3 = N("Briskomk3"),
              kPexarmk3 = N("Pexar mk3"), kMolvanmk3 = N("Molvan mk3"),
              kPexarmk3Hybrid = N("Pexar mk3 Hybrid"), kNapril = N("Napril"),
              kKarvomk3Hybrid = N("Karvomk3 Hybrid"), kPCITarnel = N("PCI-Tarnel"),
              kBriskomk3Hybrid = N("Briskomk3 Hybrid"), kFenno = N("Fenno"), kSorvik = N("Sorvik"),
              kNaprilII = N("Napril II"), kVizodi = N("Vizodi");
// PCI-Tarnel has no prefixed form; its short name doubles as its display name.
UString const kOrvoZozovoz2 = N("Orvo Zozovoz2"), kOrvoBriskoHD = N("Orvo BriskoHD"),
              kOrvoMolvan = N("Orvo Molvan"), kOrvoGlendo = N("Orvo Glendo"), kOrvoPexar = N("Orvo Pexar"),
              kOrvoDravo = N("Orvo Dravo"), kOrvoZel3 = N("Orvo Zel3"), kOrvoZel4 = N("Orvo Zel4"),
              kOrvoKarvomk3 = N("Orvo Karvomk3"), kOrvoBriskomk3 = N("Orvo Briskomk3"),
              kOrvoPexarmk3 = N("Orvo Pexar mk3"), kOrvoMolvanmk3 = N("Orvo Molvan mk3"),
              kOrvoPexarmk3Hybrid = N("Orvo Pexar mk3 Hybrid"), kOrvoNapril = N("Orvo Napril"),
              kOrvoKarvomk3Hybrid = N("Orvo Karvomk3 Hybrid"),
              kOrvoBriskomk3Hybrid = N("Orvo Briskomk3 Hybrid"), kOrvoFenno = N("Orvo Fenno"),
              kOrvoSorvik = N("Orvo Sorvik"), kOrvoNaprilII = N("Orvo Napril II"),
              kOrvoVizodi = N("Orvo Vizodi");

UString GetDeviceNameFromDevType(DevType type)
{
    // The position is the type number, so entries cannot be reordered: index 6 gives "Orvo Pexar".
    // Slots 0 and 1 belong to no model. The table holds addresses, so it copies no strings.
    static UString const* const kDisplay[23] = {nullptr,
                                                nullptr,
                                                &kOrvoZozovoz2,
                                                &kOrvoBriskoHD,
                                                &kOrvoMolvan,
                                                &kOrvoGlendo,
                                                &kOrvoPexar,
                                                &kOrvoDravo,
                                                &kOrvoZel3,
                                                &kOrvoZel4,
                                                &kOrvoKarvomk3,
                                                &kOrvoBriskomk3,
                                                &kOrvoPexarmk3,
                                                &kOrvoMolvanmk3,
                                                &kOrvoPexarmk3Hybrid,
                                                &kOrvoNapril,
                                                &kOrvoKarvomk3Hybrid,
                                                &kPCITarnel,
                                                &kOrvoBriskomk3Hybrid,
                                                &kOrvoFenno,
                                                &kOrvoSorvik,
                                                &kOrvoNaprilII,
                                                &kOrvoVizodi};
    // The range test must come first because it guards the table read: 23 stops there, while 1
    // passes it and stops at the null slot.
    if (type >= 23 || kDisplay[type] == nullptr)
        return UString();
    return *kDisplay[type];
}

DevType MatchDevType(UString const& deviceName)
{
    // The first hit wins, so position decides between overlapping names. "Orvo Pexar mk3 Hybrid"
    // contains three of them and gives 14; with kPexar moved to the front it would give 6.
    // PCI-Tarnel overlaps no other name, so its place is free.
    static std::pair<UString const*, DevType> const kOrder[] = {{&kPCITarnel, 17}, {&kZozovoz2, 2},
                                                                {&kBriskoHD, 3},   {&kMolvanmk3, 13},
                                                                {&kMolvan, 4},     {&kPexarmk3Hybrid, 14},
                                                                {&kPexarmk3, 12},  {&kPexar, 6},
                                                                {&kDravo, 7},      {&kZel3, 8},
                                                                {&kZel4, 9},       {&kKarvomk3Hybrid, 16},
                                                                {&kKarvomk3, 10},  {&kBriskomk3Hybrid, 18},
                                                                {&kBriskomk3, 11}, {&kNaprilII, 21},
                                                                {&kNapril, 15},    {&kGlendo, 5},
                                                                {&kFenno, 19},     {&kSorvik, 20},
                                                                {&kVizodi, 22}};
    for (auto const& [name, type] : kOrder)
        if (deviceName.find(*name, 0) != static_cast<unsigned long>(-1))
            return type;
    // No model has type 0, so callers can test for it as "not one of ours".
    return 0;
}
} // namespace DeviceNames
