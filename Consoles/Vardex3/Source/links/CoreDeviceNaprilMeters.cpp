// The Napril link's level meters: the first model reads one meter group per tick on the main
// connection; the second model's meter thread reads every meter over a connection of its own into
// the back one of two buffers, and the tick takes the newest complete pass.
#include "links/CoreDeviceNapril.h"

#include "links/LinkErrors.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/ParamID.h"
#include "model/Value.h"
#include "usb/NaprilServiceClient.h"

#include <chrono>

using namespace NaprilParam;

namespace
{
// ReadAllMeters has to deliver exactly this many levels, or the thread drops the pass.
// UpdateLevelMetersNP2 relies on it and indexes without checks; the highest index it uses is 33,
// for the output side of output 5.
constexpr int kNP2Meters = 46;
// One reading each for inputs 0 to 3 and for the three output pairs. The handler's constructor
// builds this many meter IDs, and a pass with any other number of readings is not handed over.
constexpr int kNP2CompMeters = 7;
// A pass that could not be read is tried again after this long, or at once when told to stop.
constexpr auto kRetryAfterFailure = std::chrono::milliseconds(50);
} // namespace

// ---- timing

void CoreDeviceNapril::SetLevelMeterTiming()
{
    // The register writes have to be in fRegList before CommitChanges runs, so the two calls
    // cannot trade places.
    fNP->AppendMeterConfigRegs(700.0, 300.0, 1000.0, fRegList);
    CommitChanges(true);
}

// ---- setting meter Values

bool CoreDeviceNapril::SetMeter(Value* v, float level)
{
    if (v == nullptr)
        return false;
    v->SetHardwareValue(level, 0);
    v->BroadcastToViews();
    return true;
}

bool CoreDeviceNapril::SetInputLevelMeterValue(unsigned long ch, unsigned long page, unsigned long param,
                                               float x)
{
    return SetMeter(InputValue(ch, page, param), x);
}

bool CoreDeviceNapril::SetOutputLevelMeterValue(unsigned long ch, unsigned long page, unsigned long param,
                                                float x)
{
    return SetMeter(OutputValue(ch, page, param), x);
}

bool CoreDeviceNapril::SetMixBusLevelMeterValue(unsigned long bus, unsigned long param, float x)
{
    return SetMeter(BusValue(bus, param), x);
}

bool CoreDeviceNapril::SetBusInputLevelMeterValue(unsigned long bus, unsigned long ch, unsigned long param,
                                                  float x)
{
    return SetMeter(CrossPointValue(bus, ch, param), x);
}

// Shows one output pair's level as it stands after the volume control. The measured level is
// multiplied by the pair's fader, and also by the monitor level when the master fader is enabled
// for the pair. With a fader of 0.5 and a monitor level of 0.5, a measured 0.8 shows as 0.2 when
// enabled and as 0.4 when not.
void CoreDeviceNapril::SetOutputLevelMeterValue(unsigned long left, unsigned long right, float levelL,
                                                float levelR, bool rms)
{
    // A missing monitor level or fader Value counts as 1, which leaves the measured level
    // unchanged instead of blanking the meter.
    const float m = Hw(DeviceValue(kMonitorLevel), 1.0f);
    const bool enable = Flag(OutputValue(left, kPageMaster, kMasterFaderEnable));
    // The left output's fader and enable flag stand for the pair, so both sides get the same
    // scale.
    const float g = Hw(OutputValue(left, 0, kOutputFader), 1.0f);
    const unsigned long param = rms ? kOutputLevelRms : kOutputLevel;
    const float scale = enable ? g * m : g;
    SetOutputLevelMeterValue(left, 0, param, levelL * scale);
    SetOutputLevelMeterValue(right, 0, param, levelR * scale);
}

