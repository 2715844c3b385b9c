/*
 * Checks how an audio engine publishes, accepts, numbers and buffers its streams, using the
 * fixture's engine and device. Small helpers build format dictionaries and read numbers back out
 * of published properties, so the checks see the registry values as well as the getters. Streams
 * that a test creates share the fixture's log. Extra streams get their format before they join an
 * engine, because channel numbering adds up the channels of the streams ahead. The last test swaps
 * the engine's stream sets for sorted ones to show that numbering follows the set's order, not the
 * order of arrival.
 */
#include "AudioFamilyFixture.h"

#include "libkern/OSContainers.h"

using namespace audiotest;

namespace
{
// Gives 0xFFFFFFFF for a null dictionary, a missing key or a value that is not a number. A failed
// cast can therefore be passed straight in, and the comparison fails instead of crashing.
UInt32 Num(const OSDictionary* d, const char* key)
{
    auto* n = d ? OSDynamicCast(OSNumber, d->getObject(key)) : nullptr;
    return n ? n->unsigned32BitValue() : 0xFFFFFFFF;
}

UInt32 Num(IORegistryEntry* e, const char* key)
{
    auto* n = OSDynamicCast(OSNumber, e->getProperty(key));
    return n ? n->unsigned32BitValue() : 0xFFFFFFFF;
}

// The caller owns the result. A rate of 0 leaves the rate key out, which gives a plain format or
// room for a hand-made rate.
OSDictionary* FormatDict(UInt32 channels, UInt32 rate)
{
    const IOAudioStreamFormat f = FloatFormat(channels);
    OSDictionary* d = IOAudioStream::createDictionaryFromFormat(&f, nullptr);
    if (rate)
    {
        const IOAudioSampleRate r{rate, 0};
        OSDictionary* rd = IOAudioEngine::createDictionaryFromSampleRate(&r);
        d->setObject(kIOAudioSampleRateKey, rd);
        // The dictionary holds its own reference after setObject, so the one from the create call
        // is dropped here.
        rd->release();
    }
    return d;
}
} // namespace

using StreamFormatTest = AudioFamilyTest;

TEST_F(StreamFormatTest, AvailableFormatsArePublishedWithTheirRates)
{
    auto* formats = OSDynamicCast(OSArray, fEngine->fOut->getProperty(kIOAudioStreamAvailableFormatsKey));
    ASSERT_TRUE(formats);
    ASSERT_EQ(formats->getCount(), 2u);
    const UInt32 rates[] = {44100, 48000};
    // Order counts: entry 0 must be the 44100 format and entry 1 the 48000 one. Minimum and
    // maximum are both compared with the same number, so an entry covers a single rate.
    for (unsigned int i = 0; i < 2; ++i)
    {
        auto* d = OSDynamicCast(OSDictionary, formats->getObject(i));
        EXPECT_EQ(Num(d, kIOAudioStreamNumChannelsKey), 2u);
        EXPECT_EQ(Num(d, kIOAudioStreamSampleFormatKey), 0x6C70636Du);
        EXPECT_EQ(Num(d, kIOAudioStreamDriverTagKey), 0u);
        for (const char* key : {kIOAudioStreamMinimumSampleRateKey, kIOAudioStreamMaximumSampleRateKey})
            EXPECT_EQ(Num(OSDynamicCast(OSDictionary, d->getObject(key)), kIOAudioSampleRateWholeNumberKey),
                      rates[i]);
    }
    auto* current = OSDynamicCast(OSDictionary, fEngine->fOut->getProperty(kIOAudioStreamFormatKey));
    EXPECT_EQ(Num(current, kIOAudioStreamNumChannelsKey), 2u);
    EXPECT_EQ(Num(fEngine->fIn, kIOAudioStreamDirectionKey), 1u);
    EXPECT_EQ(Num(fEngine->fOut, kIOAudioStreamStartingChannelNumberKey), 1u);

    // A dictionary that lacks a key is no format.
    OSDictionary* d = FormatDict(2, 0);
    // The dictionary is complete until this key goes, so the null result below can only come from
    // the missing bit depth.
    d->removeObject(kIOAudioStreamBitDepthKey);
    IOAudioStreamFormat f;
    EXPECT_EQ(IOAudioStream::createFormatFromDictionary(d, &f), nullptr);
    d->release();
}

