// A sound system, driver objects and a global settings table answered by the test itself, behind
// the device access layer's table of calls. One instance at a time (the calls are plain functions).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DeviceAccess/I_FWAudio.h"
#include "DeviceAccess/SoundSystem.h"

namespace fake
{
// A driver object whose answers the test sets; every call is counted by name.
class Driver : public FireWireDevice
{
public:
    // Call counts an operation before it looks for an error, so failed calls are included.
    std::map<std::string, int> calls;
    std::map<std::string, int32_t> makerErrors; // operation -> error reported in the record
    Client* client = nullptr;
    std::string version = "1.6 (54199)";
    unsigned optical[2] = {0, 0}; // [input]
    unsigned banks = 0;
    unsigned phones = 0;
    BandwidthResults bandwidth{};
    int bandwidthResult = 1;
    int genericStatus = kGenericItemFilled;
    // When false, GetNthOption leaves fValue as the caller passed it, which lets a test see what
    // the caller does with a value that was not filled in.
    bool optionValueSet = true;

    // Counts the call, then looks op up in makerErrors. Without an entry it leaves the record
    // alone and returns true; with one it fills the record and returns false. Many overrides
    // ignore that result and still give their usual answer, so the record is where their caller
    // learns of the error.
    bool Call(OrvoException* exc, const char* op)
    {
        ++calls[op];
        auto e = makerErrors.find(op);
        if (e == makerErrors.end())
            return true;
        exc->fError = e->second;
        exc->fKind = kOrvoMakerError;
        exc->fLine = 99;
        std::strcpy(exc->fFile, "FakeDriver.cpp");
        return false;
    }
    // Uses find rather than the index operator, which would insert an entry and is not available
    // in a const method.
    int Count(const char* op) const
    {
        auto it = calls.find(op);
        return it == calls.end() ? 0 : it->second;
    }
    int Total() const
    {
        int n = 0;
        for (const auto& [op, count] : calls)
            n += count;
        return n;
    }

