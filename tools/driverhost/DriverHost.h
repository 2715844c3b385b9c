// The driver host program's setup: its options and configuration file, the drivers it starts and
// the simulated interfaces it is asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driverhost/DriverHostModels.h"
#include "host/IOKitSocketServer.h"
#include "iocore/IOUserLimits.h"

struct DriverHostOptions
{
    std::string socketPath;                // empty: the default in the user's runtime folder
    std::string configPath;                // key=value file, read when given
    std::string driversFolder;             // driver bundles to load, when given
    std::vector<std::string> interfaces;   // simulated interface models
    std::vector<std::string> videoDevices; // FireWire video interfaces (DriverHostVideo.h)
    bool foreground = false;
    // A cable from the simulated interfaces' outputs to their inputs (loopback), or their streams
    // straight back, sample for sample (loopbackDirect; the mixers bypassed).
    bool loopback = false;
    bool loopbackDirect = false;
    bool loopbackGiven = false; // set on the command line: the file's value does not count
    // What the physical inputs of the mixing interfaces carry ("MODEL INPUT silence|tone FREQUENCY
    // LEVEL|noise LEVEL"), from the configuration file's "generator" lines.
    std::vector<std::string> generators;
    // Control lines of the simulated PCI video cards ("MODEL genlock on|off", "MODEL restart",
    // "MODEL silent on|off"), from the configuration file's "card" lines: carried out in order once
    // the interfaces are plugged, before the host serves.
    std::vector<std::string> cardLines;
    // Control lines of the FireWire video interfaces ("NAME signal on|off"), from the configuration
    // file's "video" lines: carried out in order once the devices are plugged, before the host serves.
    std::vector<std::string> videoLines;
    // The settings the user stored for each device (its rate among them) are installed as it is
    // plugged, before its start is logged: a device comes back as the user left it.
    bool storedSettings = true;
    bool storedSettingsGiven = false; // set on the command line
    // Lines "plug MODEL" and "unplug MODEL" on standard input plug and unplug simulated interfaces
    // while the host runs; each is answered on standard output.
    bool hotplug = false;
    // What one program may cost the host: the socket's limits and the kernel's, set as it starts.
    IOKitSocketServer::Limits socketLimits;
    IOUserLimits userLimits{.userClientsPerConnection = 64,
                            .userClientsPerUser = 256,
                            .sharedBuffersPerConnection = 1024,
                            .sharedBuffersPerUser = 4096};
    std::vector<std::string> limitsGiven; // on the command line: the file's values do not count
    bool help = false;
};

// The limits a program may reach, each an option "--NAME N" and a file key "NAME=N".
struct DriverHostLimitOption
{
    const char* name;
    const char* what; // for the usage text
    unsigned long long most;
    unsigned long long (*get)(const DriverHostOptions&);
    void (*set)(DriverHostOptions&, unsigned long long);
};
const std::vector<DriverHostLimitOption>& DriverHostLimitOptions();

// Reads the command line (--socket PATH, --config FILE, --drivers DIR, --interface MODEL
// (repeatable), --video-device NAME (repeatable), --foreground, --loopback, --loopback-direct,
// --stored-settings[=on|off], --hotplug, --help, and the limits, each a whole number from 1; "--name=value"
// also works for the options with a value). False with the reason on anything else.
bool DriverHostParseArguments(int argc, const char* const* argv, DriverHostOptions& options,
                              std::string& error);

// Reads the configuration file: lines of key=value ("socket", "drivers", "interface", "video-device", the
// last two, "generator" and "card" repeatable, "loopback" = on, off or direct, "stored-settings" = on or off,
// and the limits by their names),
// '#' starts a comment. Values fill only what the command line left unset; the interfaces of the file count
// only when the command line named none. False with the reason (and line) on an unreadable file, an unknown
// key, a malformed line or a loopback value other than on, off or direct.
bool DriverHostReadConfig(const std::string& path, DriverHostOptions& options, std::string& error);

// Completes the options: the default model when no interface is named, and each name as the
// simulation spells it (names match in any case); false with the reason (and the models there
// are) when a model is not in the model table (DriverHostModels.h).
bool DriverHostCheckInterfaces(DriverHostOptions& options, std::string& error);
extern const char* const kDriverHostDefaultModel;

// Drivers built into the host: each start function checks that its classes are present and
// registers its personalities (matching runs for the services that appear later); log tells why
// a driver does not start.
struct DriverHostDriver
{
    const char* name;
    bool (*start)(void (*log)(const std::string&));
};
const std::vector<DriverHostDriver>& DriverHostBuiltInDrivers();

// Starts the built-in drivers and loads the bundles found in folder (when not empty); returns
// how many started, reporting each failure through log.
int DriverHostStartDrivers(const std::string& folder, void (*log)(const std::string&));
