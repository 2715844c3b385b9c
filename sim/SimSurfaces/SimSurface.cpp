/*
 * Creates the MIDI devices of a surface and its interface, and carries bytes both ways between
 * them and the subclass. Incoming packets run from ReadProc through Take, which assembles
 * messages, to Finish, which records each one and hands it to Apply, all under fLock. Sync sends a
 * marker down that same path, so its arrival shows that the bytes ahead of it were parsed.
 * Outgoing bytes skip the parser and leave from the interface's source. Delivery has to stop
 * before a subclass is destroyed, because Apply is virtual.
 */
#include "SimSurface.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace simsurfaces
{

namespace
{
// The caller owns the returned string and must release it.
CFStringRef Str(std::string const& s)
{
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}
} // namespace

std::string Hex(Bytes const& bytes)
{
    std::string text;
    // Two hex digits and the terminating null fit in four bytes.
    char b[4];
    for (Byte x : bytes)
    {
        std::snprintf(b, sizeof b, "%02X", x);
        if (!text.empty())
            text += ' ';
        text += b;
    }
    return text;
}

SimSurface::SimSurface(std::string const& name, std::string const& manufacturer, std::string const& model,
                       SInt32 uniqueID, SInt32 interfaceID)
    : fUniqueID(uniqueID)
{
    CFStringRef n = Str(name), m = Str(manufacturer), mo = Str(model);
    MIDIExternalDeviceCreate(n, m, mo, &fSurface);
    CFRelease(n);
    CFRelease(m);
    CFRelease(mo);
    MIDIObjectSetIntegerProperty(fSurface, kMIDIPropertyUniqueID, uniqueID);
    MIDIEntityRef entity = 0;
    MIDIDeviceAddEntity(fSurface, CFSTR("Port 1"), true, 1, 1, &entity);

    CFStringRef interfaceName = Str(name + " Interface");
    MIDIDeviceCreate(nullptr, interfaceName, CFSTR("Acme"), CFSTR("MIDI 1x1"), &fInterface);
    CFRelease(interfaceName);
    MIDIObjectSetIntegerProperty(fInterface, kMIDIPropertyUniqueID, interfaceID);
    MIDIEntityRef port = 0;
    MIDIDeviceAddEntity(fInterface, CFSTR("Port 1"), true, 1, 1, &port);
    fSource = MIDIEntityGetSource(port, 0);
    fDestination = MIDIEntityGetDestination(port, 0);
    // Both endpoints carry the surface's unique id, which ties the interface's port to the
    // external device in either direction.
    MIDIObjectSetIntegerProperty(fSource, kMIDIPropertyConnectionUniqueID, uniqueID);
    MIDIObjectSetIntegerProperty(fDestination, kMIDIPropertyConnectionUniqueID, uniqueID);
    // Installed before the interface joins the setup, so the destination already has its reader
    // when other programs can first see it.
    MIDIEndpointSetDriverReadProc(fDestination, ReadProc, this);
    MIDISetupAddExternalDevice(fSurface);
    MIDISetupAddDevice(fInterface);
    // This client and its output port serve only to send Sync's markers; the surface's own output
    // goes through MIDIReceived.
    MIDIClientCreate(CFSTR("sim surface"), nullptr, nullptr, &fClient);
    MIDIOutputPortCreate(fClient, CFSTR("sim surface marker"), &fOut);
}

void SimSurface::Detach()
{
    // The subclass destructor has usually detached already, so the base destructor's call ends
    // here.
    if (!fAttached)
        return;
    // No read procedure runs after this returns.
    MIDIEndpointSetDriverReadProc(fDestination, nullptr, nullptr);
    fAttached = false;
}

SimSurface::~SimSurface()
{
    Detach();
    MIDIClientDispose(fClient);
    MIDIDeviceDispose(fInterface);
    MIDIDeviceDispose(fSurface);
}

void SimSurface::Unplug()
{
    if (!fPlugged)
        return;
    // The devices leave the setup but are not disposed of, so Plug can put the same ones back with
    // their endpoints and ids.
    MIDISetupRemoveDevice(fInterface);
    MIDISetupRemoveExternalDevice(fSurface);
    fPlugged = false;
}

void SimSurface::Plug()
{
    if (fPlugged)
        return;
    MIDISetupAddExternalDevice(fSurface);
    MIDISetupAddDevice(fInterface);
    fPlugged = true;
}

namespace
{
// A system-exclusive message for non-commercial use: never sent by a plug-in.
const Bytes kMarker = {0xF0, 0x7D, 0x53, 0x59, 0x4E, 0xF7};
} // namespace

bool SimSurface::Sync(int limitMs)
{
    unsigned want;
    {
        // The lock is released again before the send, because ReadProc needs it to take in the
        // marker. Each call gets its own number, so overlapping calls wait for their own marker.
        std::lock_guard<std::mutex> hold(fLock);
        want = ++fMarkersSent;
    }
    // A plain MIDIPacketList has room for one packet of 256 data bytes, ample for the six of the
    // marker.
    MIDIPacketList list;
    MIDIPacketListAdd(&list, sizeof list, MIDIPacketListInit(&list), 0, kMarker.size(), kMarker.data());
    if (MIDISend(fOut, fDestination, &list) != noErr)
        return false;
    // The predicate is tested before waiting, so a marker that has already arrived is not missed.
    // It uses >= because later markers may have been counted by then.
    std::unique_lock<std::mutex> hold(fLock);
    return fMarkerCame.wait_for(hold, std::chrono::milliseconds(limitMs),
                                [&] { return fMarkersSeen >= want; });
}

void SimSurface::SendPacket(Bytes const& bytes)
{
    SendPackets({bytes});
}

void SimSurface::SendPackets(std::vector<Bytes> const& packets)
{
    // All the packets of one call, headers included, have to fit in this buffer.
    std::vector<Byte> storage(4096);
    auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
    MIDIPacket* packet = MIDIPacketListInit(list);
    for (Bytes const& bytes : packets)
        packet = MIDIPacketListAdd(list, storage.size(), packet, 0, bytes.size(), bytes.data());
    // Delivers the list as if it had come in at the source. The zero time stamps mean now.
    MIDIReceived(fSource, list);
}

std::vector<Bytes> SimSurface::Messages() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fMessages;
}