    // There is no record parameter to report into, so this counts itself instead of going through
    // Call, and an entry for it in makerErrors has no effect. The pointer is kept without taking
    // ownership.
    void SetClient(Client* c) override
    {
        ++calls["SetClient"];
        client = c;
    }
    void CommitChanges(OrvoException* e, bool) override { Call(e, "CommitChanges"); }
    bool CardGestalt(OrvoException* e, unsigned) override { return Call(e, "CardGestalt"); }
    // The comma expression runs Call for its count and record, then yields null whether or not an
    // error is set.
    VardexAPI* GetVardexAPI(OrvoException* e) override { return Call(e, "GetVardexAPI"), nullptr; }
    TalkbackAPI* GetTalkbackAPI(OrvoException* e) override { return Call(e, "GetTalkbackAPI"), nullptr; }
    SMPTEAPI* GetSMPTEAPI(OrvoException* e) override { return Call(e, "GetSMPTEAPI"), nullptr; }
    void FlushPrefs(OrvoException* e) override { Call(e, "FlushPrefs"); }
    // The default version has 11 characters, so a buffer of 12 or more gets a terminating zero and
    // one of 11 or fewer does not. On a set error the buffer is left untouched.
    void GetVersionString(OrvoException* e, char* buffer, int size) override
    {
        if (Call(e, "GetVersionString") && size > 0)
            std::strncpy(buffer, version.c_str(), static_cast<size_t>(size)); // may leave it unterminated
    }
    unsigned GetOpticalSource(OrvoException* e, bool input) override
    {
        Call(e, "GetOpticalSource");
        // The flag is the index: false reads slot 0 for the output, true slot 1 for the input. The
        // stored mode comes back even when Call has recorded an error.
        return optical[input];
    }
    void SetOpticalSource(OrvoException* e, bool input, unsigned mode) override
    {
        if (Call(e, "SetOpticalSource"))
            optical[input] = mode;
    }
    bool GetNthOpticalSourceDesc(OrvoException* e, unsigned n, char* buffer, int size) override
    {
        Call(e, "GetNthOpticalSourceDesc");
        static const char* const kModes[] = {"Off", "ADAT", "TOSLINK"};
        // Sources 0 to 2 exist. The false at 3 is how a caller that counts upwards finds the end
        // of the list.
        if (n >= 3)
            return false;
        std::strncpy(buffer, kModes[n], static_cast<size_t>(size));
        return true;
    }
    void GetNthOption(OrvoException* e, OrvoNthOption& o) override
    {
        Call(e, "GetNthOption");
        // The value is derived from the index so that answers can be told apart: option 0 reads
        // 40, option 1 reads 41. SetNthOption stores nothing, so a write does not change this.
        if (optionValueSet)
            o.fValue = o.fIndex + 40;
    }
    void SetNthOption(OrvoException* e, OrvoNthOption&) override { Call(e, "SetNthOption"); }
    // Describes two options, 0 and 1, of three items each. Past the end it returns false and
    // leaves info unchanged; GetNthOptionItemInfo does the same for items, whose names carry both
    // numbers, as in "Item 1.2".
    bool GetNthOptionInfo(OrvoException* e, OrvoNthOptionInfo& info) override
    {
        Call(e, "GetNthOptionInfo");
        if (info.fIndex >= 2)
            return false;
        info.fNumItems = 3;
        std::snprintf(info.fName, sizeof info.fName, "Option %u", info.fIndex);
        return true;
    }
    bool GetNthOptionItemInfo(OrvoException* e, OrvoNthOptionItemInfo& info) override
    {
        Call(e, "GetNthOptionItemInfo");
        if (info.fItemIndex >= 3)
            return false;
        std::snprintf(info.fName, sizeof info.fName, "Item %u.%u", info.fOptionIndex, info.fItemIndex);
        return true;
    }
    bool GetDeviceIsAudioCapable(OrvoException* e) override { return Call(e, "GetDeviceIsAudioCapable"); }
    unsigned GetPhonesAssign(OrvoException* e) override
    {
        Call(e, "GetPhonesAssign");
        return phones;
    }
    void SetPhonesAssign(OrvoException* e, unsigned v) override
    {
        if (Call(e, "SetPhonesAssign"))
            phones = v;
    }
    void LoadPreset(OrvoException* e, unsigned) override { Call(e, "LoadPreset"); }
    void GetPresetNames(OrvoException* e, PresetNames*) override { Call(e, "GetPresetNames"); }
    void SaveStateToPreset(OrvoException* e, unsigned, char*) override { Call(e, "SaveStateToPreset"); }
    unsigned GetMainOutsVolumeAssign(OrvoException* e) override
    {
        return Call(e, "GetMainOutsVolumeAssign"), 2;
    }
    void SetMainOutsVolumeAssign(OrvoException* e, unsigned) override { Call(e, "SetMainOutsVolumeAssign"); }
    unsigned ReadQuadlet(OrvoException* e, unsigned) override { return Call(e, "ReadQuadlet"), 0; }
    void WriteQuadlet(OrvoException* e, unsigned, unsigned) override { Call(e, "WriteQuadlet"); }
    unsigned GetSMUXMode(OrvoException* e) override { return Call(e, "GetSMUXMode"), 1; }
    void SetSMUXMode(OrvoException* e, unsigned) override { Call(e, "SetSMUXMode"); }
    unsigned GetAudioBanksEnabled(OrvoException* e) override
    {
        Call(e, "GetAudioBanksEnabled");
        return banks;
    }
    bool GetNumBanks(OrvoException* e, bool, unsigned*) override { return Call(e, "GetNumBanks"); }
    // Banks 0 to 2 answer their own number as the state, so bank 2 reads 2. For a higher bank the
    // state is not written. SetBankEnable does not change these answers.
    bool GetBankEnable(OrvoException* e, unsigned bank, bool, unsigned* state) override
    {
        Call(e, "GetBankEnable");
        if (bank > 2)
            return false;
        *state = bank;
        return true;
    }
    bool SetBankEnable(OrvoException* e, unsigned, bool, unsigned) override
    {
        return Call(e, "SetBankEnable");
    }
    bool GetBankNthInfo(OrvoException* e, unsigned, bool, OrvoBankNthItemInfo& info) override
    {
        Call(e, "GetBankNthInfo");
        // The name is written before the range is tested, so index 3 returns false but still
        // leaves "Bank choice 3" in the record. The return value decides whether the name counts.
        std::snprintf(info.fName, sizeof info.fName, "Bank choice %u", info.fIndex);
        return info.fIndex < 3;
    }
    bool GetSRCInfo(OrvoException* e, OrvoBankNthItemInfo& info) override
    {
        Call(e, "GetSRCInfo");
        // No byte is left for a terminating zero, so a reader has to stop at the size of the
        // field. The index is not looked at and the answer is true for any of them.
        std::memset(info.fName, 'S', sizeof info.fName); // a name that fills the whole field
        return true;
    }
    bool SetSRC(OrvoException* e, unsigned) override { return Call(e, "SetSRC"); }
    unsigned GetCurrentSRCSetting(OrvoException* e) override { return Call(e, "GetCurrentSRCSetting"), 1; }
    bool GetInputEnabled(OrvoException* e, unsigned) override { return Call(e, "GetInputEnabled"); }
    unsigned GetCurrentAddAudioDelaySetting(OrvoException* e) override
    {
        return Call(e, "GetCurrentAddAudioDelaySetting"), 0;
    }
    bool GetAddAudioDelayInfo(OrvoException* e, OrvoBankNthItemInfo& info) override
    {
        Call(e, "GetAddAudioDelayInfo");
        // Index 0 gives "0 samples" and index 1 "16 samples"; index 2 is past the end and returns
        // false.
        std::snprintf(info.fName, sizeof info.fName, "%u samples", info.fIndex * 16);
        return info.fIndex < 2;
    }
    bool SetAddAudioDelay(OrvoException* e, unsigned) override { return Call(e, "SetAddAudioDelay"); }
    int GetVardexDelayingDuringConversion(OrvoException* e) override
    {
        return Call(e, "GetVardexDelayingDuringConversion"), 1;
    }
    bool SetVardexDelayingDuringConversion(OrvoException* e, int) override
    {
        return Call(e, "SetVardexDelayingDuringConversion");
    }
    unsigned GetAudioOnlyMode(OrvoException* e) override { return Call(e, "GetAudioOnlyMode"), 0; }
    // Name and value are filled in whatever genericStatus says, so a test can pair a complete
    // record with a status that tells the caller not to use it.
    int GetGenericItemInfo(OrvoException* e, long, OrvoGenericNthItemInfo& info) override
    {
        Call(e, "GetGenericItemInfo");
        std::strcpy(info.fName, "Generic");
        info.fValue = 7;
        return genericStatus;
    }
    bool SetGenericItem(OrvoException* e, long, unsigned) override { return Call(e, "SetGenericItem"); }
    unsigned GetCurrentGenericItemSetting(OrvoException* e, long) override
    {
        return Call(e, "GetCurrentGenericItemSetting"), 0;
    }
    int GetBandwidthRequirements(OrvoException* e, BandwidthResults* r) override
    {
        Call(e, "GetBandwidthRequirements");
        *r = bandwidth;
        return bandwidthResult;
    }
};

// Stream ids have to be unique across all devices, because FindStream searches every device and
// takes the first match.
struct Stream
{
    AudioStreamID id;
    bool input;
    UInt32 startingChannel;
    UInt32 channels;
    std::string name; // "" answers no string
};

struct Device
{
    AudioDeviceID id = 0;
    std::string uid;
    std::string name;
    Float64 rate = 44100.0;
    std::vector<Stream> streams;
    // A pair without an entry is answered with the unknown property error, not with an empty name.
    std::map<std::pair<UInt32, bool>, std::string> categoryNames, numberNames; // (channel, input)
    std::vector<UInt32> clockSources;
    UInt32 clockSource = 0;
    // DevGet turns each rate into a 40-byte format record.
    std::vector<Float64> formatRates;
    std::set<UInt32> monitorable; // input channels
    std::map<UInt32, UInt32> thru;
    // The first index is the direction, 0 for output and 1 for input; the second is the place in
    // the channel pair, both of which 'dch2' reads and writes together.
    UInt32 stereo[2][2] = {{1, 2}, {1, 2}};
    bool hasSerial = false;
    UInt32 serial = 0;
    UInt32 streamControls = 0;
    UInt32 videoTask = 0;
    int nameReadsLeft = -1;              // >= 0: 'name' reads that succeed before every later one fails
    UInt32 slayBuffersClaimed = 0;       // > 0: 'slay' claims more buffers than it returns
    std::map<UInt32, OSStatus> failures; // property -> status of every call on it
    // Copies of a Device share one driver, and a test that holds the pointer keeps the driver
    // alive after its device is erased.
    std::shared_ptr<Driver> driver = std::make_shared<Driver>();
};

struct HardwareListener
{
    AudioHardwarePropertyID id;
    AudioHardwarePropertyListenerProc proc;
    void* client;
};
struct DeviceListener
{
    AudioDeviceID device;
    UInt32 channel;
    Boolean isInput;
    AudioDevicePropertyID id;
    AudioDevicePropertyListenerProc proc;
    void* client;
};

struct GeneralPrefs
{
    uint32_t autoLaunchBits = 0;
    // Keeps every write in order, so a test can tell a second write of the same bits from no write
    // at all.
    std::vector<uint32_t> bitsWritten;
    uint8_t pedal = 0;
    // Nonzero makes GetPedal return it and leave the caller's flag as it was.
    int32_t pedalStatus = 0;
    int pedalReads = 0;
    EventRecord down{}, up{};
};

class SoundSystem;
// The calls in the table are plain functions without a context argument, so they reach the fake
// through this pointer and use it without a null check. It is set while a SoundSystem exists; a
// second instance would take the calls away from the first.
inline SoundSystem* gSystem = nullptr;

class SoundSystem
{
public:
    std::deque<Device> devices; // references stay valid as devices are added
    std::vector<HardwareListener> hardwareListeners;
    std::vector<DeviceListener> deviceListeners;
    // HwGet and DevGet count before they check the device or a set failure, so failed reads are
    // included. Size queries and stream reads are not counted.
    std::map<std::string, int> reads; // property code -> reads ("dev#", "name" ...)
    std::map<UInt32, OSStatus> hardwareFailures;
    bool bundleThere = true, tableThere = true;
    int bundlesCreated = 0, bundlesReleased = 0;
    bool toolboxThere = false;
    UInt32 toolboxVersion = 0;
    GeneralPrefs prefs;
    GeneralPrefsAPI table{};

