// The earlier FireWire link's stereo pairs: the balance law, the pair operations on top of the
// interfaces' per-input volume and pan, and the correction of front-panel edits to one channel of
// a pair that the poll runs.
#include "links/CoreDeviceMacFWLegacy.h"

#include "links/VardexStateFields.h"
#include "model/Value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
namespace F = VardexStateFields;

// The range of buses an operation covers.
unsigned long FirstBus(unsigned long bus, bool allBuses)
{
    // Works with the callers' end value: one bus gives the range from bus to bus + 1, all buses
    // give 0 up to the bus count.
    return allBuses ? 0 : bus;
}
} // namespace

// Gives the gain of the quieter side as a parabola over the balance: 0 at 0, 1.0 at 64, 0 again at
// 128. Balance 32 gives 96 * 32 / 4096 = 0.75, and so does 96, because the curve is symmetric
// about 64. Above 128 the result turns negative, so callers replace such values first.
double CoreDeviceMacFWLegacy::CalcBalance(unsigned char b)
{
    return (128.0 - b) * b / 4096.0;
}

// Splits one pair volume into two channel volumes. The side the balance leans to keeps the full
// volume and the other gets the CalcBalance share. Volume 16384 with balance 32 gives left 16384
// and right 12288; balance 96 gives the reverse.
void CoreDeviceMacFWLegacy::CalcDigiVolsFromBalance(unsigned char balance, unsigned short volume,
                                                    unsigned short& left, unsigned short& right)
{
    if (balance > 128)
    {
        // A balance outside 0 to 128 is treated as centre, which leaves both sides at the full
        // volume.
        balance = 64;
    }
    // The factor never exceeds 1 once the balance is in range, so the product fits in 16 bits; the
    // fraction is cut off.
    const auto scaled = static_cast<unsigned short>(volume * CalcBalance(balance));
    // At exactly 64 both tests hold and both sides take the unscaled volume.
    left = balance <= 64 ? volume : scaled;
    right = balance >= 64 ? volume : scaled;
}

// Undoes the split of CalcDigiVolsFromBalance: that law leaves one side at the full pair volume,
// so the larger of the two is the pair's volume whatever the balance.
unsigned short CoreDeviceMacFWLegacy::CalcStereoDigiVolFromHW(unsigned short vL, unsigned short vR)
{
    return std::max(vL, vR);
}

// Derives the balance that explains two measured volumes, the inverse of CalcBalance. Solving low
// / high = (128 - k) * k / 4096 for the root at or below 64 gives k = 64 * (1 - sqrt(1 - low /
// high)). With 16384 and 12288 the ratio is 0.75, the root 0.5 and k is 32; if the right side is
// the louder one the answer is mirrored to 96.
unsigned char CoreDeviceMacFWLegacy::CalcCorrectedBalance(unsigned char balance, unsigned short vL,
                                                          unsigned short vR)
{
    const unsigned char b = balance > 128 ? 64 : balance;
    const bool leftLouder = vL >= vR;
    const unsigned short high = leftLouder ? vL : vR;
    const unsigned short low = leftLouder ? vR : vL;
    const auto expected = static_cast<uint16_t>(static_cast<long>(high * CalcBalance(b)));
    // The present balance is kept while it predicts the quieter side to within 1024, so rounding
    // in the volumes does not make the balance creep. Both operands are widened to long because an
    // unsigned difference would wrap.
    if (std::abs(static_cast<long>(expected) - static_cast<long>(low)) <= 1024)
    {
        return b;
    }
    // Both silent is caught above (0 within 1024 of 0), so high is not 0 here.
    const auto k =
        static_cast<unsigned char>(static_cast<long>((1.0 - std::sqrt(1.0 - double(low) / high)) * 64));
    // k lies between 0 and 64, so the mirrored value lies between 64 and 128 and still fits the
    // balance range. Equal volumes give k = 64.
    return leftLouder ? k : static_cast<unsigned char>(128 - k);
}

