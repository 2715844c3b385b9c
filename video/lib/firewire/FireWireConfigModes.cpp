/*
 * Edits and corrects the configuration quadlet of each stream family. A setter changes bits in the
 * cached quadlet through Edit; CommitChanges then runs the family's Validate, which replaces
 * unsupported combinations, and sends the result. Rate, raster, stream format and the 24-frame bit
 * are read together to give the frame rate, so changing one can change what the others mean. The
 * playback families finish a commit by activating themselves where ActivateIfAsked allows it,
 * while capture stops after the write.
 */
#include "firewire/FireWireConfigModes.h"

#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoFormat.h"

using namespace FireWireVideo;

namespace
{
// Column numbers of gFramesRatesTable; they must follow the order of its columns.
constexpr int kColumnNTSC = 0, kColumnPAL = 1, kColumn720 = 2, kColumn1080 = 3;
constexpr unsigned long kInputHDSDI = 7;

bool OneOf(unsigned long v, std::initializer_list<unsigned long> set)
{
    for (unsigned long s : set)
        if (v == s)
            return true;
    return false;
}
} // namespace

// clang-format off
const double gFramesRatesTable[8][4] = {
    {29.97, 0,  23.976, 23.976},
    {0,     0,  24,     24},
    {0,     25, 25,     25},
    {29.97, 0,  29.97,  29.97},
    {0,     0,  30,     30},
    {0,     25, 50,     0},
    {29.97, 0,  59.94,  0},
    {0,     0,  60,     0},
};
// clang-format on

// ---- the shared quadlet

VideoConfig::FireWireConfigMode::FireWireConfigMode(FireWireVideoConfig& owner, unsigned long address)
    : ConfigMode(owner, address)
{
}

// The cast holds because the constructor accepts only a FireWireVideoConfig as owner.
FireWireVideoConfig& VideoConfig::FireWireConfigMode::Owner()
{
    return static_cast<FireWireVideoConfig&>(*fOwner);
}

unsigned long VideoConfig::FireWireConfigMode::RateToRateID(double rate)
{
    // Ids are the rate index times 0x1000, so index 3 (29.97) gives 0x3000. The tolerance has to
    // stay below 0.024, the gap between 23.976 and 24, or the first match would swallow the
    // second.
    for (unsigned long i = 0; i < std::size(kRates); ++i)
        if (IsAbout(rate, kRates[i]))
            return i << 12;
    return kRateIDDefault;
}

unsigned long VideoConfig::FireWireConfigMode::GetFrameRateID()
{
    // Moves the index from bits 8-10 to bits 12-14: 0x300 in the quadlet becomes id 0x3000.
    return (Get() & kRateMask) << 4;
}

double VideoConfig::FireWireConfigMode::BaseRateValue()
{
    // The index picks the row, the raster the column. Rate bits 0x600 in an HD stream with the
    // 720p raster give row 6, column 2: 59.94. The same bits in an SD NTSC stream give 29.97.
    const unsigned long index = (Get() & kRateMask) >> 8;
    int column = IsNTSC() ? kColumnNTSC : kColumnPAL;
    if (IsFWFormatHD())
        column = GetHDFormat() == kRaster720p ? kColumn720 : kColumn1080;
    const double rate = gFramesRatesTable[index][column];
    // The table has no rate for some index and class pairs (1080 at 50, 59.94 and 60, for one,
    // which the 1080i family's own correction produces): a rate of 0 would stand for no time per
    // frame at all, so the nominal rate of the index is answered instead.
    return rate > 0 ? rate : kRates[index];
}

double VideoConfig::FireWireConfigMode::GetFWFrameRateValue()
{
    return BaseRateValue();
}

bool VideoConfig::FireWireConfigMode::IsNTSC()
{
    // Answers from the SD raster bits even for an HD stream, which is why the HD families keep
    // those bits in step with the rate.
    return GetSDFormat() == kRaster480i;
}

bool VideoConfig::FireWireConfigMode::IsProgressive()
{
    // An SD stream counts as progressive only with 23.976 material. The rate comes from the
    // virtual getter, so a family's reading of the 24-frame bit is included.
    if (IsFWFormatSD())
        return IsAbout(GetFWFrameRateValue(), 23.976);
    return GetHDFormat() != kRaster1080i;
}