    SoundSystem()
    {
        // Set before the table is installed, so that a call arriving through the table finds an
        // instance.
        gSystem = this;
        // Filled by position. GetDown and GetUp have the same type, as do SetDown and SetUp, so
        // swapping them would compile and mix up the two events.
        table = {GetBits, SetBits, GetPedal, SetPedal, GetDown, SetDown, GetUp, SetUp, Version};
        fPrevious = SetSoundSystem(&kCalls);
    }
    ~SoundSystem()
    {
        // The earlier table goes back first, while gSystem still points here, because the fake
        // calls would dereference null after the next line.
        SetSoundSystem(fPrevious);
        gSystem = nullptr;
    }

    Device& Add(AudioDeviceID id, const std::string& name, const std::string& uid = "")
    {
        Device d;
        d.id = id;
        d.name = name;
        // An empty uid is replaced by one built from the id, so device 7 gets a uid ending in ":7"
        // and devices with different ids differ. The id itself is not checked for duplicates; Find
        // returns the first match.
        d.uid = uid.empty() ? std::string("com_orvo_driver_FWA_Engine:") + std::to_string(id) : uid;
        devices.push_back(std::move(d));
        return devices.back();
    }
    Device* Find(AudioDeviceID id)
    {
        for (Device& d : devices)
            if (d.id == id)
                return &d;
        return nullptr;
    }
    Device* FindStream(AudioStreamID id, const Stream** s)
    {
        for (Device& d : devices)
            for (const Stream& st : d.streams)
                if (st.id == id)
                {
                    *s = &st;
                    return &d;
                }
        return nullptr;
    }
    // Tells the hardware listeners of a property.
    void FireHardware(AudioHardwarePropertyID id)
    {
        // Iterates over a copy, because a listener may add or remove listeners while it runs and
        // that would invalidate the loop. One that is removed during the round is still called in
        // it.
        const std::vector<HardwareListener> call = hardwareListeners;
        for (const HardwareListener& h : call)
            if (h.id == id)
                h.proc(id, h.client);
    }
    // Tells the device listeners of a property of a device.
    void FireDevice(AudioDeviceID device, AudioDevicePropertyID id)
    {
        // A copy for the same reason as in FireHardware. Device and property select the listeners;
        // the channel and direction they registered with are not compared, and all are told
        // channel 0, output.
        const std::vector<DeviceListener> call = deviceListeners;
        for (const DeviceListener& d : call)
            if (d.device == device && d.id == id)
                d.proc(device, 0, false, id, d.client);
    }
    int Reads(const char* code) const
    {
        auto it = reads.find(code);
        return it == reads.end() ? 0 : it->second;
    }

private:
    // Unpacks the code from its high byte down into a terminated string: 0x6E616D65 gives "name".
    // These strings are the keys of reads.
    static std::string Text(UInt32 code)
    {
        const char c[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
        return c;
    }
    static OSStatus Failure(Device& d, UInt32 id)
    {
        auto it = d.failures.find(id);
        return it == d.failures.end() ? 0 : it->second;
    }
    // Creates a new string on each call. Under the Core Foundation create rule the reader that
    // receives it owns it and has to release it.
    static CFStringRef NewString(const std::string& s)
    {
        return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8);
    }
    // The size goes both ways: the buffer's capacity on entry, the bytes written on return. A
    // buffer that is too small gets an error and stays untouched. The type of v fixes the width,
    // so callers must pass exactly the type the property has.
    template <class T> static OSStatus Answer(const T& v, UInt32* size, void* out)
    {
        if (*size < sizeof v)
            return kAudioHardwareBadPropertySizeError;
        std::memcpy(out, &v, sizeof v);
        *size = sizeof v;
        return 0;
    }

