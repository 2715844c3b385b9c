/*
 * Exercises an audio driver's kernel connection from user space, acting as the client process
 * would, and collects the outcome in a report. RunPiucPeerChecks builds a Peer, and Peer::Run
 * opens the engine service and then runs the check groups in a fixed order, because later groups
 * use state left by earlier ones, such as the mapped mixer block and the installed owner. Commands
 * go out as struct method calls, property dictionaries or writes to shared memory. Results come
 * back as return codes, registry properties, or notifications that reach an inbox when the run
 * loop turns. A failed check is recorded and the run goes on, except when the connection cannot be
 * set up.
 */
#include "PeerChecks.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <unistd.h>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitLib.h"

namespace
{
// The connection's contract as the plug-in knows it.
constexpr uint32_t kPlugInClientType = 0x50495543; // 'PIUC'
// The cast is needed because kern_return_t is a signed 32-bit type and these codes have the top
// bit set.
constexpr kern_return_t kNotPrivileged = static_cast<kern_return_t>(0xE00002C1);
constexpr kern_return_t kUnsupported = static_cast<kern_return_t>(0xE00002C7);
// Handed to the driver when the notification port is registered, and expected back at byte 24 of a
// notification.
constexpr uint32_t kReference = 0x5EE0C0DE;
// A 24-byte Mach message header followed by three words: the reference at 24, the type at 28 and
// the flags at 32, so 24 + 3 * 4 = 36.
constexpr size_t kMessageSize = 36;
constexpr size_t kVardexStateSize = 4468;
// Bytes at the front of the mixer block that MixerRoundTrip wipes. They cover both places it uses:
// the balance byte at 4 and the change marks at 260 to 263.
constexpr size_t kBusSize = 268;

// Tells Call which of the two struct buffers to pass; the other direction gets null.
enum MethodKind
{
    kStructInStructOut,
    kStructIn,
    kStructOut,
};

struct Method
{
    uint32_t selector;
    MethodKind kind;
    // Exact sizes in bytes. 0 means there is no buffer in that direction, and Methods then skips
    // the wrong-size call for it.
    size_t in, out;
    const char* name;
};

const Method kMethods[] = {
    {0, kStructInStructOut, 8, 144, "ReadLevelMeters"},
    {1, kStructInStructOut, 140, 132, "SetFrameRate"},
    {2, kStructIn, 4, 0, "PushVardexState"},
    {3, kStructOut, 0, 4, "GetVardexState"},
    {4, kStructOut, 0, 516, "GetPresetNames"},
    {5, kStructInStructOut, 4, 4, "SetTalkbackControl"},
    {6, kStructInStructOut, 4, 4, "SetListenbackControl"},
    {7, kStructInStructOut, 4, 4, "SetTbLinkControl"},
    {8, kStructInStructOut, 4, 24, "GetTalkbackControl"},
    {9, kStructIn, 144, 0, "PushTalkbackState"},
    {10, kStructOut, 0, 144, "GetTalkbackState"},
    {11, kStructInStructOut, 8, 4, "WriteQuadlet"},
    {12, kStructInStructOut, 4, 8, "ReadQuadlet"},
    {13, kStructIn, 260, 0, "SetVardexPacket"},
    {14, kStructOut, 0, 260, "GetVardexPacket"},
    {15, kStructInStructOut, 8, 260, "GetLevelMeterPacket"},
    {16, kStructOut, 0, 24, "GetBandwidthRequirements"},
    {17, kStructOut, 0, 388, "GetScopeData"},
};

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. The word is
// taken in host byte order.
uint32_t Word(const uint8_t* p, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, p + offset, 4);
    return v;
}

void PutWord(uint8_t* p, size_t offset, uint32_t v)
{
    std::memcpy(p + offset, &v, 4);
}

// The body goes into the XML unescaped, so it must already be valid plist markup. The caller owns
// the result and must release it; text that does not parse gives null.
CFPropertyListRef Plist(const std::string& body)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()));
    CFPropertyListRef p = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    return p;
}

