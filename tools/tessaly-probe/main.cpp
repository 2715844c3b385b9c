// tessaly-probe: what the audio setup application's device access layer sees, from the command
// line: the maker's interfaces sorted by name, and every setting and choice list of each.
//
//   tessaly-probe [--socket PATH] [list]   lists the devices and their settings once
//   tessaly-probe watch    lists them, then takes commands on standard input, one per line:
//       list       the devices and their settings again
//       rebuild    runs the main run loop until the device list was enumerated again after a
//                  change of the sound system's devices (at most a minute)
//       gone       what the devices of the previous listing that are no longer listed answer
//       quit
//
// Alerts the layer raises are printed as "alert: TEXT" lines. Exit codes: 0 done, 1 no driver host
// answers or the layer could not start, 2 usage.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "DeviceAccess/I_FWAudio.h"
#include "IOKit/IOKitTransport.h"
#include "IOKitWire/IOKitSocket.h"

namespace
{
// Replaces line breaks so that a text stays on one output line.
std::string OneLine(std::string s)
{
    for (char& c : s)
        if (c == '\n')
            c = '|';
    return s;
}

// Runs a read and prints what it gives, or why it could not.
template <class Read> void Show(const char* label, Read&& read)
{
    // The value is finished before anything is printed, so a read that throws halfway leaves one
    // "n/a" line and not a broken one. An exception that none of the three handlers matches passes
    // through Show and ends the listing that called it.
    std::string value;
    try
    {
        value = read();
    }
    catch (const OrvoOSErr& e)
    {
        value = "n/a (status " + std::to_string(e.status) + ")";
    }
    catch (const FWCnslException& e)
    {
        value = "n/a (driver error " + std::to_string(e.driverError.fError) + ", kind " +
                std::to_string(e.driverError.fKind) + ")";
    }
    catch (const FWCnslError& e)
    {
        value = "n/a (error " + std::to_string(e.code) + ")";
    }
    std::printf("  %s: %s\n", label, value.c_str());
}

// Fetches one text by its number; the callers here use 0 for the name, 1 for the version and 2,
// with a null device, for the driver version. The buffer starts zeroed, so a call that writes
// nothing yields an empty string.
std::string Text(FWAudioDevice* d, long which)
{
    char text[256] = {};
    FWAudio_GetDeviceString(d, which, text, sizeof text);
    return text;
}

// The separator goes in front of each part but the first, so {"44100", "48000"} becomes "44100,
// 48000". The test for "none" looks at the joined text, so a list holding just one empty string
// also reads "none".
std::string Join(const std::vector<std::string>& parts, const char* between = ", ")
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? between : "") + parts[i];
    return out.empty() ? "none" : out;
}

// Choice lists are asked for index 0, 1, 2 ... until the function says there is no more; a
// guard keeps a device that never says so from filling the screen.
const long kMaxChoices = 64;