// Works out what a pair of inputs contributes to one bus. The device measures inputs, not
// crosspoints, so the levels are multiplied here by the gains the mixer would apply for the
// crosspoint's mute, solo and fader. The caller passes anySolo because a solo elsewhere on the bus
// affects this input's gain too.
void CoreDeviceNapril::SetStereoBusInputLevelMeterValue(unsigned long bus, unsigned long left,
                                                        unsigned long right, float levelL, float levelR,
                                                        bool anySolo, bool rms)
{
    const unsigned long param = rms ? kPostFaderLevelMeterRms : kPostFaderLevelMeter;
    // Two unlinked channels are handled one by one, each with its own mute, solo and fader. A
    // linked pair takes all its settings from the left channel, further down.
    if (!IsStereoInput(left))
    {
        const std::pair<unsigned long, float> sides[2] = {{left, levelL}, {right, levelR}};
        const float pans[2] = {-1.0f, 1.0f};
        for (int s = 0; s < 2; ++s)
        {
            const unsigned long in = sides[s].first;
            Value* mute = CrossPointValue(bus, in, kInputMute);
            Value* solo = CrossPointValue(bus, in, kInputSolo);
            Value* fader = CrossPointValue(bus, in, kInputFader);
            // Only this side is skipped when one of its Values is missing; the other channel of
            // the pair still gets its level.
            if (!mute || !solo || !fader || !CrossPointValue(bus, in, kInputPan))
                continue;
            float gL = 0, gR = 0;
            ComputeMonoMixGains(Flag(mute), Flag(solo), anySolo, fader->GetHardwareValue(), pans[s], gL, gR);
            // A mono input has one meter per bus, so its gains to the left and right of the bus
            // are added into a single factor.
            SetBusInputLevelMeterValue(bus, in, param, (gL + gR) * sides[s].second);
        }
        return;
    }
    Value* mute = CrossPointValue(bus, left, kInputMute);
    Value* solo = CrossPointValue(bus, left, kInputSolo);
    Value* fader = CrossPointValue(bus, left, kInputFader);
    Value* pref = CrossPointValue(bus, left, kInputBalanceWidthPref);
    Value* balance = CrossPointValue(bus, left, kInputBalance);
    Value* width = CrossPointValue(bus, left, kInputWidth);
    // A linked pair needs all six Values for its gains. If one is missing, both meters keep what
    // they showed.
    if (!mute || !solo || !fader || !pref || !balance || !width)
        return;
    float ll = 0, rr = 0, lr = 0, rl = 0;
    ComputeStereoMixGains(Flag(mute), Flag(solo), anySolo, fader->GetHardwareValue(), Flag(pref),
                          balance->GetHardwareValue(), width->GetHardwareValue(), ll, rr, lr, rl);
    // Balance and width can feed each side into the other, hence the cross terms. With ll = rr = 1
    // and lr = rl = 0.5, levels of 0.5 and 0.2 show 0.5 + 0.1 = 0.6 on the left and 0.2 + 0.25 =
    // 0.45 on the right.
    SetBusInputLevelMeterValue(bus, left, param, levelL * ll + levelR * rl);
    SetBusInputLevelMeterValue(bus, right, param, levelR * rr + levelL * lr);
}

// The line inputs 2 and 3 have separate compressor readings a and b, while c is the reading used
// when they are linked. A linked pair shows c on channel 2 alone. The result is true when at least
// one meter Value was set.
bool CoreDeviceNapril::SetLineInGainReductionLevelMeter(float a, float b, float c)
{
    if (IsStereoInput(2))
        return SetInputLevelMeterValue(2, kPageComp, kCompGainReduction, c);
    // Both calls are made before the results are combined; written as one || expression, a success
    // on channel 2 would skip channel 3.
    const bool first = SetInputLevelMeterValue(2, kPageComp, kCompGainReduction, a);
    const bool second = SetInputLevelMeterValue(3, kPageComp, kCompGainReduction, b);
    return first || second;
}

// The caller must pass at least 14 levels. Inputs 0 to 3 use p[10] to p[13], the same levels that
// serve as their compressor output, and inputs 4 and 5 use p[0] and p[1], the only level they
// have.
void CoreDeviceNapril::SetBusInputMetersOfAllBusses(std::vector<float> const& p, bool rms)
{
    for (unsigned long b = 0; fDevice != nullptr && b < fDevice->GetNumMixBusses(); ++b)
    {
        // Looked up once per bus, since a solo on any input changes the gains of all the others on
        // that bus.
        const bool anySolo = AnySoloEnabled(b);
        SetStereoBusInputLevelMeterValue(b, 0, 1, p[10], p[11], anySolo, rms);
        SetStereoBusInputLevelMeterValue(b, 2, 3, p[12], p[13], anySolo, rms);
        SetStereoBusInputLevelMeterValue(b, 4, 5, p[0], p[1], anySolo, rms);
    }
}

// ---- which Values are shown

