#pragma once
// The two names of a mixer parameter: the global parameter identifier (towards the device links,
// configurations, OSC and the model's lookups) and the plug-in property key (towards the
// control-surface plug-ins). Both are plain values.
#include <cstdint>

// ---- Global parameter identifier: section << 24 | a << 16 | b << 8 | parameter, one byte each.

enum ParamSection : uint32_t
{
    kSectionInput = 1,     // a: input channel, b: input page
    kSectionBusInput = 2,  // a: mix bus, b: input channel (the cross-point of one input in one mix)
    kSectionMixBus = 3,    // a: mix bus, b: mix page
    kSectionOutput = 4,    // a: output channel, b: output page
    kSectionTalkback = 5,  // a, b: 0 (shares the device table)
    kSectionDevice = 6,    // a, b: 0
    kSectionReverb = 7,    // a: 0, b: page (0 only)
    kSectionHostInput = 8, // a: host input channel, b: page (0 only)
};

// Pages of input and output strips (b of sections 1 and 4).
enum StripPage : uint32_t
{
    kPageStrip = 0,
    kPageEQ = 1,
    kPageEQHPF = 2,
    kPageEQLF = 3,
    kPageEQLMF = 4,
    kPageEQMF = 5,
    kPageEQHMF = 6,
    kPageEQHF = 7,
    kPageEQLPF = 8,
    kPageDynamics = 9,
    kPageComp = 10,
    kPageLeveler = 11,
    kPageRevSend = 12,
    kPageMaster = 13, // outputs only
};

// Pages of a mix bus (b of section 3).
enum MixPage : uint32_t
{
    kMixPageBus = 0,
    kMixPageReverb = 1,
};

constexpr uint32_t MakeGlobalID(uint32_t section, uint32_t a, uint32_t b, uint32_t parameter)
{
    return (section & 0xFF) << 24 | (a & 0xFF) << 16 | (b & 0xFF) << 8 | (parameter & 0xFF);
}
constexpr uint32_t GlobalIDSection(uint32_t id)
{
    return (id >> 24) & 0xFF;
}
constexpr uint32_t GlobalIDA(uint32_t id)
{
    return (id >> 16) & 0xFF;
}
constexpr uint32_t GlobalIDB(uint32_t id)
{
    return (id >> 8) & 0xFF;
}
constexpr uint32_t GlobalIDParameter(uint32_t id)
{
    return id & 0xFF;
}
// The same identifier with one field replaced.
constexpr uint32_t GlobalIDWithA(uint32_t id, uint32_t a)
{
    return (id & 0xFF00FFFFu) | (a & 0xFF) << 16;
}
constexpr uint32_t GlobalIDWithB(uint32_t id, uint32_t b)
{
    return (id & 0xFFFF00FFu) | (b & 0xFF) << 8;
}
constexpr uint32_t GlobalIDWithParameter(uint32_t id, uint32_t parameter)
{
    return (id & 0xFFFFFF00u) | (parameter & 0xFF);
}
// Sections 1 to 8 name parameters; 0 and anything above 8 name none.
constexpr bool GlobalIDSectionIsValid(uint32_t id)
{
    return GlobalIDSection(id) >= kSectionInput && GlobalIDSection(id) <= kSectionHostInput;
}
// The channel byte of an identifier: a for sections 1 and 4, b (the input) for section 2.
// False for sections without channels.
constexpr bool GlobalIDChannel(uint32_t id, uint32_t& channel)
{
    switch (GlobalIDSection(id))
    {
    case kSectionInput:
    case kSectionOutput:
        channel = GlobalIDA(id);
        return true;
    case kSectionBusInput:
        channel = GlobalIDB(id);
        return true;
    default:
        return false;
    }
}

static_assert(MakeGlobalID(2, 1, 3, 4) == 0x02010304u);
static_assert(GlobalIDSection(0x02010304u) == 2 && GlobalIDA(0x02010304u) == 1 &&
              GlobalIDB(0x02010304u) == 3 && GlobalIDParameter(0x02010304u) == 4);
