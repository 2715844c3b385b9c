/*
 * Simulates a FireWire video interface as a node on the simulated bus. Host requests arrive in
 * Handle, which answers reads from a register map and passes writes to WriteLocked, where certain
 * addresses start and stop streams, uploads, the frame clock and status reports. Timed work runs
 * as machine-clock events that find the state through weak pointers, while the bus's request
 * handler and stream receiver share ownership of it. One mutex guards the state, and writes to the
 * host and stream packets go out after it is released. Plug builds it all, and Unplug stops it.
 */
#include "SimFireWireVideo/SimFireWireVideo.h"

#include <algorithm>
#include <deque>
#include <map>

#include "clock/MachineClock.h"

#include "firewire/IOFireWireDevice.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireUserClient.h"

namespace
{
constexpr uint32_t kVendorId = 0x001F2A;
// Image-valid count in the low byte of the Virtex information quadlet.
constexpr uint32_t kImageValid = 10;
constexpr uint64_t kCycleNs = 125000;
constexpr uint32_t kCyclesPerTick = 8;

// Reads four bytes in bus order, high byte first; the caller makes sure that four are there.
uint32_t BE(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void PutBE(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
// Used when the options give no GUID. Two interfaces of the same model would share it, so give
// each its own when a bus holds both.
uint64_t DefaultGUID(SimFireWireVideo::Model model)
{
    // The maker's id in the top 24 bits; the model's configuration version beneath.
    return (uint64_t(kVendorId) << 40) | (uint64_t(SimFireWireVideo::ConfigVersion(model)) << 16) | 0x0A01;
}
} // namespace

// Methods whose names end in Locked expect the caller to hold the lock, and so do
// ChannelsAvailable and RegionBytes. The mutex is not recursive, so they must not call the methods
// that take it themselves.
struct SimFireWireVideo::State
{
    mutable std::mutex lock;
    Model model = Model::kZel3;
    uint64_t guid = 0;
    SimFireWireBus* bus = nullptr;
    // Null until Plug has added the node; until then nothing is written to the host.
    SimFireWireNode* node = nullptr;
    // The bus's id for the receiver that hears uploads. It lasts from Plug to Unplug, unlike
    // isoReceiver, which lasts for one playback stream.
    uint64_t receiver = 0;
    bool unplugged = false;
    // Sparse: an address that was never stored reads as 0.
    std::map<uint32_t, uint32_t> registers;
    // Quadlets written over the bus, in order of arrival. SetRegister and the serial transmit
    // block leave no entry here.
    std::vector<Write> writes;
    std::map<uint32_t, unsigned> reads;
    unsigned failNext = 0;
    bool uploading = false;
    uint32_t uploadChannel = 0;
    std::vector<uint8_t> upload;
    // The last complete upload; one under way collects in upload and does not disturb it.
    std::vector<uint8_t> loaded;
    uint32_t capabilities = 0;
    std::vector<StreamPacket> packets;
    // The isochronous stream.
    StreamFormat format;
    bool streaming = false;
    bool talks = false;
    uint32_t channel = 0;
    MachineClock::EventId event = 0;
    uint64_t nextCycleNs = 0;
    uint64_t cycle = 0; // cycles since the stream's start
    // Totals over all streams, not reset at a start, so frame numbers run on from one stream to
    // the next.
    uint64_t sentFrames = 0, sentPackets = 0;
    std::vector<uint8_t> picture; // the region of the frame being sent
    uint64_t isoReceiver = 0;
    uint64_t receivedPackets = 0, receivedFrames = 0;
    std::vector<uint8_t> assembling;
    bool inFrame = false;
    std::vector<uint8_t> lastFrame;
    // The frame clock's vertical syncs.
    bool vsyncsRun = false;
    uint64_t vsyncRun = 0; // which run of the clock a scheduled boundary belongs to
    uint64_t nextVSyncNs = 0;
    uint64_t vsyncsSent = 0;
    std::deque<uint32_t> recentVSyncs;
    // Set by Plug. Scheduled events copy it, so an event still pending does not keep the state
    // alive.
    std::weak_ptr<State> self;
    SimSony9PinDeck deck;
    std::vector<std::vector<uint8_t>> serialBlocks;
    // Status reports of the interface's own.
    bool reportsStatus = false;
    bool inputSignal = true;
    uint64_t statusReports = 0;

    uint32_t StatusWordLocked() const { return kStatusValid | (inputSignal ? kStatusLocked : 0); }
    bool StatusAddressValidLocked() const
    {
        return GetLocked(kStatusAddressHi) != 0xFFFFFFFF || GetLocked(kStatusAddressLo) != 0xFFFFFFFF;
    }
    // The status quadlet to the host's status address as it is now (none: nothing).
    static void ReportStatus(const std::shared_ptr<State>& s)
    {
        FWAddress address;
        SimFireWireNode* to = nullptr;
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> g(s->lock);
            if (s->unplugged || !s->node || !s->reportsStatus || !s->StatusAddressValidLocked())
                return;
            const uint32_t hi = s->GetLocked(kStatusAddressHi);
            // The high quadlet holds the node ID in its top half and the upper 16 address bits in
            // its lower half: 0xFFC10001 means node 0xFFC1, address high 0x0001.
            address = FWAddress(uint16_t(hi & 0xFFFF), s->GetLocked(kStatusAddressLo), uint16_t(hi >> 16));
            to = s->node;
            PutBE(bytes, s->StatusWordLocked());
            // Counts reports handed to the node; whether the host accepts them is not looked at.
            ++s->statusReports;
        }
        to->Write(address, bytes.data(), uint32_t(bytes.size()), nullptr);
    }
    // A moment after the host set the address (its write is answered first).
    void ScheduleStatusReportLocked()
    {
        std::weak_ptr<State> weak = self;
        // Each triggering write schedules a report of its own, and the report uses the address and
        // signal as they are when it runs.
        MachineClock::ScheduleAfter(kStatusReportNs,
                                    [weak]
                                    {
                                        if (auto s = weak.lock())
                                            ReportStatus(s);
                                    });
    }

    uint32_t GetLocked(uint32_t address) const
    {
        auto it = registers.find(address);
        return it == registers.end() ? 0 : it->second;
    }

    // Channels available as the resource manager's registers give them: channel 0 in bit 31 of
    // the first, channel 32 in bit 31 of the second.
    uint32_t ChannelsAvailable(bool high) const
    {
        const uint64_t free = bus->ChannelsAvailable();
        uint32_t value = 0;
        // The bus's mask has channel n in bit n, while the registers count from the top. Channel
        // 33 is bit 1 of the second word's half and comes out as bit 30, 0x40000000.
        for (int bit = 0; bit < 32; ++bit)
            if (free & (1ULL << (high ? bit : bit + 32)))
                value |= 1u << (31 - bit);
        return value;
    }

    // Four bytes go ahead of the picture, so a 691200-byte frame makes a region of 691204 bytes.
    uint32_t RegionBytes() const { return format.frameBytes + 4; }

    // The stream follows the task and mode quadlets.
    void FollowStreamLocked(uint32_t address, uint32_t value)
    {
        // WriteLocked has stored the new value already, so a write to the mode register is seen
        // here. Setting a mode starts nothing by itself: the task write must follow it. With both
        // bits set, capture wins.
        const uint32_t mode = GetLocked(kModeRegister) & (kModeCapture | kModePlayback);
        if (address == kModeRegister && !mode)
            StopStreamLocked();
        else if (address == kTaskRegister && value == kTaskStreamStopping)
            StopStreamLocked();
        else if (address == kTaskRegister && (value == kTaskStreamStarting || value == kTaskStreamRunning) &&
                 mode && !streaming)
            StartStreamLocked((mode & kModeCapture) != 0);
    }

    void StartStreamLocked(bool capture)
    {
        // Tick divides by cyclesPerFrame, and without a packet size it would never get through a
        // frame.
        if (unplugged || !format.frameBytes || !format.packetBytes || !format.cyclesPerFrame)
            return;
        streaming = true;
        talks = capture;
        // Six bits, channels 0 to 63. The channel is fixed for the length of the stream; later
        // writes to the register do not move it.
        channel = GetLocked(kIsocRegister) & 0x3F;
        cycle = 0;
        inFrame = false;
        assembling.clear();
        // Makes Tick build the picture afresh for the format in force now.
        picture.clear();
        std::weak_ptr<State> weak = self;
        if (capture)
        {
            // From the next cycle boundary on.
            const uint64_t now = MachineClock::NowNs();
            // At 300000 ns this gives (2 + 1) * 125000 = 375000. A time exactly on a boundary
            // moves to the next one, so the first tick is always in the future.
            nextCycleNs = (now / kCycleNs + 1) * kCycleNs;
            event = MachineClock::Schedule(nextCycleNs, [weak] { Tick(weak); });
        }
        else
            isoReceiver =
                bus->AddIsochReceiver(channel,
                                      [weak](const std::vector<const SimFireWireBus::IsochPacket*>& heard)
                                      {
                                          if (auto s = weak.lock())
                                              s->Heard(heard);
                                      });
    }

    void StopStreamLocked()
    {
        // Unplug and the host's stop writes come here whether or not a stream is on.
        if (!streaming)
            return;
        streaming = false;
        if (event)
            MachineClock::Cancel(event);
        event = 0;
        if (isoReceiver)
            bus->RemoveIsochReceiver(isoReceiver);
        isoReceiver = 0;
    }

    // A millisecond of the capture stream: its cycles' packets, sent together.
    static void Tick(const std::weak_ptr<State>& weak)
    {
        std::shared_ptr<State> s = weak.lock();
        if (!s)
            return;
        std::vector<SimFireWireBus::IsochPacket> out;
        {
            std::lock_guard<std::mutex> g(s->lock);
            if (!s->streaming || !s->talks)
                return;
            // The cycle count moves on for empty cycles too, which keeps the frame rate
            // independent of how many packets a frame takes.
            for (uint32_t i = 0; i < kCyclesPerTick; ++i, ++s->cycle)
            {
                // The cycle's place within its frame; it hides the member of the same name, which
                // belongs to playback.
                const uint64_t inFrame = s->cycle % s->format.cyclesPerFrame;
                if (inFrame == 0)
                {
                    // The picture is made once a stream; each frame puts its number in.
                    if (s->picture.size() != s->RegionBytes())
                    {
                        s->picture.assign(std::begin(kFrameHeader), std::end(kFrameHeader));
                        const std::vector<uint8_t> p = TestPicture(s->format, 0);
                        s->picture.insert(s->picture.end(), p.begin(), p.end());
                    }
                    const uint32_t number = uint32_t(s->sentFrames);
                    // The number goes high byte first over the first four picture bytes, just
                    // behind the four leading bytes of the region.
                    for (uint32_t b = 0; b < 4 && 4 + b < s->picture.size(); ++b)
                        s->picture[4 + b] = uint8_t(number >> (24 - 8 * b));
                    ++s->sentFrames;
                }
                const uint64_t at = inFrame * s->format.packetBytes;
                // With 2624-byte packets and a region of 691204 bytes, cycle 263 starts at 690112
                // and sends the last 1092 bytes. Cycle 264 would start at 692736, so cycles 264 to
                // 266 of the 267 stay empty.
                if (at >= s->picture.size())
                    continue; // the frame is sent: empty cycles until the next
                SimFireWireBus::IsochPacket packet;
                packet.channel = s->channel;
                // Marks the first packet of a frame, the same mark by which Heard finds the start
                // of a playback frame.
                packet.sync = inFrame == 0 ? 1 : 0;
                // The packets leave together, but each is stamped with the time of its own cycle.
                packet.cycleTime = s->bus->CycleTimeRegisterAt(s->nextCycleNs + i * kCycleNs);
                const uint64_t end = std::min<uint64_t>(at + s->format.packetBytes, s->picture.size());
                packet.bytes.assign(s->picture.begin() + long(at), s->picture.begin() + long(end));
                out.push_back(std::move(packet));
                ++s->sentPackets;
            }
            // Counted on from the last planned time, not from the clock, so a late tick does not
            // shift those after it.
            s->nextCycleNs += kCyclesPerTick * kCycleNs;
            s->event = MachineClock::Schedule(s->nextCycleNs, [weak] { Tick(weak); });
        }
        // Sent without the lock, so a listener that turns to this interface in response does not
        // find it held.
        if (!out.empty())
            s->bus->SendIsochPackets(out);
    }

    // Playback packets from the host.
    void Heard(const std::vector<const SimFireWireBus::IsochPacket*>& heard)
    {
        std::lock_guard<std::mutex> g(lock);
        if (!streaming || talks)
            return;
        for (const SimFireWireBus::IsochPacket* p : heard)
        {
            // Counts packets heard before the first frame start as well, although their bytes are
            // dropped.
            ++receivedPackets;
            if (p->sync == 1)
            {
                // A frame cut short by the next start still counts as received and is kept at the
                // length it reached. For the first start there is nothing to complete.
                CompleteFrameLocked();
                inFrame = true;
            }
            if (!inFrame)
                continue; // waits for the start of a frame
            assembling.insert(assembling.end(), p->bytes.begin(), p->bytes.end());
            // The frame ends as soon as the region is full. Packets after that are ignored until
            // the next one with sync 1.
            if (assembling.size() >= RegionBytes())
                CompleteFrameLocked();
        }
    }
    void CompleteFrameLocked()
    {
        if (inFrame && !assembling.empty())
        {
            lastFrame = assembling;
            ++receivedFrames;
        }
        assembling.clear();
        inFrame = false;
    }

    // The vertical-sync address: both words all ones is none.
    bool VSyncAddressValidLocked() const
    {
        return GetLocked(kVSyncAddressHi) != 0xFFFFFFFF || GetLocked(kVSyncAddressLo) != 0xFFFFFFFF;
    }
    FWAddress VSyncAddressLocked() const
    {
        const uint32_t hi = GetLocked(kVSyncAddressHi);
        return FWAddress(uint16_t(hi & 0xFFFF), GetLocked(kVSyncAddressLo), uint16_t(hi >> 16));
    }
    // 267 cycles make 33375000 ns.
    uint64_t FramePeriodNsLocked() const { return uint64_t(format.cyclesPerFrame) * kCycleNs; }

    // The frame clock runs while there is a vertical-sync address; the first boundary is a frame
    // after the cycle boundary that follows the address's setting.
    void FollowVSyncAddressLocked()
    {
        if (unplugged || !VSyncAddressValidLocked() || FramePeriodNsLocked() == 0)
        {
            StopVSyncsLocked();
            return;
        }
        if (vsyncsRun)
            return; // running: each boundary writes to the address as it is then
        vsyncsRun = true;
        // A fresh number for each run: a boundary left over from an earlier run does not match it
        // and does nothing.
        const uint64_t run = ++vsyncRun;
        // Set at 300000 ns with 267 cycles to a frame, the first boundary falls at 375000 +
        // 33375000 = 33750000 ns.
        nextVSyncNs = (MachineClock::NowNs() / kCycleNs + 1) * kCycleNs + FramePeriodNsLocked();
        std::weak_ptr<State> weak = self;
        MachineClock::Schedule(nextVSyncNs, [weak, run] { VSync(weak, run); });
    }
    // A boundary already scheduled finds its run over (no Cancel here: it would wait for a
    // boundary that is waiting for this lock).
    void StopVSyncsLocked()
    {
        vsyncsRun = false;
        ++vsyncRun;
    }

    // A frame boundary: the bus's cycle-time register of this moment to the vertical-sync address.
    static void VSync(const std::weak_ptr<State>& weak, uint64_t run)
    {
        std::shared_ptr<State> s = weak.lock();
        if (!s)
            return;
        FWAddress address;
        SimFireWireNode* node = nullptr;
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> g(s->lock);
            if (!s->vsyncsRun || s->vsyncRun != run)
                return;
            // The address or the format can change without passing through
            // FollowVSyncAddressLocked, by SetRegister or SetStreamFormat, so both are looked at
            // again at each boundary.
            if (s->unplugged || !s->node || !s->VSyncAddressValidLocked() || s->FramePeriodNsLocked() == 0)
            {
                s->StopVSyncsLocked();
                return;
            }
            address = s->VSyncAddressLocked();
            node = s->node;
            // The stamp is of the planned boundary, so it stays exact when the event itself runs
            // late.
            const uint32_t cycleTime = s->bus->CycleTimeRegisterAt(s->nextVSyncNs);
            PutBE(bytes, cycleTime);
            ++s->vsyncsSent;
            s->recentVSyncs.push_back(cycleTime);
            while (s->recentVSyncs.size() > kRecentVSyncs)
                s->recentVSyncs.pop_front();
            // Adds the period in force now: a new format changes the spacing from here on, and
            // lateness does not add up.
            s->nextVSyncNs += s->FramePeriodNsLocked();
            MachineClock::Schedule(s->nextVSyncNs, [weak, run] { VSync(weak, run); });
        }
        node->Write(address, bytes.data(), uint32_t(bytes.size()), nullptr);
    }

