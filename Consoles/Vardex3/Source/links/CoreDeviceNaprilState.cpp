// The Napril link's writes and stored state: the commit of the live register list, the deferred
// save of changed parameter-blob words and preset commands, and the preset types (the whole blob,
// the power-on preset, and the debug actions).
#include "links/CoreDeviceNapril.h"

#include "links/LinkErrors.h"
#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "Prefs/Preference.h"

#include <algorithm>
#include <iterator>

using namespace NaprilParam;

namespace
{
// Every preset type with its label, in type order: the list GetPresetNames hands out is this table,
// so an item's place in that list is the type it runs.
struct PresetType
{
    unsigned long type;
    const char* label;
};
constexpr PresetType kPresetTable[CoreDeviceNapril::kPresetTypes] = {
    {0, " 0. (L/S) Vardex FX Console parameter data"},
    {1, " 1. (  S) Hardware Preset register list"},
    {2, " 2. (L/S) Both 1 and 2"},
    {3, " 3. (  S) verify vardex blob"},
    {4, " 4. (L/S) test write/read to Vardex Parameter data blob"},
    {5, " 5. (  S) verify RegAddrMap"},
    {6, " 6. (L/S) calculate checksum"},
    {7, " 7. (  S) print entire map"},
    {8, " 8. (  S) invalidate Vardex parameter data"},
    {9, " 9. (  S) set preset size to 0"},
    {10, "10. (L  ) compare VXFX parameter data with current data"},
};

// Runs at compile time and demands that row i carries type i. A table with rows left out fails
// too, because the missing rows are zero-filled and their type 0 no longer matches their index.
constexpr bool TableIsInTypeOrder()
{
    for (unsigned long i = 0; i < std::size(kPresetTable); ++i)
        if (kPresetTable[i].type != i)
            return false;
    return true;
}
static_assert(TableIsInTypeOrder(), "a preset's place in the list is its type");
} // namespace

// Searches by type and gives an empty string for a type that has no row.
UString CoreDeviceNapril::PresetLabel(unsigned long type)
{
    for (PresetType const& entry : kPresetTable)
        if (entry.type == type)
            return UString(entry.label, UString::kOneByteEncoding);
    return UString();
}

void CoreDeviceNapril::GetPresetNames(std::vector<UString>& names)
{
    names.clear();
    for (PresetType const& entry : kPresetTable)
        names.push_back(UString(entry.label, UString::kOneByteEncoding));
}

// ---- commit

void CoreDeviceNapril::CommitChanges(bool)
{
    // The list is cleared only after the write, so if the write throws, the registers stay queued
    // for the next commit.
    fNP->WriteToDSP(fRegList, fServiceClient.get());
    fRegList.Clear();
    // Each commit pushes the deadline out again, so a run of quick edits ends in one save,
    // kSaveDelay after the last of them.
    fSaveDeadline = Now() + kSaveDelay;
    if (fStereoPairsChanged)
        ApplyStereoPairChanges();
    fStereoPairsChanged = false;
}

// Brings the strip map into line with the pair switches in the model, comparing the even channel
// of each pair, and redraws only if something really differed.
void CoreDeviceNapril::ApplyStereoPairChanges()
{
    bool changed = false;
    for (unsigned long i = 0; i < kStripChannels; i += 2)
    {
        Value* pair = InputValue(i, 0, kInputIsStereoPair);
        if (pair == nullptr)
            continue;
        const bool want = pair->GetHardwareValue() == 1.0f;
        if (want == fInputStripMap.IsInputStereoPair(i))
            continue;
        // Looked up inside the loop because a pair made or broken earlier can renumber the strips
        // that follow it.
        const unsigned long strip = fInputStripMap.GetChannelMap(i);
        if (want)
            fInputStripMap.CreateStereoPair(strip);
        else
            fInputStripMap.BreakStereoPair(strip);
        changed = true;
    }
    if (!changed)
        return;
    if (fClient != nullptr)
        fClient->ReMapChannels();
    UpdateAllDisplayedPans();
    Value* active = DeviceValue(kActiveIOID);
    if (active == nullptr)
        return;
    unsigned long channel = 0;
    bool isOutput = false;
    Device::ConvertIOID(SaturateToUInt32(active->GetHardwareValue()), channel, isOutput);
    // A selected right-hand channel that now belongs to a pair gives way to its left one: with 4
    // and 5 paired, an active 5 becomes 4.
    if (!isOutput && fInputStripMap.IsInputStereoPair(channel) && (channel & 1) != 0)
        SetAndShow(active, static_cast<float>(channel & ~1ul));
}

