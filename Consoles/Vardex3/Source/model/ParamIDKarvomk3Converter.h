#pragma once
// The effects-generation interfaces' own parameter addresses and their translation to and from
// the console's parameter identifiers.
//
// An address is table (bits 24-31), page (16-23), row (8-15) and index (0-7). Tables: 0 globals,
// 1 inputs (index: the input), 2 mixes (index: the mix bus; pages from 2 are the mix inputs,
// input = page - 2), 3 outputs (index: the output pair, output / 2), 4 reverbs. Each address
// answers the console Value it reports, its data size on the wire (1 or 4 bytes) and the side
// effects the parameter handler acts on.
#include <cstdint>

class Device;
class Value;

constexpr uint32_t kNullParamID = 0xFFFFFFFF;
// Addresses from here on (table 5 and above) have no entry.
constexpr uint32_t kParamIDTableLimit = 0x05000000;

enum eParamIDFlags : uint32_t
{
    kParamFlagBusAssignment = 0x1, // the mix bus output assignment
    kParamFlagStereoPair = 0x2,    // an input's stereo pair setting
    kParamFlagMixPan = 0x4,        // a mix input's pan, balance, width or balance/width preference
    kParamFlagScopeReturn = 0x8,   // the scope return pair (no Value)
};

enum eParamIDTable : uint32_t
{
    kParamTableGlobals = 0,
    kParamTableInputs = 1,
    kParamTableMixes = 2,
    kParamTableOutputs = 3,
    kParamTableReverbs = 4,
};

constexpr uint32_t MakeParamAddress(uint32_t table, uint32_t page, uint32_t row, uint32_t index)
{
    return (table & 0xFF) << 24 | (page & 0xFF) << 16 | (row & 0xFF) << 8 | (index & 0xFF);
}

// What an address reports; the empty record (none, 0, 0, 0) for an address without an entry.
struct ParamValueInfo
{
    Value* value = nullptr;
    uint32_t dataSize = 0;
    uint32_t reserved = 0;
    uint32_t flags = 0;
};

class ParamIDKarvomk3Converter
{
public:
    explicit ParamIDKarvomk3Converter(Device* device) : fDevice(device) {}
    virtual ~ParamIDKarvomk3Converter() = default;

    // Console identifier (section, channel, page, parameter) to address; kNullParamID when the
    // interface has no such parameter.
    uint32_t ConvertGlobalIDToParamIDKarvomk3(unsigned long id) const;
    static uint32_t ConvertToKarvomk3InputTable(int page, int param, int channel);
    // For the mix inputs the page argument is the input and the channel argument the mix bus.
    static uint32_t ConvertToKarvomk3BusInputTable(int page, int param, int channel);
    static uint32_t ConvertToKarvomk3BusTable(int page, int param, int channel);
    static uint32_t ConvertToKarvomk3OutputTable(int page, int param, int channel);
    static uint32_t ConvertToKarvomk3TalkbackTable(int page, int param, int channel);
    static uint32_t ConvertToKarvomk3DeviceTable(int page, int param, int channel);
    static uint32_t ConvertToKarvomk3ReverbTable(int page, int param, int channel);

    // Address to Value, data size and flags.
    ParamValueInfo GetValueInfo(unsigned int address) const;
    uint32_t GetDataSize(unsigned int address) const { return GetValueInfo(address).dataSize; }

private:
    ParamValueInfo GetValueGlobalsTable(unsigned page, unsigned row, unsigned index) const;
    ParamValueInfo GetValueInputsTable(unsigned page, unsigned row, unsigned index) const;
    ParamValueInfo GetValueMixesTable(unsigned page, unsigned row, unsigned index) const;
    ParamValueInfo GetValueOutputsTable(unsigned page, unsigned row, unsigned index) const;
    ParamValueInfo GetValueReverbsTable(unsigned page, unsigned row, unsigned index) const;

    Device* fDevice;
};