unsigned long CoreDeviceNapril::CountVisible(Value* v)
{
    return v != nullptr && v->HasAnyVisibleUIControls() ? 1 : 0;
}

// Counts the visible controls a meter group would feed, so that the first model spends its one
// read per tick on something that is on screen. The cases have to match what UpdateLevelMetersNP1
// sets for the same group: a Value filled there but not counted here could stay without updates
// while it is the only one shown. An unknown group counts 0.
unsigned long CoreDeviceNapril::LevelMeterGroupHasAnyVisibleUIControls(uint32_t group)
{
    if (fDevice == nullptr)
        return 0;
    const unsigned long busses = fDevice->GetNumMixBusses();
    unsigned long n = 0;
    switch (group)
    {
    case 0:
    case 3:
    {
        // Group 3 is the RMS counterpart of group 0. They share the loop and differ in the Values
        // looked up; the compressor's input and output levels belong to the peak group alone.
        const bool rms = group == 3;
        for (unsigned long i = 0; i <= 5; ++i)
        {
            n += CountVisible(InputValue(i, 0, rms ? kInputLevelPreRms : kInputLevelPre));
            n += CountVisible(InputValue(i, 0, rms ? kInputLevelPostRms : kInputLevelPost));
            for (unsigned long b = 0; b < busses; ++b)
                n +=
                    CountVisible(CrossPointValue(b, i, rms ? kPostFaderLevelMeterRms : kPostFaderLevelMeter));
            // Inputs 4 and 5 have no compressor levels, so only channels 0 to 3 are counted.
            if (!rms && i <= 3)
                n += CountVisible(InputValue(i, kPageComp, kCompInputLevel)) +
                     CountVisible(InputValue(i, kPageComp, kCompOutputLevel));
        }
        break;
    }
    // Group 1 holds the bus peaks and group 4 the bus RMS levels, left and right for five busses.
    // A bus without a Value adds nothing.
    case 1:
    case 4:
        for (unsigned long b = 0; b <= 4; ++b)
            n += CountVisible(BusValue(b, group == 4 ? kBusLevelMeterLRms : kBusLevelMeterL)) +
                 CountVisible(BusValue(b, group == 4 ? kBusLevelMeterRRms : kBusLevelMeterR));
        break;
    case 2:
        for (unsigned long o = 0; o <= 5; ++o)
            n += CountVisible(OutputValue(o, kPageComp, kCompInputLevel)) +
                 CountVisible(OutputValue(o, kPageComp, kCompOutputLevel)) +
                 CountVisible(OutputValue(o, 0, kOutputLevel));
        break;
    case 5:
        for (unsigned long o = 0; o <= 5; ++o)
            n += CountVisible(OutputValue(o, 0, kOutputLevelRms));
        break;
    case 6:
        for (unsigned long i = 0; i <= 3; ++i)
            n += CountVisible(InputValue(i, kPageComp, kCompGainReduction));
        // An output compressor works on a pair, and its gain reduction is shown on the left
        // output, so only 0, 2 and 4 are asked.
        for (unsigned long o : {0ul, 2ul, 4ul})
            n += CountVisible(OutputValue(o, kPageComp, kCompGainReduction));
        break;
    default:
        break;
    }
    return n;
}

// Walks kMeterSchedule from where the last tick stopped and returns the first group with something
// visible. In a schedule of four entries starting at 3, with nothing visible for entry 3 but
// something for entry 0, it returns entry 0's group and the next tick starts at 1. The walk wraps
// round and ends after one full round at the latest. The schedule must not be empty, because its
// size is the divisor.
uint32_t CoreDeviceNapril::GetNextLevelMeterSwitcher()
{
    const uint32_t size = static_cast<uint32_t>(kMeterSchedule.size());
    const uint32_t start = fMeterScheduleIndex % size;
    uint32_t index = start;
    uint32_t group = kMeterSchedule[index];
    while (LevelMeterGroupHasAnyVisibleUIControls(group) == 0)
    {
        index = (index + 1) % size;
        group = kMeterSchedule[index];
        if (index == start)
            break; // a full round found nothing visible: the starting group is read
    }
    // The next search starts after the group just chosen, so one visible group cannot keep the
    // others from their turn. The position moves on even when nothing was visible.
    fMeterScheduleIndex = (index + 1) % size;
    return group;
}

