/*
 * Gathers the driver host's settings from the command line and a configuration file, then starts
 * its drivers. Arguments are parsed first, and the marks they leave in the options let the file
 * fill in only what was not given, though some lists take entries from both. The interface models
 * are checked after that, because the check adds a default to an empty list, which the file reader
 * would take for a choice already made. Starting drivers is separate: built-in ones come first,
 * then bundles from a folder, and one failure does not stop the rest.
 */
#include "driverhost/DriverHost.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

#include "driverhost/DriverHostDunsel.h"
#include "driverhost/DriverHostFendral.h"
#include "driverhost/DriverHostTrebbin.h"
#include "iocore/IOService.h"

const char* const kDriverHostDefaultModel = "Karvo";

namespace
{
// A limit's value: a whole number from 1 to the limit's most; false with the reason otherwise.
bool LimitValue(const DriverHostLimitOption& l, const std::string& text, unsigned long long& value,
                std::string& error)
{
    // Twelve digits at most keeps std::stoull from throwing on overflow. Text that is empty,
    // signed or too long becomes 0, which the range test below refuses together with a real 0.
    // Leading zeros pass, so "007" is 7.
    const bool digits =
        !text.empty() && text.size() <= 12 && text.find_first_not_of("0123456789") == std::string::npos;
    value = digits ? std::stoull(text) : 0;
    if (value >= 1 && value <= l.most)
        return true;
    error = std::string(l.name) + " is a whole number from 1 to " + std::to_string(l.most) + ", not " + text;
    return false;
}

// The pointer leads into the static table, so it stays valid for the rest of the run; nullptr
// means the name is not a limit.
const DriverHostLimitOption* FindLimit(const std::string& name)
{
    for (const DriverHostLimitOption& l : DriverHostLimitOptions())
        if (name == l.name)
            return &l;
    return nullptr;
}

std::string Trim(const std::string& s)
{
    // The carriage return is here so that files with Windows line ends read the same.
    const char* ws = " \t\r";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}
} // namespace

// One table serves both sources: a name here is an option once "--" is put before it, and a
// configuration key as it stands. A new entry is therefore accepted in both places with no change
// to the parsers. The largest value must fit the field that the setter casts to, as 3600000 fits
// an int.
const std::vector<DriverHostLimitOption>& DriverHostLimitOptions()
{
    static const std::vector<DriverHostLimitOption> limits = {
        {"greeting-timeout", "milliseconds a new program has to greet", 3600000,
         [](const DriverHostOptions& o)
         { return static_cast<unsigned long long>(o.socketLimits.greetingMs); },
         [](DriverHostOptions& o, unsigned long long v) { o.socketLimits.greetingMs = static_cast<int>(v); }},
        {"connections-per-user", "connections of one user at once", 1000000,
         [](const DriverHostOptions& o)
         { return static_cast<unsigned long long>(o.socketLimits.connectionsPerUser); },
         [](DriverHostOptions& o, unsigned long long v) { o.socketLimits.connectionsPerUser = v; }},
        {"clients-per-connection", "user clients one connection holds at once", 1000000,
         [](const DriverHostOptions& o)
         { return static_cast<unsigned long long>(o.userLimits.userClientsPerConnection); },
         [](DriverHostOptions& o, unsigned long long v) { o.userLimits.userClientsPerConnection = v; }},
        {"clients-per-user", "user clients of one user at once", 1000000,
         [](const DriverHostOptions& o)
         { return static_cast<unsigned long long>(o.userLimits.userClientsPerUser); },
         [](DriverHostOptions& o, unsigned long long v) { o.userLimits.userClientsPerUser = v; }},
        {"buffers-per-connection", "shared buffers one connection holds at once", 1000000,
         [](const DriverHostOptions& o)
         { return static_cast<unsigned long long>(o.userLimits.sharedBuffersPerConnection); },
         [](DriverHostOptions& o, unsigned long long v) { o.userLimits.sharedBuffersPerConnection = v; }},
        {"buffers-per-user", "shared buffers of one user at once", 1000000,
         [](const DriverHostOptions& o)
         { return static_cast<unsigned long long>(o.userLimits.sharedBuffersPerUser); },
         [](DriverHostOptions& o, unsigned long long v) { o.userLimits.sharedBuffersPerUser = v; }},
    };
    return limits;
}

