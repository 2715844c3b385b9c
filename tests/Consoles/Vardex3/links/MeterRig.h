#pragma once
// An effects model with its channel map and a driver queue of meter bytes that answers as the
// driver does: nothing while fewer bytes than asked wait, else exactly the bytes asked, then the
// asked number of bytes is discarded. Frames are written as the interface lays them out.
#include "links/ChannelEnabledMap.h"
#include "links/LevelMeterSubsystemFX.h"
#include "model/DeviceFXModels.h"
#include "model/Value.h"

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

// One frame as the interface sends it: eight markers, the words least significant byte first,
// the padding; each meter byte as c stream bytes (the repeats are not looked at: 0xEE marks them).
inline void PutMeterFrame(std::deque<uint8_t>& bytes, std::vector<float> const& words, int padBytes, int c)
{
    auto put = [&](uint8_t b)
    {
        bytes.push_back(b);
        for (int k = 1; k < c; ++k)
            bytes.push_back(b == 0xFF ? 0xFF : 0xEE);
    };
    for (int k = 0; k < 8; ++k)
        put(0xFF);
    for (float w : words)
    {
        uint32_t bits;
        std::memcpy(&bits, &w, sizeof bits);
        for (int k = 0; k < 4; ++k)
            put(uint8_t(bits >> (8 * k)));
    }
    for (int k = 0; k < padBytes * c; ++k)
        bytes.push_back(0);
}

// Answers one fetch from a queue of meter bytes as the driver does: nothing while fewer bytes than
// asked wait, else exactly the bytes asked, then the asked number of bytes is discarded.
inline void ServeMeterRequest(std::deque<uint8_t>& bytes, LevelMeterPacketRequest const& request,
                              LevelMeterPacketResults& results)
{
    results.fCount = 0;
    if (request.fBytesWanted == 0 || bytes.size() < request.fBytesWanted)
        return;
    for (uint32_t i = 0; i < request.fBytesWanted; ++i)
    {
        results.fData[i] = bytes.front();
        bytes.pop_front();
    }
    results.fCount = request.fBytesWanted;
    for (uint32_t i = 0; i < request.fDiscardAfterRead && !bytes.empty(); ++i)
        bytes.pop_front();
}

struct MeterQueue : LevelMeterSubsystemFX::CoreDeviceClient
{
    std::deque<uint8_t> bytes;
    std::vector<LevelMeterPacketRequest> requests;
    unsigned long inputs = 28;
    uint32_t stereo = 0; // bit i: input i is in a pair

    unsigned long GetInputCount() override { return inputs; }
    bool IsInputInStereoPair(unsigned long input) override { return input < 32 && (stereo >> input & 1); }
    void GetNextLevelMeterPacket(LevelMeterPacketRequest const* request,
                                 LevelMeterPacketResults* results) override
    {
        requests.push_back(*request);
        ServeMeterRequest(bytes, *request, *results);
    }
    void PutFrame(std::vector<float> const& words, int padBytes, int c)
    {
        PutMeterFrame(bytes, words, padBytes, c);
    }
};

inline double& MeterClock()
{
    static double now = 1000.0;
    return now;
}

struct MeterRig
{
    std::unique_ptr<DeviceFX> model;
    std::unique_ptr<ChannelEnabledMap> map;
    MeterQueue queue;
    std::unique_ptr<LevelMeterSubsystemFX> decoder;

    explicit MeterRig(DevType type = 10, VardexFX::SampleRateMode mode = VardexFX::SampleRateMode(1))
    {
        DeviceInfo info;
        info.fDevType = type;
        model = CreateDeviceFXModel(info);
        map = ChannelEnabledMap::Create(type);
        map->BuildChannelMaps(mode, 0, 0, 0, 0);
        queue.inputs = model->GetNumInputChannels();
        decoder = std::make_unique<LevelMeterSubsystemFX>(&queue, model.get(), map.get());
        decoder->SetClock([] { return MeterClock(); });
        decoder->SetSampleRateMultiplier(VardexFX::GetSampleRateMult(mode));
    }
    VardexFX::LevelMeterIndicesBase& Layout() { return map->GetLevelMeterIndices(); }
    int Words() { return Layout().GetNumMeterBytes() / 4; }
    // A frame with the given words set and every other word 0.
    void Send(std::vector<std::pair<int, float>> const& set)
    {
        std::vector<float> words(size_t(Words()), 0.0f);
        for (auto const& [offset, v] : set)
            words.at(size_t(offset)) = v;
        queue.PutFrame(words, Layout().GetNumPadBytes(), decoder->GetMultiplier());
    }
    float Input(unsigned long k, unsigned long page, unsigned long param)
    {
        return model->GetInputChannelValueByName(k, page, param)->GetHardwareValue();
    }
    float Output(unsigned long k, unsigned long page, unsigned long param)
    {
        return model->GetOutputChannelValueByName(k, page, param)->GetHardwareValue();
    }
    float Cross(unsigned long bus, unsigned long input, unsigned long param)
    {
        return model->GetBusInputChannelValueByName(bus, input, param)->GetHardwareValue();
    }
    void SetInput(unsigned long k, unsigned long page, unsigned long param, float v)
    {
        model->GetInputChannelValueByName(k, page, param)->SetHardwareValue(v, 0);
    }
    void SetCross(unsigned long bus, unsigned long input, unsigned long param, float v)
    {
        model->GetBusInputChannelValueByName(bus, input, param)->SetHardwareValue(v, 0);
    }
};
