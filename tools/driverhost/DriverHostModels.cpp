/*
 * Answers questions about the simulated models by scanning the constant table kDriverHostModels.
 * The per-bus checks go through one name lookup and then a bus filter, and hand back the table's
 * spelling of the name. The list and usage texts are rebuilt from the table on each call, so a new
 * table row shows up in both.
 */
#include "driverhost/DriverHostModels.h"

#include <strings.h>

namespace
{
const DriverHostModel* FindOnBus(const std::string& name, DriverHostBus bus)
{
    // The bus must match too: GlendoUSB has box type 51 like Glendo, yet a FireWire lookup of it
    // gives null.
    const DriverHostModel* m = DriverHostFindModel(name);
    return m && m->bus == bus ? m : nullptr;
}

bool Found(const DriverHostModel* m, std::string* name)
{
    if (m && name)
        *name = m->name;
    return m != nullptr;
}

const char* BusTitle(DriverHostBus bus)
{
    switch (bus)
    {
    case DriverHostBus::FireWire:
        return "FireWire";
    case DriverHostBus::USB:
        return "USB";
    case DriverHostBus::USBService:
        return "USB, as their own driver's service";
    case DriverHostBus::PCIe:
        return "PCI Express";
    }
    return "";
}

// Usage lines stay within this width; a model name is never split.
const size_t kUsageWidth = 100;
} // namespace

const DriverHostModel* DriverHostFindModel(const std::string& name)
{
    for (const DriverHostModel& m : kDriverHostModels)
        if (strcasecmp(name.c_str(), m.name) == 0)
            return &m;
    return nullptr;
}

// On failure neither boxType nor name is written.
bool DriverHostModelBoxType(const std::string& model, uint32_t& boxType, std::string* name)
{
    const DriverHostModel* m = FindOnBus(model, DriverHostBus::FireWire);
    if (m)
        boxType = m->boxType;
    return Found(m, name);
}

bool DriverHostUSBModel(const std::string& model, std::string* name)
{
    return Found(FindOnBus(model, DriverHostBus::USB), name);
}

bool DriverHostPCIeModel(const std::string& model, std::string* name)
{
    return Found(FindOnBus(model, DriverHostBus::PCIe), name);
}

std::string DriverHostModelList()
{
    std::string list;
    for (const DriverHostModel& m : kDriverHostModels)
        list += (list.empty() ? "" : ", ") + std::string(m.name);
    return list;
}

std::string DriverHostModelUsage()
{
    std::string text;
    // This order is separate from the enum's, and a bus left out here would drop its models from
    // the usage text.
    for (DriverHostBus bus :
         {DriverHostBus::FireWire, DriverHostBus::USB, DriverHostBus::USBService, DriverHostBus::PCIe})
    {
        std::string line = "    " + std::string(BusTitle(bus)) + ":";
        bool first = true;
        for (const DriverHostModel& m : kDriverHostModels)
        {
            if (m.bus != bus)
                continue;
            const std::string name = m.name;
            // After Briskomk3 the FireWire line has 96 characters; 96 + 2 + 8 is over 100, so
            // Pexarmk3 opens a new line.
            if (!first && line.size() + 2 + name.size() > kUsageWidth)
            {
                text += line + ",\n";
                line = "      " + name;
            }
            else
                line += (first ? " " : ", ") + name;
            first = false;
        }
        text += line + "\n";
    }
    return text;
}
