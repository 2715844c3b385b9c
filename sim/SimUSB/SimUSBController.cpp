/*
 * Runs a simulated USB controller's transfers as events on the machine clock. Interrupt-in traffic
 * meets in the middle: messages queue per device endpoint, posted reads wait in a list, and
 * whichever side arrives second triggers the pairing, which completes at the next microframe edge.
 * Interrupt-out bytes are copied at submission and shown to the device model at that edge.
 * Isochronous transfers are numbered jobs that reschedule themselves slice by slice until done or
 * aborted. These paths share one state block behind one non-recursive lock, which is dropped
 * before data goes to a model or a completion is handed on, because either may lead back into the
 * controller.
 */
#include "SimUSB/SimUSBController.h"

#include <algorithm>
#include <deque>

#include "clock/MachineClock.h"
#include "iocore/IOMemoryDescriptor.h"
#include "usb/IOUSBPipe.h"

namespace
{
// A posted interrupt-in read that no message has met yet. The struct is copied freely without
// touching the reference counts, so whichever path takes it off the list, delivery or abort, owes
// exactly one release of pipe and buffer.
struct PendingRead
{
    IOUSBPipe* pipe = nullptr;            // retained
    IOMemoryDescriptor* buffer = nullptr; // retained
    UInt32 length = 0;
    IOUSBCompletion completion;
};

// An isochronous transfer runs a slice of microframes at a time, as a controller's DMA would:
// received data shows in the buffer once the slice's last microframe has ended, and data to send is
// taken as the slice's first microframe begins (not at its end, when the driver may already be
// filling the buffer again for later). A transfer completes when its last microframe has ended.
constexpr UInt32 kIsocSlice = 8;

// When the slice of a transfer that starts at microframe done runs.
UInt64 SliceTime(UInt64 startMicroframe, UInt32 done, UInt32 count, bool in)
{
    // With count 20, slices begin at 0, 8 and 16. Receiving runs them at start + 8, start + 16 and
    // start + 20, where the minimum cuts the short last slice; sending runs them at start, start +
    // 8 and start + 16.
    const UInt64 at = in ? startMicroframe + std::min(count, done + kIsocSlice) : startMicroframe + done;
    return at * kUSBMicroframeNs;
}

// RunIsoc works on a copy of this while the map's entry stays in place, so that an abort arriving
// during a slice has somewhere to leave its mark.
struct IsocJob
{
    IOUSBPipe* pipe = nullptr;            // retained
    IOMemoryDescriptor* buffer = nullptr; // retained
    UInt64 startMicroframe = 0;
    UInt32 count = 0;
    // The caller's own list, written in place by each slice and by an abort, so it must stay valid
    // until the completion.
    IOUSBIsocFrame* frames = nullptr;
    IOUSBIsocCompletion completion;
    // The event for the next run, kept so that an abort can cancel it.
    MachineClock::EventId event = 0;
    UInt32 done = 0;        // microframes carried out
    IOByteCount offset = 0; // of the next microframe in the buffer
    bool running = false;   // a slice is being carried out (outside the lock)
    bool aborted = false;   // aborted while running: the slice's end completes it
};

struct SimDevice
{
    std::shared_ptr<SimUSBDeviceModel> model;
    IOUSBDevice* device = nullptr; // retained
    // What each interrupt-in endpoint sends: bytes, or a transfer error.
    struct InMessage
    {
        std::vector<uint8_t> bytes;
        IOReturn status = kIOReturnSuccess;
    };
    // Messages wait here, oldest first, until a read is posted, and go away with the device.
    std::map<UInt8, std::deque<InMessage>> inQueue;
};

uint64_t NextEdgeNs()
{
    // Strictly later than now: with 125000 ns microframes, both 250000 and 300000 give 375000, so
    // a call made exactly on an edge waits a full microframe.
    return (MachineClock::NowNs() / kUSBMicroframeNs + 1) * kUSBMicroframeNs;
}
} // namespace