size_t SimSurface::MessageCount() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fMessages.size();
}

void SimSurface::ClearMessages()
{
    std::lock_guard<std::mutex> hold(fLock);
    fMessages.clear();
}

size_t SimSurface::Unknown() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fUnknown;
}

void SimSurface::ReadProc(const MIDIPacketList* list, void* refCon, void*)
{
    auto* self = static_cast<SimSurface*>(refCon);
    const MIDIPacket* packet = &list->packet[0];
    // Held for the whole list, so a getter sees the state before or after a list, never halfway
    // through one.
    std::lock_guard<std::mutex> hold(self->fLock);
    for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
        self->Take(packet->data, packet->length);
}

void SimSurface::Finish()
{
    // Markers are neither recorded nor applied, so they show up in neither Messages nor Unknown.
    if (fPartial == kMarker)
    {
        ++fMarkersSeen;
        fMarkerCame.notify_all();
        fPartial.clear();
        return;
    }
    // Recorded before Apply judges it, so messages the surface does not understand are listed too.
    fMessages.push_back(fPartial);
    Apply(fPartial);
    fPartial.clear();
}

// The byte stream as a MIDI cable would carry it: a system-exclusive message may arrive in pieces.
void SimSurface::Take(const Byte* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        const Byte b = bytes[i];
        // Real-time bytes may fall in the middle of any message, so they are skipped without
        // disturbing the one being assembled.
        if (b >= 0xF8)
            continue;
        const bool inSysex = !fPartial.empty() && fPartial[0] == 0xF0;
        if (inSysex)
        {
            fPartial.push_back(b);
            if (b == 0xF7)
                Finish();
            else if (b & 0x80) // a status byte ends a broken system-exclusive message
            {
                fPartial.clear();
                ++fUnknown;
                // Steps back so that the same byte is read again, now as the start of a new
                // message. At i = 0 the unsigned index wraps and the loop's increment brings it
                // back to 0.
                --i;
            }
            continue;
        }
        if (b & 0x80)
        {
            fPartial.assign(1, b);
            // Only channel statuses can be repeated implicitly; a system status cancels the
            // running one.
            fRunningStatus = b < 0xF0 ? b : 0;
            // A status without data bytes is complete at once. 0xF0 is excepted, as its message
            // lasts until 0xF7.
            if (b != 0xF0 && MIDIDataBytesAfterStatus(b) == 0)
                Finish();
            continue;
        }
        if (fPartial.empty())
        {
            // A data byte with no message open reuses the last channel status: 90 10 7F 11 7F
            // gives 90 10 7F and 90 11 7F. With no running status it is counted as unknown and
            // dropped.
            if (!fRunningStatus)
            {
                ++fUnknown;
                continue;
            }
            fPartial.assign(1, fRunningStatus);
        }
        fPartial.push_back(b);
        // Complete once the status and its fixed number of data bytes are there; Finish then
        // empties fPartial for the next message.
        if (fPartial.size() == 1 + MIDIDataBytesAfterStatus(fPartial[0]))
            Finish();
    }
}

} // namespace simsurfaces
