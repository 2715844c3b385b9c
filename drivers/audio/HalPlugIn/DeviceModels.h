// The model classes, one per interface model, each made by its own function. A model keeps no
// state: every answer is read from the engine's registry at the call, every change is one number
// sent to the driver.
#pragma once

#include <new>
#include <vector>

#include "PlugIn.h"

#define ORVO_MODELS(X)                                                                                       \
    X(DeviceImplKarvo)                                                                                       \
    X(DeviceImplBrisko)                                                                                      \
    X(DeviceImplZozovoz2)                                                                                    \
    X(DeviceImplBriskoHD)                                                                                    \
    X(DeviceImplMolvan)                                                                                      \
    X(DeviceImplPexar)                                                                                       \
    X(DeviceImplDravo)                                                                                       \
    X(DeviceImplGlendo)                                                                                      \
    X(DeviceImplFenno)                                                                                       \
    X(DeviceImplZel3)                                                                                        \
    X(DeviceImplZel4)                                                                                        \
    X(DeviceImplKarvomk3)                                                                                    \
    X(DeviceImplKarvomk3Hybrid)                                                                              \
    X(DeviceImplVizodi)                                                                                      \
    X(DeviceImplBriskomk3)                                                                                   \
    X(DeviceImplBriskomk3Hybrid)                                                                             \
    X(DeviceImplPexarmk3)                                                                                    \
    X(DeviceImplPexarmk3Hybrid)                                                                              \
    X(DeviceImplMolvanmk3)                                                                                   \
    X(DeviceImplSorvik)

#define ORVO_DECLARE_MAKER(Class) PlugInDevice* Make##Class(const AudioDriverPlugInHostInfo& info);
ORVO_MODELS(ORVO_DECLARE_MAKER)
#undef ORVO_DECLARE_MAKER

#define ORVO_DEFINE_MAKER(Class)                                                                             \
    PlugInDevice* Make##Class(const AudioDriverPlugInHostInfo& info)                                         \
    {                                                                                                        \
        return new (std::nothrow) Class(info);                                                               \
    }

// The phones assignment names an output bus: 1 to 16.
const uint32_t kMaxPhonesAssign = 16;

// Conversion tables: input stream channel c (from 1) at entry c - 1, output stream channels 2p + 1
// and 2p + 2 at entry p. False for channel 0 and past the table.
inline bool InputEntry(const std::vector<uint8_t>& table, uint32_t channel, uint32_t* out)
{
    if (channel == 0 || channel > table.size())
        return false;
    if (out)
        *out = table[channel - 1];
    return true;
}
inline bool OutputEntry(const std::vector<uint8_t>& table, uint32_t channel, uint32_t* out)
{
    if (channel == 0 || (channel - 1) / 2 >= table.size())
        return false;
    if (out)
        *out = table[(channel - 1) / 2];
    return true;
}