// Announces every meter Value of the device, including those the current group did not set. It
// changes no level, and null Values are passed over.
void CoreDeviceNapril::BroadcastAll()
{
    if (fDevice == nullptr)
        return;
    auto show = [](Value* v)
    {
        if (v != nullptr)
            v->BroadcastToViews();
    };
    for (unsigned long i = 0; i < fDevice->GetNumInputChannels(); ++i)
    {
        for (unsigned long p :
             {kInputClipIndicator, kInputLevelPre, kInputLevelPreRms, kInputLevelPost, kInputLevelPostRms})
            show(InputValue(i, 0, p));
        for (unsigned long p : {kCompInputLevel, kCompGainReduction, kCompOutputLevel})
            show(InputValue(i, kPageComp, p));
    }
    for (unsigned long b = 0; b < fDevice->GetNumMixBusses(); ++b)
    {
        for (unsigned long i = 0; i < fDevice->GetNumInputChannels(); ++i)
        {
            show(CrossPointValue(b, i, kPostFaderLevelMeter));
            show(CrossPointValue(b, i, kPostFaderLevelMeterRms));
        }
        for (unsigned long p : {kBusLevelMeterL, kBusLevelMeterR, kBusLevelMeterLRms, kBusLevelMeterRRms})
            show(BusValue(b, p));
    }
    for (unsigned long o = 0; o < fDevice->GetNumOutputChannels(); ++o)
    {
        show(OutputValue(o, 0, kOutputLevel));
        show(OutputValue(o, 0, kOutputLevelRms));
        for (unsigned long p : {kCompInputLevel, kCompOutputLevel, kCompGainReduction})
            show(OutputValue(o, kPageComp, p));
    }
}

// ---- the tick

void CoreDeviceNapril::UpdateLevelMeters()
{
    // Other device types have no meters here, and the tick does nothing for them.
    if (fDeviceInfo.fDevType == kNapril)
        UpdateLevelMetersNP1();
    else if (fDeviceInfo.fDevType == kNaprilII)
        UpdateLevelMetersNP2();
}