// Puts each setting in a Show of its own, so a read that fails costs its own line and the rest
// still follow. The reads capture d and the loop variables by reference, which holds because Show
// calls them before it returns; a read kept for later would dangle.
void ShowDevice(long index, FWAudioDevice* d)
{
    std::printf("device %ld: %s\n", index + 1, Text(d, 0).c_str());
    Show("model code", [&] { return std::to_string(d->modelCode); });
    Show("version", [&] { return Text(d, 1); });
    Show("sample rate", [&] { return std::to_string(FWAudio_GetNominalSampleRate(d)); });
    Show("sample rates",
         [&]
         {
             std::vector<std::string> rates;
             // A rate of 0 ends the list, so with answers 44100, 48000, 0 the loop makes three
             // calls and joins two rates. The else belongs to the inner if, which is the whole
             // body of the loop.
             for (long i = 0; i < kMaxChoices; ++i)
                 if (const long r = FWAudio_GetNthAvailableSampleRate(d, i))
                     rates.push_back(std::to_string(r));
                 else
                     break;
             return Join(rates);
         });
    Show("word source", [&] { return std::to_string(FWAudio_GetWordSource(d)); });
    Show("word sources",
         [&]
         {
             std::vector<std::string> sources;
             for (long i = 0; i < kMaxChoices; ++i)
             {
                 const long source = FWAudio_GetNthWordSource(d, i);
                 if (!source)
                     break;
                 CFStringRef name = nullptr;
                 FWAudio_GetWordSourceName(d, source, &name);
                 UString held;
                 held.Adopt(name);
                 sources.push_back(std::to_string(source) + " " + held.UTF8());
             }
             return Join(sources);
         });
    Show("inputs", [&] { return std::to_string(FWAudio_GetNumActiveInputs(d)); });
    Show("outputs", [&] { return std::to_string(FWAudio_GetNumActiveOutputs(d)); });
    for (bool input : {true, false})
        Show(input ? "default input pair" : "default output pair",
             [&]
             {
                 const long c = FWAudio_GetDefaultStereoChannels(d, input);
                 UString text;
                 if (input)
                     FWAudio_GetStereoInputDescription(d, c, text);
                 else
                     FWAudio_GetStereoOutputDescription(d, c, text);
                 return std::to_string(c) + " (" + text.UTF8() + ")";
             });
    Show("output pairs",
         [&]
         {
             std::vector<std::string> pairs;
             const long outputs = FWAudio_GetNumActiveOutputs(d);
             // Pairs are asked for by their first channel, counted from 1: eight outputs give 1,
             // 3, 5 and 7. With an odd count the last channel is asked for too, and with no
             // outputs the line reads "none".
             for (long c = 1; c <= outputs; c += 2)
             {
                 UString text;
                 FWAudio_GetStereoOutputDescription(d, c, text);
                 pairs.push_back(text.UTF8());
             }
             return Join(pairs);
         });
    Show("monitor inputs",
         [&]
         {
             long left = 0, right = 0, on = 0;
             FWAudio_GetDeviceMonitorInputs(d, &left, &right, &on);
             return on ? std::to_string(left) + "-" + std::to_string(right) : std::string("off");
         });
    for (bool input : {true, false})
        Show(input ? "optical input" : "optical output",
             [&] { return std::to_string(FWAudio_GetDeviceOpticalDataSource(d, input)); });
    Show("optical modes",
         [&]
         {
             std::vector<std::string> modes;
             char name[256];
             // name is not preset because it is read only after the call has returned true for
             // that index. push_back copies the text into a string, so the next call may overwrite
             // the buffer.
             for (long i = 0;
                  i < kMaxChoices && FWAudio_GetDeviceNthOpticalDataSource(d, false, i, name, sizeof name);
                  ++i)
                 modes.push_back(name);
             return Join(modes);
         });
    Show("banks", [&] { return std::to_string(FWAudio_GetAudioBanksEnabled(d)); });
    for (unsigned long bank : {1ul, 2ul})
        for (bool output : {false, true})
        {
            const std::string label =
                std::string("bank ") + (bank == 1 ? "A " : "B ") + (output ? "output" : "input");
            Show(label.c_str(),
                 [&]
                 {
                     std::vector<std::string> choices;
                     char name[64];
                     for (unsigned long i = 0;
                          i < kMaxChoices && FWAudio_GetBankNthInfo(d, bank, output, name, sizeof name, i);
                          ++i)
                         choices.push_back(name);
                     return std::to_string(FWAudio_GetBankEnable(d, bank, output)) + " of " + Join(choices);
                 });
        }
    Show("options",
         [&]
         {
             std::vector<std::string> options;
             char name[256];
             for (long n = 0; n < kMaxChoices && FWAudio_GetDeviceNthOption(d, n, name, sizeof name); ++n)
             {
                 // Values are joined with "; " because ", " already separates the options: two
                 // options read like "X = 1 of [a; b], Y = 0 of [c]". The value list starts afresh
                 // for each option, and each of the two loops has its own limit of 64.
                 std::vector<std::string> values;
                 char value[64];
                 for (long m = 0;
                      m < kMaxChoices && FWAudio_GetDeviceOptionNthValue(d, n, m, value, sizeof value); ++m)
                     values.push_back(value);
                 options.push_back(std::string(name) + " = " + std::to_string(FWAudio_GetDeviceOption(d, n)) +
                                   " of [" + Join(values, "; ") + "]");
             }
             return Join(options);
         });
    Show("sample-rate converter",
         [&]
         {
             std::vector<std::string> choices;
             char name[64];
             for (int i = 0; i < kMaxChoices && FWAudio_GetSRCInfo(d, i, name, sizeof name); ++i)
                 choices.push_back(name);
             return std::to_string(FWAudio_GetCurrentSRCSetting(d)) + " of " + Join(choices);
         });
    Show("added audio delay",
         [&]
         {
             std::vector<std::string> choices;
             char name[64];
             for (int i = 0; i < kMaxChoices && FWAudio_GetAddAudioDelayInfo(d, i, name, sizeof name); ++i)
                 choices.push_back(name);
             return std::to_string(FWAudio_GetCurrentAddAudioDelaySetting(d)) + " of " + Join(choices);
         });
    for (long item : {0L, 1L})
        Show(item == 0 ? "main-outs assignment" : "return assignment",
             [&]
             {
                 std::vector<std::string> choices;
                 char name[64];
                 int value = 0;
                 for (int i = 0; i < kMaxChoices; ++i)
                 {
                     // The end status stops the loop, the filled status adds an entry, and any
                     // other status skips that index and goes on, so a gap does not cut the list
                     // short. The answers filled, other, filled, end give two entries.
                     const int status = FWAudio_GetGenericItemInfo(d, item, i, name, sizeof name, value);
                     if (status == static_cast<int>(kGenericItemEnd))
                         break;
                     if (status == static_cast<int>(kGenericItemFilled))
                         choices.push_back(std::to_string(value) + " " + name);
                 }
                 return std::to_string(FWAudio_GetCurrentGenericItemSetting(d, item)) + " of " +
                        Join(choices);
             });
    Show("main outs volume", [&] { return std::to_string(FWAudio_GetMainOutsVolumeAssign(d)); });
    Show("S/MUX mode", [&] { return std::to_string(FWAudio_GetSMUXMode(d)); });
    Show("audio-only mode", [&] { return std::to_string(FWAudio_GetAudioOnlyMode(d)); });
    Show("delay during conversion",
         [&] { return std::to_string(FWAudio_GetVardexDelayingDuringConversion(d)); });
    Show("phones", [&] { return std::to_string(FWAudio_GetPhonesAssign(d)); });
    Show("phones choices",
         [&]
         {
             std::vector<std::string> choices;
             PhonesAssignInfo info;
             for (long n = 0; n < kMaxChoices && FWAudio_GetNthPhonesAssignInfo(d, n, info); ++n)
                 choices.push_back(std::to_string(info.value) + " " + info.name.UTF8());
             return Join(choices, "; ");
         });
    Show("stream controls", [&] { return std::string(FWAudio_GetStreamControlsEnable(d) ? "on" : "off"); });
    Show("video task type", [&] { return std::to_string(FWAudio_GetVideoTaskType(d)); });
    Show("bus bandwidth",
         [&]
         {
             bool usb = false;
             // The call must be a statement of its own: it sets usb, and inside the return
             // expression the order of the call and the reading of usb would not be fixed.
             const bool capable = FWAudio_GetDeviceIsAudioCapable(d, usb);
             return std::string(capable ? "enough" : "not enough") + (usb ? " (USB)" : "");
         });
}