// Reads the last known device state, not the model's value. SetChannelStereoPan checks bus and
// input against the table sizes before it calls this.
unsigned short CoreDeviceMacFWLegacy::VolumeOf(unsigned long input, unsigned long bus) const
{
    return F::Entry(fLastState, static_cast<unsigned>(bus), static_cast<unsigned>(input)).fVolume;
}

// Joins an input with its complement. The lower number of the two is always the source, so the
// upper channel takes over its settings whichever one the caller named. The settings are brought
// into line on all buses first and the pairing state is set last.
void CoreDeviceMacFWLegacy::CreateStereoPair(unsigned long input)
{
    if (fInputMap.IsInputStereoPair(input))
    {
        return;
    }
    const unsigned long a = std::min(input, StereoComplement(input));
    const unsigned long b = std::max(input, StereoComplement(input));
    ApplyChannelSimpleStereoSettings(a, b, fActiveBus, true);
    // Mode 0 keeps the stored choice between balance and width, and that choice is read from the
    // active bus.
    ApplyChannelStereoSettings(a, b, fActiveBus, true, 0);
    SetVardexStereoPairingState(a, true);
}

// Copies the switches and the trim from a to b, one way, and writes just those that differ in the
// last state. Volume, pan and balance are left to ApplyChannelStereoSettings.
void CoreDeviceMacFWLegacy::ApplyChannelSimpleStereoSettings(unsigned long a, unsigned long b,
                                                             unsigned long bus, bool allBuses)
{
    VardexState const& s = fLastState;
    const long lb = static_cast<long>(b);
    // Boost is compared for inputs 0 to 7 alone; pairs above that go straight on to the other
    // settings.
    if (a <= 7 && F::Boost(s, a) != F::Boost(s, b))
    {
        SetVardexInputBoost(lb, F::Boost(s, a), false);
    }
    // On device type 4 the inputs 0 to 3 are matched by pad and trim, and the reference level is
    // not touched for them. Other inputs and types take the branch below, where the level is
    // matched up to input 7 and the trim for any pair.
    if (fInfo.fDevType == 4 && a <= 3)
    {
        if (F::Pad(s, a) != F::Pad(s, b))
        {
            SetVardexInputPad(lb, F::Pad(s, a), false);
        }
        if (F::Trim(s, a) != F::Trim(s, b))
        {
            SetVardexInputTrim(lb, F::Trim(s, a), false);
        }
    }
    else
    {
        if (a <= 7 && F::ReferenceLevel(s, a) != F::ReferenceLevel(s, b))
        {
            SetVardexInputLevel(lb, F::ReferenceLevel(s, a), false);
        }
        if (F::Trim(s, a) != F::Trim(s, b))
        {
            SetVardexInputTrim(lb, F::Trim(s, a), false);
        }
    }
    // Without allBuses the loop runs once, for bus itself. The second limit in the loop keeps j
    // inside the state's bus table even if the device reports more buses.
    const unsigned long end = allBuses ? GetNumVardexBusses() : bus + 1;
    for (unsigned long j = FirstBus(bus, allBuses); j < end && j < F::kBuses; ++j)
    {
        VardexChannel const& ea = F::Entry(s, j, a);
        VardexChannel const& eb = F::Entry(s, j, b);
        if (F::Solo(ea) != F::Solo(eb))
        {
            SetVardexSolo(lb, static_cast<long>(j), F::Solo(ea), false);
        }
        if (F::Mute(ea) != F::Mute(eb))
        {
            SetVardexMute(lb, static_cast<long>(j), F::Mute(ea), false);
        }
    }
}

