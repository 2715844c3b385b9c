// libFuzzer target of the USB provider's interrupt-in messages: the input is one received packet
// (run fuzz_USBInterruptIn -max_len=300).
#include <cstdlib>

#include "ReceivePathChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!receivecheck::CheckPacket(data, size))
        std::abort();
    return 0;
}