    void WriteLocked(uint32_t address, uint32_t value)
    {
        // Stored first, because the steps below read the registers back and must see the new
        // value.
        registers[address] = value;
        writes.push_back({address, value});
        // Either word is enough to start the clock. When both come in one block write, the second
        // is stored long before the first boundary reads the address.
        if (address == kVSyncAddressHi || address == kVSyncAddressLo)
            FollowVSyncAddressLocked();
        // The status goes out when the host sets the address, and when a stream starts or the
        // operation mode changes (every program connected then hears it).
        const bool starting =
            address == kTaskRegister && (value == kTaskStreamStarting || value == kTaskStreamRunning);
        // A write of the high address word alone sends no report; the low word triggers it.
        if (reportsStatus && StatusAddressValidLocked() &&
            (address == kStatusAddressLo || address == kModeRegister || starting))
            ScheduleStatusReportLocked();
        if (address == kTaskRegister || address == kModeRegister)
            FollowStreamLocked(address, value);
        if (address != kTaskRegister)
            return;
        if (value == kTaskUploadStart)
        {
            uploading = true;
            // Read once at the start, so the channel register must be written before the task. A
            // start during an upload throws away what was collected.
            uploadChannel = GetLocked(kUploadChannelRegister) & 0x3F;
            upload.clear();
        }
        else if (value == kTaskUploadEnd && uploading)
        {
            uploading = false;
            // An upload too short to hold its first quadlet is dropped, and the image loaded
            // before it stays.
            if (upload.size() >= 4)
            {
                loaded = upload;
                // The low 24 bits of the image's first quadlet are taken as its capabilities.
                LoadedLocked(BE(loaded.data()) & 0xFFFFFF);
            }
        }
    }

