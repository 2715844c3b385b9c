// The driver host program's setup: its options and configuration file, the drivers it starts and
// the simulated interfaces it is asked for.
#pragma once

#include <string>
#include <vector>

struct DriverHostOptions
{
    std::string socketPath;              // empty: the default in the user's runtime folder
    std::string configPath;              // key=value file, read when given
    std::string driversFolder;           // driver bundles to load, when given
    std::vector<std::string> interfaces; // simulated interface models
    bool foreground = false;
};

// Reads the command line (--socket PATH, --config FILE, --drivers DIR, --interface MODEL
// (repeatable), --foreground; "--name=value" also works). False with the reason on anything else.
bool DriverHostParseArguments(int argc, const char* const* argv, DriverHostOptions& options,
                              std::string& error);

// Reads the configuration file: lines of key=value ("socket", "drivers", "interface", the last
// repeatable), '#' starts a comment. Values fill only what the command line left unset; the
// interfaces of the file count only when the command line named none. False with the reason
// (and line) on an unreadable file, an unknown key or a malformed line.
bool DriverHostReadConfig(const std::string& path, DriverHostOptions& options, std::string& error);

// Completes the options: the default model when no interface is named; false with the reason
// when a model is not one the maker builds.
bool DriverHostCheckInterfaces(DriverHostOptions& options, std::string& error);
extern const char* const kDriverHostDefaultModel;

// Drivers built into the host: each start function registers its classes and personalities.
struct DriverHostDriver
{
    const char* name;
    bool (*start)();
};
const std::vector<DriverHostDriver>& DriverHostBuiltInDrivers();

// Starts the built-in drivers and loads the bundles found in folder (when not empty); returns
// how many started, reporting each failure through log.
int DriverHostStartDrivers(const std::string& folder, void (*log)(const std::string&));