void VideoConfig::FireWireConfigMode::SetFrameRateID(unsigned long id)
{
    EditRateID(id);
}

unsigned long VideoConfig::FireWireConfigMode::GetSDFormat()
{
    // Only the exact value 0x10 means PAL; any other value of the two bits reads as NTSC.
    return (Get() & kSDMask) == kSDPAL ? kRaster576i : kRaster480i;
}

unsigned long VideoConfig::FireWireConfigMode::GetHDFormat()
{
    switch (Get() & kHDMask)
    {
    case 0x80:
        return kRaster1080i;
    case 0xC0:
        return kRaster1080PsF;
    case 0x40:
        return kRaster1080p;
    default:
        return kRaster720p;
    }
}

unsigned long VideoConfig::FireWireConfigMode::GetFWFormat()
{
    return Get() & kFormatMask;
}

bool VideoConfig::FireWireConfigMode::IsFWFormatSD()
{
    return (Get() & kFWFormatHDBit) == 0;
}

bool VideoConfig::FireWireConfigMode::IsFWFormatHD()
{
    return !IsFWFormatSD();
}

void VideoConfig::FireWireConfigMode::Edit(unsigned long mask, unsigned long bits)
{
    // Masking the new bits keeps an edit inside its own field: mask 0x700 with bits 0x300 turns
    // 0x8510 into 0x8310. Nothing reaches the interface until WriteQuadlet.
    Set((Get() & ~mask) | (bits & mask), kCacheOnly, true);
}

void VideoConfig::FireWireConfigMode::EditFWFormat(unsigned long format)
{
    Edit(kFormatMask, format);
}

void VideoConfig::FireWireConfigMode::EditRateID(unsigned long id)
{
    Edit(kRateMask, GenericFrameRateIDToFWFrameRateID(id));
}

void VideoConfig::FireWireConfigMode::EditHDFormat(unsigned long format)
{
    Edit(kHDMask, GenericFormatToHDFormat(format));
}

void VideoConfig::FireWireConfigMode::EditPAL(bool pal)
{
    Edit(kSDMask, pal ? kSDPAL : 0);
}

void VideoConfig::FireWireConfigMode::Edit24Frame(bool on)
{
    Edit(k24FrameBit, on ? k24FrameBit : 0);
}

void VideoConfig::FireWireConfigMode::ActivateIfAsked(bool activate)
{
    FireWireVideoConfig& owner = Owner();
    // Goes on in two cases: a playback-only interface that was asked to activate, or a
    // configuration that is already the current one. The second is activated again even when
    // activate is false, so that the committed change is taken up.
    if ((!owner.IsPlaybackOnly() || !activate) && owner.GetFireWirePlaybackConfigMode() != this)
        return;
    owner.SetPlaybackConfigRef(this);
    owner.ActivatePlaybackConfigRef();
}

// ---- capture

double CaptureConfigMode::GetFWFrameRateValue()
{
    // Id 0 in an SD NTSC stream reads 29.97 from the table; the 24-frame bit is what turns it into
    // 23.976.
    if (Has24Frame() && IsFWFormatSD() && GetFrameRateID() == 0)
        return 23.976;
    return BaseRateValue();
}

unsigned long CaptureConfigMode::GetFlags()
{
    return Owner().IsHDInput() && GetFrameRateID() == 0 ? 2 : 0;
}

void CaptureConfigMode::SetSDFormat(unsigned long format)
{
    EditPAL(format == kRaster576i);
}

void CaptureConfigMode::SetFWFrameRateValue(double rate)
{
    // Rate id 0 reads as the raster's base rate (29.97 for NTSC) until the 24-frame bit is set, but
    // the correction turns it into 23.976 material: so the id is set whenever it is not the rate's
    // own, or asking for 29.97 on a fresh interface would end at 23.976.
    if (GetFWFrameRateValue() != rate || GetFrameRateID() != RateToRateID(rate))
        SetFrameRateID(RateToRateID(rate));
}

