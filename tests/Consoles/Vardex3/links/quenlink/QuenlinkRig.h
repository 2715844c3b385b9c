// The PCI card system as the console meets it: the simulated card published as a sound-system
// device, bound through 'Mapi' as the application shell binds it, and the link with the card's
// model on top.
#pragma once

#include "links/CoreDeviceQL.h"
#include "model/DeviceLegacy.h"
#include "model/ParamID.h"
#include "model/Value.h"
#include "SimQuenlink/SimQuenlinkDevice.h"

#include "CoreAudio/AudioHardware.h"
#include "CoreFoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ModelRig.h"

// A controller that counts the strip rebuilds the link asks for.
class CountingController : public FakeController
{
public:
    void ReMapChannels() override { ++fReMaps; }
    int fReMaps = 0;
};

// A meter view: makes a meter value worth reading.
class VisibleView : public UIControl
{
public:
    void SetValue(Value*, float) override {}
};

// The shell's discovery of the card: the record of the sound-system device that hands out the
// card object through 'Mapi'.
inline bool BindCard(DeviceInfo& info)
{
    uint32_t device = 0;
    std::string uid;
    Quenlink::QuenlinkCard* card = nullptr;
    if (!SimQuenlinkDevice::FindCard(device, uid, card))
        return false;
    info.fDeviceUID = UString(uid, UString::kUTF8Encoding);
    info.fDeviceName = UString("Tarnel PCI", UString::kOneByteEncoding);
    info.fDevType = 17;
    info.fDeviceID = device;
    info.fQuenlinkCard = card;
    return true;
}

class QuenlinkRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDevice = SimQuenlinkDevice::Publish(fCard);
        ASSERT_TRUE(fDevice) << "the card's engine was not published";
        // A fresh start of the sound system lists the card's engine at once.
        AudioHardwareUnload();
        ASSERT_TRUE(BindCard(fInfo)) << "no sound-system device hands out the card";
        ASSERT_EQ(fInfo.fQuenlinkCard, &fCard);
        // Nothing stored for the card (its scope inputs) by a test before this one in the process.
        CFStringRef domain =
            CFStringCreateWithCString(nullptr, fInfo.fDeviceUID.utf8_str().c_str(), kCFStringEncodingUTF8);
        CFPreferencesSetAppValue(domain, nullptr, kCFPreferencesCurrentApplication);
        CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
        CFRelease(domain);
    }
    void TearDown() override
    {
        fLink.reset();
        fModel.reset();
        AudioHardwareUnload();
        fDevice.reset();
    }
    // The model and the link over the card as it is set now.
    void Connect()
    {
        fModel = std::make_unique<DeviceTarnel>(fInfo);
        fLink = std::make_unique<CoreDeviceQL>(&fController, fInfo, fModel.get());
    }
    Value* Get(uint32_t section, uint32_t a, uint32_t b, uint32_t parameter)
    {
        return fModel->GetValueByName(section, a, b, parameter);
    }
    float Number(uint32_t section, uint32_t a, uint32_t b, uint32_t parameter)
    {
        Value* v = Get(section, a, b, parameter);
        return v ? v->GetHardwareValue() : -12345.0f;
    }
    std::string Text(uint32_t section, uint32_t a, uint32_t b, uint32_t parameter)
    {
        Value* v = Get(section, a, b, parameter);
        return v ? v->GetString().utf8_str() : "<none>";
    }
    // A change from the console: the value's number and the link's send.
    void Edit(uint32_t section, uint32_t a, uint32_t b, uint32_t parameter, float x)
    {
        if (Value* v = Get(section, a, b, parameter))
            v->SetHardwareValue(x, 0);
        fLink->SetValueByParamID(MakeGlobalID(section, a, b, parameter), x, 0);
    }

    SimQuenlinkCard fCard;
    std::unique_ptr<SimQuenlinkDevice> fDevice;
    DeviceInfo fInfo;
    CountingController fController;
    std::unique_ptr<DeviceTarnel> fModel;
    std::unique_ptr<CoreDeviceQL> fLink;
};
