#pragma once
// Walking a model's lookups: every value it answers by name, shared by the model tests and the
// model benchmark.
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include <set>

// Every value a model answers through its lookups.
inline std::set<Value*> CollectValues(Device& device)
{
    std::set<Value*> values;
    auto add = [&values](Value* v)
    {
        if (v != nullptr)
            values.insert(v);
    };
    for (unsigned long p = 0; p < 40; ++p)
    {
        for (unsigned long i = 0; i < device.GetNumInputChannels(); ++i)
            add(device.GetInputChannelValueByName(i, 0, p));
        for (unsigned long b = 0; b < device.GetNumMixBusses(); ++b)
        {
            add(device.GetMixBusValueByName(b, 0, p));
            for (unsigned long i = 0; i < device.GetNumInputChannels(); ++i)
                add(device.GetBusInputChannelValueByName(b, i, p));
        }
        for (unsigned long o = 0; o < device.GetNumOutputChannels(); ++o)
        {
            add(device.GetOutputChannelValueByName(o, 0, p));
            add(device.GetOutputChannelValueByName(o, 13, p));
        }
        add(device.GetDeviceValueByName(p));
    }
    for (unsigned long n = 0; n < 256; ++n)
        add(device.GetValueByName(kSectionHostInput, n, 0, 2));
    return values;
}