// The devices of the last listing, with the names they had.
struct Listed
{
    // The pointer may outlive the record it refers to. This code never frees it, and ShowGone uses
    // it only to look it up in gDeviceList and to hand it back to the layer's functions, not to
    // reach into it.
    FWAudioDevice* device;
    std::string name;
};
// Refilled by each ListAll, so "gone" compares with the latest listing and not with earlier ones.
std::vector<Listed> gLastListing;

void ListAll()
{
    gLastListing.clear();
    Show("driver version", [] { return Text(nullptr, 2); });
    Show("console auto-launch",
         [] { return std::string(FWAudio_IsConsoleAutoLaunchEnabled() ? "on" : "off"); });
    Show("foot pedal", [] { return std::string(FWAudio_IsPedalEnabled() ? "on" : "off"); });
    const long count = FWAudio_GetNumDevices();
    std::printf("%ld device(s)\n", count);
    for (long i = 0; i < count; ++i)
    {
        FWAudioDevice* d = FWAudio_GetNthDevice(i);
        // Recorded before the settings are shown, so the device is in gLastListing even if showing
        // it throws and cuts the listing short.
        gLastListing.push_back({d, Text(d, 0)});
        ShowDevice(i, d);
    }
}

// What the devices of the last listing that are gone answer: the defaults.
void ShowGone()
{
    for (const Listed& l : gLastListing)
    {
        // Looks up the pointer, not the name, so an interface that came back under a new record
        // counts as gone here. Without a device list nothing can be looked up, and every entry is
        // treated as gone.
        if (gDeviceList && gDeviceList->Contains(l.device))
            continue;
        // A record of an interface that is listed again under a new record is gone, not the
        // interface: the line says so.
        bool listedAgain = false;
        // The new record is another pointer, so the name kept from the listing is what ties the
        // two together. Once a match is found, the || no longer asks for further names.
        for (long i = 0; i < FWAudio_GetNumDevices(); ++i)
            listedAgain = listedAgain || Text(FWAudio_GetNthDevice(i), 0) == l.name;
        std::printf("gone: %s%s\n", l.name.c_str(),
                    listedAgain ? " (this record only: the interface is listed again)" : "");
        Show("sample rate", [&] { return std::to_string(FWAudio_GetNominalSampleRate(l.device)); });
        Show("rate multiplier", [&] { return std::to_string(FWAudio_GetSampleRateMult(l.device)); });
        Show("word source", [&] { return std::to_string(FWAudio_GetWordSource(l.device)); });
        Show("inputs", [&] { return std::to_string(FWAudio_GetNumActiveInputs(l.device)); });
        Show("phones", [&] { return std::to_string(FWAudio_GetPhonesAssign(l.device)); });
        Show("phones choices",
             [&]
             {
                 PhonesAssignInfo info;
                 return std::string(FWAudio_GetNthPhonesAssignInfo(l.device, 0, info) ? "some" : "none");
             });
        Show("generic item",
             [&]
             {
                 char name[64] = "";
                 int value = 0;
                 return std::to_string(FWAudio_GetGenericItemInfo(l.device, 0, 0, name, sizeof name, value));
             });
        Show("output pair 1",
             [&]
             {
                 UString text;
                 FWAudio_GetStereoOutputDescription(l.device, 1, text);
                 // The quotes make an empty answer visible as "".
                 return "\"" + text.UTF8() + "\"";
             });
        Show("name", [&] { return "\"" + Text(l.device, 0) + "\""; });
    }
}

