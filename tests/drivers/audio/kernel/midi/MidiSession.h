// A process's side of the 'MIDI' connection, as the kernel's session for the process serves it:
// open on an engine, register a notification port with a type, call the three methods, map the
// time-code block, and the messages that reach the port (as the process receives them).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/com_orvo_driver_FWA_MUC.h"
#include "iocore/IOKitServer.h"

class com_orvo_driver_FWA_Engine;

namespace miditest
{
// One received message taken apart: its size as received, and for a positive registration type
// the kind word; the entries or the value follow.
struct Received
{
    uint32_t size = 0;
    std::vector<uint8_t> body; // after the 24-byte header
    std::vector<OrvoKarvoMidi::TimestampedByte> Entries(size_t skip) const;
    uint32_t Word(size_t offset) const;
};

class MidiSession
{
public:
    explicit MidiSession(uint32_t uid = 501);
    // The connection's handle, or 0 with the open's result in result.
    uint32_t Open(com_orvo_driver_FWA_Engine* engine, IOReturn* result = nullptr);
    IOReturn SetPort(uint32_t connection, uint32_t type, uint32_t port = 7);
    IOReturn Start(uint32_t connection);
    IOReturn Stop(uint32_t connection);
    // The method's result; the write's answer in out (when it came back whole).
    IOReturn Write(uint32_t connection, const std::vector<OrvoKarvoMidi::TimestampedByte>& bytes,
                   OrvoKarvoMidi::WriteResult& out);
    // Raw input bytes (any size).
    IOReturn WriteRaw(uint32_t connection, const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
    // The mapped length of a memory type, or the failure.
    IOReturn Map(uint32_t connection, uint32_t type, uint64_t& length);
    IOReturn Close(uint32_t connection);
    std::vector<Received> Take();
    size_t Pending();

private:
    IOReturn Call(uint32_t connection, uint32_t selector, const std::vector<uint8_t>& in,
                  uint32_t outCapacity, std::vector<uint8_t>& out);
    struct Inbox
    {
        std::mutex lock;
        std::vector<std::vector<uint8_t>> messages;
    };
    std::shared_ptr<Inbox> fInbox = std::make_shared<Inbox>();
    IOKitServerSession fSession;
};
} // namespace miditest