    static OSStatus HwInfo(AudioHardwarePropertyID id, UInt32* size, Boolean*)
    {
        // hardwareFailures is consulted here and not in HwGet, so a failure set for 'dev#' hits
        // the size query while a direct read still succeeds.
        if (auto f = gSystem->hardwareFailures.find(id); f != gSystem->hardwareFailures.end())
            return f->second;
        if (id != Code4("dev#"))
            return kAudioHardwareUnknownPropertyError;
        *size = static_cast<UInt32>(gSystem->devices.size() * sizeof(AudioDeviceID));
        return 0;
    }
    static OSStatus HwGet(AudioHardwarePropertyID id, UInt32* size, void* out)
    {
        ++gSystem->reads[Text(id)];
        if (id != Code4("dev#"))
            return kAudioHardwareUnknownPropertyError;
        UInt32 n = 0;
        // A short buffer is not an error: it gets as many ids as fit. With three devices and 8
        // bytes, two ids are returned and the size stays 8.
        for (const Device& d : gSystem->devices)
            if ((n + 1) * sizeof(AudioDeviceID) <= *size)
                static_cast<AudioDeviceID*>(out)[n++] = d.id;
        *size = n * static_cast<UInt32>(sizeof(AudioDeviceID));
        return 0;
    }
    static OSStatus HwSet(AudioHardwarePropertyID id, UInt32, const void*)
    {
        return id == Code4("rnlp") ? 0 : kAudioHardwareUnknownPropertyError;
    }
    static OSStatus HwAdd(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc, void* client)
    {
        gSystem->hardwareListeners.push_back({id, proc, client});
        return 0;
    }
    static OSStatus HwRemove(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc)
    {
        // The client is not compared, so one call removes all registrations of this property and
        // procedure, whatever client they were made with. Removing something that was not
        // registered also returns 0.
        std::erase_if(gSystem->hardwareListeners,
                      [&](const HardwareListener& h) { return h.id == id && h.proc == proc; });
        return 0;
    }
    static OSStatus DevInfo(AudioDeviceID dev, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                            UInt32* size, Boolean* writable)
    {
        // The order of checks is the same in DevGet and DevSet: an unknown device first, then a
        // failure set by the test, then the property itself.
        Device* d = gSystem->Find(dev);
        if (!d)
            return kAudioHardwareBadDeviceError;
        if (OSStatus f = Failure(*d, id))
            return f;
        UInt32 s = 0;
        bool w = false;
        if (id == Code4("stm#"))
        {
            for (const Stream& st : d->streams)
                s += st.input == bool(isInput) ? sizeof(AudioStreamID) : 0;
        }
        else if (id == Code4("slay"))
        {
            UInt32 n = 0;
            for (const Stream& st : d->streams)
                n += st.input == bool(isInput);
            // Sized for the claimed count when there is one, so a caller allocates room for
            // buffers that DevGet will not fill. In a 64-bit build the header takes 8 bytes and a
            // buffer 16, so two streams ask for 40.
            s = static_cast<UInt32>(offsetof(AudioBufferList, mBuffers) +
                                    sizeof(AudioBuffer) *
                                        (d->slayBuffersClaimed ? d->slayBuffersClaimed : n));
        }
        else if (id == Code4("csc#"))
            s = static_cast<UInt32>(d->clockSources.size() * sizeof(UInt32));
        else if (id == Code4("sfm#"))
            s = static_cast<UInt32>(d->formatRates.size() * 40);
        else if (id == Code4("thru"))
        {
            // Monitoring exists for the listed input channels alone. It is also the one property
            // reported as writable here, though DevSet accepts others.
            if (!isInput || !d->monitorable.count(channel))
                return kAudioHardwareUnknownPropertyError;
            s = 4;
            w = true;
        }
        else
            return kAudioHardwareUnknownPropertyError;
        // Either pointer may be null, so a caller can ask for the size or the writable flag by
        // itself.
        if (size)
            *size = s;
        if (writable)
            *writable = w;
        return 0;
    }
    static OSStatus DevGet(AudioDeviceID dev, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                           UInt32* size, void* out)
    {
        ++gSystem->reads[Text(id)];
        Device* d = gSystem->Find(dev);
        if (!d)
            return kAudioHardwareBadDeviceError;
        if (OSStatus f = Failure(*d, id))
            return f;
        if (id == Code4("uid "))
            return Answer(NewString(d->uid), size, out);
        if (id == Code4("name"))
        {
            // Once the allowance is used up, later name reads fail as if the device had gone. With
            // nameReadsLeft at 1 the first read succeeds and the second fails; at -1 neither this
            // test nor the countdown applies.
            if (d->nameReadsLeft == 0)
                return kAudioHardwareBadDeviceError;
            if (d->nameReadsLeft > 0)
                --d->nameReadsLeft;
            if (*size == 0)
                return kAudioHardwareBadPropertySizeError;
            // One byte is kept for the terminating zero, which the returned size includes: "Box"
            // read into 32 bytes returns 4, and into 3 bytes becomes "Bo".
            const size_t n = std::min<size_t>(d->name.size(), *size - 1);
            std::memcpy(out, d->name.data(), n);
            static_cast<char*>(out)[n] = 0;
            *size = static_cast<UInt32>(n + 1);
            return 0;
        }
        if (id == Code4("Mapi"))
        {
            // The buffer works both ways: on entry it holds the interface version asked for, on
            // return the object. Version 10 gets the driver; any other gets a null pointer with
            // status 0, so the caller has to test the pointer too. The cast to FireWireDevice
            // comes before the conversion to void* because the reader turns it back into that
            // type.
            uint32_t version = 0;
            std::memcpy(&version, out, sizeof version);
            void* object = version == 10 ? static_cast<FireWireDevice*>(d->driver.get()) : nullptr;
            return Answer(object, size, out);
        }
        if (id == Code4("Msn#"))
            return d->hasSerial ? Answer(d->serial, size, out) : kAudioHardwareUnknownPropertyError;
        if (id == Code4("nsrt"))
            return Answer(d->rate, size, out);
        if (id == Code4("stm#"))
        {
            UInt32 n = 0;
            for (const Stream& st : d->streams)
                if (st.input == bool(isInput) && (n + 1) * sizeof(AudioStreamID) <= *size)
                    static_cast<AudioStreamID*>(out)[n++] = st.id;
            *size = n * static_cast<UInt32>(sizeof(AudioStreamID));
            return 0;
        }
        if (id == Code4("lccn") || id == Code4("lcnn"))
        {
            // 'lccn' reads the category names and 'lcnn' the number names, under the same key of
            // channel and direction.
            const auto& names = id == Code4("lccn") ? d->categoryNames : d->numberNames;
            auto it = names.find({channel, bool(isInput)});
            if (it == names.end())
                return kAudioHardwareUnknownPropertyError;
            return Answer(NewString(it->second), size, out);
        }
        if (id == Code4("dch2"))
        {
            UInt32 pair[2] = {d->stereo[isInput][0], d->stereo[isInput][1]};
            return Answer(pair, size, out);
        }
        if (id == Code4("slay"))
        {
            // Only the buffers that fit; the claimed count stays in the header.
            auto* list = static_cast<AudioBufferList*>(out);
            UInt32 n = 0;
            // Only the channel count is filled in; the data size and pointer stay zero because a
            // layout carries no audio.
            for (const Stream& st : d->streams)
                if (st.input == bool(isInput) &&
                    offsetof(AudioBufferList, mBuffers) + (n + 1) * sizeof(AudioBuffer) <= *size)
                    list->mBuffers[n++] = AudioBuffer{st.channels, 0, nullptr};
            list->mNumberBuffers = d->slayBuffersClaimed ? d->slayBuffersClaimed : n;
            const UInt32 returned =
                static_cast<UInt32>(offsetof(AudioBufferList, mBuffers) + n * sizeof(AudioBuffer));
            // With two streams and five buffers claimed, the header says 5 but the size covers 2.
            // The rest is filled with ones, so a reader that follows the header gets channel
            // counts of 0x01010101 instead of harmless zeros.
            if (d->slayBuffersClaimed) // what lies past the bytes returned is not the answer's
                std::memset(static_cast<char*>(out) + returned, 1, *size - returned);
            *size = returned;
            return 0;
        }
        if (id == Code4("csc#"))
        {
            const UInt32 n = std::min<UInt32>(*size / 4, static_cast<UInt32>(d->clockSources.size()));
            std::memcpy(out, d->clockSources.data(), n * 4);
            *size = n * 4;
            return 0;
        }
        if (id == Code4("csrc"))
            return Answer(d->clockSource, size, out);
        if (id == Code4("lcsn"))
        {
            // A translation: the source id is read through mInputData and the new string is stored
            // through mOutputData. The size of the outer record is left as it came.
            auto* t = static_cast<AudioValueTranslation*>(out);
            UInt32 source = 0;
            std::memcpy(&source, t->mInputData, 4);
            CFStringRef s = NewString("Source " + std::to_string(source));
            std::memcpy(t->mOutputData, &s, sizeof s);
            return 0;
        }
        if (id == Code4("sfm#"))
        {
            // Each record is 40 bytes with the rate in the first 8 and zeros after it. Integer
            // division drops a partial record, so 100 bytes hold two.
            const UInt32 n = std::min<UInt32>(*size / 40, static_cast<UInt32>(d->formatRates.size()));
            std::memset(out, 0, n * 40);
            for (UInt32 i = 0; i < n; ++i)
                std::memcpy(static_cast<char*>(out) + i * 40, &d->formatRates[i], sizeof(Float64));
            *size = n * 40;
            return 0;
        }
        if (id == Code4("thru"))
        {
            if (!isInput || !d->monitorable.count(channel))
                return kAudioHardwareUnknownPropertyError;
            // The index operator adds a missing channel with the value 0, so a channel that was
            // not set reads as off.
            return Answer(d->thru[channel], size, out);
        }
        if (id == Code4("Mvol"))
            return Answer(d->streamControls, size, out);
        if (id == Code4("Mvct"))
            return Answer(d->videoTask, size, out);
        return kAudioHardwareUnknownPropertyError;
    }
    static OSStatus DevSet(AudioDeviceID dev, const AudioTimeStamp*, UInt32 channel, Boolean isInput,
                           AudioDevicePropertyID id, UInt32 size, const void* data)
    {
        Device* d = gSystem->Find(dev);
        if (!d)
            return kAudioHardwareBadDeviceError;
        if (OSStatus f = Failure(*d, id))
            return f;
        // Holds the first four bytes for the properties that are one word; the 8-byte ones copy
        // from data directly. A shorter value leaves the remaining bytes zero.
        UInt32 word = 0;
        std::memcpy(&word, data, std::min<UInt32>(size, 4));
        // The size is part of the match, so a rate or channel pair of any other size ends in the
        // unknown property error and changes nothing.
        if (id == Code4("nsrt") && size == 8)
            std::memcpy(&d->rate, data, 8);
        else if (id == Code4("dch2") && size == 8)
            std::memcpy(d->stereo[isInput], data, 8);
        else if (id == Code4("csrc"))
            d->clockSource = word;
        else if (id == Code4("thru") && isInput && d->monitorable.count(channel))
            d->thru[channel] = word;
        else if (id == Code4("Mvol"))
            d->streamControls = word;
        else
            return kAudioHardwareUnknownPropertyError;
        return 0;
    }
    static OSStatus DevAdd(AudioDeviceID dev, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                           AudioDevicePropertyListenerProc proc, void* client)
    {
        Device* d = gSystem->Find(dev);
        if (d)
            if (OSStatus f = Failure(*d, Code4("add ")))
                return f;
        gSystem->deviceListeners.push_back({dev, channel, isInput, id, proc, client});
        return 0;
    }
    static OSStatus DevRemove(AudioDeviceID dev, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                              AudioDevicePropertyListenerProc proc)
    {
        // Device, channel, direction, property and procedure must all match, so a listener has to
        // be removed with the same values it was added with. The client is not compared.
        std::erase_if(gSystem->deviceListeners,
                      [&](const DeviceListener& l) {
                          return l.device == dev && l.channel == channel && l.isInput == isInput &&
                                 l.id == id && l.proc == proc;
                      });
        return 0;
    }
    static OSStatus StreamGet(AudioStreamID stream, UInt32, AudioDevicePropertyID id, UInt32* size, void* out)
    {
        const Stream* s = nullptr;
        Device* d = gSystem->FindStream(stream, &s);
        if (!d)
            return kAudioHardwareBadStreamError;
        // Uses the failures of the device that owns the stream, so one map covers device and
        // stream properties.
        if (OSStatus f = Failure(*d, id))
            return f;
        if (id == Code4("sdir"))
            return Answer(UInt32{s->input ? 1u : 0u}, size, out);
        if (id == Code4("schn"))
            return Answer(s->startingChannel, size, out);
        if (id == Code4("pft "))
        {
            UInt32 format[10] = {};
            format[2 + 5] = s->channels; // after the 8-byte rate: channels per frame is the sixth word
            // The comma expression copies the format, sets the size and ends in 0, which becomes
            // the status.
            return *size < sizeof format
                       ? kAudioHardwareBadPropertySizeError
                       : (std::memcpy(out, format, sizeof format), *size = sizeof format, 0);
        }
        // A stream without a name succeeds with a null string, so the reader must check the string
        // as well as the status.
        if (id == Code4("lnam"))
            return Answer(s->name.empty() ? CFStringRef(nullptr) : NewString(s->name), size, out);
        return kAudioHardwareUnknownPropertyError;
    }
    static void* CreateBundle(const char*)
    {
        if (!gSystem->bundleThere)
            return nullptr;
        ++gSystem->bundlesCreated;
        // The handle just has to be non-null; the calls that take it ignore its value. Tests can
        // compare bundlesCreated with bundlesReleased to see that each was given back.
        return gSystem;
    }
    static void LoadExecutable(void*) {}
    static void* DataPointer(void*, const char* symbol)
    {
        // Null stands for a bundle that loads but does not export the table, which is a different
        // case from bundleThere being false.
        return gSystem->tableThere && std::string(symbol) == "kGeneralPrefsAPI" ? &gSystem->table : nullptr;
    }
    static void ReleaseBundle(void*) { ++gSystem->bundlesReleased; }
    static bool ToolboxVersion(const char* identifier, UInt32* version)
    {
        if (!gSystem->toolboxThere || std::string(identifier) != "com.apple.audio.toolbox.AudioToolbox")
            return false;
        *version = gSystem->toolboxVersion;
        return true;
    }

