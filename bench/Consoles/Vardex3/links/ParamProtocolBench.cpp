// A full configuration load of the largest effects interface model (the Brisko mk3 Hybrid: 28
// inputs, 8 mix busses, 32 outputs) through the parameter byte protocol: every addressed Value
// recorded in the coalescing transmitter, coalesced into messages, framed into packets and taken
// apart again by a synchronised receiver's parser. The baseline copies the same packet bytes with
// memcpy; read the two times as a ratio (the "bytes" counters are equal).
#include "links/BufferedVardexParamTransceiver.h"
#include "model/DeviceFXModels.h"
#include "model/ParamIDKarvomk3Converter.h"
#include "model/Value.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace
{
struct CountingHandler : VardexParamHandler
{
    size_t parameters = 0;
    void BeginTransaction() override {}
    void BeginMutedTransaction() override {}
    void EndTransaction() override {}
    void SendAllParams() override {}
    void SetOneByteParam(unsigned long, unsigned char) override { ++parameters; }
    void SetOneByteParamRow(unsigned long, unsigned char n, unsigned char const*) override
    {
        parameters += n;
    }
    void SetFourByteParam(unsigned long, unsigned long) override { ++parameters; }
    void SetFourByteParamRow(unsigned long, unsigned char n, unsigned long const*) override
    {
        parameters += n;
    }
    void DebugMsg(char const*) override {}
    void SetEffectsCount(float, unsigned char) override {}
};

// One parameter as the link sends it: the address and either a byte or the float's bits.
struct Change
{
    uint32_t address;
    uint32_t size;
    uint32_t value;
};

std::vector<Change> ConfigurationLoad()
{
    DeviceInfo info;
    info.fDevType = 18;
    auto model = CreateDeviceFXModel(info);
    ParamIDKarvomk3Converter converter(model.get());
    std::vector<Change> changes;
    auto add = [&](Value* v)
    {
        if (v == nullptr)
            return;
        const uint32_t address = converter.ConvertGlobalIDToParamIDKarvomk3(v->GetGlobalID());
        const uint32_t size = converter.GetDataSize(address);
        if (address == kNullParamID || (size != 1 && size != 4))
            return;
        const float x = v->GetHardwareValue();
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        changes.push_back(
            {address, size, size == 1 ? static_cast<uint32_t>(static_cast<long>(x)) & 0xFF : bits});
    };
    for (unsigned long i = 0; i < DeviceFX::kMaxInputs; ++i)
        for (unsigned long s = 0; s < DeviceFX::kInputSlots; ++s)
            add(model->GetInputSlot(i, s));
    for (unsigned long b = 0; b < DeviceFX::kMaxBusses; ++b)
        for (unsigned long s = 0; s < DeviceFX::kBusSlots; ++s)
            add(model->GetBusSlot(b, s));
    for (unsigned long o = 0; o < DeviceFX::kMaxOutputs; ++o)
        for (unsigned long s = 0; s < DeviceFX::kOutputSlots; ++s)
            add(model->GetOutputSlot(o, s));
    for (unsigned long s = 0; s < DeviceFX::kDeviceSlots; ++s)
        add(model->GetDeviceSlot(s));
    for (unsigned long s = 0; s < DeviceFX::kReverbSlots; ++s)
        add(model->GetReverbSlot(s));
    return changes;
}

struct Pair
{
    CountingHandler consoleHandler, interfaceHandler;
    std::unique_ptr<BufferedVardexParamTransceiver> console;
    std::unique_ptr<VardexParamTransceiver> interface;
    unsigned char packet[FWMsgTransceiver::kPacketRoom];
    int count = 0;

    Pair()
    {
        std::unique_ptr<MsgParser> a = std::make_unique<VardexParamMsgParser>(&consoleHandler);
        std::unique_ptr<MsgParser> b = std::make_unique<VardexParamMsgParser>(&interfaceHandler);
        console = std::make_unique<BufferedVardexParamTransceiver>(a);
        interface = std::make_unique<VardexParamTransceiver>(b);
        for (int i = 0; i < 4; ++i)
        {
            console->Transmit(packet, count);
            interface->Receive(packet, count);
            interface->Transmit(packet, count);
            console->Receive(packet, count);
        }
    }
};

void BM_ConfigurationLoadBuildAndParse(benchmark::State& state)
{
    const std::vector<Change> changes = ConfigurationLoad();
    // Odd output channels share their pair's address: the receiver sees each address once.
    std::set<uint32_t> addresses;
    for (Change const& c : changes)
        addresses.insert(c.address);
    Pair pair;
    size_t bytes = 0;
    for (auto _ : state)
    {
        pair.console->SendBeginMutedTransaction();
        for (Change const& c : changes)
        {
            if (c.size == 1)
                pair.console->Send1ByteParam(c.address, static_cast<unsigned char>(c.value));
            else
                pair.console->Send4ByteParam(c.address, c.value);
        }
        pair.console->SendEndTransaction();
        bool more = true;
        while (more)
        {
            more = pair.console->Transmit(pair.packet, pair.count);
            pair.interface->Receive(pair.packet, pair.count);
            bytes += static_cast<size_t>(pair.count);
        }
    }
    if (pair.interface->GetOwnState() != 2 ||
        pair.interfaceHandler.parameters < addresses.size() * state.iterations())
    {
        char text[128];
        std::snprintf(text, sizeof text,
                      "the receiver did not take the whole load (states %d %d, %zu of %zu)",
                      pair.console->GetOwnState(), pair.interface->GetOwnState(),
                      pair.interfaceHandler.parameters, addresses.size());
        state.SkipWithError(text);
    }
    state.counters["parameters"] = static_cast<double>(addresses.size());
    state.counters["packets_bytes_per_load"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ConfigurationLoadBuildAndParse)->Unit(benchmark::kMicrosecond);

// The baseline: memcpy of the packets one load produces, packet by packet.
void BM_ConfigurationLoadMemcpy(benchmark::State& state)
{
    const std::vector<Change> changes = ConfigurationLoad();
    Pair pair;
    std::vector<std::vector<unsigned char>> packets;
    pair.console->SendBeginMutedTransaction();
    for (Change const& c : changes)
    {
        if (c.size == 1)
            pair.console->Send1ByteParam(c.address, static_cast<unsigned char>(c.value));
        else
            pair.console->Send4ByteParam(c.address, c.value);
    }
    pair.console->SendEndTransaction();
    bool more = true;
    while (more)
    {
        more = pair.console->Transmit(pair.packet, pair.count);
        packets.emplace_back(pair.packet, pair.packet + pair.count);
    }
    unsigned char out[FWMsgTransceiver::kPacketRoom];
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (auto const& p : packets)
        {
            std::memcpy(out, p.data(), p.size());
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
            bytes += p.size();
        }
    }
    state.counters["packets_bytes_per_load"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ConfigurationLoadMemcpy)->Unit(benchmark::kMicrosecond);
} // namespace
