// The isochronous engine of the simulated link: pairs the host's running ports with the interface
// streams on their channels and runs one pump per stream.
#include <algorithm>

#include "firewire/IOFWIsochPort.h"
#include "firewire/IOFireWireLink.h"
#include "SimFireWire/SimFireWireInternal.h"

namespace
{
using IsochStream = SimFireWireBus::Impl::IsochStream;

// A talking port is the host's sender and is matched with the host's output channel; a listening
// one is matched with the input channel.
bool OnChannelOf(const IsochStream& stream, IOFWLocalIsochPort* port)
{
    return port->Channel() == (port->IsTalking() ? stream.hostOutputChannel : stream.hostInputChannel);
}
} // namespace

// The observer is copied under isoMutex and called without it, so it may itself call bus methods
// that take the mutex. Callers must not hold isoMutex here.
void SimFireWireBus::Impl::Report(const SimFireWireBus::IsochStreamEvent& event)
{
    SimFireWireBus::IsochObserver observer;
    {
        std::lock_guard<std::mutex> lk(isoMutex);
        observer = isoObserver;
    }
    if (observer)
        observer(event);
}

// The caller holds isoMutex. The stream keeps a plain pointer: the reference that keeps the port
// alive is the one StartIsochPort took. If the stream has no pump yet, making one is left to the
// caller.
bool SimFireWireBus::Impl::AttachPortLocked(IsochStream& stream, IOFWLocalIsochPort* port)
{
    if (stream.ended || !OnChannelOf(stream, port))
        return false;
    IOFWLocalIsochPort*& slot = port->IsTalking() ? stream.transmitter : stream.receiver;
    if (slot)
        return false; // a second host port on the same channel and direction stays idle
    slot = port;
    if (stream.pump)
    {
        if (port->IsTalking())
            stream.pump->SetTransmitProgram(port->Program());
        else
            stream.pump->SetReceiveProgram(port->Program());
    }
    return true;
}

void SimFireWireBus::Impl::DetachPortLocked(IsochStream& stream, IOFWLocalIsochPort* port)
{
    if (stream.transmitter == port)
    {
        stream.transmitter = nullptr;
        if (stream.pump)
        {
            // Read before the program is taken away, because the pump has no transmit state to
            // give afterwards.
            stream.transmitState = stream.pump->TransmitState();
            stream.pump->SetTransmitProgram(nullptr);
        }
    }
    if (stream.receiver == port)
    {
        stream.receiver = nullptr;
        if (stream.pump)
            stream.pump->SetReceiveProgram(nullptr);
    }
}

// Builds the pump from whichever ports are attached but does not start it; AnnouncePump does that
// once the observer has been told.
void SimFireWireBus::Impl::MakePumpLocked(IsochStream& stream)
{
    stream.transmitState.reset();
    stream.pump = std::make_unique<SimIsochStreamPump>(
        stream.model.get(), stream.transmitter ? stream.transmitter->Program() : nullptr,
        stream.receiver ? stream.receiver->Program() : nullptr,
        [this](uint64_t ns) { return CycleTimeRegisterAt(ns); }, cyclesPerWakeup);
}

std::optional<SimFireWireBus::IsochStreamEvent> SimFireWireBus::Impl::EndPumpLocked(IsochStream& stream)
{
    if (!stream.pump)
        return std::nullopt;
    stream.pump->Stop();
    lostCyclesOfEndedPumps += stream.pump->LostCycles();
    // If the transmit port left first, the pump has no state and the one DetachPortLocked saved
    // stays in place.
    if (std::optional<SimDCLRunner::State> state = stream.pump->TransmitState())
        stream.transmitState = state;
    stream.pump.reset();
    // The event is handed back, not reported, since the caller still holds isoMutex and Report
    // takes it.
    return SimFireWireBus::IsochStreamEvent{stream.iface, false, stream.model, stream.transmitState};
}

void SimFireWireBus::Impl::AnnouncePump(const std::shared_ptr<IsochStream>& stream)
{
    Report({stream->iface, true, stream->model, std::nullopt});
    std::lock_guard<std::mutex> lk(isoMutex);
    // The lock was free while the observer ran, so the stream may have ended or lost its pump in
    // that time.
    if (!stream->ended && stream->pump)
        stream->pump->Start();
}

IOReturn SimFireWireBus::Impl::StartIsochPort(IOFWLocalIsochPort* port)
{
    std::shared_ptr<IsochStream> made;
    {
        std::lock_guard<std::mutex> lk(isoMutex);
        // A second start of the same port changes nothing, so each listed port holds exactly one
        // reference from here.
        if (std::find(isoPorts.begin(), isoPorts.end(), port) != isoPorts.end())
            return kIOReturnSuccess;
        port->retain();
        isoPorts.push_back(port);
        // The port stays listed even when programs are off, so a stream that begins after they are
        // turned on can still pick it up.
        if (!runsIsochPrograms)
            return kIOReturnSuccess;
        for (const std::shared_ptr<IsochStream>& s : isoStreams)
            if (AttachPortLocked(*s, port))
            {
                if (!s->pump)
                {
                    MakePumpLocked(*s);
                    // Set only for the port that causes the pump to be made. A second port of the
                    // stream joins the existing pump through AttachPortLocked and is not
                    // announced.
                    made = s;
                }
                break;
            }
    }
    if (made)
        AnnouncePump(made);
    return kIOReturnSuccess;
}