// One tick of the first model: choose a group, read it on the main connection, then spread the
// levels over the Values. The read happens inside the tick, which is why only one group is read
// each time.
void CoreDeviceNapril::UpdateLevelMetersNP1()
{
    const uint32_t group = GetNextLevelMeterSwitcher();
    fCurrentMeterGroup = group;
    NaprilServiceClient* client = fServiceClient.get();
    std::vector<float> p;
    bool read;
    switch (group)
    {
    // The first argument is the meter to start at, the second is 1 for peak and 0 for RMS. What is
    // read at meter 14 therefore arrives as p[0].
    case 0:
        read = fNP->ReadAndAppendUpToSixteenMeters(0, 1, p, client);
        break;
    case 1:
        read = fNP->ReadAndAppendUpToSixteenMeters(14, 1, p, client);
        break;
    case 2:
        read = fNP->ReadAndAppendUpToSixteenMeters(24, 1, p, client);
        break;
    case 3:
        read = fNP->ReadAndAppendUpToSixteenMeters(0, 0, p, client);
        break;
    case 4:
        read = fNP->ReadAndAppendUpToSixteenMeters(14, 0, p, client);
        break;
    // Group 2 starts at meter 24 and has its output levels from p[6] on, which is meter 30. The
    // RMS group needs only those, so it starts there directly.
    case 5:
        read = fNP->ReadAndAppendUpToSixteenMeters(30, 0, p, client);
        break;
    default:
    {
        // Compressor readings are addressed by meter ID instead of by a run of numbers: inputs 0
        // to 3, the linked line pair, then the three output pairs, eight in all.
        std::vector<Napril::MeterID> ids;
        for (int i = 0; i < 8; ++i)
            ids.push_back(Napril::CompMeter(i));
        read = Napril::ReadMeters(ids, p, fNP.get(), client);
        break;
    }
    }
    // A failed read shows nothing: the meters keep what they showed.
    if (!read || p.empty())
        return;
    // Every group reads at least 6 levels; the indexing below stays within what each reads.
    switch (group)
    {
    case 0:
    case 3:
    {
        const bool rms = group == 3;
        // Channels 0 to 3 reach p[13], the last of the three blocks of four that start at 2, 6 and
        // 10. A shorter answer is dropped whole, before any meter is changed.
        if (p.size() < 14)
            return;
        for (unsigned long c = 0; c < 4; ++c)
        {
            SetInputLevelMeterValue(c, 0, rms ? kInputLevelPreRms : kInputLevelPre, p[2 + c]);
            if (rms)
                SetInputLevelMeterValue(c, 0, kInputLevelPostRms, p[6 + c]);
            else
            {
                // The compressor's output is also the input's post level, so p[10 + c] is used for
                // both. The RMS group takes its post level from p[6 + c].
                SetInputLevelMeterValue(c, kPageComp, kCompInputLevel, p[6 + c]);
                SetInputLevelMeterValue(c, kPageComp, kCompOutputLevel, p[10 + c]);
                SetInputLevelMeterValue(c, 0, kInputLevelPost, p[10 + c]);
            }
        }
        for (unsigned long c = 4; c <= 5; ++c)
        {
            // Inputs 4 and 5 have a single measuring point, so their pre and post meters show the
            // same level.
            SetInputLevelMeterValue(c, 0, rms ? kInputLevelPreRms : kInputLevelPre, p[c - 4]);
            SetInputLevelMeterValue(c, 0, rms ? kInputLevelPostRms : kInputLevelPost, p[c - 4]);
        }
        SetBusInputMetersOfAllBusses(p, rms);
        break;
    }
    case 1:
    case 4:
        if (p.size() < 10)
            return;
        for (unsigned long b = 0; b <= 4; ++b)
        {
            // Left and right alternate: bus 3 has p[6] and p[7].
            SetMixBusLevelMeterValue(b, group == 4 ? kBusLevelMeterLRms : kBusLevelMeterL, p[2 * b]);
            SetMixBusLevelMeterValue(b, group == 4 ? kBusLevelMeterRRms : kBusLevelMeterR, p[2 * b + 1]);
        }
        break;
    case 2:
        if (p.size() < 12)
            return;
        for (unsigned long o = 0; o <= 5; ++o)
        {
            SetOutputLevelMeterValue(o, kPageComp, kCompInputLevel, p[o]);
            SetOutputLevelMeterValue(o, kPageComp, kCompOutputLevel, p[6 + o]);
        }
        // The same levels that serve as compressor output also drive the output meters, but scaled
        // by fader and monitor level. Outputs 6 and 7 have no levels of their own here and show
        // those of outputs 0 and 1 with their own fader applied.
        SetOutputLevelMeterValue(0, 1, p[6], p[7], false);
        SetOutputLevelMeterValue(2, 3, p[8], p[9], false);
        SetOutputLevelMeterValue(4, 5, p[10], p[11], false);
        SetOutputLevelMeterValue(6, 7, p[6], p[7], false);
        break;
    case 5:
        if (p.size() < 6)
            return;
        SetOutputLevelMeterValue(0, 1, p[0], p[1], true);
        SetOutputLevelMeterValue(2, 3, p[2], p[3], true);
        SetOutputLevelMeterValue(4, 5, p[4], p[5], true);
        SetOutputLevelMeterValue(6, 7, p[0], p[1], true);
        break;
    default:
        if (p.size() < 8)
            return;
        // The device reports the gain that is left, the meter shows how much was taken away: a
        // reading of 1.0 shows 0, and 0.25 shows 0.75.
        SetInputLevelMeterValue(0, kPageComp, kCompGainReduction, 1.0f - p[0]);
        SetInputLevelMeterValue(1, kPageComp, kCompGainReduction, 1.0f - p[1]);
        SetLineInGainReductionLevelMeter(1.0f - p[2], 1.0f - p[3], 1.0f - p[4]);
        SetOutputLevelMeterValue(0, kPageComp, kCompGainReduction, 1.0f - p[5]);
        SetOutputLevelMeterValue(2, kPageComp, kCompGainReduction, 1.0f - p[6]);
        SetOutputLevelMeterValue(4, kPageComp, kCompGainReduction, 1.0f - p[7]);
        break;
    }
    BroadcastAll();
}

