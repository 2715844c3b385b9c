/*
 * Plays the part of a client process: each call packs a request into an IOKitMessage, hands it to
 * the kernel-side session and unpacks the reply, whose first word is the result code. Open finds
 * the engine and returns a connection handle, which the other requests carry. Start, Stop and the
 * writes share one packing routine and differ in selector and buffers. Notifications come the
 * other way: the session's callback stores their raw bytes in a locked inbox, and Take later
 * splits them into a size and a body.
 */
#include "MidiSession.h"

#include <cstring>

#include "IOKitWire/IOKitMessage.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

namespace miditest
{
// An entry takes 12 bytes: the stamp in the first 8, the MIDI byte at offset 8, and 3 bytes not
// read. A tail shorter than 12 bytes is dropped. With a 28-byte body and skip 4, entries are read
// at 4 and 16, giving two.
std::vector<OrvoKarvoMidi::TimestampedByte> Received::Entries(size_t skip) const
{
    std::vector<OrvoKarvoMidi::TimestampedByte> out;
    for (size_t at = skip; at + 12 <= body.size(); at += 12)
    {
        OrvoKarvoMidi::TimestampedByte e;
        std::memcpy(&e.fTimeStamp, body.data() + at, 8);
        e.fByte = body[at + 8];
        out.push_back(e);
    }
    return out;
}

// Gives 0xFFFFFFFF when the four bytes do not all lie in the body: in an 8-byte body offset 4 is
// read, offset 5 is not.
uint32_t Received::Word(size_t offset) const
{
    uint32_t v = 0xFFFFFFFF;
    if (offset + 4 <= body.size())
        std::memcpy(&v, body.data() + offset, 4);
    return v;
}

namespace
{
// Has to be the first read from a reply, since it moves the reader past the result word. The
// preset is not kIOReturnSuccess, so a word that was never stored does not pass for success.
uint32_t Code(IOKitMessageReader& r)
{
    uint32_t c = 0xFFFFFFFF;
    r.u32(c);
    return c;
}
} // namespace

// The callback holds its own reference to the inbox, so the inbox lives as long as the callback
// does. fInbox must stay declared before fSession, because the capture copies it while fSession is
// being constructed.
MidiSession::MidiSession(uint32_t uid)
    : fSession(uid, 4343,
               [inbox = fInbox](uint32_t, IOKitMessage&& m)
               {
                   std::lock_guard<std::mutex> g(inbox->lock);
                   inbox->messages.push_back(std::move(m.bytes));
               })
{
}

uint32_t MidiSession::Open(com_orvo_driver_FWA_Engine* engine, IOReturn* result)
{
    // This stays the answer when the matching fails or none of the services found is the wanted
    // engine.
    if (result)
        *result = kIOReturnNotFound;
    IOKitMessage find;
    IOKitMessageWriter w(find);
    w.u32(kIOKitReqGetMatchingServices);
    w.str("<dict><key>IOProviderClass</key><string>com_orvo_driver_FWA_Engine</string></dict>");
    IOKitMessage found = fSession.handle(find);
    IOKitMessageReader r(found);
    uint32_t count = 0;
    if (Code(r) != kIOReturnSuccess || !r.u32(count))
        return 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t h = 0;
        r.u32(h);
        IOKitMessage idReq;
        IOKitMessageWriter iw(idReq);
        iw.u32(kIOKitReqGetEntryID);
        iw.u32(h);
        IOKitMessage idReply = fSession.handle(idReq);
        IOKitMessageReader ir(idReply);
        uint64_t id = 0;
        // Matching by class can return several engines; the registry entry ID picks out the one
        // the caller passed.
        if (Code(ir) != kIOReturnSuccess || !ir.u64(id) || id != engine->getRegistryEntryID())
            continue;
        IOKitMessage open;
        IOKitMessageWriter ow(open);
        ow.u32(kIOKitReqServiceOpen);
        ow.u32(h);
        ow.u32(com_orvo_driver_FWA_Engine::kMidiClientType);
        ow.str("");
        IOKitMessage opened = fSession.handle(open);
        IOKitMessageReader orr(opened);
        uint32_t connection = 0;
        const uint32_t code = Code(orr);
        // Stored before the check, so that a refused open still reports its own code next to the 0
        // handle.
        if (result)
            *result = IOReturn(code);
        if (code != kIOReturnSuccess || !orr.u32(connection))
            return 0;
        return connection;
    }
    return 0;
}