// ---- the deferred save

void CoreDeviceNapril::UpdateVardexState(bool)
{
    // A deadline of 0.0 means no save is waiting.
    if (fSaveDeadline != 0.0 && Now() > fSaveDeadline)
        DeferredSave();
    if (fDeviceInfo.fDevType == kNaprilII)
        ReadTopPanelNP2(false);
}

// Writes what has collected since the last save: first the changed blob words with a new checksum,
// then the preset commands. If a write throws, the deadline stays set and the next
// UpdateVardexState tries again.
void CoreDeviceNapril::DeferredSave()
{
    Napril::RegList words;
    NaprilSerializer::GenerateRegListFromRegAddrMap(fRegAddrMap, words);
    if (!words.Empty())
    {
        fNP->WriteVardexParamsQuadlets(words, fServiceClient.get());
        // Emptied only once the words are written, so a failed write keeps them for the retry.
        fRegAddrMap.clear();
        GenerateAndWriteChecksum();
    }
    // A delta needs the state returned by an earlier full preset write. Without one, the collected
    // commands stay in fPresetRegList.
    if (fPresetState)
    {
        fNP->WriteDeltaPresetCmds(*fPresetState, fPresetRegList, fServiceClient.get());
        fPresetRegList.Clear();
    }
    fSaveDeadline = 0.0;
}

// The checksum is worked out from the model, not from words read back, and goes to word 1 of the
// blob, where LoadPreset's type 6 looks for it.
void CoreDeviceNapril::GenerateAndWriteChecksum()
{
    Napril::RegList word;
    word.Append(1, NaprilSerializer::CalculateChecksum(fBlobOffsetMap, fDevice));
    fNP->WriteVardexParamsQuadlets(word, fServiceClient.get());
}

// ---- save

void CoreDeviceNapril::SaveStateToPreset(unsigned long type, UString const&)
{
    try
    {
        SavePreset(type);
    }
    catch (std::exception const& e)
    {
        // A failure ends here as a log line; the caller gets no sign of it.
        vardexprintf("saving preset type %lu failed: %s\n", type, e.what());
    }
}

void CoreDeviceNapril::SavePreset(unsigned long type)
{
    NaprilServiceClient* client = fServiceClient.get();
    Napril::RegList list;
    switch (type)
    {
    case 0:
    case 1:
    case 2:
        // Types 0 and 2 pass here and types 1 and 2 pass the next test, so type 2 writes the blob
        // first and the preset second.
        if (type != 1)
        {
            NaprilSerializer::GenerateRegList(fDevice, list);
            fNP->WriteVardexParamsQuadlets(list, client);
            Zorbine::Preference prefs(fDeviceInfo.fDeviceUID);
            prefs.SetNumericProperty(UString("DeviceInitialized", UString::kOneByteEncoding), 1);
        }
        if (type != 0)
        {
            Napril::RegList commands;
            // Rebuilds the full command list from the model's present values in a list of its own,
            // apart from fRegList. Names the model cannot resolve are skipped.
            for (auto const& entry : fBlobOffsetMap)
                if (Value* v = fDevice ? fDevice->GetValueByNameSafe(entry.first) : nullptr)
                    SetValueByParamIDDispatch(commands, entry.first, v->GetHardwareValue(), 0, false);
            fPresetState = fNP->WriteAllPresetCmds(commands, client);
        }
        break;
    case 3:
        vardexprintf("the blob check no longer exists\n");
        break;
    case 4:
        // Word i gets the value i, the pattern LoadPreset's type 4 checks. It overwrites the
        // stored parameters, header words included.
        for (uint32_t i = 0; i < NaprilSerializer::kBlobWords; ++i)
            list.Append(i, i);
        fNP->WriteVardexParamsQuadlets(list, client);
        break;
    case 5:
    {
        NaprilSerializer::RegAddrMap map;
        NaprilSerializer::GenerateRegAddrMap(fBlobOffsetMap, fDevice, map);
        NaprilSerializer::AnalyzeRegAddrMap(map);
        break;
    }
    case 6:
        GenerateAndWriteChecksum();
        break;
    case 7:
        NaprilSerializer::PrintBlobOffsetMap(fBlobOffsetMap, fDevice);
        break;
    case 8:
        // Overwrites words 0 to 4, among them the version in word 0 and the checksum in word 1,
        // which a load depends on.
        for (uint32_t i = 0; i <= 4; ++i)
            list.Append(i, 0xFFFFFFFFu);
        fNP->WriteVardexParamsQuadlets(list, client);
        break;
    case 9:
        list.Append(NaprilAddress::kPresetControl, 0);
        fNP->WriteToDSP(list, client);
        break;
    default:
        break;
    }
}

