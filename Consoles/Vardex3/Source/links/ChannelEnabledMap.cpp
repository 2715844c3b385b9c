/*
 * Sets up the common pair-map state and picks the family class for a device type.
 */
#include "links/ChannelEnabledMap.h"

// Each pair starts at -1, meaning absent, until BuildChannelMaps fills the maps; 18 inputs give 9
// entries. The layout is taken over and must not be null, since GetLevelMeterIndices dereferences
// it.
ChannelEnabledMap::ChannelEnabledMap(std::unique_ptr<VardexFX::LevelMeterIndicesBase> layout, int inputs,
                                     int outputs)
    : fLayout(std::move(layout)), fInputCount(inputs), fOutputCount(outputs),
      fInputPairs(size_t(inputs / 2), -1), fOutputPairs(size_t(outputs / 2), -1)
{
}

std::unique_ptr<ChannelEnabledMap> ChannelEnabledMap::Create(DevType type)
{
    switch (type)
    {
    case 10:
        return std::make_unique<ChannelEnabledMapKarvomk3>();
    case 16:
    case 22:
        return std::make_unique<ChannelEnabledMapKarvomk3Hybrid>();
    case 11:
        return std::make_unique<ChannelEnabledMapBriskomk3>();
    case 18:
        return std::make_unique<ChannelEnabledMapBriskomk3Hybrid>();
    case 13:
        return std::make_unique<ChannelEnabledMapMolvanMk3>();
    case 12:
        return std::make_unique<ChannelEnabledMapPexarMk3>();
    case 14:
        return std::make_unique<ChannelEnabledMapPexarMk3Hybrid>();
    case 20:
        return std::make_unique<ChannelEnabledMapSorvik>();
    // Callers must check for null before using the result.
    default:
        return nullptr;
    }
}
