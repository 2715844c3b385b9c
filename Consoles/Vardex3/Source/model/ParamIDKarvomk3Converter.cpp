/*
 * Translates the console's global parameter identifiers into the interface's table addresses and
 * finds the Value behind an address that comes back. Both directions read the same constant row
 * tables: ConvertGlobalIDToParamIDKarvomk3 picks a section's converter, which searches by console
 * parameter, while GetValueInfo picks a table's lookup, which searches by interface row and asks
 * fDevice for the Value. An address packs table, page, row and index into one byte each. The two
 * directions are not exact mirrors, since output channels are folded into pairs and one input
 * parameter is only received.
 */
#include "model/ParamIDKarvomk3Converter.h"

#include "model/Device.h"

namespace
{
// One row of a page: console parameter, interface row, data size, flags.
struct Row
{
    int param;
    unsigned row;
    uint32_t size;
    uint32_t flags;
};

// Finds a row by console parameter, for the way out. The array length is deduced, so tables of
// different sizes need no count, and the pointer stays valid because the tables are static. Null
// means the page has no such parameter.
template <size_t N> Row const* ByParam(Row const (&rows)[N], int param)
{
    for (Row const& r : rows)
    {
        if (r.param == param)
        {
            return &r;
        }
    }
    return nullptr;
}

template <size_t N> Row const* ByRow(Row const (&rows)[N], unsigned row)
{
    for (Row const& r : rows)
    {
        if (r.row == row)
        {
            return &r;
        }
    }
    return nullptr;
}

// Inputs table, page 0 (23 is reported by the interface and never sent).
constexpr Row kInputPage[] = {
    {6, 0, 1, 0},   {7, 1, 1, kParamFlagStereoPair},
    {2, 2, 4, 0},   {15, 3, 1, 0},
    {16, 4, 1, 0},  {17, 5, 4, 0},
    {18, 6, 1, 0},  {19, 7, 1, 0},
    {20, 8, 1, 0},  {3, 9, 1, 0},
    {5, 10, 1, 0},  {21, 11, 1, 0},
    {22, 12, 4, 0}, {23, 13, 1, 0},
};
// The entry stays in kInputPage so that incoming row 13 still finds its Value; only the outgoing
// input converter refuses it.
constexpr int kReceiveOnlyInputParam = 23;
// A page whose only row is the on switch (EQ on, dynamics on).
constexpr Row kEnablePage[] = {{1, 0, 1, 0}};
// Listed in row order, which is not parameter order: row 0 is console parameter 4, and parameter 1
// is row 2.
constexpr Row kEQBandPage[] = {{4, 0, 1, 0}, {5, 1, 1, 0}, {1, 2, 4, 0}, {2, 3, 4, 0}, {3, 4, 4, 0}};
constexpr Row kCompPage[] = {{1, 0, 1, 0}, {2, 1, 4, 0}, {3, 2, 4, 0}, {4, 3, 4, 0},
                             {5, 4, 4, 0}, {6, 5, 4, 0}, {8, 6, 1, 0}};
constexpr Row kLevelerPage[] = {{1, 0, 1, 0}, {2, 1, 1, 0}, {4, 2, 4, 0}, {3, 3, 4, 0}};
constexpr Row kRevSendPage[] = {{1, 0, 4, 0}, {2, 1, 4, 0}, {3, 2, 4, 0}};
// Outputs table, page 12: the master rows (console page 13) and the output's mute and fader
// (console page 0).
constexpr Row kOutputMasterRows[] = {{1, 0, 1, 0}, {2, 1, 1, 0}, {3, 2, 1, 0}};
// These rows continue after the master rows 0 to 2, so on the shared page the row number alone
// tells which table, and so which console page, is meant.
constexpr Row kOutputPage0Rows[] = {{10, 3, 1, 0}, {11, 4, 4, 0}};
constexpr unsigned kOutputMasterPage = 12;
// Mix inputs (table 2, pages from 2).
constexpr Row kMixInputRows[] = {{1, 1, 1, 0},
                                 {2, 0, 1, 0},
                                 {3, 2, 4, kParamFlagMixPan},
                                 {4, 3, 4, 0},
                                 {5, 5, 4, kParamFlagMixPan},
                                 {6, 6, 4, kParamFlagMixPan},
                                 {7, 4, 1, kParamFlagMixPan}};
// Pages 0 and 1 of the mixes table hold the bus itself, so input 0 starts at page 2.
constexpr unsigned kMixInputFirstPage = 2;
// Mix busses (table 2, pages 0 and 1).
constexpr Row kBusRoutingRows[] = {{1, 0, 1, kParamFlagBusAssignment}, {2, 1, 1, 0}, {3, 2, 4, 0}};
constexpr Row kBusRevRows[] = {{1, 0, 4, 0}, {2, 1, 4, 0}, {3, 2, 4, 0}};
// Globals (table 0, page 0): console section, parameter, row.
struct GlobalRow
{
    int section;
    int param;
    unsigned row;
    uint32_t size;
    uint32_t flags;
};
constexpr int kConverterSectionTalkback = 5;
constexpr int kConverterSectionDevice = 6;
constexpr GlobalRow kGlobalRows[] = {
    {kConverterSectionDevice, 8, 0, 4, 0},    {kConverterSectionTalkback, 26, 1, 1, 0},
    {kConverterSectionTalkback, 27, 2, 1, 0}, {kConverterSectionTalkback, 22, 3, 1, 0},
    {kConverterSectionTalkback, 23, 4, 1, 0}, {kConverterSectionTalkback, 24, 5, 4, 0},
    {kConverterSectionTalkback, 25, 6, 4, 0}, {kConverterSectionDevice, 2, 7, 4, kParamFlagScopeReturn},
};
constexpr unsigned kScopeReturnRow = 7;
// Reverb (table 4, page 0).
constexpr Row kReverbRows[] = {
    {1, 0, 1, 0},   {2, 1, 1, 0},   {4, 2, 4, 0},  {5, 3, 4, 0},  {6, 4, 4, 0},
    {3, 5, 4, 0},   {10, 6, 4, 0},  {11, 7, 4, 0}, {12, 8, 4, 0}, {13, 9, 4, 0},
    {14, 10, 4, 0}, {15, 11, 4, 0}, {7, 12, 1, 0}, {8, 13, 4, 0}, {9, 14, 4, 0},
};

bool ChannelOK(int channel)
{
    return channel >= 0 && channel <= 0xFF;
}

// The rows of an input or output page by the console page (EQ bands 2 to 8, dynamics 9,
// compressor 10, leveler 11, reverb sends 12).
template <class F> auto WithEffectPage(int consolePage, F&& f)
{
    // The row tables are arrays of different lengths and so of different types, which is why the
    // caller passes a generic lambda instead of receiving a table. The lambda has to return the
    // same type for each of them.
    if (consolePage == 1 || consolePage == 9)
    {
        return f(kEnablePage);
    }
    if (consolePage >= 2 && consolePage <= 8)
    {
        return f(kEQBandPage);
    }
    if (consolePage == 10)
    {
        return f(kCompPage);
    }
    if (consolePage == 11)
    {
        return f(kLevelerPage);
    }
    return f(kRevSendPage); // 12; callers check the range
}

ParamValueInfo Info(Value* value, Row const& row)
{
    return ParamValueInfo{value, row.size, 0, row.flags};
}
} // namespace