// Stops at the first bad argument, and what was stored before it stays in options. A repeated
// single value such as --socket keeps the last one, while --interface and --video-device add to
// their lists.
bool DriverHostParseArguments(int argc, const char* const* argv, DriverHostOptions& options,
                              std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i] ? argv[i] : "";
        std::string value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        // Only the first "=" splits, so "--config=a=b" has the value "a=b". A word without leading
        // dashes is left whole and ends up as an unknown option.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos)
        {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        if ((arg == "--help" || arg == "-h") && !hasValue)
        {
            // Parsing goes on after this, so a bad argument later on still makes the call fail.
            // "--help=x" does not get here and is reported as unknown.
            options.help = true;
            continue;
        }
        if (arg == "--stored-settings")
        {
            // Bare it is on; "=on" and "=off" say it outright, and "=off" keeps the stored ones away.
            if (hasValue && value != "on" && value != "off")
            {
                error = arg + " is on or off, not " + (value.empty() ? "nothing" : value);
                return false;
            }
            options.storedSettings = !hasValue || value == "on";
            options.storedSettingsGiven = true;
            continue;
        }
        if (arg == "--foreground" || arg == "--loopback" || arg == "--loopback-direct" || arg == "--hotplug")
        {
            if (hasValue)
            {
                error = arg + " takes no value";
                return false;
            }
            if (arg == "--foreground")
                options.foreground = true;
            else if (arg == "--hotplug")
                options.hotplug = true;
            else
            {
                // The later of the two options decides: "--loopback-direct --loopback" leaves
                // loopback on and direct off. The given mark keeps the file from changing either.
                options.loopback = options.loopbackGiven = true;
                options.loopbackDirect = arg == "--loopback-direct";
            }
            continue;
        }
        const DriverHostLimitOption* limit = arg.rfind("--", 0) == 0 ? FindLimit(arg.substr(2)) : nullptr;
        if (arg != "--socket" && arg != "--config" && arg != "--drivers" && arg != "--interface" &&
            arg != "--video-device" && !limit)
        {
            error = "unknown option " + arg;
            return false;
        }
        if (!hasValue)
        {
            if (i + 1 >= argc || !argv[i + 1])
            {
                error = arg + " needs a value";
                return false;
            }
            // The next argument is consumed whatever it looks like: "--socket --hotplug" makes
            // "--hotplug" the path.
            value = argv[++i];
        }
        if (value.empty())
        {
            error = arg + " needs a value";
            return false;
        }
        unsigned long long number = 0;
        if (limit && !LimitValue(*limit, value, number, error))
            return false;
        if (limit)
        {
            limit->set(options, number);
            // The name is noted so that the same key in the configuration file does not overwrite
            // this value.
            options.limitsGiven.push_back(limit->name);
        }
        else if (arg == "--socket")
            options.socketPath = value;
        else if (arg == "--config")
            options.configPath = value;
        else if (arg == "--drivers")
            options.driversFolder = value;
        else if (arg == "--video-device")
            options.videoDevices.push_back(value);
        else
            options.interfaces.push_back(value);
    }
    return true;
}