// Brings volumes and pans of a pair into the form its mode needs. Mode 0x20000 selects width,
// 0x10000 selects balance, and 0 follows the preference already stored for a. Channel a is the
// left side, and its balance and width stand for the pair.
void CoreDeviceMacFWLegacy::ApplyChannelStereoSettings(unsigned long a, unsigned long b, unsigned long bus,
                                                       bool allBuses, unsigned long mode)
{
    // Decided once, before the loop: with mode 0 and all buses, the preference found on the given
    // bus is applied to each of them. A bus outside the table counts as balance.
    const bool wide =
        mode == 0x20000 || (mode == 0 && bus < F::kBuses && F::PrefersWidth(F::Entry(fLastState, bus, a)));
    const long la = static_cast<long>(a), lb = static_cast<long>(b);
    const unsigned long end = allBuses ? GetNumVardexBusses() : bus + 1;
    for (unsigned long j = FirstBus(bus, allBuses); j < end && j < F::kBuses; ++j)
    {
        const long lj = static_cast<long>(j);
        if (mode == 0x20000)
        {
            // An explicit mode is also stored as the bus's preference; mode 0 leaves the stored
            // preference as it is.
            SetVardexBalanceWidthPref(la, lj, true);
        }
        else if (mode == 0x10000)
        {
            SetVardexBalanceWidthPref(la, lj, false);
        }
        // With other API types the work for this bus ends at the preference; volumes and pans are
        // written for type 2 alone.
        if (GetVardexAPIType() != 2)
        {
            continue;
        }
        // The model's own numbers; a missing value counts as the last state's field.
        auto number = [&](unsigned long input, unsigned long param, float fallback)
        {
            // Parameters 4, 5 and 6 are volume, balance and width, as the fallback fields passed
            // below show. The model is asked first, so a console value that differs from the last
            // state wins.
            Value* v = GetBusInputChannelValue(j, input, param);
            return v != nullptr ? v->GetHardwareValue() : fallback;
        };
        VardexChannel const& ea = F::Entry(fLastState, j, a);
        VardexChannel const& eb = F::Entry(fLastState, j, b);
        const auto va = static_cast<unsigned short>(ToInteger(number(a, 4, ea.fVolume)) & 0xFFFF);
        const auto vb = static_cast<unsigned short>(ToInteger(number(b, 4, eb.fVolume)) & 0xFFFF);
        const auto balance = static_cast<unsigned char>(ToInteger(number(a, 5, ea.fBalance)) & 0xFF);
        const auto width = static_cast<unsigned char>(ToInteger(number(a, 6, ea.fWidth)) & 0xFF);
        // The louder channel carries the pair's volume, since a balance away from centre has
        // lowered the other one.
        const unsigned short loudest = std::max(va, vb);
        if (wide)
        {
            // In width mode the pair has one common volume and the width is sent as the pan of a.
            SetVardexVolume(la, lj, loudest, true);
            SetVardexPan(la, lj, width, true);
        }
        else
        {
            unsigned short left = 0, right = 0;
            // In balance mode the pan stays at 0 and the balance is expressed purely as a
            // difference in volume.
            CalcDigiVolsFromBalance(balance, loudest, left, right);
            SetVardexVolume(la, lj, left, false);
            SetVardexVolume(lb, lj, right, false);
            SetVardexPan(la, lj, 0, true);
        }
    }
}

// Sets the one pan control of a pair, which means width or balance depending on the stored
// preference. The input passed in is treated as the left side: it gets the left volume and its
// complement gets the right one.
void CoreDeviceMacFWLegacy::SetChannelStereoPan(unsigned long input, unsigned long bus, unsigned long value)
{
    if (bus >= F::kBuses || input >= F::kInputs)
    {
        return;
    }
    const unsigned long partner = StereoComplement(input);
    const long in = static_cast<long>(input), pa = static_cast<long>(partner), b = static_cast<long>(bus);
    // Taken before either channel is written, because the pair volume has to be recovered from the
    // old split.
    const unsigned short loudest = std::max(VolumeOf(input, bus), VolumeOf(partner, bus));
    const bool api2 = GetVardexAPIType() == 2;
    if (F::PrefersWidth(F::Entry(fLastState, bus, input)))
    {
        if (api2)
        {
            // Width needs equal volumes. They may still differ from an earlier balance, in which
            // case the louder one is written for the pair.
            if (VolumeOf(input, bus) != VolumeOf(partner, bus))
            {
                SetVardexVolume(in, b, loudest, true);
            }
            SetVardexPan(in, b, static_cast<long>(value), true);
        }
        // The width itself is set for all API types; on types other than 2 this is the sole write
        // of the branch.
        SetVardexWidth(in, b, static_cast<long>(value));
        return;
    }
    if (api2)
    {
        unsigned short left = 0, right = 0;
        // The split starts from the recovered pair volume, so repeated balance moves do not wear
        // the level down: 16384 and 12288 moved to balance 64 become 16384 on both sides.
        CalcDigiVolsFromBalance(static_cast<unsigned char>(value), loudest, left, right);
        SetVardexVolume(in, b, left, false);
        SetVardexVolume(pa, b, right, false);
        SetVardexPan(in, b, 0, true);
    }
    SetVardexBalance(in, b, static_cast<long>(value));
}