    static int32_t GetBits(uint32_t* bits)
    {
        *bits = gSystem->prefs.autoLaunchBits;
        return 0;
    }
    static int32_t SetBits(uint32_t bits)
    {
        gSystem->prefs.bitsWritten.push_back(bits);
        gSystem->prefs.autoLaunchBits = bits;
        return 0;
    }
    static int32_t GetPedal(uint8_t* flag)
    {
        // Counted before the status is checked, so failed reads show up too.
        ++gSystem->prefs.pedalReads;
        if (gSystem->prefs.pedalStatus)
            return gSystem->prefs.pedalStatus;
        *flag = gSystem->prefs.pedal;
        return 0;
    }
    static int32_t SetPedal(uint8_t flag)
    {
        gSystem->prefs.pedal = flag;
        return 0;
    }
    static int32_t GetDown(EventRecord* e)
    {
        *e = gSystem->prefs.down;
        return 0;
    }
    static int32_t SetDown(const EventRecord* e)
    {
        gSystem->prefs.down = *e;
        return 0;
    }
    static int32_t GetUp(EventRecord* e)
    {
        *e = gSystem->prefs.up;
        return 0;
    }
    static int32_t SetUp(const EventRecord* e)
    {
        gSystem->prefs.up = *e;
        return 0;
    }
    static int32_t Version(char* text, uint32_t size)
    {
        std::snprintf(text, size, "1.6 54199");
        return 0;
    }