// Formats and rates that the stream does not offer are refused before the driver hears of them.
TEST_F(StreamFormatTest, RefusedFormatChangesLeaveEverythingAsItWas)
{
    struct Case
    {
        const char* what;
        OSDictionary* props;
        IOReturn result;
    };
    // Takes over the caller's reference to the format, so a freshly made dictionary can be passed
    // inline without leaking. The caller owns the returned wrapper.
    auto wrap = [](OSDictionary* format)
    {
        OSDictionary* p = OSDictionary::withCapacity(1);
        p->setObject(kIOAudioStreamFormatKey, format);
        format->release();
        return p;
    };
    OSDictionary* badRate = FormatDict(2, 0);
    OSDictionary* rd = OSDictionary::withCapacity(1); // a rate without its whole number
    badRate->setObject(kIOAudioSampleRateKey, rd);
    rd->release();
    // Each props dictionary belongs to its case until the loop releases it. A request without a
    // format key is unsupported, while one with a format that cannot be used is a bad argument.
    Case cases[] = {
        {"4 channels", wrap(FormatDict(4, 48000)), kIOReturnBadArgument},
        {"96 kHz", wrap(FormatDict(2, 96000)), kIOReturnBadArgument},
        {"malformed rate", wrap(badRate), kIOReturnBadArgument},
        {"no format", OSDictionary::withCapacity(1), kIOReturnUnsupported},
    };
    for (Case& c : cases)
    {
        EXPECT_EQ(fEngine->fOut->setProperties(c.props), c.result) << c.what;
        c.props->release();
    }
    EXPECT_TRUE(fLog.Take().empty());
    EXPECT_EQ(fEngine->fOut->getFormat()->fNumChannels, 2u);
    EXPECT_EQ(fEngine->getSampleRate()->whole, kRate);
    EXPECT_FALSE(fEngine->getConfigurationChangeInProgress());
}

// The first stream has 2 channels, so the second starts at 1 + 2 = 3. With the first unavailable
// its channels no longer count and the second starts at 1.
TEST_F(StreamFormatTest, ChannelNumbersSkipUnavailableStreams)
{
    auto* second = new TinyStream;
    second->fLog = &fLog;
    ASSERT_TRUE(second->initWithAudioEngine(fEngine, kIOAudioStreamDirectionOutput, 3, "Second"));
    const IOAudioStreamFormat f4 = FloatFormat(4);
    const IOAudioSampleRate r48{kRate, 0};
    // The same rate as minimum and maximum offers the format at that rate only.
    second->addAvailableFormat(&f4, &r48, &r48);
    // Passing false sets the format without calling the driver.
    ASSERT_EQ(second->setFormat(&f4, false), kIOReturnSuccess);
    ASSERT_EQ(fEngine->addAudioStream(second), kIOReturnSuccess);

    struct Step
    {
        bool firstAvailable;
        UInt32 firstNumber, secondNumber;
    };
    // The last step repeats the first to show that the numbers come back once the stream is
    // available again.
    for (const Step& s : {Step{true, 1, 3}, Step{false, 1, 1}, Step{true, 1, 3}})
    {
        fEngine->fOut->setStreamAvailable(s.firstAvailable);
        EXPECT_EQ(Num(fEngine->fOut, kIOAudioStreamAvailableKey), s.firstAvailable ? 1u : 0u);
        EXPECT_EQ(fEngine->fOut->getStartingChannelNumber(), s.firstNumber);
        EXPECT_EQ(second->getStartingChannelNumber(), s.secondNumber);
    }
    EXPECT_EQ(fEngine->getNumStreams(kIOAudioStreamDirectionOutput), 2u);
    second->release();
}