// Brings the rate id to one that suits the input and raster, working on a local copy that is
// stored once at the end. The 24-frame bit is edited on the way.
void CaptureConfigMode::Validate()
{
    unsigned long r = GetFrameRateID();
    const bool hd720 = GetHDFormat() == kRaster720p;
    if (Owner().IsSDInput())
    {
        if (IsNTSC())
        {
            // 24, 25, 30, 50 and 60 do not fit an NTSC input: id 0x2000 becomes 59.94 with the
            // 720p raster and 29.97 with the others.
            if (OneOf(r, {0x1000, 0x2000, 0x4000, 0x5000, 0x7000}))
            {
                r = hd720 ? 0x6000 : 0x3000;
                Edit24Frame(false);
            }
            else if (OneOf(r, {0x3000, 0x6000}))
                Edit24Frame(false);
            else // rate id 0: 23.976 material is carried only in an SD stream
                Edit24Frame(IsFWFormatSD());
        }
        else
        {
            // The NTSC rates, 24 and 60 become 50 with the 720p raster and 25 with the others.
            if (OneOf(r, {0, 0x1000, 0x3000, 0x6000, 0x7000}))
                r = hd720 ? 0x5000 : 0x2000;
            Edit24Frame(false);
        }
    }
    else
    {
        Edit24Frame(false);
        switch (GetHDFormat())
        {
        case kRaster1080i:
            // Rates above 30 are halved: 50 to 25, 59.94 to 29.97, 60 to 30. 23.976 and 24 also
            // become 29.97 here, while the 1080p and PsF case below keeps them.
            if (r == 0x5000)
                r = 0x2000;
            else if (OneOf(r, {0, 0x1000, 0x6000}))
                r = 0x3000;
            else if (r == 0x7000)
                r = 0x4000;
            break;
        case kRaster1080p:
        case kRaster1080PsF:
            if (r == 0x6000)
                r = 0x3000;
            else if (r == 0x7000)
                r = 0x4000;
            else if (r == 0x5000)
                r = 0x2000;
            break;
        default: // 720p: HD SDI carries 23.976 and 24 itself
            // From another source 23.976 becomes 59.94 or 50, and 24 becomes 29.97 or 25, by the
            // SD raster.
            if (Owner().GetInputSource() != kInputHDSDI)
            {
                if (r == 0)
                    r = IsNTSC() ? 0x6000 : 0x5000;
                else if (r == 0x1000)
                    r = IsNTSC() ? 0x3000 : 0x2000;
            }
            break;
        }
    }
    // Capture uses the base setter, which leaves the SD raster alone, unlike the 720p and 1080i
    // overrides.
    SetFrameRateID(r);
}

void CaptureConfigMode::CommitChanges(bool)
{
    // The argument is ignored, as activation concerns playback configurations only.
    Validate();
    WriteQuadlet();
}

// ---- PAL

void PlaybackPALConfigMode::SetFWFrameRateValue(double rate)
{
    if (!IsAbout(rate, 25))
        return;
    // Both ids read as 25 in the table's PAL column, so either may stay. A request for any rate
    // but 25 has already been dropped.
    const unsigned long r = GetFrameRateID();
    if (r != 0x2000 && r != 0x5000)
        SetFrameRateID(GetHDFormat() == kRaster720p ? 0x5000 : 0x2000);
}

void PlaybackPALConfigMode::Validate()
{
    // The raster is forced first; the SD setter of this family does nothing, so this is where a
    // wrong one is put right.
    if (IsNTSC())
        EditPAL(true);
    const unsigned long r = GetFrameRateID();
    if (r != 0x2000 && r != 0x5000)
        SetFrameRateID(0x2000);
    if (!OneOf(GetFWFormat(), {kFWFormatDV, kFWFormatDV50, kFWFormat8Bit, kFWFormat10Bit}))
        EditFWFormat(kFWFormatDV);
}

void PlaybackPALConfigMode::CommitChanges(bool activate)
{
    Edit(kCommitBit, 0);
    Validate();
    WriteQuadlet();
    ActivateIfAsked(activate);
}

// ---- NTSC

double PlaybackNTSCConfigMode::GetFWFrameRateValue()
{
    if (Has24Frame() && GetFrameRateID() == 0)
        return 23.976;
    return BaseRateValue();
}

unsigned long PlaybackNTSCConfigMode::GetFlags()
{
    return IsAbout(GetFWFrameRateValue(), 23.976) ? 2 : 0;
}