uint32_t ParamIDKarvomk3Converter::ConvertGlobalIDToParamIDKarvomk3(unsigned long id) const
{
    // The second byte is the channel and the third the page, except in section 2, where they are
    // the mix bus and the input. Example: 0x01030002 is input channel 3, page 0, parameter 2,
    // which becomes row 2, index 3 of the inputs table.
    const int section = static_cast<int>(id >> 24 & 0xFF);
    const int channel = static_cast<int>(id >> 16 & 0xFF);
    const int page = static_cast<int>(id >> 8 & 0xFF);
    const int param = static_cast<int>(id & 0xFF);
    // Where unsigned long has 64 bits, the masks above drop the upper half, and 0x101000006 would
    // pass for input channel 0, parameter 6.
    if (id > 0xFFFFFFFFul)
    {
        return kNullParamID;
    }
    switch (section)
    {
    case 1:
        return ConvertToKarvomk3InputTable(page, param, channel);
    case 2:
        return ConvertToKarvomk3BusInputTable(page, param, channel);
    case 3:
        return ConvertToKarvomk3BusTable(page, param, channel);
    case 4:
        return ConvertToKarvomk3OutputTable(page, param, channel);
    case kConverterSectionTalkback:
        return ConvertToKarvomk3TalkbackTable(page, param, channel);
    case kConverterSectionDevice:
        return ConvertToKarvomk3DeviceTable(page, param, channel);
    case 7:
        return ConvertToKarvomk3ReverbTable(page, param, channel);
    default:
        return kNullParamID;
    }
}