struct SimUSBController::SimData
{
    std::mutex lock;
    std::vector<SimDevice> devices;
    std::deque<PendingRead> reads;
    // Keyed by job number rather than by pointer, so an event that comes after its job has ended
    // finds nothing and does no harm.
    std::map<uint64_t, IsocJob> jobs;
    std::vector<MachineClock::EventId> events; // interrupt traffic in flight
    std::map<IOUSBPipe*, UInt32> bandwidth;
    UInt32 bandwidthLimit = 6000;
    UInt32 resets = 0;
    uint64_t nextJob = 1;
    // Set by Stop and not cleared again; starting a transfer and pairing reads both test it under
    // the lock.
    bool stopped = false;
};

OSDefineMetaClassAndStructors(SimUSBController, IOUSBControllerV2)

SimUSBController* SimUSBController::Make()
{
    SimUSBController* c = new SimUSBController;
    // Made first because the transfer methods use the state without testing it for null.
    c->fSim = new SimData;
    if (!c->initController())
    {
        c->release();
        return nullptr;
    }
    c->registerService();
    return c;
}

UInt64 SimUSBController::GetMicroFrameNumber()
{
    return MachineClock::NowNs() / kUSBMicroframeNs;
}

UInt64 SimUSBController::PollMicroFrameNumber(UInt64* uptime)
{
    // One clock reading serves both results, so the microframe number and the uptime belong to the
    // same instant.
    const uint64_t now = MachineClock::PollNowNs();
    if (uptime)
        *uptime = now;
    return now / kUSBMicroframeNs;
}

IOUSBDevice* SimUSBController::Plug(std::shared_ptr<SimUSBDeviceModel> model)
{
    if (!model)
        return nullptr;
    IOUSBDevice* device = IOUSBDevice::withDescriptor(this, model->Descriptor());
    if (!device)
        return nullptr;
    // The back pointers are set before the device is registered, because a driver matching on it
    // may start traffic that the model answers through them.
    model->fController = this;
    model->fDevice = device;
    {
        // Listed before registerService, since a transfer to a device that is not in the list is
        // turned away with kIOReturnNoDevice. The list keeps the reference that withDescriptor
        // gave.
        std::lock_guard<std::mutex> lk(fSim->lock);
        fSim->devices.push_back(SimDevice{model, device, {}});
    }
    device->attach(this);
    device->registerService();
    return device;
}

void SimUSBController::Unplug(IOUSBDevice* device)
{
    // This copy keeps the model alive until the device is taken down, even if the list held its
    // last owner.
    SimDevice gone;
    {
        std::lock_guard<std::mutex> lk(fSim->lock);
        auto it = std::find_if(fSim->devices.begin(), fSim->devices.end(),
                               [device](const SimDevice& d) { return d.device == device; });
        if (it == fSim->devices.end())
            return;
        gone = *it;
        // Once the entry is gone, new transfers are refused and a second Unplug of the same device
        // returns early.
        fSim->devices.erase(it);
    }
    // Must run without the lock: the aborts come back through AbortPipe, which takes it.
    device->Unplugged(); // drops the pipes, which aborts their transfers
    device->detach(this);
    gone.model->fDevice = nullptr;
    // Gives back the reference taken in Plug, last, because the device is still used above.
    device->release();
}

// Takes no lock itself; the caller must hold it, and locking here would deadlock. Null means the
// device is not plugged in. The shared pointer lets the caller go on using the model after
// unlocking.
std::shared_ptr<SimUSBDeviceModel> SimUSBController::ModelOf(IOUSBDevice* device)
{
    for (auto& d : fSim->devices)
        if (d.device == device)
            return d.model;
    return nullptr;
}

void SimUSBController::QueueInterruptIn(IOUSBDevice* device, UInt8 endpoint, std::vector<uint8_t> bytes)
{
    {
        // Held only while queueing, since DeliverInterruptIn locks again. A device that is not in
        // the list leaves the message unqueued.
        std::lock_guard<std::mutex> lk(fSim->lock);
        for (auto& d : fSim->devices)
            if (d.device == device)
                d.inQueue[endpoint].push_back({std::move(bytes), kIOReturnSuccess});
    }
    DeliverInterruptIn(device, endpoint);
}