// One tick of the second model. It never waits for a device read: without a new pass it returns at
// once, otherwise it swaps the buffers, lets the thread go on and shows the pass it has just
// taken.
void CoreDeviceNapril::UpdateLevelMetersNP2()
{
    MeterStuff& s = fMeterStuff;
    // The acquire pairs with the thread's release store, so once the flag is seen as set, the
    // buffer contents and the read time are visible too.
    if (!s.fNewDataReady.load(std::memory_order_acquire))
        return;
    // Taken before the flag is cleared. Until then the thread is waiting and cannot replace the
    // time, so t belongs to the pass about to be shown.
    const double t = s.fLastReadTime.load(std::memory_order_acquire);
    int front;
    {
        // The flag and the front index change together under the mutex. The thread picks its back
        // buffer under the same mutex, so it cannot choose the buffer that has just become the
        // front one, and it cannot miss the wake-up between testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(s.fMutex);
        s.fNewDataReady.store(false, std::memory_order_release);
        s.fFrontBuffer = 1 - s.fFrontBuffer;
        front = s.fFrontBuffer;
    }
    s.fCondition.notify_all();
    ++s.fPassesTaken;
    // A pass that waited too long is not shown, but it has already been taken. That frees the
    // thread to read a fresh one instead of leaving the old pass in the way.
    if (Now() - t > kMeterMaxAge)
        return;
    // No lock is needed for reading: the thread writes only to the other buffer, and the front
    // index changes nowhere but in this function.
    MeterStuff::Buffer const& buffer = s.fBuffers[static_cast<size_t>(front)];
    for (bool rms : {false, true})
    {
        std::vector<float> const& v = rms ? buffer.fRms : buffer.fPeaks;
        const unsigned long pre = rms ? kInputLevelPreRms : kInputLevelPre;
        const unsigned long post = rms ? kInputLevelPostRms : kInputLevelPost;
        for (unsigned long c = 4; c <= 5; ++c)
        {
            SetInputLevelMeterValue(c, 0, pre, v[c - 4]);
            SetInputLevelMeterValue(c, 0, post, v[c - 4]);
        }
        for (unsigned long c = 0; c < 4; ++c)
        {
            SetInputLevelMeterValue(c, 0, pre, v[2 + c]);
            SetInputLevelMeterValue(c, 0, post, v[6 + c]);
        }
        SetBusInputMetersOfAllBusses(v, rms);
        for (unsigned long b = 0; b < 4; ++b)
        {
            // Bus levels start at 14 and alternate left and right, so bus 3 has v[20] and v[21].
            // This model has four metered busses where the first has five, which is why the output
            // levels further on start two places earlier.
            SetMixBusLevelMeterValue(b, rms ? kBusLevelMeterLRms : kBusLevelMeterL, v[14 + 2 * b]);
            SetMixBusLevelMeterValue(b, rms ? kBusLevelMeterRRms : kBusLevelMeterR, v[15 + 2 * b]);
        }
        SetOutputLevelMeterValue(0, 1, v[28], v[29], rms);
        SetOutputLevelMeterValue(2, 3, v[30], v[31], rms);
        SetOutputLevelMeterValue(4, 5, v[32], v[33], rms);
        SetOutputLevelMeterValue(6, 7, v[28], v[29], rms);
        for (unsigned long c = 0; c < 4; ++c)
        {
            SetInputLevelMeterValue(c, kPageComp, rms ? kCompInputLevelRms : kCompInputLevel, v[6 + c]);
            SetInputLevelMeterValue(c, kPageComp, rms ? kCompOutputLevelRms : kCompOutputLevel, v[10 + c]);
        }
        for (unsigned long o = 0; o <= 5; ++o)
        {
            SetOutputLevelMeterValue(o, kPageComp, rms ? kCompInputLevelRms : kCompInputLevel, v[22 + o]);
            SetOutputLevelMeterValue(o, kPageComp, rms ? kCompOutputLevelRms : kCompOutputLevel, v[28 + o]);
        }
    }
    std::vector<float> const& r = buffer.fCompressor;
    SetInputLevelMeterValue(0, kPageComp, kCompGainReduction, 1.0f - r[0]);
    SetInputLevelMeterValue(1, kPageComp, kCompGainReduction, 1.0f - r[1]);
    // There is no separate reading for the linked line pair here, so the one for channel 2 is
    // passed as the linked value.
    SetLineInGainReductionLevelMeter(1.0f - r[2], 1.0f - r[3], 1.0f - r[2]);
    SetOutputLevelMeterValue(0, kPageComp, kCompGainReduction, 1.0f - r[4]);
    SetOutputLevelMeterValue(2, kPageComp, kCompGainReduction, 1.0f - r[5]);
    SetOutputLevelMeterValue(4, kPageComp, kCompGainReduction, 1.0f - r[6]);
    BroadcastAll();
}