void PlaybackNTSCConfigMode::Do24FWFrameRate(bool on)
{
    // 23.976 needs both the bit and id 0. Switching off clears the bit alone, after which id 0
    // reads as 29.97 again.
    Edit24Frame(on);
    if (on)
        SetFrameRateID(0);
}

void PlaybackNTSCConfigMode::SetFWFrameRateValue(double rate)
{
    if (IsAbout(rate, 23.976))
        Do24FWFrameRate(true);
    else if (IsAbout(rate, 29.97))
    {
        Do24FWFrameRate(false);
        // Ids 0, 0x3000 and 0x6000 all read 29.97 in the NTSC column once the bit is clear, so
        // they are kept.
        if (!OneOf(GetFrameRateID(), {0, 0x3000, 0x6000}))
            SetFrameRateID(GetHDFormat() == kRaster720p ? 0x6000 : 0x3000);
    }
}

void PlaybackNTSCConfigMode::Validate()
{
    if (!IsNTSC())
        EditPAL(false);
    const unsigned long r = GetFrameRateID();
    // The 24-frame bit belongs to id 0 in this family and would contradict these two ids.
    if (r == 0x3000 || r == 0x6000)
        Edit24Frame(false);
    else if (r == 0)
    {
        // 23.976 material is not left with an interlaced HD raster; 1080p takes its place.
        if (GetHDFormat() == kRaster1080i)
            SetHDFormat(kRaster1080p);
    }
    else
        SetFrameRateID(0x3000);
    if (!OneOf(GetFWFormat(), {kFWFormatDV, kFWFormatDV50, kFWFormat8Bit, kFWFormat10Bit}))
        EditFWFormat(kFWFormatDV);
}

void PlaybackNTSCConfigMode::CommitChanges(bool activate)
{
    Validate();
    // Set after Validate, which may have cleared the 24-frame bit that this one copies.
    Edit(kCommitBit, Has24Frame() ? kCommitBit : 0);
    WriteQuadlet();
    ActivateIfAsked(activate);
}

// ---- 720p

double Playback720pConfigMode::GetFWFrameRateValue()
{
    // With the bit set, the id gives the stream's rate and the answer is the material's: 59.94
    // carries 23.976 and 60 carries 24.
    if (Has24Frame())
    {
        if (GetFrameRateID() == 0x6000)
            return 23.976;
        if (GetFrameRateID() == 0x7000)
            return 24;
    }
    return BaseRateValue();
}

unsigned long Playback720pConfigMode::GetFlags()
{
    // Flag 1 marks 24-frame material and 2 a rate of 23.976. With the bit set, id 0x6000 gives 3
    // and id 0x7000 gives 1, its rate being 24.
    unsigned long flags = Has24Frame() ? 1 : 0;
    if (OneOf(GetFrameRateID(), {0, 0x3000, 0x6000}) && IsAbout(GetFWFrameRateValue(), 23.976))
        flags |= 2;
    return flags;
}

void Playback720pConfigMode::SetFrameRateID(unsigned long id)
{
    // The SD raster follows the rate: 25 and 50 need PAL, the NTSC rates need NTSC. The ids for
    // 24, 30 and 60 leave it as it is.
    if (OneOf(id, {0, 0x3000, 0x6000}) && !IsNTSC())
        EditPAL(false);
    else if (OneOf(id, {0x2000, 0x5000}) && IsNTSC())
        EditPAL(true);
    EditRateID(id);
}

void Playback720pConfigMode::SetFWFrameRateValue(double rate)
{
    // The bit decides how 23.976 travels: if set, inside a 59.94 stream (id 0x6000); if clear, as
    // id 0. A caller who wants the first must therefore call Do24FWFrameRate(true) beforehand. Any
    // rate but 23.976 and 24 clears the bit.
    if (Has24Frame())
    {
        if (IsAbout(rate, 23.976))
        {
            SetFrameRateID(0x6000);
            return;
        }
        if (IsAbout(rate, 24))
        {
            SetFrameRateID(0x7000);
            return;
        }
        Edit24Frame(false);
    }
    SetFrameRateID(RateToRateID(rate));
}