// Queues a message without bytes, so the read that meets it ends with status and its whole length
// still remaining, after the messages queued earlier have had their reads.
void SimUSBController::FailInterruptIn(IOUSBDevice* device, UInt8 endpoint, IOReturn status)
{
    {
        std::lock_guard<std::mutex> lk(fSim->lock);
        for (auto& d : fSim->devices)
            if (d.device == device)
                d.inQueue[endpoint].push_back({{}, status});
    }
    DeliverInterruptIn(device, endpoint);
}

// Called after a message is queued and after a read is posted, and pairs the two until one side
// runs out. With two messages and one read, the first message goes out and the second stays for
// the next posted read.
void SimUSBController::DeliverInterruptIn(IOUSBDevice* device, UInt8 endpoint)
{
    std::lock_guard<std::mutex> lk(fSim->lock);
    if (fSim->stopped)
        return;
    SimDevice* dev = nullptr;
    for (auto& d : fSim->devices)
        if (d.device == device)
            dev = &d;
    if (!dev)
        return;
    auto& queue = dev->inQueue[endpoint];
    while (!queue.empty())
    {
        // Reads are appended at the back, so the first match is the oldest one for this endpoint.
        auto read =
            std::find_if(fSim->reads.begin(), fSim->reads.end(),
                         [&](const PendingRead& r) {
                             return r.pipe->GetDevice() == device && r.pipe->GetEndpoint().number == endpoint;
                         });
        if (read == fSim->reads.end())
            return;
        PendingRead r = *read;
        // Read and message both leave their queues under the same lock, so neither can be paired
        // twice.
        fSim->reads.erase(read);
        std::vector<uint8_t> bytes = std::move(queue.front().bytes);
        const IOReturn status = queue.front().status;
        queue.pop_front();
        // The read keeps its pipe and buffer until it completes or its event is dropped.
        auto held = std::shared_ptr<PendingRead>(new PendingRead(r),
                                                 [](PendingRead* p)
                                                 {
                                                     p->pipe->release();
                                                     p->buffer->release();
                                                     delete p;
                                                 });
        // The event must know its own id to strike it from the list, but the id exists only once
        // Schedule returns, hence the shared cell. The lock stays held until the id is listed, so
        // an event that starts at once on another thread waits for it.
        auto id = std::make_shared<MachineClock::EventId>(0);
        *id = MachineClock::Schedule(NextEdgeNs(),
                                     [this, held, bytes, status, id]
                                     {
                                         {
                                             std::lock_guard<std::mutex> lk2(fSim->lock);
                                             auto& ev = fSim->events;
                                             ev.erase(std::remove(ev.begin(), ev.end(), *id), ev.end());
                                         }
                                         // The message is cut to the read's length. A 12-byte
                                         // message for a 64-byte read writes 12 bytes and reports
                                         // 52 remaining.
                                         UInt32 n = std::min<UInt32>(held->length,
                                                                     static_cast<UInt32>(bytes.size()));
                                         held->buffer->writeBytes(0, bytes.data(), n);
                                         CompleteTransfer(held->completion, status, held->length - n);
                                     });
        fSim->events.push_back(*id);
    }
}

