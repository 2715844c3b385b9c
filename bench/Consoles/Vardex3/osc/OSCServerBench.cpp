// One meter tick of the largest effects model to one OSC client: OSCServer::Update for every
// meter inside one transaction, against the packet builder writing the same messages (addresses
// and values known beforehand) into the same 8000-byte buffer. The ratio of the two is the cost
// of finding, converting and addressing each parameter.
#include "osc/OSCSession.h"

#include "model/ParamID.h"
#include "model/Value.h"

#include <osc/OscOutboundPacketStream.h>

#include <benchmark/benchmark.h>

#include <bit>

#include <string>
#include <vector>

namespace
{
// Every meter of the model: input pre/post (and RMS), cross-point post-fader, bus, output,
// compressor and leveler levels.
std::vector<uint32_t> Meters(Device& model)
{
    std::vector<uint32_t> ids;
    auto add = [&](uint32_t id)
    {
        if (model.GetValueByName(id) != nullptr)
            ids.push_back(id);
    };
    for (uint32_t ch = 0; ch < DeviceFX::kMaxInputs; ++ch)
    {
        for (uint32_t p : {25u, 26u, 27u, 28u})
            add(MakeGlobalID(kSectionInput, ch, kPageStrip, p));
        for (uint32_t p : {9u, 10u, 13u})
            add(MakeGlobalID(kSectionInput, ch, kPageComp, p));
        add(MakeGlobalID(kSectionInput, ch, kPageLeveler, 5));
        for (uint32_t bus = 0; bus < DeviceFX::kMaxBusses; ++bus)
            for (uint32_t p : {10u, 11u})
                add(MakeGlobalID(kSectionBusInput, bus, ch, p));
    }
    for (uint32_t bus = 0; bus < DeviceFX::kMaxBusses; ++bus)
        for (uint32_t p : {4u, 5u, 6u, 7u})
            add(MakeGlobalID(kSectionMixBus, bus, kMixPageBus, p));
    for (uint32_t ch = 0; ch < DeviceFX::kMaxOutputs; ++ch)
    {
        for (uint32_t p : {12u, 13u})
            add(MakeGlobalID(kSectionOutput, ch, kPageStrip, p));
        for (uint32_t p : {9u, 10u, 13u})
            add(MakeGlobalID(kSectionOutput, ch, kPageComp, p));
    }
    return ids;
}

struct Tick
{
    Tick()
        : link(DeviceFX::kMaxInputs, DeviceFX::kMaxOutputs), model(DeviceInfo(), DeviceFXReference::Traits())
    {
        model.SetCoreDevice(&link);
        model.SetOSCServer(&server);
        server.Connect(&model);
        server.AddOSCDevice(IpEndpointName(10, 0, 0, 2, 9000), OSC::kEndpointUDP, UString());
        client = server.GetOSCDevicePtrList().back();
        page = new OSCScriptedPage(client);
        client->AddPage(UString("/meters", UString::kOneByteEncoding), page);
        meters = Meters(model);
        for (uint32_t id : meters)
        {
            page->fDependencies[id] = {kURLFloatValue};
            addresses.push_back(
                client->CreateURL(id, kURLFloatValue).string(UString::kOneByteEncoding, ' ', false));
        }
    }
    ~Tick() { model.SetOSCServer(nullptr); }

    OSCSessionLink link;
    DeviceFXReference model;
    OSCServer server; // sends nowhere: the base network manager
    OSCDevice* client = nullptr;
    OSCScriptedPage* page = nullptr;
    std::vector<uint32_t> meters;
    std::vector<std::string> addresses;
};

void BM_OSCServerUpdateEveryMeter(benchmark::State& state)
{
    Tick tick;
    float level = 0.0f;
    for (auto _ : state)
    {
        // Every meter changes between ticks.
        level = level > 0.5f ? 0.0f : level + 0.01f;
        state.PauseTiming();
        for (uint32_t id : tick.meters)
            tick.model.GetValueByName(id)->SetAsUInt32(std::bit_cast<uint32_t>(level));
        state.ResumeTiming();
        tick.server.BeginTransactions();
        for (uint32_t id : tick.meters)
            tick.server.Update(id, nullptr);
        tick.server.CompleteTransactions();
    }
    state.counters["meters"] = static_cast<double>(tick.meters.size());
}
BENCHMARK(BM_OSCServerUpdateEveryMeter);

void BM_PacketBuilderSameMessages(benchmark::State& state)
{
    Tick tick;
    std::vector<char> buffer(OSCDevice::kBufferSize);
    osc::OutboundPacketStream stream(buffer.data(), buffer.size());
    float level = 0.0f;
    for (auto _ : state)
    {
        level = level > 0.5f ? 0.0f : level + 0.01f;
        stream.Clear();
        stream << osc::BeginBundleImmediate;
        for (std::string const& address : tick.addresses)
        {
            const std::size_t needed = 4 + ((address.size() + 4) & ~std::size_t(3)) + 8;
            if (stream.Size() + needed > stream.Capacity())
                continue;
            stream << osc::BeginMessage(address.c_str()) << level << osc::EndMessage;
        }
        stream << osc::EndBundle;
        benchmark::DoNotOptimize(stream.Data());
    }
    state.counters["meters"] = static_cast<double>(tick.addresses.size());
}
BENCHMARK(BM_PacketBuilderSameMessages);
} // namespace