// ---- the second model's meter thread

void CoreDeviceNapril::StartMeterThread()
{
    if (!fServiceClient)
        return;
    auto connection = std::make_unique<NaprilServiceClient>(fServiceClient->fService, nullptr, nullptr);
    if (!connection->Open())
    {
        vardexprintf("the meter connection did not open\n");
        return;
    }
    // The connection and the model pointer must be in place before the handler is made, because
    // its constructor starts the thread that uses them. The model is only borrowed: fNP has to
    // outlive the handler.
    fMeterStuff.fMeterConnection = std::move(connection);
    fMeterStuff.fModel = fNP.get();
    fMeterHandler = std::make_unique<MeterHandler>(fMeterStuff);
}

CoreDeviceNapril::MeterHandler::MeterHandler(MeterStuff& stuff) : fStuff(stuff)
{
    // The ID list is complete before the thread starts and is only read afterwards, so it needs no
    // lock.
    fStuff.fCompMeterIDs.clear();
    for (int i = 0; i < kNP2CompMeters; ++i)
        fStuff.fCompMeterIDs.push_back(Napril::CompMeter(i));
    // The thread owns nothing of its own: joining it in the destructor is the start hand-shake
    // and the completion latch at once, so no destruction can come before the body has run.
    fThread = std::thread([this] { DoStuff(); });
}

// Stops the thread and waits for it. The stop flag is looked at between passes, so a read that is
// under way is finished first, and the destructor can take that long.
CoreDeviceNapril::MeterHandler::~MeterHandler()
{
    {
        // Setting the flag under the mutex keeps the thread from testing it, finding it false and
        // falling asleep just after the notification.
        std::lock_guard<std::mutex> lock(fStuff.fMutex);
        fStuff.fStop = true;
    }
    fStuff.fCondition.notify_all();
    if (fThread.joinable())
        fThread.join();
}

// The thread's loop: fill the back buffer without holding the lock, hand it over, then sleep until
// the tick has taken it. At most one pass is read ahead, so the thread goes no faster than the
// ticks.
void CoreDeviceNapril::MeterHandler::DoStuff()
{
    MeterStuff& s = fStuff;
    for (;;)
    {
        int back;
        {
            std::lock_guard<std::mutex> lock(s.fMutex);
            if (s.fStop)
                return;
            back = s.fFrontBuffer == 0 ? 1 : 0;
        }
        // The back buffer is this thread's alone until it sets fNewDataReady.
        MeterStuff::Buffer& buffer = s.fBuffers[static_cast<size_t>(back)];
        // The calls stand to the left of && so that each is made even after an earlier one failed.
        // The second argument is 1 for peak and 0 for RMS levels.
        bool ok = Napril::ReadAllMeters(buffer.fPeaks, 1, s.fModel, s.fMeterConnection.get());
        ok = Napril::ReadAllMeters(buffer.fRms, 0, s.fModel, s.fMeterConnection.get()) && ok;
        ok =
            Napril::ReadMeters(s.fCompMeterIDs, buffer.fCompressor, s.fModel, s.fMeterConnection.get()) && ok;
        // The sizes are checked along with the results, since the tick indexes the buffers without
        // any check of its own.
        ok = ok && buffer.fPeaks.size() == kNP2Meters && buffer.fRms.size() == kNP2Meters &&
             buffer.fCompressor.size() == kNP2CompMeters;
        std::unique_lock<std::mutex> lock(s.fMutex);
        if (!ok)
        {
            // An incomplete pass is never handed over; try again a little later.
            s.fCondition.wait_for(lock, kRetryAfterFailure, [&] { return s.fStop; });
            continue;
        }
        // The time is stored before the flag, so that whoever sees the flag also finds the time of
        // this pass.
        s.fLastReadTime.store(Now(), std::memory_order_release);
        s.fNewDataReady.store(true, std::memory_order_release);
        s.fPassesRead.fetch_add(1);
        // Releases the mutex while asleep and returns only on stop or once the tick has cleared
        // the flag; by then the front index has changed and the next round picks the other buffer.
        s.fCondition.wait(lock, [&] { return s.fStop || !s.fNewDataReady.load(std::memory_order_acquire); });
        if (s.fStop)
            return;
    }
}