    // The FPGA holds an image of these capabilities.
    void LoadedLocked(uint32_t caps)
    {
        capabilities = caps;
        // Capabilities 0x010203 give 0x030A here, the low byte above the count of 10, and 0x02 in
        // the gate array register. The top byte, 0x01, is kept only in capabilities.
        registers[kVirtexInfoRegister] = ((capabilities & 0xFF) << 8) | kImageValid;
        registers[kGateArrayCapsRegister] = (capabilities >> 8) & 0xFF;
    }

    SimNodeAnswer Handle(const SimNodeRequest& r)
    {
        std::lock_guard<std::mutex> g(lock);
        // Comes before the other checks, so a malformed request uses up one of the failures too,
        // and a failed read is not counted.
        if (failNext > 0)
        {
            --failNext;
            return {kFWResponseDataError, {}};
        }
        // Only whole quadlets in the register space, at least one of them.
        if (r.address.addressHi != 0xFFFF || r.length == 0 || (r.length & 3))
            return {kFWResponseAddressError, {}};
        const uint32_t base = r.address.addressLo;
        SimNodeAnswer answer;
        if (r.kind == SimNodeRequest::Kind::kReadQuadlets)
        {
            for (uint32_t i = 0; i < r.length; i += 4)
            {
                const uint32_t a = base + i;
                ++reads[a];
                // Worked out from the bus at each read and never stored in the map.
                if (a == kChannelsAvailableHi || a == kChannelsAvailableLo)
                    PutBE(answer.data, ChannelsAvailable(a == kChannelsAvailableHi));
                else
                    PutBE(answer.data, GetLocked(a));
            }
            return answer;
        }
        // The block goes to the deck whole. It is not split into register writes and does not show
        // up in Writes.
        if (base == kSerialTransmit)
        {
            TransmitLocked(r.data);
            return answer;
        }
        // The whole range is checked before anything is stored, so a refused block write leaves no
        // part of itself behind.
        for (uint32_t i = 0; i < r.length; i += 4)
            if (base + i == kChannelsAvailableHi || base + i == kChannelsAvailableLo)
                return {kFWResponseTypeError, {}};
        // In address order, each quadlet taking full effect before the next is stored.
        for (uint32_t i = 0; i < r.length; i += 4)
            WriteLocked(base + i, BE(&r.data[i]));
        return answer;
    }