// Writes the value in decimal, so 0x7B1C becomes <integer>31516</integer>.
std::string Num(uint64_t v)
{
    return "<integer>" + std::to_string(v) + "</integer>";
}

// One session with the driver. It owns the engine reference, the connection, the notification
// port, the mixer mapping and the last property read. The object must stay at its address once
// Open has run, because the message callback holds its pointer, and it must be used on one thread,
// because the port is tied to that thread's run loop.
class Peer
{
public:
    Peer(const PiucPeerOptions& options, PiucPeerReport& report) : fOptions(options), fReport(report) {}
    // Covers the early return from Run when Open fails half way. After a full run the connection
    // and mapping are already cleared, so Close has only the port, the engine and a kept property
    // left to release.
    ~Peer() { Close(); }

    void Run()
    {
        if (!Open())
            return;
        // Memory comes first because it maps the block MixerRoundTrip needs, and Ownership comes
        // before Preferences, which starts from an installed owner and gives it up part way.
        Memory();
        Methods();
        MixerRoundTrip();
        Ownership();
        Preferences();
        ChangeSetOrder();
        Pedal();
        // Leave the engine as found: no owner.
        SetProps("<dict><key>ProcessUID</key>" + Num(fUID) + "</dict>");
        // A ProcessUID without a ConsoleUID gives ownership up; Ownership sends both to take it.
        Check(Property("OwnerUID") == nullptr, "the owner is removed again");
        ReleaseProperty();
        if (fMixer)
            Check(IOConnectUnmapMemory64(fConnection, 3, mach_task_self(), fMixerAddress) == kIOReturnSuccess,
                  "the mixer block unmaps");
        // Cleared whatever the unmap returned, so Close does not unmap the same address a second
        // time. The unmap has to come before IOServiceClose because it goes through the
        // connection.
        fMixer = nullptr;
        Check(IOServiceClose(fConnection) == kIOReturnSuccess, "IOServiceClose");
        fConnection = 0;
    }

private:
    // Records the result and returns; it does not stop the run. Code that depends on the condition
    // has to test it again itself, as Open and Memory do.
    void Check(bool ok, const std::string& what)
    {
        ++fReport.checks;
        if (!ok)
            fReport.failures.push_back(what);
    }

    // ---- connection and notifications

    static void Receive(void* refcon, const void* message, size_t size)
    {
        // The refcon is the Peer that Open registered. The bytes are copied so that Find can still
        // look at the message after the callback has returned.
        auto* self = static_cast<Peer*>(refcon);
        const auto* b = static_cast<const uint8_t*>(message);
        self->fInbox.emplace_back(b, b + size);
    }