// An output stream without a mix buffer of its driver gets one from the family when its first
// client comes, sized for the buffer and the channels, and a new one when the buffer size changes.
TEST_F(StreamFormatTest, FamilyMixBufferFollowsTheBufferSize)
{
    RecordingUserClient* c = fEngine->NewClient();
    float buf[120 * kChannels] = {};
    EXPECT_EQ(fEngine->fOut->getMixBuffer(), nullptr);
    ASSERT_EQ(c->registerClientBuffer(fEngine->fOut, buf, sizeof buf, 0), kIOReturnSuccess);
    EXPECT_NE(fEngine->fOut->getMixBuffer(), nullptr);
    // The factor 4 is the size in bytes of one float sample.
    EXPECT_EQ(fEngine->fOut->getMixBufferSize(), kFrames * kChannels * 4);
    EXPECT_EQ(fEngine->fOut->getNumClients(), 1u);

    fEngine->setNumSampleFramesPerBuffer(960);
    // The client is still registered here, so the buffer is replaced while in use. With 2 channels
    // the new size is 960 * 2 * 4 = 7680 bytes.
    EXPECT_EQ(fEngine->fOut->getMixBufferSize(), 960u * kChannels * 4);

    // Buffers that are not whole frames, or of another engine's stream, are refused.
    EXPECT_EQ(c->registerClientBuffer(fEngine->fOut, buf, 6, 0), kIOReturnBadArgument);
    EXPECT_EQ(c->registerClientBuffer(nullptr, buf, sizeof buf, 0), kIOReturnBadArgument);
    EXPECT_EQ(c->unregisterClientBuffer(buf, 0), kIOReturnSuccess);
    EXPECT_EQ(c->unregisterClientBuffer(buf, 0), kIOReturnNotFound);
    // The refused registrations added no client, so a single successful unregister brings the
    // count back to zero.
    EXPECT_EQ(fEngine->fOut->getNumClients(), 0u);
    c->clientClose();
    c->release();
}

namespace
{
// OSOrderedSet puts the first argument ahead when the result is positive, so the lower ID returns
// 1: comparing 1 with 9 gives 1, and stream 1 comes first. Both objects must be streams, as the
// casts are not checked.
SInt32 ByStartingChannelID(const OSMetaClassBase* a, const OSMetaClassBase* b, void*)
{
    const UInt32 ia = OSDynamicCast(IOAudioStream, a)->getStartingChannelID();
    const UInt32 ib = OSDynamicCast(IOAudioStream, b)->getStartingChannelID();
    return ia < ib ? 1 : (ia > ib ? -1 : 0);
}

// An engine that keeps its streams in its own order, as a driver may.
class SortedEngine : public TinyEngine
{
    OSDeclareDefaultStructors(SortedEngine)

public:
    // The base init must run first because it creates the sets replaced here. The swap has to
    // happen before any stream is added, since releasing a set drops what it holds.
    bool init(OSDictionary* properties) override
    {
        if (!TinyEngine::init(properties))
            return false;
        for (OSOrderedSet** set : {&outputStreams, &inputStreams})
        {
            (*set)->release();
            *set = OSOrderedSet::withCapacity(1, ByStartingChannelID);
        }
        return outputStreams && inputStreams;
    }
};
OSDefineMetaClassAndStructors(SortedEngine, TinyEngine)
} // namespace

TEST_F(StreamFormatTest, DriverOrderedStreamSetsNumberChannelsInThatOrder)
{
    auto* engine = new SortedEngine;
    engine->fLog = &fLog;
    ASSERT_TRUE(engine->init(nullptr));
    ASSERT_EQ(fDevice->activateAudioEngine(engine), kIOReturnSuccess);
    const IOAudioSampleRate r48{kRate, 0};
    std::vector<TinyStream*> made;
    // ID 17 is added before 9, so 9 has to be inserted between two streams already present, and
    // the channel number of 17 must move up.
    for (UInt32 id : {17u, 9u})
    {
        auto* s = new TinyStream;
        s->fLog = &fLog;
        ASSERT_TRUE(s->initWithAudioEngine(engine, kIOAudioStreamDirectionOutput, id));
        const IOAudioStreamFormat f = FloatFormat(id == 9 ? 8 : 2);
        s->addAvailableFormat(&f, &r48, &r48);
        s->setFormat(&f, false);
        ASSERT_EQ(engine->addAudioStream(s), kIOReturnSuccess);
        // Kept in creation order: made[0] is ID 17 and made[1] is ID 9, the reverse of their order
        // in the engine.
        made.push_back(s);
    }
    // Streams 1 (2 channels), 9 (8 channels), 17 (2 channels).
    ASSERT_EQ(engine->getNumStreams(kIOAudioStreamDirectionOutput), 3u);
    EXPECT_EQ(engine->getStream(kIOAudioStreamDirectionOutput, 0), engine->fOut);
    EXPECT_EQ(engine->getStream(kIOAudioStreamDirectionOutput, 1), made[1]);
    EXPECT_EQ(engine->fOut->getStartingChannelNumber(), 1u);
    EXPECT_EQ(made[1]->getStartingChannelNumber(), 3u);
    // Two channels of stream 1 and eight of stream 9 come before it: 1 + 2 + 8 = 11.
    EXPECT_EQ(made[0]->getStartingChannelNumber(), 11u);
    for (TinyStream* s : made)
        s->release();
    engine->release();
}
