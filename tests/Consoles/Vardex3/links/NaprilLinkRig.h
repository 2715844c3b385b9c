// The Napril link against simulated Napril interfaces whose driver service runs in the test's own
// process (the kernel stand-in in process), with a stand-in sound system for the device's rate and
// listeners. Expected register writes come from a register model of the test's own.
#pragma once

#include <gtest/gtest.h>

#include "FakeSoundSystem.h"
#include "SimNapril/SimNapril.h"
#include "clock/MachineClock.h"
#include "links/CoreDeviceNapril.h"
#include "model/Value.h"
#include "usb/DeviceNapril.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A register list as (address, value) pairs.
typedef std::vector<std::pair<uint32_t, uint32_t>> RegPairs;
inline RegPairs PairsOf(Napril::RegList const& l)
{
    RegPairs p;
    for (size_t i = 0; i < l.Size(); ++i)
        p.emplace_back(l.fAddresses[i], l.fValues[i]);
    return p;
}

class NaprilLinkRig : public ::testing::Test
{
protected:
    static constexpr AudioDeviceID kDeviceID = 7;

    void SetUp() override { SetRate(48000.0); }
    void TearDown() override
    {
        fLink.reset();
        fModel.reset();
        fUnits.clear();
    }

    void SetRate(double rate) { fSound.SetValue<Float64>(PropertyCode("nsrt"), rate); }

    SimNapril::Unit& Plug(const char* name)
    {
        SimNapril::Profile p;
        EXPECT_TRUE(SimNapril::ProfileFor(name, p)) << name;
        fUnits.push_back(SimNapril::Unit::Plug(p));
        EXPECT_TRUE(fUnits.back()) << name;
        return *fUnits.back();
    }
    // The sound-system unique id of an interface: its serial as hexadecimal text after a prefix.
    static std::string UIDOf(SimNapril::Unit const& unit)
    {
        char text[64];
        std::snprintf(text, sizeof text, "com_orvo_driver_NaprilAudio_AudioEngine:%X",
                      unit.GetProfile().serialNumber);
        return text;
    }
    static DeviceInfo Info(DevType kind, std::string const& uid)
    {
        DeviceInfo info;
        info.fDevType = kind;
        info.fDeviceUID = UString(uid.c_str(), UString::kOneByteEncoding);
        info.fDeviceID = kDeviceID;
        return info;
    }
    // A fresh model of the kind and the link on it.
    void Build(DevType kind, std::string const& uid)
    {
        fLink.reset();
        const DeviceInfo info = Info(kind, uid);
        if (kind == CoreDeviceNapril::kNaprilII)
            fModel = std::make_unique<DeviceNaprilII>(info);
        else
            fModel = std::make_unique<DeviceNapril>(info);
        fLink = std::make_unique<CoreDeviceNapril>(nullptr, info, fModel.get(), fSound);
    }
    // Plugs one interface of the model and builds the link for it, after the link and the
    // interfaces of an earlier round have gone.
    SimNapril::Unit& BuildOn(const char* name)
    {
        fLink.reset();
        fUnits.clear();
        SimNapril::Unit& unit = Plug(name);
        Build(unit.GetProfile().deviceKind, UIDOf(unit));
        return unit;
    }

    Value* V(uint32_t section, uint32_t a, uint32_t b, uint32_t p)
    {
        return fModel->GetValueByNameSafe(section, a, b, p);
    }
    float Hw(uint32_t section, uint32_t a, uint32_t b, uint32_t p, float fallback = 0.0f)
    {
        Value* v = V(section, a, b, p);
        return v ? v->GetHardwareValue() : fallback;
    }
    // A control's edit: the Value changes and tells the link.
    void Edit(uint32_t section, uint32_t a, uint32_t b, uint32_t p, float x)
    {
        Value* v = V(section, a, b, p);
        ASSERT_NE(v, nullptr) << section << " " << a << " " << b << " " << p;
        v->CreateUndoEventNotifyListenersAndSetHW(x, 0, nullptr);
    }
    // Whether the interface holds every write of the list (the last value for each address).
    static ::testing::AssertionResult Holds(SimNapril::Unit& unit, Napril::RegList const& expected)
    {
        if (expected.Empty())
            return ::testing::AssertionFailure() << "no writes expected";
        Napril::RegList last;
        RemoveDuplicates(expected, last);
        for (size_t i = 0; i < last.Size(); ++i)
            if (unit.Peek(last.fAddresses[i]) != last.fValues[i])
                return ::testing::AssertionFailure()
                       << std::hex << "register 0x" << last.fAddresses[i] << " holds 0x"
                       << unit.Peek(last.fAddresses[i]) << ", not 0x" << last.fValues[i];
        return ::testing::AssertionSuccess();
    }
    // Calls that wrote something since the log was cleared.
    static size_t Writes(SimNapril::Unit& unit)
    {
        size_t n = 0;
        for (SimNapril::Transfer const& t : unit.Log())
            n += t.selector == SimNapril::kWriteQuadlet || t.selector == SimNapril::kWriteQuadletBlock;
        return n;
    }
    // Every register word a unit was written since its log was cleared, as (address, word), in order.
    static RegPairs Written(SimNapril::Unit& unit)
    {
        RegPairs words;
        for (SimNapril::Transfer const& t : unit.Log())
        {
            if (t.selector != SimNapril::kWriteQuadlet && t.selector != SimNapril::kWriteQuadletBlock)
                continue;
            const uint32_t count = t.selector == SimNapril::kWriteQuadlet ? 1 : t.count;
            for (uint32_t k = 0; k < count; ++k)
                words.emplace_back(t.address + 4 * k * t.step, t.data[k]);
        }
        return words;
    }
    // Writes into the parameter-blob area since the log was cleared, as (word index, word).
    static RegPairs BlobWrites(SimNapril::Unit& unit)
    {
        RegPairs words;
        for (auto const& [address, word] : Written(unit))
            if (address >= SimNapril::kBlobArea && address < SimNapril::kBlobArea + 4 * SimNapril::kBlobWords)
                words.emplace_back((address - SimNapril::kBlobArea) / 4, word);
        return words;
    }

    FakeSoundSystem fSound;
    std::vector<std::unique_ptr<SimNapril::Unit>> fUnits;
    std::unique_ptr<DeviceNaprilBase> fModel;
    std::unique_ptr<CoreDeviceNapril> fLink;
};