    // Bytes for the deck; its answer goes to the receive address a moment later.
    std::function<void(std::vector<uint8_t>)> answerDeck;
    void TransmitLocked(const std::vector<uint8_t>& block)
    {
        serialBlocks.push_back(block);
        // The fourth byte must be 1 for the deck to get the block; other blocks are only recorded.
        if (block.size() < 4 || block[3] != 1)
            return;
        // The third byte gives the length, limited to what is there: a count of 9 in an 8-byte
        // block passes 4 bytes.
        const size_t count = std::min<size_t>(block[2], block.size() - 4);
        std::vector<uint8_t> answer = deck.Receive(block.data() + 4, count);
        // Called with the lock held, so answerDeck may only schedule: SendSerialBlock takes the
        // lock itself.
        if (!answer.empty() && answerDeck)
            answerDeck(std::move(answer));
    }

    bool SendSerialBlock(uint8_t kind, const std::vector<uint8_t>& data, uint32_t stamp, int count,
                         std::function<void(uint32_t rcode)> done)
    {
        FWAddress address;
        SimFireWireNode* to = nullptr;
        {
            std::lock_guard<std::mutex> g(lock);
            const uint32_t hi = GetLocked(kSerialAddressHi);
            const uint32_t lo = GetLocked(kSerialAddressLo);
            // When this returns false nothing is sent and done is not called.
            if (unplugged || !node || (hi == 0xFFFFFFFF && lo == 0xFFFFFFFF))
                return false;
            address = FWAddress(uint16_t(hi & 0xFFFF), lo, uint16_t(hi >> 16));
            to = node;
        }
        // A negative count means the real data size. Any other count is written as given, so it
        // can differ from the bytes that follow.
        std::vector<uint8_t> block = {0, 0, uint8_t(count >= 0 ? count : int(data.size())), kind};
        if (kind == 3)
            PutBE(block, stamp);
        block.insert(block.end(), data.begin(), data.end());
        // Five data bytes of kind 1 make 9 with the header and are filled up to 12; the count byte
        // still says 5.
        while (block.size() % 4)
            block.push_back(0);
        to->Write(address, block.data(), uint32_t(block.size()), std::move(done));
        return true;
    }