    // Filled by position, so the order has to follow the fields of SoundSystemCalls.
    // LoadExecutable and ReleaseBundle have the same signature, and swapping them would compile.
    // Being static, the table outlives any instance that hands out its address.
    static constexpr SoundSystemCalls kCalls = {
        HwInfo,         HwGet,       HwSet,         HwAdd,          HwRemove,  DevInfo,
        DevGet,         DevSet,      DevAdd,        DevRemove,      StreamGet, CreateBundle,
        LoadExecutable, DataPointer, ReleaseBundle, ToolboxVersion,
    };
    const SoundSystemCalls* fPrevious = nullptr;
};

// A listed device set up by a test: the fake sound system, the list, and the alerts it shows.
class ListFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fOldPresenter = SetAlertPresenter(
            [this](const AlertRequest& r)
            {
                // Keeps the text alone, and the returned 1 presses the first button so that the
                // code under test goes on.
                fAlerts.push_back(r.text);
                return 1;
            });
        fOldLog = SetErrorLog([this](const std::string& line) { fLog.push_back(line); });
    }
    void TearDown() override
    {
        // Runs while the recording hooks are still installed, so whatever the layer reports while
        // shutting down ends up in fAlerts and fLog.
        FreeAudioStuff();
        SetAlertPresenter(fOldPresenter);
        SetErrorLog(fOldLog);
    }
    // Starts the layer on the devices added so far.
    void Start() { InitAudioStuff(); }
    FWAudioDevice* Listed(AudioDeviceID id) const
    {
        // Walks the list from index 0 until the null that marks its end. A null result means the
        // device is not in the list.
        for (long i = 0; FWAudioDevice* d = FWAudio_GetNthDevice(i); ++i)
            if (d->deviceID == id)
                return d;
        return nullptr;
    }
    // A device with one stream per direction of the given channel counts.
    Device& AddDevice(AudioDeviceID id, const std::string& name, UInt32 inputs = 8, UInt32 outputs = 8)
    {
        Device& d = fSystem.Add(id, name);
        // Ids come from the device id, so device 7 gets input stream 701 and output stream 702,
        // and streams of different devices do not collide. Both directions start at channel 1.
        d.streams.push_back({id * 100 + 1, true, 1, inputs, "Analog"});
        d.streams.push_back({id * 100 + 2, false, 1, outputs, "Analog"});
        return d;
    }

    // As a member it installs the fake calls before SetUp runs and removes them after TearDown, so
    // FreeAudioStuff still reaches the fake.
    SoundSystem fSystem;
    std::vector<std::string> fAlerts, fLog;
    AlertPresenter fOldPresenter;
    ErrorLog fOldLog;
};
} // namespace fake
