// The parameter blob a Napril interface keeps in its flash, as the console reads it back to
// rebuild its model: loaded into both models' devices. The first byte's lowest bit asks for the
// blob's checksum word to be made right (a blob whose sum does not match is refused before any
// value is read, which a fuzzer would seldom get past); the rest are the blob's words, in this
// machine's order, zero where the input ends. Each model is one for the whole run (it takes longer
// to make than a blob to load).
#include "usb/DeviceNapril.h"
#include "usb/NaprilSerializer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
struct DiscardingClient : NaprilSerializer::CoreDeviceClient
{
    void SetValueByParamIDFromSerializer(uint32_t globalID, float value, Napril::RegList& list) override
    {
        uint32_t word;
        std::memcpy(&word, &value, sizeof word);
        list.Append(globalID, word);
    }
};

NaprilSerializer::BlobOffsetMap const& Offsets()
{
    static NaprilSerializer::BlobOffsetMap const map = []
    {
        NaprilSerializer::BlobOffsetMap m;
        NaprilSerializer::GenerateBlobOffsetMap(m);
        return m;
    }();
    return map;
}

template <class Model> void LoadInto(DevType kind, bool fixChecksum, NaprilSerializer::Blob blob)
{
    static Model* const model = [kind]
    {
        DeviceInfo info;
        info.fDevType = kind;
        return new Model(info);
    }();
    if (fixChecksum)
        blob.fWords[1] = NaprilSerializer::CalculateChecksum(Offsets(), model, blob);
    DiscardingClient client;
    Napril::RegList list;
    NaprilSerializer::Load(client, Offsets(), model, blob, list);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    NaprilSerializer::Blob blob;
    std::memcpy(blob.fWords.data(), data + 1, std::min(size - 1, sizeof blob.fWords));
    const bool fixChecksum = (data[0] & 1) != 0;
    LoadInto<DeviceNapril>(15, fixChecksum, blob);
    LoadInto<DeviceNaprilII>(21, fixChecksum, blob);
    return 0;
}
