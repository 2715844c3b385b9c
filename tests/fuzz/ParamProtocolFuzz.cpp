// The parameter byte protocol as an effects interface sends it: packets through the console's
// packet layer and message parser to the handler that applies them to a real effects model. The
// input is a run of packets, each a length byte and then that many bytes (fewer at the end); the
// console's side sends one packet before each it receives, as the link alternates them. The model
// is one for the whole run (it takes longer to make than an input to handle).
#include "links/ParamHandler.h"
#include "links/VardexParamTransceiver.h"
#include "model/DeviceFXReference.h"
#include "model/ParamIDKarvomk3Converter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
struct QuietClient : ParamHandlerClient
{
    void UpdateDisplayedPan(unsigned long, unsigned long) override {}
    void SetVardexBusAssignment(unsigned long, unsigned long) override {}
    void AddParamHandlerNotification(unsigned long) override {}
    void UpdateEffectsCount(unsigned char, float) override {}
    void ScopeReturnPairChanged(unsigned long) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DeviceFXReference* const model = new DeviceFXReference(DeviceInfo());
    static ParamIDKarvomk3Converter converter{model};
    QuietClient client;
    ParamHandler handler(&client, &converter);
    std::unique_ptr<MsgParser> parser = std::make_unique<VardexParamMsgParser>(&handler);
    VardexParamTransceiver transceiver(parser);
    unsigned char out[FWMsgTransceiver::kPacketRoom];
    size_t at = 0;
    while (at < size)
    {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        ++at;
        int count = 0;
        transceiver.Transmit(out, count);
        transceiver.Receive(data + at, static_cast<int>(length));
        at += length;
    }
    return 0;
}