// A read is only posted here, and may complete much later; a write is scheduled for the next edge.
// An error return means that no completion will follow.
IOReturn SimUSBController::StartTransfer(IOUSBPipe* pipe, IOMemoryDescriptor* buffer, UInt32 length,
                                         IOUSBCompletion completion)
{
    IOUSBDevice* device = pipe->GetDevice();
    if (pipe->GetDirection() == kUSBIn)
    {
        {
            std::lock_guard<std::mutex> lk(fSim->lock);
            if (fSim->stopped || !ModelOf(device))
                return kIOReturnNoDevice;
            pipe->retain();
            buffer->retain();
            fSim->reads.push_back(PendingRead{pipe, buffer, length, completion});
        }
        // A message may already be waiting for this read. The lock has been dropped because this
        // call takes it.
        DeliverInterruptIn(device, pipe->GetEndpoint().number);
        return kIOReturnSuccess;
    }
    // The bytes are copied at submission, so the event needs neither the buffer nor the pipe and
    // retains neither.
    std::vector<uint8_t> bytes(length);
    buffer->readBytes(0, bytes.data(), length);
    std::lock_guard<std::mutex> lk(fSim->lock);
    auto model = ModelOf(device);
    if (fSim->stopped || !model)
        return kIOReturnNoDevice;
    UInt8 endpoint = pipe->GetEndpoint().number;
    if (model->RefusesTransfers(endpoint))
        return kIOUSBNotSent2Err;
    auto id = std::make_shared<MachineClock::EventId>(0);
    *id = MachineClock::Schedule(
        NextEdgeNs(),
        [this, model, endpoint, bytes, completion, length, id]
        {
            {
                std::lock_guard<std::mutex> lk2(fSim->lock);
                auto& ev = fSim->events;
                ev.erase(std::remove(ev.begin(), ev.end(), *id), ev.end());
            }
            // Called without the lock because a model may answer from inside this call:
            // SimUSBHybrid sends its reply through QueueInterruptIn, which takes the lock.
            bool taken = model->InterruptOut(endpoint, bytes.data(), static_cast<UInt32>(bytes.size()));
            CompleteTransfer(completion, taken ? kIOReturnSuccess : kIOUSBPipeStalled, taken ? 0 : length);
        });
    fSim->events.push_back(*id);
    return kIOReturnSuccess;
}

IOReturn SimUSBController::StartIsoc(IOUSBPipe* pipe, IOMemoryDescriptor* buffer, UInt64 frameStart,
                                     UInt32 numFrames, IOUSBIsocFrame* frameList,
                                     IOUSBIsocCompletion completion)
{
    // The caller counts in frames of eight microframes: frame 100 starts at microframe 800. That
    // start is still accepted while microframe 800 is running and is too old from 801 on.
    UInt64 start = frameStart * kUSBMicroframesPerFrame;
    UInt64 now = GetMicroFrameNumber();
    if (start < now)
        return kIOReturnIsoTooOld;
    if (start > now + kUSBMicroframesPerSecond)
        return kIOReturnIsoTooNew;
    std::lock_guard<std::mutex> lk(fSim->lock);
    if (fSim->stopped || !ModelOf(pipe->GetDevice()))
        return kIOReturnNoDevice;
    uint64_t id = fSim->nextJob++;
    pipe->retain();
    buffer->retain();
    IsocJob job{pipe, buffer, start, numFrames, frameList, completion, 0};
    // The lock is held until the job is in the map, so RunIsoc cannot look for it too early.
    job.event = MachineClock::Schedule(SliceTime(start, 0, numFrames, pipe->GetDirection() == kUSBIn),
                                       [this, id] { RunIsoc(id); });
    fSim->jobs.emplace(id, job);
    return kIOReturnSuccess;
}