    void Heard(uint32_t channel, const std::vector<uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> g(lock);
        if (unplugged)
            return;
        // Recorded for all channels, whether or not an upload is on.
        packets.push_back({channel, uint32_t(bytes.size())});
        if (uploading && channel == uploadChannel)
            upload.insert(upload.end(), bytes.begin(), bytes.end());
    }
};

std::unique_ptr<SimFireWireVideo> SimFireWireVideo::Plug(SimFireWireBus& bus, const Options& options)
{
    std::unique_ptr<SimFireWireVideo> video(new SimFireWireVideo);
    auto state = std::make_shared<State>();
    state->model = options.model;
    state->guid = options.guid ? options.guid : DefaultGUID(options.model);
    state->bus = &bus;
    // All ones stands for no address. Without these entries the words would read as 0, which
    // counts as a valid address.
    state->registers[kVSyncAddressHi] = 0xFFFFFFFF;
    state->registers[kVSyncAddressLo] = 0xFFFFFFFF;
    state->registers[kStatusAddressHi] = 0xFFFFFFFF;
    state->registers[kStatusAddressLo] = 0xFFFFFFFF;
    state->registers[kSerialAddressHi] = 0xFFFFFFFF;
    state->registers[kSerialAddressLo] = 0xFFFFFFFF;
    if (options.initialised)
    {
        // The words the video library writes on first use (the playback configurations PAL, NTSC,
        // 720p and 1080i, the NTSC one active; the bandwidth; the time-code offset 01:00:00:00 at
        // rate 3), with playback only (bit 1 of 792) off, and the capture configuration of the last
        // capture: 8-bit NTSC at 29.97 (rate index 3).
        const std::pair<uint32_t, uint32_t> kSetUp[] = {{kDataQuadlet0, kInitMark},
                                                        {776, 0x590},
                                                        {780, 0x600},
                                                        {784, 0x804600},
                                                        {788, 0x806380},
                                                        {56, 0x600},
                                                        {792, 0x104},
                                                        {772, 0},
                                                        {804, 250},
                                                        {812, 0},
                                                        {796, 3},
                                                        {800, 0x1000000},
                                                        {52, 0x300}};
        for (const auto& [address, value] : kSetUp)
            state->registers[address] = value;
    }
    // No lock is needed yet, as nothing else has the state. With no capabilities given, the
    // interface starts without an image.
    if (options.fpgaCapabilities)
        state->LoadedLocked(options.fpgaCapabilities & 0xFFFFFF);
    state->reportsStatus = options.reportsStatus;
    state->inputSignal = options.inputSignal;
    state->format = DefaultStreamFormat(options.model);
    state->self = state;
    video->fState = state;
    std::weak_ptr<State> weak = state;
    // A weak pointer because the function is stored in the state itself: a strong one would be a
    // cycle that never frees it.
    state->answerDeck = [weak](std::vector<uint8_t> answer)
    {
        MachineClock::ScheduleAfter(kDeckAnswerNs,
                                    [weak, answer]
                                    {
                                        if (auto s = weak.lock())
                                            s->SendSerialBlock(1, answer, 0, -1, nullptr);
                                    });
    };

    SimNodeROM rom;
    rom.guid = state->guid;
    rom.rootEntries = {{kConfigModuleVendorIdKey, kVendorId}};
    // The order counts: ConfigUnit takes unit 0, and the user client class below goes on unit 1,
    // the streaming one.
    for (uint32_t version :
         {ConfigVersion(options.model), StreamingVersion(options.model), SerialVersion(options.model)})
    {
        SimNodeROM::Unit unit;
        unit.entries = {{kConfigUnitSpecIdKey, kUnitSpecId}, {kConfigUnitSwVersionKey, version}};
        unit.properties = {
            {"Vendor_ID", kVendorId}, {"Unit_Spec_ID", kUnitSpecId}, {"Unit_SW_Version", version}};
        rom.units.push_back(unit);
    }
    rom.handler = [state](const SimNodeRequest& r) { return state->Handle(r); };
    // The receiver is there before the node, so no packet of an upload is missed.
    state->receiver = bus.AddStreamReceiver([state](uint32_t channel, const std::vector<uint8_t>& bytes)
                                            { state->Heard(channel, bytes); });
    SimFireWireNode* node = bus.AddNode(rom, options.registerUnits);
    if (!node)
    {
        bus.RemoveStreamReceiver(state->receiver);
        return nullptr;
    }
    // Programs reach the streaming unit through the user-space FireWire library.
    for (size_t i = 0; i < node->UnitCount(); ++i)
        if (i == 1)
            node->Unit(i)->setProperty(kIOUserClientClassKey, IOFireWireUserClient::ClassName());
    // The host can already send requests once AddNode has run, so the pointer is set under the
    // lock.
    std::lock_guard<std::mutex> g(state->lock);
    state->node = node;
    return video;
}

