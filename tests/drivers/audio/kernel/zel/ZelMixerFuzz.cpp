// libFuzzer target for the Zel mixer byte stream: the input is parsed whole and again in blocks
// whose lengths come from the input's first bytes, through the queue as the box feeds it; both
// must give the same state and the parser's counters stay in range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/DataQueue.h"
#include "device/models/ZelMixer.h"

namespace
{
struct Sink : zel::MixerStreamClient
{
    void SetBusMeter(UInt32 bus, UInt32 value) override { sum += bus * 31 + value; }
    void SetInputMeter(UInt32 input, UInt32 value) override { sum += input * 17 + value; }
    void FaderGainsChanged() override { sum += 3; }
    void MainVolumeChanged() override { sum += 5; }
    void SetPhonesMode(UInt8 mode) override { sum += mode; }
    UInt64 sum = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t* cuts = data;
    data += 4;
    size -= 4;
    static VardexState whole, split; // large: kept off the stack
    whole = VardexState{};
    split = VardexState{};
    Sink a, b;
    zel::MixerStream sa, sb;
    sa.Parse(data, UInt32(size), whole, a);
    DataQueue queue(32768);
    for (size_t at = 0, k = 0; at < size; k++)
    {
        const size_t n = std::min<size_t>(size - at, 1 + cuts[k % 4] % 13);
        queue.AddToQueue(data + at, SInt32(n));
        sb.Parse(queue, split, b);
        at += n;
    }
    if (std::memcmp(&whole, &split, sizeof whole) != 0 || a.sum != b.sum ||
        sa.CurrentBus() != sb.CurrentBus() || sa.CurrentInput() != sb.CurrentInput() ||
        sa.PendingCommand() != sb.PendingCommand() || sa.CurrentBus() > zel::kBuses ||
        sa.CurrentInput() > zel::kInputs)
        std::abort();
    return 0;
}
