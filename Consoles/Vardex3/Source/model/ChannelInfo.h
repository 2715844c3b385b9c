#pragma once
// What kind a channel of an interface is (microphone, analog, S/PDIF, an optical bank ...) and its
// number within that kind. The kinds and the per-model tables are the channel-name code's; the
// parameter model needs only the record and its "no such channel" value.
#include <cstdint>

enum ChannelType : int32_t
{
    kChannelTypeInvalid = -1,
};

struct ChannelInfo
{
    ChannelType fType = kChannelTypeInvalid;
    int32_t fNumber = 0; // counts from 1 within the type

    friend constexpr bool operator==(ChannelInfo const& a, ChannelInfo const& b)
    {
        return a.fType == b.fType && a.fNumber == b.fNumber;
    }
};

// A channel that does not exist: type 0xFFFFFFFF, number 0.
constexpr ChannelInfo kChannelInfoInvalid{kChannelTypeInvalid, 0};

static_assert(sizeof(ChannelInfo) == 8);
static_assert(static_cast<uint32_t>(kChannelInfoInvalid.fType) == 0xFFFFFFFFu &&
              kChannelInfoInvalid.fNumber == 0);