// Sets the volume of a pair and keeps its balance. As in SetChannelStereoPan, the input counts as
// the left side.
void CoreDeviceMacFWLegacy::SetChannelStereoDigiVol(unsigned long input, unsigned long bus,
                                                    unsigned short volume)
{
    if (bus >= F::kBuses || input >= F::kInputs)
    {
        return;
    }
    const long in = static_cast<long>(input), b = static_cast<long>(bus);
    VardexChannel const& e = F::Entry(fLastState, bus, input);
    // One write is enough where the two sides share a volume, or where the API type does not need
    // the balance turned into two volumes.
    if (GetVardexAPIType() != 2 || F::PrefersWidth(e))
    {
        SetVardexVolume(in, b, volume, true);
        return;
    }
    unsigned short left = 0, right = 0;
    // Volume 8192 with a stored balance of 32 is written as 8192 on this input and 6144 on its
    // complement.
    CalcDigiVolsFromBalance(e.fBalance, volume, left, right);
    SetVardexVolume(in, b, left, false);
    SetVardexVolume(static_cast<long>(StereoComplement(input)), b, right, false);
}

void CoreDeviceMacFWLegacy::SetHWFollowsConsole(bool on)
{
    // Nothing is applied or committed until the state has been synced, since the pairs below are
    // rebuilt from fLastState.
    if (fLastState.fSynced == 0)
    {
        return;
    }
    if (on)
    {
        const unsigned long inputs = GetInputCount();
        // Pairs start on even inputs, so the step is 2 and the partner is i + 1.
        for (unsigned long i = 0; i < inputs; i += 2)
        {
            if (F::PairingBit(fLastState, i))
            {
                ApplyChannelSimpleStereoSettings(i, i + 1, fActiveBus, true);
                ApplyChannelStereoSettings(i, i + 1, fActiveBus, true, 0);
            }
        }
    }
    // Runs for both directions; when switching off, the commit is all that happens.
    CommitChanges(true);
}

// Refreshes the pan display of one input, parameter 8. The display holds a number together with a
// type that tells how to read it: 0 for the plain pan, 0x10000 for balance, 0x20000 for width, the
// same codes ApplyChannelStereoSettings takes as its mode.
void CoreDeviceMacFWLegacy::ReportPairPanDisplay(unsigned long bus, unsigned long input,
                                                 VardexChannel const& e)
{
    Value* v = GetBusInputChannelValue(bus, input, 8);
    if (v == nullptr)
    {
        return;
    }
    float number = e.fPan;
    unsigned long type = 0;
    const bool pair = fInputMap.IsInputStereoPair(input);
    if (pair)
    {
        const bool wide = F::PrefersWidth(e);
        number = wide ? e.fWidth : e.fBalance;
        type = wide ? 0x20000 : 0x10000;
    }
    float held = 0;
    unsigned long heldType = 0;
    v->GetHardwareValueWithType(held, heldType);
    // Both parts must match before the update is skipped: a balance of 64 and a width of 64 are
    // the same number but need different displays.
    if (held == number && heldType == type)
    {
        return;
    }
    // The odd channel of a pair is stored as well, although it is not broadcast, so the comparison
    // above also holds for it on the next call.
    v->SetHardwareValueFromVardexState(number, type);
    // The odd channel of a pair shares the even one's display.
    if (!pair || (input & 1) == 0)
    {
        v->BroadcastToViews();
    }
}