uint32_t ParamIDKarvomk3Converter::ConvertToKarvomk3InputTable(int page, int param, int channel)
{
    if (!ChannelOK(channel))
    {
        return kNullParamID;
    }
    if (page == 0)
    {
        Row const* r = ByParam(kInputPage, param);
        if (r == nullptr || param == kReceiveOnlyInputParam)
        {
            return kNullParamID;
        }
        return MakeParamAddress(kParamTableInputs, 0, r->row, channel);
    }
    // The range test has to precede WithEffectPage, whose last branch would give any other page
    // the reverb send rows.
    if (page < 1 || page > 12)
    {
        return kNullParamID;
    }
    Row const* r = WithEffectPage(page, [param](auto const& rows) { return ByParam(rows, param); });
    return r == nullptr ? kNullParamID : MakeParamAddress(kParamTableInputs, page, r->row, channel);
}

uint32_t ParamIDKarvomk3Converter::ConvertToKarvomk3BusInputTable(int page, int param, int channel)
{
    // page: the input; channel: the mix bus.
    Row const* r = ByParam(kMixInputRows, param);
    // The shifted page must still fit its byte, so 253 is the highest input that can be addressed.
    if (r == nullptr || !ChannelOK(channel) || page < 0 || page + kMixInputFirstPage > 0xFF)
    {
        return kNullParamID;
    }
    // Example: identifier 0x02010304 is mix bus 1, input 3, parameter 4, which gives page 5, row
    // 3, index 1.
    return MakeParamAddress(kParamTableMixes, page + kMixInputFirstPage, r->row, channel);
}

uint32_t ParamIDKarvomk3Converter::ConvertToKarvomk3BusTable(int page, int param, int channel)
{
    Row const* r = page == 0   ? ByParam(kBusRoutingRows, param)
                   : page == 1 ? ByParam(kBusRevRows, param)
                               : nullptr;
    if (r == nullptr || !ChannelOK(channel))
    {
        return kNullParamID;
    }
    return MakeParamAddress(kParamTableMixes, page, r->row, channel);
}

uint32_t ParamIDKarvomk3Converter::ConvertToKarvomk3OutputTable(int page, int param, int channel)
{
    if (!ChannelOK(channel))
    {
        return kNullParamID;
    }
    // The interface addresses outputs in pairs, so channels 4 and 5 both give index 2.
    const unsigned pair = static_cast<unsigned>(channel) / 2;
    Row const* r = nullptr;
    unsigned ifPage = 0;
    if (page == 0)
    {
        r = ByParam(kOutputPage0Rows, param);
        ifPage = kOutputMasterPage;
    }
    else if (page == 13)
    {
        r = ByParam(kOutputMasterRows, param);
        ifPage = kOutputMasterPage;
    }
    else if (page >= 1 && page <= 12)
    {
        r = WithEffectPage(page, [param](auto const& rows) { return ByParam(rows, param); });
        // Effect pages sit one lower here, console 1 to 12 on interface 0 to 11, which leaves page
        // 12 for the master rows.
        ifPage = static_cast<unsigned>(page - 1);
    }
    return r == nullptr ? kNullParamID : MakeParamAddress(kParamTableOutputs, ifPage, r->row, pair);
}

namespace
{
uint32_t GlobalAddress(int section, int param)
{
    for (GlobalRow const& g : kGlobalRows)
    {
        // Section and parameter must both match: section 5, parameter 24 gives row 5, while
        // section 6, parameter 24 gives the null address.
        if (g.section == section && g.param == param)
        {
            return MakeParamAddress(kParamTableGlobals, 0, g.row, 0);
        }
    }
    return kNullParamID;
}
} // namespace

uint32_t ParamIDKarvomk3Converter::ConvertToKarvomk3TalkbackTable(int, int param, int)
{
    return GlobalAddress(kConverterSectionTalkback, param);
}

uint32_t ParamIDKarvomk3Converter::ConvertToKarvomk3DeviceTable(int, int param, int)
{
    return GlobalAddress(kConverterSectionDevice, param);
}

uint32_t ParamIDKarvomk3Converter::ConvertToKarvomk3ReverbTable(int page, int param, int)
{
    Row const* r = page == 0 ? ByParam(kReverbRows, param) : nullptr;
    return r == nullptr ? kNullParamID : MakeParamAddress(kParamTableReverbs, 0, r->row, 0);
}