// ---- load

bool CoreDeviceNapril::LoadPreset(unsigned long type)
{
    NaprilServiceClient* client = fServiceClient.get();
    // True means that state was loaded into the model. The debug actions therefore return false
    // even when their comparison succeeds; their result goes to the log.
    switch (type)
    {
    case 0:
    case 2:
        return LoadBlob();
    case 4:
    {
        std::vector<uint32_t> words(NaprilSerializer::kBlobWords, 0);
        fNP->ReadVardexParamsQuadlets(0, static_cast<int>(words.size()), words.data(), client);
        bool same = true;
        for (uint32_t i = 0; i < words.size(); ++i)
            if (words[i] != i)
            {
                same = false;
                vardexprintf("word %u reads %u\n", i, words[i]);
            }
        vardexprintf(same ? "SUCCESS\n" : "FAILED\n");
        return false;
    }
    case 6:
        fBlob.Clear();
        fNP->ReadVardexParamsQuadlets(0, NaprilSerializer::kLastWord + 1, fBlob.fWords.data(), client);
        vardexprintf(fBlob.fWords[1] == NaprilSerializer::CalculateChecksum(fBlobOffsetMap, fDevice, fBlob)
                         ? "match\n"
                         : "DO NOT MATCH\n");
        return false;
    case 10:
        fBlob.Clear();
        fNP->ReadVardexParamsQuadlets(0, NaprilSerializer::kLastWord + 1, fBlob.fWords.data(), client);
        NaprilSerializer::VerifyVardexParams(fBlobOffsetMap, fDevice, fBlob);
        return false;
    default:
        return false;
    }
}

bool CoreDeviceNapril::LoadBlob()
{
    NaprilServiceClient* client = fServiceClient.get();
    uint32_t header[3] = {};
    // Reads just the header first, so a blob of another version is turned down before fBlob is
    // touched.
    fNP->ReadVardexParamsQuadlets(0, 3, header, client);
    if (header[0] != NaprilSerializer::kVersion)
        return false;
    fBlob.Clear();
    fNP->ReadVardexParamsQuadlets(0, NaprilSerializer::kLastWord + 1, fBlob.fWords.data(), client);
    Napril::RegList commands;
    const int n = NaprilSerializer::Load(*this, fBlobOffsetMap, fDevice, fBlob, commands);
    if (n <= 0)
    {
        vardexprintf(n == NaprilSerializer::kChecksumMismatch ? "checksum mismatch\n" : "wrong version\n");
        return false;
    }
    // Sends the registers queued so far to the DSP before the power-on preset is rewritten from
    // the commands that the load collected.
    CommitChanges(true);
    fPresetState = fNP->WriteAllPresetCmds(commands, client);
    // What the preset now holds already has everything collected before the load.
    if (fPresetState)
        fPresetRegList.Clear();
    return true;
}