namespace
{
// The rule of the correction: when the two differ now, the side that changed wins. Answers which
// side is to be set (0 none, 1 set b from a, 2 set a from b).
int Winner(long prevA, long curA, long prevB, long curB)
{
    if (curA == curB)
    {
        return 0;
    }
    // If both sides moved to different values, or neither moved, there is no clear source and the
    // pair is left alone. With a going from 0 to 1 while b stays 0, the answer is 1 and b follows.
    const bool aChanged = curA != prevA, bChanged = curB != prevB;
    if (aChanged && !bChanged)
    {
        return 1;
    }
    if (bChanged && !aChanged)
    {
        return 2;
    }
    return 0;
}
} // namespace

// Compares two polled states and carries an edit made to one channel of a pair over to the other.
// Switches and trims follow Winner; volume and pan have rules of their own for width and for
// balance pairs. All corrections are gathered and committed once at the end.
void CoreDeviceMacFWLegacy::CorrectStereoFrontPanelChanges(VardexState const& previous,
                                                           VardexState const& current)
{
    bool changed = false;
    const DevType type = fInfo.fDevType;
    const unsigned long strips = fInputMap.GetEnabledChannelStripCount();
    for (unsigned long n = 0; n < strips; ++n)
    {
        const unsigned long a = fInputMap.GetFirstChannelInputEnabled(n);
        const unsigned long b = fInputMap.GetInputIDOfStereoPairEnabled(n);
        // The range test comes first because a and b index the state tables from here on.
        if (a >= F::kInputs || b >= F::kInputs || !fInputMap.IsInputStereoPair(a))
        {
            continue;
        }
        const long la = static_cast<long>(a), lb = static_cast<long>(b);
        // One switch by the rule: fetch reads the switch from a state, set writes one input.
        auto follow = [&](auto fetch, auto set)
        {
            // Both values are written from the current state, so the side that did not move takes
            // the new value of the side that did.
            switch (Winner(fetch(previous, a), fetch(current, a), fetch(previous, b), fetch(current, b)))
            {
            case 1:
                set(lb, fetch(current, a));
                changed = true;
                break;
            case 2:
                set(la, fetch(current, b));
                changed = true;
                break;
            default:
                break;
            }
        };
        auto boost = [](VardexState const& s, unsigned long i) { return long(F::Boost(s, i)); };
        auto level = [](VardexState const& s, unsigned long i) { return long(F::ReferenceLevel(s, i)); };
        auto pad = [](VardexState const& s, unsigned long i) { return long(F::Pad(s, i)); };
        auto trim = [](VardexState const& s, unsigned long i) { return long(F::Trim(s, i)); };
        // Which controls are compared depends on device type and input: boost and level for inputs
        // 0 to 7 of type 2 and 4 to 7 of type 4, pad and trim for 0 to 3 of type 4, and trim alone
        // for type 6.
        if ((type == 2 && a <= 7) || (type == 4 && a >= 4 && a <= 7))
        {
            follow(boost, [&](long i, long on) { SetVardexInputBoost(i, on != 0, false); });
            follow(level, [&](long i, long on) { SetVardexInputLevel(i, on != 0, false); });
        }
        if (type == 4 && a <= 3)
        {
            follow(pad, [&](long i, long on) { SetVardexInputPad(i, on != 0, false); });
            follow(trim, [&](long i, long t) { SetVardexInputTrim(i, t, false); });
        }
        if (type == 6)
        {
            follow(trim, [&](long i, long t) { SetVardexInputTrim(i, t, false); });
        }
        const unsigned long buses = std::min<unsigned long>(GetNumVardexBusses(), F::kBuses);
        for (unsigned long j = 0; j < buses; ++j)
        {
            const long lj = static_cast<long>(j);
            auto solo = [j](VardexState const& s, unsigned long i)
            { return long(F::Solo(F::Entry(s, j, i))); };
            auto mute = [j](VardexState const& s, unsigned long i)
            { return long(F::Mute(F::Entry(s, j, i))); };
            follow(solo, [&](long i, long on) { SetVardexSolo(i, lj, on != 0, false); });
            follow(mute, [&](long i, long on) { SetVardexMute(i, lj, on != 0, false); });

            VardexChannel const& pa = F::Entry(previous, j, a);
            VardexChannel const& pb = F::Entry(previous, j, b);
            VardexChannel const& ca = F::Entry(current, j, a);
            VardexChannel const& cb = F::Entry(current, j, b);
            const bool aVolChanged = ca.fVolume != pa.fVolume, bVolChanged = cb.fVolume != pb.fVolume;
            const bool aPanChanged = ca.fPan != pa.fPan, bPanChanged = cb.fPan != pb.fPan;
            const bool aBalanceChanged = ca.fBalance != pa.fBalance;
            if (F::PrefersWidth(ca))
            {
                // A width pair must have equal volumes. The step is skipped when the pan or
                // balance of a moved in the same poll, and it copies only if exactly one volume
                // changed.
                if (ca.fVolume != cb.fVolume && !aPanChanged && !aBalanceChanged)
                {
                    if (!aVolChanged && bVolChanged)
                    {
                        SetVardexVolume(la, lj, cb.fVolume, false);
                        changed = true;
                    }
                    else if (aVolChanged && !bVolChanged)
                    {
                        SetVardexVolume(lb, lj, ca.fVolume, false);
                        changed = true;
                    }
                }
                // The two pans of a width pair mirror each other and add up to 128. If b is turned
                // to 100, a is set to 28; if a is turned to 40, b is set to 88.
                if (ca.fPan != 128 - cb.fPan)
                {
                    if (bPanChanged && !aPanChanged)
                    {
                        SetVardexPan(la, lj, 128 - cb.fPan, false);
                        // The width is kept on a and equals the pan of a, so an edit of b is
                        // mirrored before it is stored.
                        SetVardexWidth(la, lj, 128 - cb.fPan);
                        changed = true;
                    }
                    else if (aPanChanged && !bPanChanged)
                    {
                        SetVardexPan(lb, lj, 128 - ca.fPan, false);
                        SetVardexWidth(la, lj, ca.fPan);
                        changed = true;
                    }
                }
                // The rest of the loop body is for balance pairs and would pull the pans back to 0
                // and 128.
                continue;
            }
            // A balance that moved in this poll is left as the new setting; no volumes or pans are
            // corrected against it on this bus.
            if (aBalanceChanged)
            {
                continue;
            }
            if (!F::PairedByInterface(current, a))
            {
                // For a pair the interface does not join itself, a volume edit on one side is read
                // as a balance change. If both stood at 16384 with balance 64 and b drops to
                // 12288, the balance becomes 32 and the volumes stay as the user set them.
                const unsigned char k = CalcCorrectedBalance(ca.fBalance, ca.fVolume, cb.fVolume);
                if (aVolChanged != bVolChanged && k != ca.fBalance)
                {
                    SetVardexBalance(la, lj, k);
                    changed = true;
                }
            }
            else if (aVolChanged && bVolChanged)
            {
                unsigned short left = 0, right = 0;
                // When the interface pairs the channels and both volumes moved, the balance is
                // kept and the volumes are fitted to it, with the louder one as the pair volume.
                // Balance 32 with both at 16384 asks for 12288 on b.
                CalcDigiVolsFromBalance(ca.fBalance, std::max(ca.fVolume, cb.fVolume), left, right);
                // Differences up to 512 are accepted, so small rounding does not cause a new write
                // on each poll.
                if (std::abs(long(ca.fVolume) - long(left)) > 512)
                {
                    SetVardexVolume(la, lj, left, false);
                    changed = true;
                }
                if (std::abs(long(cb.fVolume) - long(right)) > 512)
                {
                    SetVardexVolume(lb, lj, right, false);
                    changed = true;
                }
            }
            // A balance pair keeps a at pan 0 and b at pan 128. A pan is put back only when it
            // moved in this poll; one that was already elsewhere is not touched.
            if (ca.fPan != 0 && aPanChanged)
            {
                SetVardexPan(la, lj, 0, false);
                changed = true;
            }
            if (cb.fPan != 128 && bPanChanged)
            {
                SetVardexPan(lb, lj, 128, false);
                changed = true;
            }
        }
    }
    // One commit covers the whole pass, and a poll without corrections sends nothing.
    if (changed)
    {
        CommitChanges(true);
    }
}