// Runs one slice in three steps: mark the job and copy it under the lock, move the data without
// the lock, then lock again to schedule the next run or finish the job.
void SimUSBController::RunIsoc(uint64_t id)
{
    IsocJob job;
    std::shared_ptr<SimUSBDeviceModel> model;
    {
        std::lock_guard<std::mutex> lk(fSim->lock);
        auto it = fSim->jobs.find(id);
        if (it == fSim->jobs.end())
            return;
        // From here until the slice ends AbortPipe leaves the entry and its references alone and
        // only sets aborted.
        it->second.running = true;
        job = it->second;
        model = ModelOf(job.pipe->GetDevice());
    }
    UInt8 endpoint = job.pipe->GetEndpoint().number;
    bool in = job.pipe->GetDirection() == kUSBIn;
    IOByteCount offset = job.offset;
    std::vector<uint8_t> bytes;
    const UInt32 end = std::min(job.count, job.done + kIsocSlice);
    for (UInt32 i = job.done; i < end; i++)
    {
        IOUSBIsocFrame& f = job.frames[i];
        UInt64 microframe = job.startMicroframe + i;
        // The request's size is read once: the driver may already be filling in the entry for its
        // next transfer, and the bytes moved must match the buffer taken for them.
        const UInt32 request = f.frReqCount;
        bytes.assign(request, 0);
        f.frStatus = kIOReturnSuccess;
        f.frActCount = 0;
        if (!model)
            f.frStatus = kIOReturnNotResponding;
        else if (in)
        {
            // Bounded by the request, so a model that answers a larger count cannot make the copy
            // run past the bytes provided.
            UInt32 n = std::min<UInt32>(request, model->IsocIn(endpoint, microframe, bytes.data(), request));
            job.buffer->writeBytes(offset, bytes.data(), n);
            f.frActCount = static_cast<UInt16>(n);
        }
        else
        {
            job.buffer->readBytes(offset, bytes.data(), request);
            model->IsocOut(endpoint, microframe, bytes.data(), request);
            f.frActCount = static_cast<UInt16>(request);
        }
        f.frTimeStamp = (microframe + 1) * kUSBMicroframeNs;
        // Advances by the size asked for, not the size received, so each microframe keeps its
        // place: with requests of 100 bytes and only 40 received in the second, the third still
        // starts at 200.
        offset += request;
    }
    bool aborted = false;
    {
        std::lock_guard<std::mutex> lk(fSim->lock);
        auto it = fSim->jobs.find(id);
        if (it == fSim->jobs.end())
            return;
        // The flag is read from the map's entry because the copy in job was taken before the slice
        // and cannot show a later abort.
        IsocJob& j = it->second;
        j.running = false;
        aborted = j.aborted;
        // Sending needs one run more than its slices. With count 8, the run at start sends all
        // eight and schedules another for start + 8, which finds done equal to count, moves
        // nothing and completes. Receiving 8 runs once, at start + 8, and completes there.
        if (!aborted && (end < j.count || (!in && job.done < j.count)))
        {
            // The next slice; or, all sent, the end of the last microframe.
            j.done = end;
            j.offset = offset;
            j.event = MachineClock::Schedule(end < j.count ? SliceTime(j.startMicroframe, end, j.count, in)
                                                           : (j.startMicroframe + j.count) * kUSBMicroframeNs,
                                             [this, id] { RunIsoc(id); });
            return;
        }
        fSim->jobs.erase(it);
    }
    // Microframes already carried out keep their results. An abort during the second slice of 24
    // leaves entries 0 to 15 as they are and marks 16 to 23.
    if (aborted)
        for (UInt32 i = end; i < job.count; i++)
            job.frames[i].frStatus = kIOReturnAborted;
    job.pipe->release();
    job.buffer->release();
    // An abort takes precedence over a missing device. Results of single microframes are in the
    // frame list.
    CompleteIsoc(job.completion,
                 aborted ? kIOReturnAborted
                 : model ? kIOReturnSuccess
                         : kIOReturnNotResponding,
                 job.frames);
}

// Collects the pipe's waiting reads and idle jobs under the lock and completes them after it is
// dropped. A job whose slice is running is only marked, so its completion comes from RunIsoc and
// may follow this method's return.
void SimUSBController::AbortPipe(IOUSBPipe* pipe)
{
    std::vector<PendingRead> reads;
    std::vector<IsocJob> jobs;
    {
        std::lock_guard<std::mutex> lk(fSim->lock);
        for (auto it = fSim->reads.begin(); it != fSim->reads.end();)
        {
            if (it->pipe == pipe)
            {
                reads.push_back(*it);
                it = fSim->reads.erase(it);
            }
            else
                ++it;
        }
        for (auto it = fSim->jobs.begin(); it != fSim->jobs.end();)
        {
            if (it->second.pipe == pipe && it->second.running)
            {
                // Its slice is being carried out: the slice's end completes it.
                it->second.aborted = true;
                ++it;
            }
            else if (it->second.pipe == pipe)
            {
                jobs.push_back(it->second);
                it = fSim->jobs.erase(it);
            }
            else
                ++it;
        }
    }
    for (auto& r : reads)
    {
        CompleteTransfer(r.completion, kIOReturnAborted, r.length);
        r.pipe->release();
        r.buffer->release();
    }
    for (auto& j : jobs)
    {
        // If the event has already begun, it finds no job under its number and returns, so the job
        // is still completed just once.
        MachineClock::Cancel(j.event);
        for (UInt32 i = 0; i < j.count; i++)
            j.frames[i].frStatus = kIOReturnAborted;
        CompleteIsoc(j.completion, kIOReturnAborted, j.frames);
        j.pipe->release();
        j.buffer->release();
    }
}

