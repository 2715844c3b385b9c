// The simulated interfaces: configuration ROM and register file per box type, status quadlets
// to the announced host address, and the packet window of the models that have one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clock/MachineClock.h"
#include "iocore/IOMemoryDescriptor.h"
#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireUnit.h"
#include "firewire/IOFWAddressSpace.h"
#include "firewire/IOFWCommand.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"

#include "SimBusFixture.h"

namespace
{

using SimInterfaceTest = SimBusTest;

// Each box type gets its own bus, log and host space, so nothing one model sent or stored can
// satisfy the checks of the next. Within a pass the order matters: power-on values are read before
// they are overwritten, and the refusal to send status is checked before an address is announced.
TEST_F(SimInterfaceTest, EveryBoxTypeAnswersTheRegisterMap)
{
    struct Case
    {
        uint32_t type;
        uint32_t configRegister;
        // Status bits as they appear in the top byte of a quadlet. Zero means the model does not
        // have that bit: the matching call must return false and no quadlet is expected.
        uint8_t restart, frontPanel, factoryReset;
    } cases[] = {
        {1, 0xf0000b00, 0x02, 0, 0},     {2, 0xf0000b14, 0x04, 0, 0},       {3, 0xf0000b14, 0x02, 0x40, 0},
        {5, 0xf0000b14, 0x02, 0x40, 0},  {9, 0xf0000b14, 0x02, 0x40, 0x10}, {13, 0xf0000b14, 0, 0x40, 0x10},
        {15, 0xf0000b14, 0, 0x40, 0x10}, {4, 0xf0000b14, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("box type " + std::to_string(c.type));
        fBus = std::make_unique<SimFireWireBus>();
        fLog = StatusLog();
        fSpace = nullptr;
        SimFireWireInterface* iface = Plug(c.type);
        const SimBoxProfile& p = iface->Profile();
        EXPECT_EQ(p.configRegister, c.configRegister);
        // Type 4 stands for a box type without a known profile; it must still answer the same
        // registers as the others.
        EXPECT_EQ(p.known, c.type != 4);

        // Configuration ROM.
        IOConfigDirectory* dir = nullptr;
        ASSERT_EQ(iface->Unit()->getConfigDirectory(dir), kIOReturnSuccess);
        UInt32 v = 0;
        EXPECT_EQ(dir->getKeyValue(0x13, v), kIOReturnSuccess);
        EXPECT_EQ(v, c.type);
        EXPECT_EQ(dir->getKeyValue(0x17, v), kIOReturnSuccess);
        EXPECT_EQ(v, p.firmwareVersion);
        dir->release();

        // Power-on values, the configuration word echoed, version words read-only.
        ASSERT_EQ(Read(iface, c.configRegister, v), kIOReturnSuccess);
        EXPECT_EQ(v, p.initialConfig);
        ASSERT_EQ(Write(iface, SimReg::kConfig, 0x12345678), kIOReturnSuccess);
        ASSERT_EQ(Read(iface, SimReg::kConfig, v), kIOReturnSuccess);
        EXPECT_EQ(v, 0x12345678u);
        // The write to a read-only register is answered with success; only the read back shows
        // that the value was kept.
        ASSERT_EQ(Write(iface, SimReg::kHardwareVersion, 1), kIOReturnSuccess);
        ASSERT_EQ(Read(iface, SimReg::kHardwareVersion, v), kIOReturnSuccess);
        EXPECT_EQ(v, p.hardwareVersion);
        ASSERT_EQ(Read(iface, SimReg::kPersistent, v), kIOReturnSuccess);
        EXPECT_EQ(v, p.persistentWord);
        ASSERT_EQ(Write(iface, SimReg::kOptionWord1, 0x00010002), kIOReturnSuccess);
        EXPECT_EQ(iface->Register(SimReg::kOptionWord1), 0x00010002u);

        // Isochronous start and stop words carry the host's channels.
        EXPECT_FALSE(iface->Streaming());
        // The low bits of the top two bytes are the channels: 0xc5 gives host output channel 5 and
        // 0xc2 gives host input channel 2.
        ASSERT_EQ(Write(iface, SimReg::kIsocControl, 0xc5c20000), kIOReturnSuccess);
        EXPECT_TRUE(iface->Streaming());
        EXPECT_EQ(iface->HostOutputChannel(), 5u);
        EXPECT_EQ(iface->HostInputChannel(), 2u);
        ASSERT_EQ(Write(iface, SimReg::kIsocControl, 0x80800000), kIOReturnSuccess);
        EXPECT_FALSE(iface->Streaming());

        // Status quadlets reach the announced address from the interface's own node.
        EXPECT_FALSE(iface->SendStatusByte(0)) << "nothing announced yet";
        Announce(iface);
        ASSERT_TRUE(iface->StatusAddressValid());
        // These three calls are made in the order restart, factory reset, front panel, and the
        // expected list below is built in that same order.
        EXPECT_EQ(iface->RequestRestart(), c.restart != 0);
        EXPECT_EQ(iface->FactoryReset(), c.factoryReset != 0);
        EXPECT_EQ(iface->FrontPanelChanged(0x00000102), c.frontPanel != 0);
        MachineClock::Advance(1 * kMs);
        std::vector<UInt32> expected;
        // The status bit fills the top byte and the other three are 0xFF. Type 9 gives 0x02FFFFFF,
        // 0x10FFFFFF, 0x40FFFFFF; type 13 has no restart bit and gives only the last two; type 4
        // gives an empty list.
        for (uint8_t bit : {c.restart, c.factoryReset, c.frontPanel})
            if (bit)
                expected.push_back((UInt32(bit) << 24) | 0x00FFFFFF);
        EXPECT_EQ(fLog.quadlets, expected);
        for (UInt16 node : fLog.nodes)
            EXPECT_EQ(node, iface->NodeID());
        if (c.frontPanel)
        {
            // The quadlet only says that the front panel changed; the new value itself waits in
            // this register for the host to read.
            ASSERT_EQ(Read(iface, SimReg::kOpticalPhones, v), kIOReturnSuccess);
            EXPECT_EQ(v, 0x00000102u);
        }
        // The host space was made on this pass's bus, so it is shut down and released before that
        // bus is destroyed, and the pointer is cleared so that it does not dangle.
        fSpace->deactivate();
        fSpace->release();
        fSpace = nullptr;
        MachineClock::Advance(10 * kMs);
        fBus.reset();
    }
    // The last pass left fBus empty; the test ends with a bus in place again.
    fBus = std::make_unique<SimFireWireBus>();
}

TEST_F(SimInterfaceTest, StatusQuadletsCarryFootSwitchAndMIDIBytes)
{
    SimFireWireInterface* iface = Plug(2);
    Announce(iface);
    EXPECT_TRUE(iface->SetFootSwitch(true));
    // Restart is a momentary bit while the foot switch is a level: type 2 sends 0x04 | 0x01 = 0x05
    // here, and the next quadlet no longer has the 0x04.
    EXPECT_TRUE(iface->RequestRestart());
    EXPECT_TRUE(iface->SetFootSwitch(false));
    // Three MIDI bytes fit in a quadlet, so these seven need three quadlets, the last with a
    // single byte.
    EXPECT_TRUE(iface->SendMIDI({0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7, 0x90}));
    MachineClock::Advance(1 * kMs);
    const std::vector<UInt32> expected = {
        0x01FFFFFF, // foot switch down
        0x05FFFFFF, // restart bit, foot switch still down
        0x00FFFFFF, // foot switch up
        0xFF7F7FF0, // MIDI: bit 31 set, first byte lowest
        0xFFF70206,
        0xFFFFFF90, // filler 0xFF after the last byte
    };
    EXPECT_EQ(fLog.quadlets, expected);
    EXPECT_EQ(iface->StatusQuadletsAnswered(), expected.size());
    EXPECT_EQ(iface->LastStatusResponse(), uint32_t(kFWResponseComplete));

    // Invalidated, nothing is sent; after a bus reset the old address names a stale host node.
    ASSERT_EQ(Write(iface, SimReg::kStatusAddressLo, 0xffffffff), kIOReturnSuccess);
    EXPECT_FALSE(iface->SendStatusByte(0));
    // A new announcement makes the address valid again after the all-ones low word, so that the
    // bus reset alone is what spoils it next.
    Announce(iface);
    fBus->BusReset();
    MachineClock::Advance(10 * kMs);
    // True means only that the quadlet was sent. That it reached nobody shows later, in the
    // response, once the clock has moved on.
    ASSERT_TRUE(iface->SendStatusByte(0));
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(iface->LastStatusResponse(), uint32_t(kFWResponseAddressError));
    // The count is still that of the first six quadlets: the stale one never reached the host's
    // log.
    EXPECT_EQ(fLog.quadlets.size(), expected.size());
    Announce(iface);
    ASSERT_TRUE(iface->SendStatusByte(0));
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(iface->LastStatusResponse(), uint32_t(kFWResponseComplete));
}

TEST_F(SimInterfaceTest, PresetsAreStoredUnderTheirNames)
{
    SimFireWireInterface* iface = Plug(9);
    // Reads the 16-byte name of preset n, counted from 0, as four quadlets with the first
    // character in the highest byte. For n = 3 the reads start 48 bytes into the name table.
    auto name = [&](uint32_t n)
    {
        std::string s;
        for (uint32_t q = 0; q < 4; ++q)
        {
            UInt32 v = 0;
            EXPECT_EQ(Read(iface, SimReg::kPresetNames + 16 * n + 4 * q, v), kIOReturnSuccess);
            for (int b = 3; b >= 0; --b)
                s.push_back(char(v >> (8 * b)));
        }
        return s;
    };
    EXPECT_EQ(name(3), "Preset 4        ");
    // Exactly 16 characters with the trailing space, because the loop below takes four bytes for
    // each of four quadlets and the read back compares all 16.
    const char* text = "Vocal booth mix ";
    for (uint32_t q = 0; q < 4; ++q)
    {
        const unsigned char* t = reinterpret_cast<const unsigned char*>(text) + 4 * q;
        // Packs the first character highest, matching the reader above: "Voca" becomes 0x566F6361.
        Write(iface, SimReg::kPresetName + 4 * q, (UInt32(t[0]) << 24) | (t[1] << 16) | (t[2] << 8) | t[3]);
    }
    // The top byte is the command and the low byte the preset index: 2 stores the name just
    // written under index 3, and 1, used below, recalls that preset.
    ASSERT_EQ(Write(iface, SimReg::kPresetCommand, 0x02000003), kIOReturnSuccess);
    EXPECT_EQ(name(3), text);
    ASSERT_EQ(Write(iface, SimReg::kPresetCommand, 0x01000003), kIOReturnSuccess);
    EXPECT_EQ(name(3), text) << "recalling leaves the name";
    // The neighbouring name starts right after the 16 bytes just stored, so this catches a store
    // that runs too far.
    EXPECT_EQ(name(4), "Preset 5        ");
}

TEST_F(SimInterfaceTest, PacketWindowOnlyOnModelsThatHaveOne)
{
    // Block writes outside the quadlet registers: the packet window of the models above 16.
    struct Case
    {
        uint32_t type;
        uint32_t offset;
        uint32_t length;
        // The 256-byte write ends exactly at 0x00010100 and is accepted; 16 bytes from 0x000100F8
        // would end at 0x00010108, eight bytes too far, and the whole write is refused.
        IOReturn expected;
    } cases[] = {
        {21, 0x00010000, 16, kIOReturnSuccess},
        {21, 0x00010000, 256, kIOReturnSuccess},
        {21, 0x000100F8, 16, kIOFireWireResponseBase + kFWResponseAddressError}, // runs past the window
        {3, 0x00010000, 16, kIOFireWireResponseBase + kFWResponseAddressError},
        {21, 0xf0000b16, 4, kIOFireWireResponseBase + kFWResponseAddressError}, // unaligned register
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(c.offset));
        // Every case plugs in an interface of its own, which is why exactly one recorded block
        // write is expected even after earlier cases succeeded.
        SimFireWireInterface* iface = Plug(c.type);
        std::vector<UInt8> bytes(c.length);
        for (uint32_t i = 0; i < c.length; ++i)
            bytes[i] = UInt8(i);
        IOMemoryDescriptor* md = IOMemoryDescriptor::withAddress(bytes.data(), bytes.size(), kIODirectionOut);
        IOFWWriteCommand* cmd = iface->Unit()->createWriteCommand(FWAddress(0xFFFF, c.offset), md);
        {
            // submit() returns the final result, so the virtual clock has to run by itself while
            // the call waits.
            MachineClock::AutoAdvance run;
            EXPECT_EQ(cmd->submit(), c.expected);
        }
        if (c.expected == kIOReturnSuccess)
        {
            ASSERT_EQ(iface->BlockWrites().size(), 1u);
            // The recorded offset is the full 48-bit address: 0xFFFF above the 32-bit offset, for
            // example 0xFFFF00010000.
            EXPECT_EQ(iface->BlockWrites()[0].offset, 0xFFFF00000000ULL | c.offset);
            EXPECT_EQ(iface->BlockWrites()[0].bytes, bytes);
        }
        else
            EXPECT_TRUE(iface->BlockWrites().empty());
        cmd->release();
        md->release();
    }
}

TEST_F(SimInterfaceTest, DataBlocksGoToTheAnnouncedDataAddress)
{
    SimFireWireInterface* iface = Plug(21);
    Announce(iface); // makes the host space; this test only needs its address
    // Reuses the status log type, but here its quadlets list holds the length of each block
    // received, not its contents.
    StatusLog blocks;
    FWAddress addr;
    IOFWPseudoAddressSpace* data = iface->Unit()->createPseudoAddressSpace(
        &addr, 256, nullptr,
        [](void* refcon, UInt16 node, IOFWSpeed&, FWAddress, UInt32 len, const void*,
           IOFWRequestRefCon) -> UInt32
        {
            auto* log = static_cast<StatusLog*>(refcon);
            log->nodes.push_back(node);
            log->quadlets.push_back(len);
            return kFWResponseComplete;
        },
        &blocks);
    ASSERT_EQ(data->activate(), kIOReturnSuccess);
    EXPECT_FALSE(iface->SendDataBlock({1, 2, 3})) << "no data address yet";

    // The driver block-writes the address: high word, then low word.
    UInt32 words[2] = {OSSwapHostToBigInt32((UInt32(fBus->LocalNodeID()) << 16) | addr.addressHi),
                       OSSwapHostToBigInt32(addr.addressLo)};
    IOMemoryDescriptor* md = IOMemoryDescriptor::withAddress(words, sizeof words, kIODirectionOut);
    // Both words go in one block write, already in big-endian order. The high word joins the
    // host's node ID to the upper address bits, so the interface learns which node to send to.
    IOFWWriteCommand* cmd = iface->Unit()->createWriteCommand(FWAddress(0xFFFF, SimReg::kDataAddress), md);
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(cmd->submit(), kIOReturnSuccess);
    }
    // 200 bytes fit in the 256-byte space and reach the callback; the 300-byte block after it does
    // not fit and is answered with an address error. Both calls return true, since that tells only
    // of sending.
    ASSERT_TRUE(iface->SendDataBlock(std::vector<uint8_t>(200, 0x55)));
    ASSERT_TRUE(iface->SendDataBlock(std::vector<uint8_t>(300, 0x55))) << "sent, but larger than the space";
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(blocks.quadlets, std::vector<UInt32>{200});
    EXPECT_EQ(blocks.nodes, std::vector<UInt16>{iface->NodeID()});
    // This is the response to the second block, the last one sent; the first one is vouched for by
    // its entry in the log.
    EXPECT_EQ(iface->LastBlockResponse(), uint32_t(kFWResponseAddressError));
    cmd->release();
    md->release();
    data->deactivate();
    data->release();
}

TEST_F(SimInterfaceTest, UnresponsiveInterfaceTimesOutUntilItAnswersAgain)
{
    SimFireWireInterface* iface = Plug(5);
    iface->SetUnresponsive(true);
    UInt32 v = 0;
    // Counted before the read so that the difference is the attempts of this one command: the
    // first try plus each default retry, all unanswered before the timeout is reported.
    unsigned before = fBus->TransactionCount();
    EXPECT_EQ(Read(iface, SimReg::kHardwareVersion, v), kIOReturnTimeout);
    EXPECT_EQ(fBus->TransactionCount() - before, unsigned(1 + kFWCmdDefaultRetries));
    iface->SetUnresponsive(false);
    // The same interface answers again without being plugged in anew, and its registers kept their
    // values through the silence.
    EXPECT_EQ(Read(iface, SimReg::kHardwareVersion, v), kIOReturnSuccess);
    EXPECT_EQ(v, iface->Profile().hardwareVersion);
}

} // namespace