SimFireWireVideo::~SimFireWireVideo()
{
    Unplug();
}

void SimFireWireVideo::RegisterUnits()
{
    SimFireWireNode* node = fState->node;
    if (!node || !node->Device())
        return;
    // registerService starts I/O Kit matching; by now Plug has put the user client class on its
    // unit.
    node->Device()->registerService();
    for (size_t i = 0; i < node->UnitCount(); ++i)
        node->Unit(i)->registerService();
}

void SimFireWireVideo::Unplug()
{
    SimFireWireNode* node = nullptr;
    {
        std::lock_guard<std::mutex> g(fState->lock);
        // A second call does nothing, so the destructor can follow an explicit Unplug.
        if (fState->unplugged)
            return;
        fState->StopStreamLocked();
        fState->StopVSyncsLocked();
        fState->unplugged = true;
        node = fState->node;
    }
    // Done without the lock, since a packet being delivered takes it in Heard.
    fState->bus->RemoveStreamReceiver(fState->receiver);
    if (node)
        node->Unplug();
}

SimFireWireVideo::Model SimFireWireVideo::GetModel() const
{
    return fState->model;
}

uint64_t SimFireWireVideo::GUID() const
{
    return fState->guid;
}

uint16_t SimFireWireVideo::NodeID() const
{
    return fState->node ? fState->node->NodeID() : kFWBadNodeID;
}