IOReturn SimUSBController::SetPipeBandwidth(IOUSBPipe* pipe, UInt16 bytesPerMicroframe)
{
    std::lock_guard<std::mutex> lk(fSim->lock);
    UInt32 others = 0;
    for (auto& [p, bytes] : fSim->bandwidth)
        if (p != pipe)
            others += bytes;
    // The pipe's own earlier reservation is left out of the sum, so a new one replaces it. With a
    // limit of 6000 and 3000 held by others, this pipe may go from 1000 to 3000; asking for 3001
    // fails and leaves the 1000 in place. Zero gives the reservation up and is not refused.
    if (bytesPerMicroframe && others + bytesPerMicroframe > fSim->bandwidthLimit)
        return kIOReturnNoBandwidth;
    if (bytesPerMicroframe)
        fSim->bandwidth[pipe] = bytesPerMicroframe;
    else
        fSim->bandwidth.erase(pipe);
    return kIOReturnSuccess;
}

void SimUSBController::SetBandwidthLimit(UInt32 bytes)
{
    std::lock_guard<std::mutex> lk(fSim->lock);
    // Reservations already granted stay, even above a lower limit; the limit counts at the next
    // request.
    fSim->bandwidthLimit = bytes;
}

UInt32 SimUSBController::ReservedBandwidth()
{
    std::lock_guard<std::mutex> lk(fSim->lock);
    UInt32 total = 0;
    for (auto& [p, bytes] : fSim->bandwidth)
        total += bytes;
    return total;
}

IOReturn SimUSBController::ResetPort(IOUSBDevice* device)
{
    std::shared_ptr<SimUSBDeviceModel> model;
    {
        std::lock_guard<std::mutex> lk(fSim->lock);
        model = ModelOf(device);
        if (!model)
            return kIOReturnNoDevice;
        fSim->resets++;
    }
    // Runs after unlocking, with the shared pointer keeping the model alive should the device be
    // unplugged meanwhile.
    model->Reset();
    return kIOReturnSuccess;
}

UInt32 SimUSBController::ResetCount()
{
    std::lock_guard<std::mutex> lk(fSim->lock);
    return fSim->resets;
}

void SimUSBController::Stop()
{
    if (!fSim)
        return;
    // The pointers are copied out because Unplug takes the lock and erases from the list.
    std::vector<IOUSBDevice*> devices;
    {
        std::lock_guard<std::mutex> lk(fSim->lock);
        for (auto& d : fSim->devices)
            devices.push_back(d.device);
    }
    for (IOUSBDevice* d : devices)
        Unplug(d);
    std::vector<MachineClock::EventId> events;
    {
        std::lock_guard<std::mutex> lk(fSim->lock);
        // Set under the same lock that transfers are scheduled under, so no interrupt event can be
        // added after the copy below is taken.
        fSim->stopped = true;
        events = fSim->events;
    }
    for (auto id : events)
        MachineClock::Cancel(id);
    Shutdown();
}

void SimUSBController::free()
{
    // Must come before the delete: scheduled events hold a plain pointer to this controller and
    // use fSim when they run.
    Stop();
    delete fSim;
    fSim = nullptr;
    IOUSBControllerV2::free();
}
