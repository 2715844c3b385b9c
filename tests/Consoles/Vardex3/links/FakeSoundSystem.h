/*
 * Answers property reads from maps the test fills and records writes and listeners for later
 * inspection. A read is tried against the failures first, then the texts, then the plain values,
 * and is otherwise an unknown property. Writes are only recorded and do not change what later
 * reads return. Notify plays the part of the device reporting a change, calling back the listeners
 * that were added.
 */
#pragma once
// A sound system with one device whose properties the test sets: channel-name texts per element
// and direction, numbers for the device properties, and the listeners and writes it was given.
#include "links/LinkSoundSystem.h"

#include "CoreFoundation/CoreFoundation.h"

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

class FakeSoundSystem : public LinkSoundSystem
{
public:
    using Key = std::tuple<UInt32, bool, AudioDevicePropertyID>; // element, input, property
    std::map<Key, std::string> texts;
    std::map<AudioDevicePropertyID, std::vector<uint8_t>> values; // channel 0 device properties
    // Looked up by property alone, so an entry refuses reads, stream reads, writes and added
    // listeners on every channel and in both directions. Removing a listener is not affected.
    std::map<AudioDevicePropertyID, OSStatus> failures;           // properties that refuse
    struct Write
    {
        UInt32 channel;
        bool isInput;
        AudioDevicePropertyID id;
        std::string text; // a string object's text, else empty
        std::vector<uint8_t> bytes;
    };
    std::vector<Write> writes;
    struct Listener
    {
        UInt32 channel;
        bool isInput;
        AudioDevicePropertyID id;
        AudioDevicePropertyListenerProc proc;
        void* data;
    };
    std::vector<Listener> listeners;
    std::vector<AudioDevicePropertyID> removed;
    std::vector<UInt32> stringSizes; // the buffer sizes of the string reads
    int reads = 0;
    bool everyElement = false; // every element answers the channel-name properties, with its number

    FakeSoundSystem() = default;
    FakeSoundSystem(FakeSoundSystem const&) = delete;
    FakeSoundSystem& operator=(FakeSoundSystem const&) = delete;

    // An empty string still counts as an answer: the read succeeds with an empty text and is not
    // reported as an unknown property.
    void SetChannel(UInt32 element, bool isInput, std::string const& description, std::string const& category,
                    std::string const& id, std::string const& defaultName)
    {
        texts[{element, isInput, PropertyCode("lchn")}] = description;
        texts[{element, isInput, PropertyCode("lccn")}] = category;
        texts[{element, isInput, PropertyCode("lcnn")}] = id;
        texts[{element, isInput, PropertyCode("Mnam")}] = defaultName;
    }
    // Stores the raw bytes of v, so T must be trivially copyable and of the type the reader
    // expects. A UInt32 takes 4 bytes, and a read offering fewer gets a size error.
    template <class T> void SetValue(AudioDevicePropertyID id, T v)
    {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        values[id] = b;
    }
    // Calls every listener of the property as the sound system would.
    void Notify(AudioDevicePropertyID id)
    {
        // Loops over a copy, so a callback may add or remove listeners without upsetting the loop.
        // One removed along the way is still called in this round.
        for (Listener const& l : std::vector<Listener>(listeners))
            if (l.id == id)
                l.proc(7, 0, false, id, l.data);
    }

    OSStatus GetProperty(AudioDeviceID, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                         UInt32* size, void* data) override
    {
        // Counts refused and unknown reads as well, but not those made through StreamGetProperty.
        ++reads;
        if (auto f = failures.find(id); f != failures.end())
            return f->second;
        auto t = texts.find({channel, bool(isInput), id});
        if (everyElement && t == texts.end() && channel > 0)
            t = texts.insert({{channel, bool(isInput), id}, std::to_string(channel)}).first;
        if (t != texts.end())
        {
            // Noted before the size check, so buffers that are too small show up here too.
            stringSizes.push_back(*size);
            if (*size < sizeof(CFStringRef))
                return kAudioHardwareBadPropertySizeError;
            // Each read creates a new string object, and the caller owns it and must release it.
            CFStringRef text = CFStringCreateWithCString(nullptr, t->second.c_str(), kCFStringEncodingUTF8);
            std::memcpy(data, &text, sizeof text);
            *size = sizeof text;
            return 0;
        }
        // Plain values answer for channel 0 only, in either direction. A text under the same key
        // would already have been returned above.
        if (auto v = values.find(id); v != values.end() && channel == 0)
        {
            if (*size < v->second.size())
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(data, v->second.data(), v->second.size());
            *size = UInt32(v->second.size());
            return 0;
        }
        return kAudioHardwareUnknownPropertyError;
    }
    // The device's one output stream (id 70) answers its physical format.
    OSStatus StreamGetProperty(AudioStreamID stream, UInt32, AudioDevicePropertyID id, UInt32* size,
                               void* data) override
    {
        if (auto f = failures.find(id); f != failures.end())
            return f->second;
        if (stream != 70 || id != kAudioStreamPropertyPhysicalFormat || *size < 40)
            return kAudioHardwareUnknownPropertyError;
        std::memset(data, 0, 40);
        *size = 40;
        return 0;
    }
    OSStatus SetProperty(AudioDeviceID, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                         UInt32 size, const void* data) override
    {
        // A refused write returns before anything is recorded, so writes holds only those that
        // were accepted.
        if (auto f = failures.find(id); f != failures.end())
            return f->second;
        Write w{channel, bool(isInput), id, {}, {}};
        w.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        if (id == PropertyCode("lchn") && size == sizeof(CFStringRef))
        {
            // For a string the bytes are just a pointer to the caller's object, so its text is
            // copied out now, while the object is certain to exist.
            CFStringRef text = nullptr;
            std::memcpy(&text, data, sizeof text);
            char buf[256] = {};
            CFStringGetCString(text, buf, sizeof buf, kCFStringEncodingUTF8);
            w.text = buf;
        }
        writes.push_back(w);
        return 0;
    }
    OSStatus AddListener(AudioDeviceID, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                         AudioDevicePropertyListenerProc proc, void* data) override
    {
        if (auto f = failures.find(id); f != failures.end())
            return f->second;
        listeners.push_back({channel, bool(isInput), id, proc, data});
        return 0;
    }
    OSStatus RemoveListener(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID id,
                            AudioDevicePropertyListenerProc) override
    {
        // Recorded even when no listener matches, and the call still returns success.
        removed.push_back(id);
        for (size_t i = 0; i < listeners.size(); ++i)
            if (listeners[i].id == id)
            {
                listeners.erase(listeners.begin() + long(i));
                break;
            }
        return 0;
    }
};
