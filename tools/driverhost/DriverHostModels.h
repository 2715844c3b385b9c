// The simulated interfaces the driver host can plug, in one table: each model's name, its bus, its
// box type and the function that plugs it. The model list, the usage text, the check of the names
// the host is given and the plugging itself are loops over this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "driverhost/DriverHostSimulation.h"

// The buses, in the order the host plugs them: the USB interfaces that stand for themselves, the
// PCI Express functions, the devices on the USB controller, then the FireWire bus.
enum class DriverHostBus : uint8_t
{
    USBService, // a USB interface published as its own (outside) driver's service
    PCIe,       // a PCI Express function (behind Thunderbolt)
    USB,        // a device on the simulated USB controller
    FireWire,   // an interface on the simulated FireWire bus
};

struct DriverHostModel;
// Plugs one interface of the model into the simulation; false with the reason when it cannot be
// made. log tells which driver took it.
using DriverHostPlugFunction = bool (*)(DriverHostSimulation::Impl& simulation, const DriverHostModel& model,
                                        void (*log)(const std::string&), std::string& error);

struct DriverHostModel
{
    const char* name; // as the simulation spells it; names match in any case
    DriverHostBus bus;
    // The box type of the simulated model: its register model and profile (FireWire, the USB
    // hybrids); 0 for the models that have none (their simulation knows them by name).
    uint32_t boxType;
    DriverHostPlugFunction plug;
};

// The plug functions (DriverHostSimulation.cpp).
bool DriverHostPlugFireWire(DriverHostSimulation::Impl&, const DriverHostModel&, void (*)(const std::string&),
                            std::string&);
bool DriverHostPlugZozovoz2USB(DriverHostSimulation::Impl&, const DriverHostModel&,
                               void (*)(const std::string&), std::string&);
bool DriverHostPlugUSBHybrid(DriverHostSimulation::Impl&, const DriverHostModel&,
                             void (*)(const std::string&), std::string&);
// A USB device that only enumerates (no driver takes it): plugged before the USB interfaces, so
// that their drivers see it as a sibling.
bool DriverHostPlugPlainUSB(DriverHostSimulation::Impl&, const DriverHostModel&, void (*)(const std::string&),
                            std::string&);
bool DriverHostPlugNapril(DriverHostSimulation::Impl&, const DriverHostModel&, void (*)(const std::string&),
                          std::string&);
bool DriverHostPlugPCIe(DriverHostSimulation::Impl&, const DriverHostModel&, void (*)(const std::string&),
                        std::string&);
// The PCI video cards: their box type is the model id the card reports (+0x40 over Thunderbolt,
// +0x100 in firmware-update mode).
bool DriverHostPlugPCIVideo(DriverHostSimulation::Impl&, const DriverHostModel&, void (*)(const std::string&),
                            std::string&);