void Playback720pConfigMode::Validate()
{
    if (GetHDFormat() != kRaster720p)
        EditHDFormat(kRaster720p);
    const unsigned long r = GetFrameRateID();
    if (OneOf(r, {0, 0x3000, 0x6000}) && !IsNTSC())
        EditPAL(false);
    else if (OneOf(r, {0x2000, 0x5000}) && IsNTSC())
        EditPAL(true);
    // Only 59.94 and 60 can carry 24-frame material here; with another id the bit would be
    // meaningless.
    if (r != 0x6000 && r != 0x7000)
        Edit24Frame(false);
    if (!OneOf(GetFWFormat(), {kFWFormatHD720, kFWFormatFullRaster}))
        EditFWFormat(kFWFormatHD720);
}

void Playback720pConfigMode::CommitChanges(bool activate)
{
    Edit(kCommitBit, kCommitBit);
    Validate();
    WriteQuadlet();
    ActivateIfAsked(activate);
}

// ---- 1080i

double Playback1080iConfigMode::GetFWFrameRateValue()
{
    // As in the 720p family but at half the stream rate: 29.97 carries 23.976 and 30 carries 24.
    if (Has24Frame())
    {
        if (GetFrameRateID() == 0x3000)
            return 23.976;
        if (GetFrameRateID() == 0x4000)
            return 24;
    }
    return BaseRateValue();
}

unsigned long Playback1080iConfigMode::GetFlags()
{
    unsigned long flags = Has24Frame() ? 1 : 0;
    if (OneOf(GetFrameRateID(), {0, 0x3000, 0x6000}) && IsAbout(GetFWFrameRateValue(), 23.976))
        flags |= 2;
    return flags;
}

void Playback1080iConfigMode::SetFrameRateID(unsigned long id)
{
    if (OneOf(id, {0x2000, 0x5000}))
        EditPAL(true);
    else if (OneOf(id, {0, 0x3000, 0x6000}))
        EditPAL(false);
    // 23.976 and 24 as stream rates do not go with 1080i, so the raster moves to 1080p.
    if ((id == 0 || id == 0x1000) && GetHDFormat() == kRaster1080i)
        SetHDFormat(kRaster1080p);
    EditRateID(id);
}

void Playback1080iConfigMode::SetFWFrameRateValue(double rate)
{
    // A 1080i raster takes this path even with the bit clear. 23.976 then becomes the bit plus id
    // 0x3000, which keeps the raster; id 0 would make SetFrameRateID switch it to 1080p. With a
    // progressive raster and the bit clear, 23.976 is set as id 0 below.
    if (Has24Frame() || GetHDFormat() == kRaster1080i)
    {
        if (IsAbout(rate, 23.976))
        {
            Edit24Frame(true);
            SetFrameRateID(0x3000);
        }
        else if (IsAbout(rate, 24))
        {
            Edit24Frame(true);
            SetFrameRateID(0x4000);
        }
        else
        {
            Edit24Frame(false);
            SetFrameRateID(RateToRateID(rate));
        }
        return;
    }
    SetFrameRateID(RateToRateID(rate));
}

void Playback1080iConfigMode::Validate()
{
    // The 720p raster is the one value refused, and 1080i replaces it.
    if (!OneOf(GetHDFormat(), {kRaster1080i, kRaster1080p, kRaster1080PsF}))
        SetHDFormat(kRaster1080i);
    const unsigned long r = GetFrameRateID();
    if (r == 0x2000)
    {
        if (IsNTSC())
            EditPAL(true);
    }
    else if (r == 0 || r == 0x3000)
    {
        if (!IsNTSC())
            EditPAL(false);
    }
    else if (r != 0x1000 && r != 0x4000)
        EditRateID(0x5000);
    // Read again because the correction above may have replaced the id held in r. The 24-frame bit
    // survives only with 29.97 or 30.
    const unsigned long now = GetFrameRateID();
    if (now != 0x3000 && now != 0x4000)
        Edit24Frame(false);
    if (!OneOf(GetFWFormat(), {kFWFormatHD1080_25, kFWFormatHD1080_30, kFWFormatFullRaster}))
        EditFWFormat(kFWFormatHD1080_25);
}

void Playback1080iConfigMode::CommitChanges(bool activate)
{
    // Set for each commit of this family, whereas the NTSC family ties it to the 24-frame bit and
    // PAL clears it.
    Edit(kCommitBit, kCommitBit);
    Validate();
    WriteQuadlet();
    ActivateIfAsked(activate);
}