void SimFireWireBus::Impl::StopIsochPort(IOFWLocalIsochPort* port)
{
    std::optional<SimFireWireBus::IsochStreamEvent> stopped;
    {
        std::lock_guard<std::mutex> lk(isoMutex);
        auto it = std::find(isoPorts.begin(), isoPorts.end(), port);
        if (it == isoPorts.end())
            return;
        isoPorts.erase(it);
        for (const std::shared_ptr<IsochStream>& s : isoStreams)
        {
            if (s->transmitter != port && s->receiver != port)
                continue;
            DetachPortLocked(*s, port);
            // The pump lives while either direction has a port. The stream itself stays listed
            // without a pump, so a port started later gives it a new one.
            if (!s->transmitter && !s->receiver)
                stopped = EndPumpLocked(*s);
            break;
        }
    }
    // Released only after the port has left the list and its stream's slot has been cleared.
    port->release();
    if (stopped)
        Report(*stopped);
}

void SimFireWireBus::Impl::IsochStreamStarted(SimInterfaceImpl* iface,
                                              std::shared_ptr<SimAudioStreamModel> model)
{
    auto stream = std::make_shared<IsochStream>();
    stream->iface = iface;
    stream->model = std::move(model);
    stream->hostOutputChannel = iface->HostOutputChannel();
    stream->hostInputChannel = iface->HostInputChannel();
    std::optional<SimFireWireBus::IsochStreamEvent> stopped;
    bool made = false;
    {
        std::lock_guard<std::mutex> lk(isoMutex);
        // A start word while streaming starts a new stream: the old one ends.
        stopped = EndStreamOfLocked(iface);
        isoStreams.push_back(stream);
        if (runsIsochPrograms)
            for (IOFWLocalIsochPort* port : isoPorts)
                AttachPortLocked(*stream, port);
        if (stream->transmitter || stream->receiver)
        {
            MakePumpLocked(*stream);
            made = true;
        }
    }
    // The old stream's end is reported before the new one's start, so the observer hears them in
    // order.
    if (stopped)
        Report(*stopped);
    if (made)
        AnnouncePump(stream);
}

std::optional<SimFireWireBus::IsochStreamEvent>
SimFireWireBus::Impl::EndStreamOfLocked(SimInterfaceImpl* iface)
{
    for (auto it = isoStreams.begin(); it != isoStreams.end(); ++it)
        if ((*it)->iface == iface)
        {
            (*it)->ended = true;
            // The event is taken before the erase, which may drop the last reference to the
            // stream.
            std::optional<SimFireWireBus::IsochStreamEvent> stopped = EndPumpLocked(**it);
            isoStreams.erase(it);
            return stopped;
        }
    return std::nullopt;
}

void SimFireWireBus::Impl::IsochStreamStopped(SimInterfaceImpl* iface)
{
    std::optional<SimFireWireBus::IsochStreamEvent> stopped;
    {
        std::lock_guard<std::mutex> lk(isoMutex);
        stopped = EndStreamOfLocked(iface);
    }
    if (stopped)
        Report(*stopped);
}

// Ends everything without reporting to the observer. Marking each stream as ended also keeps an
// AnnouncePump that is still under way from starting its pump.
void SimFireWireBus::Impl::StopIsochEngine()
{
    std::vector<IOFWLocalIsochPort*> ports;
    {
        std::lock_guard<std::mutex> lk(isoMutex);
        for (const std::shared_ptr<IsochStream>& s : isoStreams)
        {
            s->ended = true;
            if (s->pump)
            {
                s->pump->Stop();
                lostCyclesOfEndedPumps += s->pump->LostCycles();
            }
        }
        isoStreams.clear();
        // The swap empties the list, so a later StopIsochPort finds nothing and does not release
        // the port a second time.
        ports.swap(isoPorts);
    }
    for (IOFWLocalIsochPort* port : ports)
        port->release();
}

// ---- The bus's settings ----

void SimFireWireBus::SetRunsIsochPrograms(bool on)
{
    std::lock_guard<std::mutex> lk(fImpl->isoMutex);
    // Affects only ports and streams that start from now on; pumps that already run carry on.
    fImpl->runsIsochPrograms = on;
}

bool SimFireWireBus::RunsIsochPrograms() const
{
    std::lock_guard<std::mutex> lk(fImpl->isoMutex);
    return fImpl->runsIsochPrograms;
}

void SimFireWireBus::SetCyclesPerWakeup(uint32_t cycles)
{
    std::lock_guard<std::mutex> lk(fImpl->isoMutex);
    // Zero becomes 1. Existing pumps keep the batch size they were made with.
    fImpl->cyclesPerWakeup = std::clamp<uint32_t>(cycles, 1, kMaxCyclesPerWakeup);
}

uint32_t SimFireWireBus::CyclesPerWakeup() const
{
    std::lock_guard<std::mutex> lk(fImpl->isoMutex);
    return fImpl->cyclesPerWakeup;
}

void SimFireWireBus::SetIsochObserver(IsochObserver observer)
{
    std::lock_guard<std::mutex> lk(fImpl->isoMutex);
    fImpl->isoObserver = std::move(observer);
}

size_t SimFireWireBus::IsochPumps() const
{
    std::lock_guard<std::mutex> lk(fImpl->isoMutex);
    return size_t(std::count_if(fImpl->isoStreams.begin(), fImpl->isoStreams.end(),
                                [](const std::shared_ptr<IsochStream>& s) { return s->pump != nullptr; }));
}

uint64_t SimFireWireBus::LostIsochCycles() const
{
    std::lock_guard<std::mutex> lk(fImpl->isoMutex);
    // EndPumpLocked adds a pump's losses here and drops the pump under one hold of the mutex, so
    // this sum counts no pump twice and misses none.
    uint64_t lost = fImpl->lostCyclesOfEndedPumps;
    for (const std::shared_ptr<IsochStream>& s : fImpl->isoStreams)
        if (s->pump)
            lost += s->pump->LostCycles();
    return lost;
}