static_assert(MakeGlobalID(0x1FF, 0x100, 0, 0) == 0xFF000000u, "each field is one byte");
static_assert(!GlobalIDSectionIsValid(MakeGlobalID(0, 1, 1, 1)) &&
              !GlobalIDSectionIsValid(MakeGlobalID(9, 0, 0, 1)));
static_assert(GlobalIDSectionIsValid(MakeGlobalID(kSectionHostInput, 0, 0, 1)));
static_assert(GlobalIDWithA(0x02010304u, 7) == 0x02070304u && GlobalIDWithB(0x02010304u, 9) == 0x02010904u &&
              GlobalIDWithParameter(0x02010304u, 0xAB) == 0x020103ABu);

// ---- Plug-in property key: four 32-bit words.

constexpr uint32_t kPlugInKindChannel = 1;
constexpr uint32_t kPlugInKindBus = 2;
constexpr uint32_t kPlugInKindNotExported = 0xFFFFFFFFu; // -1

// Channel property bits (kind 1).
constexpr uint32_t kPlugInChannelTrim = 2;
constexpr uint32_t kPlugInChannelBoost = 4;
constexpr uint32_t kPlugInChannelPadOrLevel = 8;
constexpr uint32_t kPlugInChannelPan = 16;
constexpr uint32_t kPlugInChannelSolo = 32;
constexpr uint32_t kPlugInChannelMute = 64;
constexpr uint32_t kPlugInChannelFader = 128;
constexpr uint32_t kPlugInChannelName = 256;
constexpr uint32_t kPlugInChannelPhaseInvert = 4096;

// Bus property bits (kind 2).
constexpr uint32_t kPlugInBusMute = 2;
constexpr uint32_t kPlugInBusFader = 4;
constexpr uint32_t kPlugInBusTalkback = 128;
constexpr uint32_t kPlugInBusListenback = 256;
constexpr uint32_t kPlugInBusTalkbackLink = 512;
constexpr uint32_t kPlugInBusModifiers = 1024; // no parameter: the modifier flags of the edits that follow

struct PlugInPropertyKey
{
    uint32_t fKind = kPlugInKindNotExported;
    uint32_t fProperty = 0xFFFFFFFFu;
    uint32_t fBus = 0xFFFFFFFFu;
    uint32_t fChannel = 0xFFFFFFFFu;

    constexpr PlugInPropertyKey() = default;
    constexpr PlugInPropertyKey(uint32_t kind, uint32_t property, uint32_t bus, uint32_t channel)
        : fKind(kind), fProperty(property), fBus(bus), fChannel(channel)
    {
    }

    constexpr bool IsExported() const { return fKind != kPlugInKindNotExported; }

    friend constexpr bool operator==(PlugInPropertyKey const& a, PlugInPropertyKey const& b)
    {
        return a.fKind == b.fKind && a.fProperty == b.fProperty && a.fBus == b.fBus &&
               a.fChannel == b.fChannel;
    }
};

// A parameter the plug-ins never hear of: -1 in all four words.
constexpr PlugInPropertyKey kPlugInKeyNotExported{};
constexpr PlugInPropertyKey MakeChannelKey(uint32_t property, uint32_t bus, uint32_t channel)
{
    return PlugInPropertyKey(kPlugInKindChannel, property, bus, channel);
}
constexpr PlugInPropertyKey MakeBusKey(uint32_t property, uint32_t bus)
{
    return PlugInPropertyKey(kPlugInKindBus, property, bus, 0);
}

static_assert(sizeof(PlugInPropertyKey) == 16);
static_assert(!kPlugInKeyNotExported.IsExported() && kPlugInKeyNotExported.fChannel == 0xFFFFFFFFu);
static_assert(MakeBusKey(kPlugInBusFader, 3) == PlugInPropertyKey(2, 4, 3, 0));