// 'dev#' changes seen since the last enumeration.
int gDeviceListChanges = 0;
OSStatus CountDeviceListChanges(AudioHardwarePropertyID, void*)
{
    ++gDeviceListChanges;
    return 0;
}

// Runs the main run loop until the debounce timer has fired after a change (one minute at most).
void WaitForRebuild()
{
    std::printf("waiting for the device list to be enumerated again once the sound "
                "system's devices change (%d change(s) seen so far; at most 60 s)\n",
                gDeviceListChanges);
    // A missing timer means either that nothing has happened yet or that the rebuild is over;
    // pendingSeen tells the two apart. Seen as none, none, set, set, none, the timer gives
    // "rebuilt" on the fifth look; without the flag the first look would do so.
    bool pendingSeen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Runs the loop in short slices, each at most 0.02 s or one handled source, so the timer
        // pointer and the deadline are looked at between them.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
        if (!gDeviceList)
            break;
        if (gDeviceList->hwChangedTimer)
            pendingSeen = true;
        else if (pendingSeen)
        {
            std::printf("rebuilt: %ld device(s) after %d device-list change(s)\n", FWAudio_GetNumDevices(),
                        gDeviceListChanges);
            // Cleared only after a rebuild; when the minute runs out the count stays, and the next
            // wait shows it in its first line.
            gDeviceListChanges = 0;
            return;
        }
    }
    std::printf("no rebuild: the sound system's devices did not change within 60 s\n");
}