IOFireWireUnit* SimFireWireVideo::ConfigUnit() const
{
    return fState->node ? fState->node->Unit(0) : nullptr;
}

std::vector<IOFireWireUnit*> SimFireWireVideo::Units() const
{
    std::vector<IOFireWireUnit*> units;
    for (size_t i = 0; fState->node && i < fState->node->UnitCount(); ++i)
        units.push_back(fState->node->Unit(i));
    return units;
}

uint32_t SimFireWireVideo::Register(uint32_t address) const
{
    std::lock_guard<std::mutex> g(fState->lock);
    // The stored value. The channels-available quadlets are computed in Handle, so they do not
    // show their live value here.
    return fState->GetLocked(address);
}

// Stores the value and nothing more: no entry in Writes, and no stream, upload, clock or report
// follows from it.
void SimFireWireVideo::SetRegister(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> g(fState->lock);
    fState->registers[address] = value;
}

std::vector<SimFireWireVideo::Write> SimFireWireVideo::Writes() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->writes;
}

void SimFireWireVideo::ClearWrites()
{
    std::lock_guard<std::mutex> g(fState->lock);
    fState->writes.clear();
}

unsigned SimFireWireVideo::Reads(uint32_t address) const
{
    std::lock_guard<std::mutex> g(fState->lock);
    auto it = fState->reads.find(address);
    return it == fState->reads.end() ? 0 : it->second;
}

void SimFireWireVideo::FailNextRequests(unsigned count)
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Replaces what is left of an earlier count; it does not add to it.
    fState->failNext = count;
}

bool SimFireWireVideo::StatusAddressValid() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->StatusAddressValidLocked();
}

FWAddress SimFireWireVideo::StatusAddress() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    const uint32_t hi = fState->GetLocked(kStatusAddressHi);
    return FWAddress(uint16_t(hi & 0xFFFF), fState->GetLocked(kStatusAddressLo), uint16_t(hi >> 16));
}

bool SimFireWireVideo::SendWrite(FWAddress address, const std::vector<uint8_t>& bytes,
                                 std::function<void(uint32_t rcode)> done)
{
    SimFireWireNode* node = nullptr;
    {
        std::lock_guard<std::mutex> g(fState->lock);
        // On false, done is not called. True means only that the write was handed to the node; its
        // outcome comes through done.
        if (fState->unplugged || bytes.empty())
            return false;
        node = fState->node;
    }
    if (!node)
        return false;
    node->Write(address, bytes.data(), uint32_t(bytes.size()), std::move(done));
    return true;
}

bool SimFireWireVideo::SendStatus(uint32_t value, std::function<void(uint32_t rcode)> done)
{
    // Sends any value the caller likes, even when the interface makes no reports of its own, and
    // StatusReports does not count it.
    if (!StatusAddressValid())
        return false;
    std::vector<uint8_t> bytes;
    PutBE(bytes, value);
    return SendWrite(StatusAddress(), bytes, std::move(done));
}

void SimFireWireVideo::SetInputSignal(bool present)
{
    {
        std::lock_guard<std::mutex> g(fState->lock);
        if (fState->inputSignal == present)
            return;
        fState->inputSignal = present;
    }
    // Goes out at once, and after the block above has released the lock, because ReportStatus
    // takes it again.
    State::ReportStatus(fState);
}

bool SimFireWireVideo::InputSignal() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->inputSignal;
}

uint32_t SimFireWireVideo::StatusWord() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->StatusWordLocked();
}

uint64_t SimFireWireVideo::StatusReports() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->statusReports;
}

bool SimFireWireVideo::VSyncAddressValid() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->VSyncAddressValidLocked();
}

FWAddress SimFireWireVideo::VSyncAddress() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->VSyncAddressLocked();
}

uint64_t SimFireWireVideo::SentVSyncs() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->vsyncsSent;
}

std::vector<uint32_t> SimFireWireVideo::RecentVSyncs() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Oldest first, and no more than the last kRecentVSyncs of them.
    return std::vector<uint32_t>(fState->recentVSyncs.begin(), fState->recentVSyncs.end());
}