// Runs after the arguments are parsed, since it relies on what they left in options. Reading ends
// at the first bad line, with path and line number in the error, and settings from earlier lines
// remain.
bool DriverHostReadConfig(const std::string& path, DriverHostOptions& options, std::string& error)
{
    std::ifstream in(path);
    if (!in)
    {
        error = "cannot read " + path;
        return false;
    }
    // Taken before the loop, because the file's own entries fill the same list. Tested inside the
    // loop instead, the second of two interface lines would be dropped as if the command line had
    // given the first.
    const bool interfacesGiven = !options.interfaces.empty();
    std::string line;
    int number = 0;
    while (std::getline(in, line))
    {
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // A "#" starts a comment anywhere in the line, even within a value: "socket=/tmp/a#b"
        // gives "/tmp/a".
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        line = Trim(line);
        if (line.empty())
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
        {
            error = where + "expected key=value";
            return false;
        }
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (value.empty())
        {
            error = where + key + " has no value";
            return false;
        }
        if (key == "socket")
        {
            // An empty path means not set yet, so the command line wins, and among several such
            // lines in the file the first one does. The same holds for drivers.
            if (options.socketPath.empty())
                options.socketPath = value;
        }
        else if (key == "drivers")
        {
            if (options.driversFolder.empty())
                options.driversFolder = value;
        }
        else if (key == "generator")
            options.generators.push_back(value);
        else if (key == "card")
            options.cardLines.push_back(value);
        else if (key == "video")
            options.videoLines.push_back(value);
        else if (key == "interface")
        {
            if (!interfacesGiven)
                options.interfaces.push_back(value);
        }
        else if (key == "video-device")
            options.videoDevices.push_back(value);
        else if (key == "loopback" || key == "stored-settings")
        {
            // The value is checked even where the command line already decided, so a misspelled
            // one is still an error. "direct" passes for loopback alone.
            if (value != "on" && value != "off" && (key != "loopback" || value != "direct"))
            {
                error = where + key +
                        (key == "loopback" ? " is on, off or direct, not " : " is on or off, not ") + value;
                return false;
            }
            if (key == "loopback" && !options.loopbackGiven)
            {
                options.loopback = value != "off";
                options.loopbackDirect = value == "direct";
            }
            else if (key == "stored-settings" && !options.storedSettingsGiven)
                options.storedSettings = value == "on";
        }
        else if (const DriverHostLimitOption* limit = FindLimit(key))
        {
            unsigned long long number = 0;
            if (!LimitValue(*limit, value, number, error))
            {
                error = where + error;
                return false;
            }
            // The range check has already run, so a bad limit is reported even if it would be
            // ignored. Keys from the file are not noted in the list, so the last of several equal
            // lines counts.
            if (std::find(options.limitsGiven.begin(), options.limitsGiven.end(), key) ==
                options.limitsGiven.end())
                limit->set(options, number);
        }
        else
        {
            error = where + "unknown key " + key;
            return false;
        }
    }
    return true;
}

// The list is changed in place: an empty one gets the default model, and each entry is replaced by
// the name its model carries. Duplicates stay, and one unknown name fails the whole check.
bool DriverHostCheckInterfaces(DriverHostOptions& options, std::string& error)
{
    if (options.interfaces.empty())
        options.interfaces.push_back(kDriverHostDefaultModel);
    for (std::string& m : options.interfaces)
    {
        const DriverHostModel* model = DriverHostFindModel(m);
        if (!model)
        {
            error = "unknown interface model " + m + " (the models are " + DriverHostModelList() + ")";
            return false;
        }
        m = model->name;
    }
    return true;
}

// The order here is the order in which they start.
const std::vector<DriverHostDriver>& DriverHostBuiltInDrivers()
{
    // The drivers linked into the host.
    static const std::vector<DriverHostDriver> drivers{{"Fendral", DriverHostStartFendral},
                                                       {"Dunsel", DriverHostStartDunsel},
                                                       {"Trebbin", DriverHostStartTrebbin}};
    return drivers;
}

// Returns how many drivers started, built-in and loaded together. Failures are only logged, so the
// caller has to judge a low count or 0. An unreadable folder still returns the built-in ones. log
// is called without a test for null.
int DriverHostStartDrivers(const std::string& folder, void (*log)(const std::string&))
{
    int started = 0;
    for (const DriverHostDriver& d : DriverHostBuiltInDrivers())
    {
        if (d.start(log))
            ++started;
        else
            log(std::string("driver ") + d.name + " did not start");
    }
    if (folder.empty())
        return started;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
    {
        log("cannot read the driver folder " + folder);
        return started;
    }
    std::vector<std::string> bundles;
    while (dirent* e = readdir(dir))
    {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        const std::string path = folder + "/" + name;
        // Only a folder entry with a regular Contents/Info.plist counts as a bundle; others are
        // passed over without a log line. stat follows symbolic links, so a linked bundle is
        // accepted too.
        if (stat((path + "/Contents/Info.plist").c_str(), &st) == 0 && S_ISREG(st.st_mode))
            bundles.push_back(path);
    }
    closedir(dir);
    // readdir promises no order, which is why the paths are collected before any is loaded. The
    // comparison is by bytes, so "B" comes before "a".
    std::sort(bundles.begin(), bundles.end()); // the same order on every start
    for (const std::string& b : bundles)
    {
        if (IOCatalogueLoadDriverBundle(b.c_str()))
            ++started;
        else
            log("cannot load the driver bundle " + b);
    }
    return started;
}
