#pragma once
// The interface model names: the short names discovery matches against sound-system device names,
// and the display names stored with configurations.
#include "model/DeviceInfo.h"

#include "UString/UString.h"

namespace DeviceNames
{
extern UString const kZozovoz2, kBriskoHD, kMolvan, kGlendo, kPexar, kDravo, kZel3, kZel4, kKarvomk3,
    kBriskomk3, kPexarmk3, kMolvanmk3, kPexarmk3Hybrid, kNapril, kKarvomk3Hybrid, kPCITarnel,
    kBriskomk3Hybrid, kFenno, kSorvik, kNaprilII, kVizodi;
extern UString const kOrvoZozovoz2, kOrvoBriskoHD, kOrvoMolvan, kOrvoGlendo, kOrvoPexar, kOrvoDravo,
    kOrvoZel3, kOrvoZel4, kOrvoKarvomk3, kOrvoBriskomk3, kOrvoPexarmk3, kOrvoMolvanmk3, kOrvoPexarmk3Hybrid,
    kOrvoNapril, kOrvoKarvomk3Hybrid, kOrvoBriskomk3Hybrid, kOrvoFenno, kOrvoSorvik, kOrvoNaprilII,
    kOrvoVizodi;

// The display name of DevType 2 to 22; empty for any other value.
UString GetDeviceNameFromDevType(DevType type);

// The DevType of the first short name that occurs in the device name (case-sensitive substring),
// longer names before the names they contain; 0 when none occurs.
DevType MatchDevType(UString const& deviceName);
} // namespace DeviceNames
