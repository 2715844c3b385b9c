// The interface's hardware preset: a list of register writes in its flash, guarded by a control
// word that holds the list's byte length and (second model) its CRC-16. The console writes the
// whole list after a preset save or load and only the changed values after each commit.
#include "usb/NaprilRegisterModel.h"

#include <algorithm>
#include <typeinfo>

namespace Napril
{
unsigned int CSRCalcCRC16(unsigned int quadlet, unsigned int crc)
{
    for (int shift = 28; shift >= 0; shift -= 4)
    {
        const unsigned int s = ((crc >> 12) ^ (quadlet >> shift)) & 0xF;
        crc = (crc << 4) ^ (s << 12) ^ (s << 5) ^ s;
    }
    return crc & 0xFFFF;
}

unsigned int CRC16(const RegList& list)
{
    unsigned int crc = 0;
    for (size_t i = 0; i < list.Size(); ++i)
    {
        crc = CSRCalcCRC16(list.fAddresses[i], crc);
        crc = CSRCalcCRC16(list.fValues[i], crc);
    }
    return crc;
}

void ClearPreset(NaprilServiceClient* client)
{
    ::WriteToDSP(NaprilAddress::kPresetControl, 0, client);
}
} // namespace Napril

namespace Napril::details
{
namespace
{
uint32_t CommandAddress(size_t slot)
{
    return NaprilAddress::kPresetArea + 8u * static_cast<uint32_t>(slot);
}
} // namespace

void NPBase::EnablePreset(const RealPresetState& state, NaprilServiceClient* client)
{
    const uint32_t length = 8u * static_cast<uint32_t>(state.fCommands.Size());
    ::WriteToDSP(NaprilAddress::kPresetControl, (PresetChecksum(state) << 16) | (length & 0xFFFF), client);
}

unsigned int NPBase::PresetChecksum(const RealPresetState&)
{
    return 0;
}

bool NPBase::WriteAllPresetCmds(RealPresetState& state, const RegList& commands, NaprilServiceClient* client)
{
    RegList unique;
    RemoveDuplicates(commands, unique);
    FilterPresetCmds(unique);
    ValidateWrites(unique);
    if (unique.Size() > static_cast<size_t>(kMaxPresetCommands))
        return false;
    state.fCommands = std::move(unique);
    ClearPreset(client);
    RegList flash;
    for (size_t i = 0; i < state.fCommands.Size(); ++i)
    {
        flash.Append(CommandAddress(i), state.fCommands.fAddresses[i]);
        flash.Append(CommandAddress(i) + 4, state.fCommands.fValues[i]);
    }
    WriteToFlash(flash, client);
    EnablePreset(state, client);
    VerifyPresetCmds(state, client);
    return true;
}

std::unique_ptr<PresetState> NPBase::WriteAllPresetCmds(const RegList& commands, NaprilServiceClient* client)
{
    auto state = std::make_unique<RealPresetState>();
    if (!WriteAllPresetCmds(*state, commands, client))
        return nullptr;
    return state;
}

void NPBase::WriteDeltaPresetCmds(PresetState& base, const RegList& changes, NaprilServiceClient* client)
{
    RealPresetState& state = dynamic_cast<RealPresetState&>(base); // std::bad_cast for another kind
    RegList delta;
    RemoveDuplicates(changes, delta);
    FilterPresetCmds(delta);
    ValidateWrites(delta);

    // Every command's slot first: one the area lacks means a full rewrite, and the record must
    // not take values that were never written.
    const std::vector<uint32_t>& addresses = state.fCommands.fAddresses;
    std::vector<size_t> slots;
    auto from = addresses.begin();
    for (size_t i = 0; i < delta.Size(); ++i)
    {
        from = std::lower_bound(from, addresses.end(), delta.fAddresses[i]);
        if (from == addresses.end() || *from != delta.fAddresses[i])
        {
            // Both lists, delta's values winning.
            RegList all = state.fCommands;
            all.Append(delta);
            WriteAllPresetCmds(state, all, client);
            return;
        }
        slots.push_back(static_cast<size_t>(from - addresses.begin()));
    }
    RegList flash;
    for (size_t i = 0; i < delta.Size(); ++i)
    {
        uint32_t& held = state.fCommands.fValues[slots[i]];
        if (held != delta.fValues[i])
        {
            flash.Append(CommandAddress(slots[i]) + 4, delta.fValues[i]);
            held = delta.fValues[i];
        }
    }
    if (flash.Empty())
        return;
    ClearPreset(client);
    WriteToFlash(flash, client);
    EnablePreset(state, client);
}

void NPBase::VerifyPresetCmds(PresetState&, NaprilServiceClient*) {}
} // namespace Napril::details