IOReturn MidiSession::SetPort(uint32_t connection, uint32_t type, uint32_t port)
{
    IOKitMessage m;
    IOKitMessageWriter w(m);
    w.u32(kIOKitReqSetNotificationPort);
    w.u32(connection);
    w.u32(type);
    w.u32(port);
    w.u64(0x1234);
    IOKitMessage reply = fSession.handle(m);
    IOKitMessageReader r(reply);
    return IOReturn(Code(r));
}

IOReturn MidiSession::Call(uint32_t connection, uint32_t selector, const std::vector<uint8_t>& in,
                           uint32_t outCapacity, std::vector<uint8_t>& out)
{
    IOKitMessage m;
    IOKitMessageWriter w(m);
    w.u32(kIOKitReqCallMethod);
    w.u32(connection);
    w.u32(selector);
    w.u32(0); // no scalars in
    w.bytes(in.data(), in.size());
    w.u32(0); // no scalars out
    w.u32(outCapacity);
    IOKitMessage reply = fSession.handle(m);
    IOKitMessageReader r(reply);
    const IOReturn ret = IOReturn(Code(r));
    uint32_t outCount = 0;
    // The scalar count comes before the output bytes in the reply and must be read to reach them.
    r.u32(outCount);
    out.clear();
    r.bytes(out, outCapacity);
    return ret;
}

IOReturn MidiSession::Start(uint32_t connection)
{
    std::vector<uint8_t> out;
    return Call(connection, 0, {}, 0, out);
}

IOReturn MidiSession::Stop(uint32_t connection)
{
    std::vector<uint8_t> out;
    return Call(connection, 1, {}, 0, out);
}

IOReturn MidiSession::WriteRaw(uint32_t connection, const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    // Selector 2, after 0 for start and 1 for stop; the output capacity is exactly one
    // WriteResult.
    return Call(connection, 2, in, sizeof(OrvoKarvoMidi::WriteResult), out);
}

IOReturn MidiSession::Write(uint32_t connection, const std::vector<OrvoKarvoMidi::TimestampedByte>& bytes,
                            OrvoKarvoMidi::WriteResult& result)
{
    std::vector<uint8_t> in(bytes.size() * sizeof(OrvoKarvoMidi::TimestampedByte));
    if (!in.empty())
        std::memcpy(in.data(), bytes.data(), in.size());
    std::vector<uint8_t> out;
    const IOReturn r = WriteRaw(connection, in, out);
    // All ones mark an answer that did not come back whole: 4 bytes of output, for example, leave
    // both fields at 0xFFFFFFFF whatever the returned code.
    result = {0xFFFFFFFF, 0xFFFFFFFF};
    if (out.size() == sizeof result)
        std::memcpy(&result, out.data(), sizeof result);
    return r;
}

IOReturn MidiSession::Map(uint32_t connection, uint32_t type, uint64_t& length)
{
    IOKitMessage m;
    IOKitMessageWriter w(m);
    w.u32(kIOKitReqMapMemory);
    w.u32(connection);
    w.u32(type);
    IOKitMessage reply = fSession.handle(m);
    IOKitMessageReader r(reply);
    const IOReturn ret = IOReturn(Code(r));
    uint32_t options = 0;
    length = 0;
    // The options word precedes the length, so it is read only to get past it.
    r.u32(options);
    r.u64(length);
    return ret;
}

IOReturn MidiSession::Close(uint32_t connection)
{
    IOKitMessage m;
    IOKitMessageWriter w(m);
    w.u32(kIOKitReqServiceClose);
    w.u32(connection);
    IOKitMessage reply = fSession.handle(m);
    IOKitMessageReader r(reply);
    return IOReturn(Code(r));
}

std::vector<Received> MidiSession::Take()
{
    std::vector<std::vector<uint8_t>> raw;
    {
        std::lock_guard<std::mutex> g(fInbox->lock);
        // Swapping empties the inbox in one step, so the parsing below runs without the lock and a
        // message arriving meanwhile is kept for the next Take.
        raw.swap(fInbox->messages);
    }
    std::vector<Received> out;
    for (const std::vector<uint8_t>& m : raw)
    {
        Received r;
        // The size is the header's second word. A message under 8 bytes keeps size 0, and one of
        // 24 bytes or fewer has an empty body; 36 bytes leave a body of 12, one entry.
        if (m.size() >= 8)
            std::memcpy(&r.size, m.data() + 4, 4);
        if (m.size() > 24)
            r.body.assign(m.begin() + 24, m.end());
        out.push_back(std::move(r));
    }
    return out;
}

size_t MidiSession::Pending()
{
    std::lock_guard<std::mutex> g(fInbox->lock);
    return fInbox->messages.size();
}
} // namespace miditest