    // Returns false where the later groups could not work at all: no engine, no connection or no
    // port. A failed port registration is only recorded. Whatever was acquired before a failure is
    // released by the destructor.
    bool Open()
    {
        fUID = static_cast<uint32_t>(getuid());
        io_iterator_t it = 0;
        // The call consumes the matching dictionary, so there is nothing to release for it here.
        const kern_return_t r = IOServiceGetMatchingServices(
            kIOMasterPortDefault, IOServiceMatching("com_orvo_driver_FWA_Engine"), &it);
        // Takes the first match only. IOIteratorNext returns a reference of its own, so the
        // iterator can go at once while fEngine is kept until Close.
        fEngine = r == kIOReturnSuccess ? IOIteratorNext(it) : 0;
        if (it)
            IOObjectRelease(it);
        Check(fEngine != 0, "an engine is in the registry");
        if (!fEngine)
            return false;
        const kern_return_t opened =
            IOServiceOpen(fEngine, mach_task_self(), kPlugInClientType, &fConnection);
        Check(opened == kIOReturnSuccess && fConnection, "IOServiceOpen 'PIUC'");
        if (opened != kIOReturnSuccess)
            return false;
        fPort = IONotificationPortCreate(kIOMasterPortDefault);
        Check(fPort != nullptr, "notification port");
        if (!fPort)
            return false;
        IONotificationPortSetMessageCallback(fPort, Receive, this);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(fPort),
                           kCFRunLoopDefaultMode);
        Check(IOConnectSetNotificationPort(fConnection, 0, IONotificationPortGetMachPort(fPort),
                                           kReference) == kIOReturnSuccess,
              "IOConnectSetNotificationPort");
        return true;
    }

    // Each handle is tested and then zeroed, so this works after a partial Open and after Run has
    // released some of them. The order matters: the mapping goes before its connection, and the
    // run loop source goes before the port that owns it.
    void Close()
    {
        if (fConnection && fMixer)
            IOConnectUnmapMemory64(fConnection, 3, mach_task_self(), fMixerAddress);
        fMixer = nullptr;
        if (fConnection)
            IOServiceClose(fConnection);
        fConnection = 0;
        if (fPort)
        {
            CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(fPort),
                                  kCFRunLoopDefaultMode);
            IONotificationPortDestroy(fPort);
        }
        fPort = nullptr;
        if (fEngine)
            IOObjectRelease(fEngine);
        fEngine = 0;
        ReleaseProperty();
    }

    // Runs the run loop until pred holds or the time is up; pred is tried after every turn.
    template <class P> bool RunUntil(P pred, double seconds)
    {
        // The steady clock keeps the deadline unaffected by changes to the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;)
        {
            // Tried before the deadline is looked at, so a message already in the inbox succeeds
            // at once, even with a time of 0.
            if (pred())
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            // Returns after one handled source or 10 ms, whichever comes first, so pred sees the
            // inbox after each delivery and the deadline is overshot only slightly.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        }
    }

    // Waits for a notification of the type (and with all of the flag bits); messages before it
    // are kept in the order they came.
    bool WaitForType(uint32_t type, uint32_t flags = 0, double seconds = -1)
    {
        // A negative time selects the timeout from the options. Callers that expect silence pass a
        // short one, since they wait it out in full when they pass.
        if (seconds < 0)
            seconds = fOptions.notificationTimeout;
        // Messages already in the inbox count too, so a caller that wants a fresh notification
        // must call Drain before it triggers one.
        return RunUntil([&] { return Find(type, flags) >= 0; }, seconds);
    }

    // Gives the inbox index of the first match, or -1. Extra flag bits do not matter: a message
    // with flags 0x180 matches a request for 0x80, and a request for 0 matches whatever the flags
    // are. Messages of another size are passed over.
    int Find(uint32_t type, uint32_t flags) const
    {
        for (size_t i = 0; i < fInbox.size(); ++i)
        {
            const std::vector<uint8_t>& m = fInbox[i];
            if (m.size() == kMessageSize && Word(m.data(), 28) == type &&
                (Word(m.data(), 32) & flags) == flags)
                return static_cast<int>(i);
        }
        return -1;
    }

    // Turns the run loop without waiting and then empties the inbox. Indexes from an earlier Find
    // no longer hold afterwards.
    void Drain()
    {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
        fInbox.clear();
    }

    // Text that does not parse is recorded as a failure and gives kIOReturnError. Several callers
    // ignore the return code and check the notifications or properties that should follow.
    kern_return_t SetProps(const std::string& dictText)
    {
        CFPropertyListRef p = Plist(dictText);
        if (!p)
        {
            Check(false, "test dictionary parses: " + dictText.substr(0, 60));
            return kIOReturnError;
        }
        const kern_return_t r = IOConnectSetCFProperties(fConnection, p);
        CFRelease(p);
        return r;
    }

    // The engine's registry property (kept until the next call).
    CFTypeRef Property(const char* key)
    {
        // The previous value goes first, so a pointer from an earlier call, or to something inside
        // it, is no longer valid. Null means the engine has no such property, which several checks
        // expect.
        ReleaseProperty();
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        fProperty = IORegistryEntryCreateCFProperty(fEngine, k, nullptr, 0);
        CFRelease(k);
        return fProperty;
    }

    void ReleaseProperty()
    {
        if (fProperty)
            CFRelease(fProperty);
        fProperty = nullptr;
    }

    // Null, a value of another type and a number that does not convert all give false, so callers
    // can pass a lookup result straight in.
    static bool NumberIs(CFTypeRef n, uint64_t want)
    {
        int64_t v = 0;
        return n && CFGetTypeID(n) == CFNumberGetTypeID() &&
               CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt64Type, &v) &&
               static_cast<uint64_t>(v) == want;
    }

    // An absent property gives false, the same as a wrong value. Checks that want absence compare
    // Property with null instead.
    bool PropertyIs(const char* key, uint64_t want)
    {
        const bool ok = NumberIs(Property(key), want);
        ReleaseProperty();
        return ok;
    }

    // On entry outSize is the room in out; on return it holds the size the driver answered. For
    // kStructIn it is left alone, so a method without output keeps the 0 it was given.
    kern_return_t Call(const Method& m, const void* in, size_t inSize, void* out, size_t& outSize)
    {
        switch (m.kind)
        {
        case kStructIn:
            return IOConnectCallStructMethod(fConnection, m.selector, in, inSize, nullptr, nullptr);
        case kStructOut:
            return IOConnectCallStructMethod(fConnection, m.selector, nullptr, 0, out, &outSize);
        case kStructInStructOut:
            break;
        }
        return IOConnectCallStructMethod(fConnection, m.selector, in, inSize, out, &outSize);
    }

    // ---- the checks

    // Type 1 and 2 are readable and refuse writes; type 3 is the read-write mixer block.
    void Memory()
    {
        struct Block
        {
            uint32_t type;
            size_t size;
            bool writable;
        };
        // The size is the exact mapping length expected. The writable flag selects which result of
        // the write test below counts as a pass.
        for (const Block& b : {Block{1, 36, false}, Block{2, 8, false}, Block{3, kVardexStateSize, true}})
        {
            const std::string name = "memory type " + std::to_string(b.type);
            mach_vm_address_t addr = 0;
            mach_vm_size_t size = 0;
            const kern_return_t r =
                IOConnectMapMemory64(fConnection, b.type, mach_task_self(), &addr, &size, kIOMapAnywhere);
            Check(r == kIOReturnSuccess && addr && size == b.size, name + " maps with its size");
            // Nothing below can run without an address. If type 3 fails here, fMixer stays null
            // and MixerRoundTrip returns at once.
            if (r != kIOReturnSuccess || !addr)
                continue;
            auto* p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr));
            if (b.type == 1)
                Check(Word(p, 0) == 3 && Word(p, 16) <= 4, "transport status version 3");
            if (b.type == 2)
                Check(Word(p, 0) > 0 && Word(p, 0) <= 64 && Word(p, 4) > 0 && Word(p, 4) <= 64,
                      "active channel counts");
            // A write through the kernel (read() from a pipe into the block) shows the protection
            // without faulting this process; the block's own bytes go back in.
            int fds[2];
            if (pipe(fds) == 0)
            {
                // Eight bytes, because the smallest block, type 2, is exactly that long.
                uint8_t keep[8];
                std::memcpy(keep, p, sizeof keep);
                const bool queued = write(fds[1], keep, sizeof keep) == static_cast<ssize_t>(sizeof keep);
                // Cleared so that the EFAULT tested below can only come from the read. The kernel
                // fails that read when it cannot copy into a read-only page, where a direct store
                // would crash the process.
                errno = 0;
                const ssize_t got = read(fds[0], p, sizeof keep);
                if (b.writable)
                    Check(queued && got == static_cast<ssize_t>(sizeof keep), name + " is writable");
                else
                    Check(queued && got < 0 && errno == EFAULT, name + " refuses writes");
                close(fds[0]);
                close(fds[1]);
            }
            if (b.type == 3)
            {
                // This mapping outlives the loop. MixerRoundTrip works on it, and Run or Close
                // unmaps it with the same type and address.
                fMixer = p;
                fMixerAddress = addr;
            }
            else
                IOConnectUnmapMemory64(fConnection, b.type, mach_task_self(), addr);
        }
        mach_vm_address_t addr = 0;
        mach_vm_size_t size = 0;
        Check(IOConnectMapMemory64(fConnection, 4, mach_task_self(), &addr, &size, kIOMapAnywhere) ==
                  kUnsupported,
              "memory type 4 is unsupported");
    }

    // Every method with its exact sizes; one byte more or less is refused.
    void Methods()
    {
        std::vector<uint8_t> talkbackState(144, 0), configWord(4, 0);
        for (const Method& m : kMethods)
        {
            // One spare byte each, so the call with the longer input still reads memory that
            // belongs to the vector, and data() has storage behind it even when the size is 0.
            std::vector<uint8_t> in(m.in + 1, 0), out(m.out + 1, 0);
            if (m.selector == 9)
                in.assign(talkbackState.begin(), talkbackState.end()), in.push_back(0);
            if (m.selector == 11)
            {
                PutWord(in.data(), 0, 0xf0000b14); // the configuration word, written back as read
                std::memcpy(in.data() + 4, configWord.data(), 4);
            }
            if (m.selector == 12 || m.selector == 15)
                PutWord(in.data(), 0, m.selector == 12 ? 0xf0000b14 : 0);
            const std::string name = std::string("method ") + m.name;
            size_t outSize = m.out;
            const kern_return_t r = Call(m, in.data(), m.in, out.data(), outSize);
            // Every method succeeds (the frame rate through the device's time-code manager).
            Check(r == kIOReturnSuccess, name);
            Check(outSize == m.out, name + " answers its whole record");
            if (m.selector == 8)
                Check(Word(out.data(), 0) == 1, name + " marks its answer valid");
            if (m.selector == 10)
                std::memcpy(talkbackState.data(), out.data(), 144);
            if (m.selector == 12)
                std::memcpy(configWord.data(), out.data(), 4);
            if (m.in)
            {
                // Set afresh for each call because Call overwrites it. Input is tried one byte too
                // long and output one byte too short: SetFrameRate, with 140 in and 132 out, is
                // called again with 141 in and then with room for 131.
                size_t s = m.out;
                Check(Call(m, in.data(), m.in + 1, out.data(), s) != kIOReturnSuccess,
                      name + " refuses a longer input");
            }
            if (m.out)
            {
                size_t s = m.out - 1;
                Check(Call(m, in.data(), m.in, out.data(), s) != kIOReturnSuccess,
                      name + " refuses a shorter output");
            }
        }
        uint8_t b[8] = {};
        size_t s = 4;
        // The table ends at selector 17, so 18 is the first one past it.
        Check(IOConnectCallStructMethod(fConnection, 18, b, 4, b, &s) != kIOReturnSuccess, "no method 18");
        // A register outside the interface's map: the read fails and says so.
        PutWord(b, 0, 0x00000004);
        s = 8;
        Check(IOConnectCallStructMethod(fConnection, 12, b, 4, b, &s) != kIOReturnSuccess,
              "a read outside the register map answers an error");
    }

    // A driver-kept value (the balance of input 0 on bus 0) pushed through the shared block
    // comes back from the box with the change marks cleared.
    void MixerRoundTrip()
    {
        if (!fMixer)
            return;
        // Selectors 2 and 3 carry just this one word; the mixer state itself travels through the
        // mapped block.
        uint8_t word[4] = {};
        size_t s = sizeof word;
        Check(IOConnectCallStructMethod(fConnection, 3, nullptr, 0, word, &s) == kIOReturnSuccess,
              "mixer get");
        const uint8_t before = fMixer[4];
        // Differs from the old value and stays within 0 to 127: 125 + 7 = 132 wraps to 4.
        const uint8_t changed = static_cast<uint8_t>((before + 7) % 128);
        fMixer[4] = changed;
        PutWord(fMixer, 260, 1); // input 0 of bus 0 changed
        Check(IOConnectCallStructMethod(fConnection, 2, word, sizeof word, nullptr, nullptr) ==
                  kIOReturnSuccess,
              "mixer push");
        std::memset(fMixer, 0, kBusSize); // what comes back must come from the driver
        s = sizeof word;
        IOConnectCallStructMethod(fConnection, 3, nullptr, 0, word, &s);
        Check(fMixer[4] == changed, "the pushed balance is read back");
        Check(Word(fMixer, 260) == 0, "read back without change marks");
        // Puts the first balance back with a second marked push, and the last get refreshes the
        // shared block from the driver.
        fMixer[4] = before;
        PutWord(fMixer, 260, 1);
        IOConnectCallStructMethod(fConnection, 2, word, sizeof word, nullptr, nullptr);
        s = sizeof word;
        IOConnectCallStructMethod(fConnection, 3, nullptr, 0, word, &s);
    }

    // The connection's user is its process's: another user's id is refused and owns nothing.
    void Ownership()
    {
        Drain();
        const std::string other = Num(fUID + 1);
        Check(SetProps("<dict><key>ProcessUID</key>" + other + "<key>ConsoleUID</key>" + other +
                       "<key>Preferences</key><dict/></dict>") == kNotPrivileged,
              "another user's id is refused");
        Check(Property("OwnerUID") == nullptr, "and owns nothing");
        ReleaseProperty();
        // The console user's own process installs the stored (here: empty, so default) settings.
        Check(SetProps("<dict><key>ProcessUID</key>" + Num(fUID) + "<key>ConsoleUID</key>" + Num(fUID) +
                       "<key>Preferences</key><dict/></dict>") == kIOReturnSuccess,
              "own id with preferences");
        // From here the owner is installed, and Preferences starts from that state.
        Check(PropertyIs("OwnerUID", fUID), "the owner is this user");
        Check(PropertyIs("OptionMainWord", 0x08000000), "default main option word installed");
        Check(PropertyIs("OptionMeterWord", 0x00000A00), "default meter option word installed");
        CFTypeRef names = Property("InputNames");
        // The dictionary sent was empty, so all 64 entries must be the driver's own defaults.
        Check(names && CFGetTypeID(names) == CFArrayGetTypeID() &&
                  CFArrayGetCount(static_cast<CFArrayRef>(names)) == 64,
              "64 default input names");
        ReleaseProperty();
    }

    // A save is asked of the owner's process once until it answers; what it saves comes back.
    void Preferences()
    {
        Drain();
        SetProps("<dict><key>StreamControlsEnableKey</key>" + Num(1) + "</dict>");
        Check(WaitForType(3), "save-preferences notification");
        const int at = Find(3, 0);
        // The wait may have timed out, and indexing the inbox with -1 must not happen.
        if (at >= 0)
            Check(Word(fInbox[at].data(), 24) == kReference && Word(fInbox[at].data(), 32) == 0,
                  "notification carries the reference word");
        CFTypeRef saved = Property("Preferences");
        const bool isDict = saved && CFGetTypeID(saved) == CFDictionaryGetTypeID();
        Check(isDict, "the engine publishes \"Preferences\"");
        if (!isDict)
            return;
        // Borrowed from fProperty, so it is valid only until the next Property or ReleaseProperty
        // call. The mutable copy below is made first for that reason, and it keeps the saved value
        // 1 for the restore.
        auto* dict = static_cast<CFDictionaryRef>(saved);
        Check(NumberIs(CFDictionaryGetValue(dict, CFSTR("StreamControlsEnableKey")), 1),
              "saved stream controls");
        Check(CFDictionaryGetValue(dict, CFSTR("SampleRate")) != nullptr, "saved sample rate");
        CFMutableDictionaryRef restore = CFDictionaryCreateMutableCopy(nullptr, 0, dict);
        ReleaseProperty();

        // Asked again before the process said it is saving: no second request.
        Drain();
        SetProps("<dict><key>StreamControlsEnableKey</key>" + Num(0) + "</dict>");
        // Seeing the change arrive first gives the silence that follows its meaning: the driver
        // has handled the new value and still asked for no save.
        Check(WaitForType(2, 0x800), "stream controls changed notification");
        Check(!WaitForType(3, 0, 0.3), "one save request at a time");
        // Says the first request is being handled and changes the value from 0 back to 1 in the
        // same dictionary, which gives the driver a reason to ask again.
        SetProps("<dict><key>SavingPrefs</key><true/><key>StreamControlsEnableKey</key>" + Num(1) +
                 "</dict>");
        Check(WaitForType(3), "the next save is asked after \"SavingPrefs\"");

        // Restored by the owner's process after the ownership was given up.
        const uint8_t name[] = {'P', 0, 'e', 0, 'e', 0, 'r', 0};
        // The array retains the data and the dictionary retains the array, so both local
        // references can be released once they are stored.
        CFDataRef nameData = CFDataCreate(nullptr, name, sizeof name);
        const void* one[] = {nameData};
        CFArrayRef outNames = CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks);
        CFDictionarySetValue(restore, CFSTR("OutputNames"), outNames);
        CFRelease(outNames);
        CFRelease(nameData);
        // Sets the value to 0 while giving up ownership, so the 1 checked after the restore has to
        // come from the stored dictionary.
        SetProps("<dict><key>StreamControlsEnableKey</key>" + Num(0) + "<key>ProcessUID</key>" + Num(fUID) +
                 "</dict>");
        Check(Property("OwnerUID") == nullptr, "ownership given up");
        ReleaseProperty();
        CFNumberRef uid = CFNumberCreate(nullptr, kCFNumberSInt32Type, &fUID);
        // Built from objects, not through SetProps, because the preferences are already a CF
        // dictionary and not plist text.
        const void* keys[] = {CFSTR("ProcessUID"), CFSTR("ConsoleUID"), CFSTR("Preferences")};
        const void* values[] = {uid, uid, restore};
        CFDictionaryRef props = CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks);
        Check(IOConnectSetCFProperties(fConnection, props) == kIOReturnSuccess,
              "stored preferences restored");
        CFRelease(props);
        CFRelease(uid);
        CFRelease(restore);
        Check(PropertyIs("OwnerUID", fUID), "owner again");
        Check(PropertyIs("StreamControlsEnableKey", 1), "stream controls restored");
        CFTypeRef out = Property("OutputNames");
        bool nameBack = false;
        if (out && CFGetTypeID(out) == CFArrayGetTypeID() &&
            CFArrayGetCount(static_cast<CFArrayRef>(out)) == 64)
        {
            auto* first = static_cast<CFDataRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(out), 0));
            // Length and bytes must both match the 8 bytes sent. Only one name was stored, so a
            // count of 64 shows that the driver filled in the rest.
            nameBack = first && CFDataGetLength(first) == sizeof name &&
                       std::memcmp(CFDataGetBytePtr(first), name, sizeof name) == 0;
        }
        Check(nameBack, "restored output name, filled up to 64");
        ReleaseProperty();
    }

    // Keys apply in their order: the change set (preferred channel), its sync-done, then names.
    void ChangeSetOrder()
    {
        Drain();
        // The text lists the keys in the reverse of the expected order, so a pass cannot come from
        // the driver following the order of the text.
        SetProps("<dict><key>InputNames</key><array><data>SQBuAA==</data></array>"
                 "<key>Sync</key><true/><key>Set</key><array><dict><key>Property</"
                 "key><string>PreferredOutput</string>"
                 "<key>Value</key>" +
                 Num(5) + "</dict></array></dict>");
        // Waits for the notification expected last; the other two should be in the inbox by then.
        Check(WaitForType(2, 0x100), "names changed notification");
        const int preferred = Find(2, 0x80), sync = Find(1, 0), names = Find(2, 0x100);
        // Inbox indexes stand for arrival order, so 0, 1, 2 passes. A missing message gives -1,
        // which fails one of the comparisons.
        Check(preferred >= 0 && sync > preferred && names > sync, "change set, sync done, then names");
        Check(PropertyIs("PreferredOutput", 5), "preferred output set");
        // A change set without "Sync" sends no sync-done.
        Drain();
        SetProps("<dict><key>Set</key><array><dict><key>Property</key><string>PreferredOutput</string>"
                 "<key>Value</key>" +
                 Num(1) + "</dict></array></dict>");
        Check(WaitForType(2, 0x80), "preferred channel notification");
        Check(Find(1, 0) < 0, "no sync-done without \"Sync\"");
        Check(Property("PreferredOutput") == nullptr, "preferred output 1 is no property");
        ReleaseProperty();
    }

    void Pedal()
    {
        // The message packs two values: 0x7B1C is key 0x7B in the high byte and character 0x1C in
        // the low byte. The empty PedalUp dictionary assigns no key to the release.
        SetProps("<dict><key>PedalPrefs</key><dict><key>PedalDown</key><dict><key>Message</key>" +
                 Num(0x7B1C) + "<key>Modifiers</key>" + Num(0x0100) +
                 "</dict><key>PedalUp</key><dict/></dict></dict>");
        // Both hooks are needed, one to press and one to see the result. Without them the
        // preferences are still sent, but the rest is reported as skipped and not as failed.
        if (!fOptions.pressPedal || !fOptions.takeKeyEvents)
        {
            fReport.skipped.push_back("pedal keys reaching the HID sink (no pedal hooks on this transport)");
            return;
        }
        // Discards events from before the press. The checks rely on the hook handing each event
        // over once, or the final empty test would see the press again.
        fOptions.takeKeyEvents();
        fOptions.pressPedal(true);
        std::vector<PiucPeerKeyEvent> down = fOptions.takeKeyEvents();
        bool found = false;
        for (const PiucPeerKeyEvent& e : down)
            found = found || (e.key == 0x7B && e.charCode == 0x1C);
        Check(found, "pedal down posts key 0x7B, character 0x1C");
        fOptions.pressPedal(false);
        Check(fOptions.takeKeyEvents().empty(), "pedal up without a key posts nothing");
    }

    // Both are references, so the options and the report must outlive the Peer.
    const PiucPeerOptions& fOptions;
    PiucPeerReport& fReport;
    uint32_t fUID = 0;
    io_service_t fEngine = 0;
    io_connect_t fConnection = 0;
    IONotificationPortRef fPort = nullptr;
    std::deque<std::vector<uint8_t>> fInbox;
    // Null means no mixer mapping is held; fMixerAddress is meaningful only while this is set.
    uint8_t* fMixer = nullptr;
    mach_vm_address_t fMixerAddress = 0;
    CFTypeRef fProperty = nullptr;
};
} // namespace

// One line per entry, failures before skips. The text is empty when nothing failed and nothing was
// skipped, and the number of checks is not part of it.
std::string PiucPeerReport::Text() const
{
    std::string t;
    for (const std::string& f : failures)
        t += "failed: " + f + "\n";
    for (const std::string& s : skipped)
        t += "skipped: " + s + "\n";
    return t;
}

PiucPeerReport RunPiucPeerChecks(const PiucPeerOptions& options)
{
    PiucPeerReport report;
    // Declared after the report so that it is destroyed first, while its reference still holds.
    // Its destructor records no checks, so the returned report misses nothing.
    Peer peer(options, report);
    peer.Run();
    return report;
}