// Every simulated model, in the order the model list gives them: the FireWire models by box type,
// the models on the USB controller, the Napril family, the PCI Express interfaces.
inline constexpr DriverHostModel kDriverHostModels[] = {
    {"Karvo", DriverHostBus::FireWire, 1, DriverHostPlugFireWire},
    {"Brisko", DriverHostBus::FireWire, 2, DriverHostPlugFireWire},
    {"Zozovoz2", DriverHostBus::FireWire, 3, DriverHostPlugFireWire},
    {"BriskoHD", DriverHostBus::FireWire, 5, DriverHostPlugFireWire},
    {"Molvan", DriverHostBus::FireWire, 9, DriverHostPlugFireWire},
    {"Pexar", DriverHostBus::FireWire, 13, DriverHostPlugFireWire},
    {"Dravo", DriverHostBus::FireWire, 15, DriverHostPlugFireWire},
    {"Zel3", DriverHostBus::FireWire, 17, DriverHostPlugFireWire},
    {"Karvomk3", DriverHostBus::FireWire, 21, DriverHostPlugFireWire},
    {"Briskomk3", DriverHostBus::FireWire, 23, DriverHostPlugFireWire},
    {"Pexarmk3", DriverHostBus::FireWire, 25, DriverHostPlugFireWire},
    {"Molvanmk3", DriverHostBus::FireWire, 27, DriverHostPlugFireWire},
    {"Zel4", DriverHostBus::FireWire, 33, DriverHostPlugFireWire},
    {"Pexarmk3Hybrid", DriverHostBus::FireWire, 48, DriverHostPlugFireWire},
    {"Glendo", DriverHostBus::FireWire, 51, DriverHostPlugFireWire},
    {"Karvomk3Hybrid", DriverHostBus::FireWire, 53, DriverHostPlugFireWire},
    {"Briskomk3Hybrid", DriverHostBus::FireWire, 55, DriverHostPlugFireWire},
    {"Sorvik", DriverHostBus::FireWire, 57, DriverHostPlugFireWire},
    {"Fenno", DriverHostBus::FireWire, 69, DriverHostPlugFireWire},
    {"Zozovoz2USB", DriverHostBus::USB, 0, DriverHostPlugZozovoz2USB},
    {"GlendoUSB", DriverHostBus::USB, 51, DriverHostPlugUSBHybrid},
    {"Karvomk3USB", DriverHostBus::USB, 53, DriverHostPlugUSBHybrid},
    {"Briskomk3USB", DriverHostBus::USB, 55, DriverHostPlugUSBHybrid},
    {"USBSibling", DriverHostBus::USB, 0, DriverHostPlugPlainUSB},
    {"napril1", DriverHostBus::USBService, 0, DriverHostPlugNapril},
    {"napril2", DriverHostBus::USBService, 0, DriverHostPlugNapril},
    {"Vizodi", DriverHostBus::PCIe, 0, DriverHostPlugPCIe},
    {"Lumac", DriverHostBus::PCIe, 0x001, DriverHostPlugPCIVideo},
    {"LumacTB", DriverHostBus::PCIe, 0x041, DriverHostPlugPCIVideo},
    {"LumacUpdate", DriverHostBus::PCIe, 0x101, DriverHostPlugPCIVideo},
    {"OQL-SDI", DriverHostBus::PCIe, 0x002, DriverHostPlugPCIVideo},
    {"OQL-SDI-TB", DriverHostBus::PCIe, 0x042, DriverHostPlugPCIVideo},
    {"OQL-SDI-Update", DriverHostBus::PCIe, 0x102, DriverHostPlugPCIVideo},
};

namespace driverhost_detail
{
constexpr char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
constexpr bool SameName(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b))
            return false;
    return *a == *b;
}
constexpr bool NamesAreDistinct()
{
    for (const DriverHostModel& a : kDriverHostModels)
        for (const DriverHostModel& b : kDriverHostModels)
            if (&a != &b && SameName(a.name, b.name))
                return false;
    return true;
}
} // namespace driverhost_detail
// A name picks one model, in any case.
static_assert(driverhost_detail::NamesAreDistinct(), "two simulated models share a name");

// The table entry of a model by its name (any case), or null.
const DriverHostModel* DriverHostFindModel(const std::string& name);
// The box type of a simulated FireWire model by its name (any case), with the name as the
// simulation spells it; false when there is no such FireWire model.
bool DriverHostModelBoxType(const std::string& model, uint32_t& boxType, std::string* name = nullptr);
// A model on the simulated USB controller by its name (any case): the Zozovoz2 on USB
// ("Zozovoz2USB"), the hybrids on USB ("GlendoUSB", "Karvomk3USB", "Briskomk3USB": box types 51,
// 53 and 55) and a plain USB device no driver takes ("USBSibling", to plug beside them); false
// when there is no such model.
bool DriverHostUSBModel(const std::string& model, std::string* name = nullptr);
// An interface plugged as a PCI Express function, by its name (any case).
bool DriverHostPCIeModel(const std::string& model, std::string* name = nullptr);
// The simulated models in table order, separated by ", ".
std::string DriverHostModelList();
// The models for the usage text: one indented line per bus (wrapped), each naming its models.
std::string DriverHostModelUsage();