ParamValueInfo ParamIDKarvomk3Converter::GetValueInfo(unsigned int address) const
{
    // Without a device there is nothing to look up, and an address at or above the table limit is
    // refused before it is taken apart; both give an empty result.
    if (fDevice == nullptr || address >= kParamIDTableLimit)
    {
        return {};
    }
    const unsigned table = address >> 24 & 0xFF;
    const unsigned page = address >> 16 & 0xFF;
    const unsigned row = address >> 8 & 0xFF;
    const unsigned index = address & 0xFF;
    switch (table)
    {
    case kParamTableGlobals:
        return GetValueGlobalsTable(page, row, index);
    case kParamTableInputs:
        return GetValueInputsTable(page, row, index);
    case kParamTableMixes:
        return GetValueMixesTable(page, row, index);
    case kParamTableOutputs:
        return GetValueOutputsTable(page, row, index);
    case kParamTableReverbs:
        return GetValueReverbsTable(page, row, index);
    default:
        return {};
    }
}

ParamValueInfo ParamIDKarvomk3Converter::GetValueGlobalsTable(unsigned page, unsigned row, unsigned) const
{
    if (page != 0)
    {
        return {};
    }
    for (GlobalRow const& g : kGlobalRows)
    {
        if (g.row == row)
        {
            // The row alone identifies the entry, since row numbers are unique over both sections.
            // Talkback parameters are in the device table too, so one lookup serves both. The
            // scope return has no Value here and comes back as a null pointer with its size and
            // flag.
            Value* value = row == kScopeReturnRow ? nullptr : fDevice->GetDeviceValueByName(g.param);
            return ParamValueInfo{value, g.size, 0, g.flags};
        }
    }
    return {};
}

ParamValueInfo ParamIDKarvomk3Converter::GetValueInputsTable(unsigned page, unsigned row,
                                                             unsigned index) const
{
    Row const* r = nullptr;
    if (page == 0)
    {
        r = ByRow(kInputPage, row);
    }
    else if (page >= 1 && page <= 12)
    {
        r = WithEffectPage(static_cast<int>(page), [row](auto const& rows) { return ByRow(rows, row); });
    }
    // Page 254 (patch-through) and everything else: no entry.
    if (r == nullptr)
    {
        return {};
    }
    return Info(fDevice->GetInputChannelValueByName(index, page, r->param), *r);
}

ParamValueInfo ParamIDKarvomk3Converter::GetValueMixesTable(unsigned page, unsigned row, unsigned index) const
{
    if (page >= kMixInputFirstPage)
    {
        Row const* r = ByRow(kMixInputRows, row);
        if (r == nullptr)
        {
            return {};
        }
        // Undoes the shift made on the way out: page 5, index 1 is input 3 in mix bus 1.
        return Info(fDevice->GetBusInputChannelValueByName(index, page - kMixInputFirstPage, r->param), *r);
    }
    Row const* r = page == 0 ? ByRow(kBusRoutingRows, row) : ByRow(kBusRevRows, row);
    if (r == nullptr)
    {
        return {};
    }
    return Info(fDevice->GetMixBusValueByName(index, page, r->param), *r);
}

ParamValueInfo ParamIDKarvomk3Converter::GetValueOutputsTable(unsigned page, unsigned row,
                                                              unsigned index) const
{
    // The pair is represented by its even channel. A change of channel 5 goes out as index 2 and
    // comes back as channel 4.
    const unsigned channel = 2 * index;
    if (page == kOutputMasterPage)
    {
        if (Row const* r = ByRow(kOutputMasterRows, row))
        {
            return Info(fDevice->GetOutputChannelValueByName(channel, 13, r->param), *r);
        }
        if (Row const* r = ByRow(kOutputPage0Rows, row))
        {
            return Info(fDevice->GetOutputChannelValueByName(channel, 0, r->param), *r);
        }
        return {};
    }
    if (page > kOutputMasterPage)
    {
        return {};
    }
    // Reverses the shift in ConvertToKarvomk3OutputTable: interface page 9 is console page 10, the
    // compressor, and its row 6 is parameter 8.
    const int consolePage = static_cast<int>(page) + 1;
    Row const* r = WithEffectPage(consolePage, [row](auto const& rows) { return ByRow(rows, row); });
    if (r == nullptr)
    {
        return {};
    }
    return Info(fDevice->GetOutputChannelValueByName(channel, consolePage, r->param), *r);
}

ParamValueInfo ParamIDKarvomk3Converter::GetValueReverbsTable(unsigned page, unsigned row, unsigned) const
{
    // Rows do not follow parameter order: row 5 is parameter 3 and row 12 is parameter 7.
    Row const* r = page == 0 ? ByRow(kReverbRows, row) : nullptr;
    if (r == nullptr)
    {
        return {};
    }
    return Info(fDevice->GetReverbValueByName(0, r->param), *r);
}