// Returns the usage exit code so that callers can write return Usage(). The help option prints the
// same text to stdout, ignores the result and exits with 0.
int Usage(FILE* to = stderr)
{
    std::fprintf(to,
                 "usage: tessaly-probe [--socket PATH] [list | watch]\n"
                 "  watch: then commands on standard input: list, rebuild, gone, quit\n"
                 "  --socket PATH: reach the driver host at PATH (else $%s, else its default place)\n",
                 kIOKitDriverHostSocketVariable);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            Usage(stdout);
            return 0;
        }
        // Zero means the argument is something else and goes on to args, a negative result means
        // the path is missing, and a positive one means the option has been dealt with. The
        // options are all read before IOKitGetTransport is called below.
        if (const int socket = IOKitTakeSocketOption(argc, argv, i))
        {
            if (socket < 0)
            {
                std::fprintf(stderr, "tessaly-probe: --socket needs the path of the driver host's socket\n");
                return Usage();
            }
            continue;
        }
        args.push_back(a);
    }
    const std::string command = args.empty() ? "list" : args[0];
    if (args.size() > 1 || (command != "list" && command != "watch"))
    {
        // Picks the word to complain about: "list extra" blames "extra", "foo bar" blames "foo".
        const std::string& wrong =
            args.size() > 1 && (command == "list" || command == "watch") ? args[1] : command;
        std::fprintf(stderr, "tessaly-probe: unknown %s \"%s\"\n",
                     wrong.size() > 1 && wrong[0] == '-' ? "option" : "command", wrong.c_str());
        return Usage();
    }
    // Without a driver host there is nothing to show (the sound system has said why).
    if (!IOKitGetTransport())
    {
        std::fprintf(stderr,
                     "tessaly-probe: no driver host answers (start orvo-driverhost, or name its socket "
                     "with --socket or $%s)\n",
                     kIOKitDriverHostSocketVariable);
        return 1;
    }
    // Set before InitAudioStuff so that alerts raised during start-up are printed too. Returning
    // the default button answers each alert at once, so the program does not wait for a user.
    SetAlertPresenter(
        [](const AlertRequest& r)
        {
            std::printf("alert: %s: %s\n", r.title.c_str(), OneLine(r.text).c_str());
            return r.defaultButton;
        });
    int result = 0;
    // Stays false unless InitAudioStuff returns normally; it carries the outcome out of the
    // WithErrorReport call.
    bool started = false;
    WithErrorReport(
        [&]
        {
            InitAudioStuff();
            started = true;
        },
        __FILE__, __LINE__);
    if (!started)
    {
        std::fprintf(stderr, "tessaly-probe: the device access layer could not start\n");
        FreeAudioStuff();
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    WithErrorReport([] { ListAll(); }, __FILE__, __LINE__);
    // Marks the end of an answer. It follows the first listing and each command except quit, even
    // an unknown one, so a program reading through a pipe can tell when an answer is complete.
    std::printf("end\n");
    if (command == "watch")
    {
        AudioHardwareAddPropertyListener(kAudioHardwarePropertyDevices, CountDeviceListChanges, nullptr);
        // The end of the input stops the loop just as quit does. While getline waits, the main run
        // loop does not turn; the rebuild command is what turns it.
        for (std::string line; std::getline(std::cin, line);)
        {
            if (line == "quit")
                break;
            if (line == "list")
                WithErrorReport([] { ListAll(); }, __FILE__, __LINE__);
            else if (line == "rebuild")
                WaitForRebuild();
            else if (line == "gone")
                WithErrorReport([] { ShowGone(); }, __FILE__, __LINE__);
            else
                std::printf("unknown command: %s\n", line.c_str());
            std::printf("end\n");
        }
        AudioHardwareRemovePropertyListener(kAudioHardwarePropertyDevices, CountDeviceListChanges);
    }
    // The layer is freed before the sound system under it is unloaded; the listener, if one was
    // added, has been removed before both.
    FreeAudioStuff();
    AudioHardwareUnload();
    return result;
}