std::vector<SimFireWireVideo::StreamPacket> SimFireWireVideo::StreamPackets() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->packets;
}

std::vector<uint8_t> SimFireWireVideo::LoadedImage() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->loaded;
}

uint32_t SimFireWireVideo::LoadedCapabilities() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->capabilities;
}

bool SimFireWireVideo::Uploading() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->uploading;
}

SimSony9PinDeck& SimFireWireVideo::Deck()
{
    // The reference points into the state, so do not keep it beyond this object.
    return fState->deck;
}

std::vector<std::vector<uint8_t>> SimFireWireVideo::SerialBlocks(bool clear)
{
    std::lock_guard<std::mutex> g(fState->lock);
    std::vector<std::vector<uint8_t>> out = fState->serialBlocks;
    // Copied and cleared under one hold of the lock, so no block that arrives in between is lost.
    if (clear)
        fState->serialBlocks.clear();
    return out;
}

bool SimFireWireVideo::SerialAddressValid() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->GetLocked(kSerialAddressHi) != 0xFFFFFFFF ||
           fState->GetLocked(kSerialAddressLo) != 0xFFFFFFFF;
}

bool SimFireWireVideo::SendSerialBlock(uint8_t kind, const std::vector<uint8_t>& data, uint32_t stamp,
                                       int count, std::function<void(uint32_t rcode)> done)
{
    return fState->SendSerialBlock(kind, data, stamp, count, std::move(done));
}

SimFireWireVideo::StreamFormat SimFireWireVideo::DefaultStreamFormat(Model m)
{
    // 720 x 486 (Zel4) or 720 x 480 (Zel3) at 29.97 frames a second.
    StreamFormat f;
    // 1440 bytes are 720 pixels of two bytes each, so 480 lines make 691200 bytes and 486 make
    // 699840.
    f.frameBytes = 1440 * (m == Model::kZel4 ? 486 : 480);
    f.packetBytes = m == Model::kZel4 ? 2656 : 2624;
    f.cyclesPerFrame = 267;
    f.bytesPerLine = 1440;
    return f;
}

std::vector<uint8_t> SimFireWireVideo::TestPicture(const StreamFormat& format, uint32_t frameNumber)
{
    // White, yellow, cyan, green, magenta, red, blue, black as Cb Y Cr Y.
    static const uint8_t kBars[8][4] = {{128, 235, 128, 235}, {16, 210, 146, 210},  {166, 170, 16, 170},
                                        {54, 145, 34, 145},   {202, 106, 222, 106}, {90, 81, 240, 81},
                                        {240, 41, 110, 41},   {128, 16, 128, 16}};
    std::vector<uint8_t> picture(format.frameBytes);
    // Whole four-byte groups only, and never zero, since the loop divides by it.
    const uint32_t line = std::max<uint32_t>(4, format.bytesPerLine & ~3u);
    for (uint32_t i = 0; i < format.frameBytes; ++i)
    {
        const uint32_t x = i % line;
        // With a 1440-byte line each bar is 180 bytes wide. Byte 200 falls in bar 200 * 8 / 1440 =
        // 1, yellow, and as 200 & 3 is 0 it gets that bar's first value, 16.
        picture[i] = kBars[(x * 8 / line) & 7][x & 3];
    }
    for (uint32_t i = 0; i < 4 && i < picture.size(); ++i)
        picture[i] = uint8_t(frameNumber >> (24 - 8 * i));
    return picture;
}

void SimFireWireVideo::SetStreamFormat(const StreamFormat& format)
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Also reaches a stream under way: Tick rebuilds its picture at the next frame start if the
    // size differs, and a running frame clock takes the new period from its next boundary.
    fState->format = format;
}

SimFireWireVideo::StreamFormat SimFireWireVideo::GetStreamFormat() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->format;
}

bool SimFireWireVideo::Streaming() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->streaming;
}

bool SimFireWireVideo::StreamTalks() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Keeps the direction of the last stream after it stops, so read it together with Streaming.
    // StreamChannel behaves the same way.
    return fState->talks;
}

uint32_t SimFireWireVideo::StreamChannel() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->channel;
}

uint64_t SimFireWireVideo::SentFrames() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Counted at a frame's first packet, so the frame being sent is included.
    return fState->sentFrames;
}

uint64_t SimFireWireVideo::SentPackets() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->sentPackets;
}

uint64_t SimFireWireVideo::ReceivedPackets() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->receivedPackets;
}

uint64_t SimFireWireVideo::ReceivedFrames() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->receivedFrames;
}

std::vector<uint8_t> SimFireWireVideo::LastReceivedFrame() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    // The bytes as heard, with the four that precede the picture; shorter than a region if the
    // frame was cut off.
    return fState->lastFrame;
}
