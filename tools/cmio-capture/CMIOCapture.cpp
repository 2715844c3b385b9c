/*
 * Lists the published video devices, saves frames from an input stream, or sends a raw file out
 * through an output stream. RunCMIOCapture checks the command line, asks for the transport and
 * then runs one command in a CMIOCaptureSession, which holds the loaded plug-in and the stream's
 * sample queue. Capture and Play share their first steps: find the device, settle the stream's
 * format, take its queue, start it. From then on they poll the queue and turn the run loop
 * themselves until the frames are through, then stop the stream. Reasons for failure go to err.
 */
#include "cmio-capture/CMIOCapture.h"

#include "cmio-capture/CMIOPictures.h"

#include "CoreMediaIO/CMIODP.h"
#include "CoreMediaIO/CMIOTestHost.h"
#include "CoreMediaIO/CMSampleBuffer.h"
#include "CoreMediaIO/CMSimpleQueue.h"
#include "Device.h"
#include "Exports.h"
#include "IOKit/IOKitTransport.h"
#include "IOKitWire/IOKitSocket.h"
#include "Stream.h"
#include "lib/VideoConfig.h"
#include "lib/VideoIsoc.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
const char* const kCMIOCaptureUsage =
    "usage: orvo-cmio-capture [--socket PATH] [--wait SECONDS] list\n"
    "       orvo-cmio-capture [options] capture DEVICE COUNT FOLDER\n"
    "       orvo-cmio-capture [options] play DEVICE FILE\n"
    "Loads the capture plug-in as an application does and reaches the video devices of the driver\n"
    "host. Start one first with a PCI card whose input is locked to its reference:\n"
    "  printf 'card=Lumac genlock on\\n' > video.conf\n"
    "  build/bin/orvo-driverhost --interface Lumac --config video.conf\n"
    "or with a Zel4, whose input has a signal unless the host is told \"video NAME signal off\":\n"
    "  build/bin/orvo-driverhost --interface Zel4 --video-device zel4\n"
    "  list          the published devices, their streams and the formats each offers (* the\n"
    "                current one)\n"
    "  capture       COUNT frames from DEVICE's input stream into FOLDER (made when missing) as\n"
    "                frame-0001.png, frame-0002.png, ... (RGB pictures)\n"
    "  play          FILE, raw frames of the output stream's format one after another ('2vuy':\n"
    "                two bytes a pixel; 'v210': 128 bytes per 48 pixels, by rows), out through\n"
    "                DEVICE's output stream\n"
    "  DEVICE        a device's name as list shows it, or a part of it that only one device's\n"
    "                name holds (any case: lumac), or its number in the list\n"
    "options:\n"
    "  --format NAME the format to use first, by its name in the list (\"1080i 10-bit\")\n"
    "  --raw         capture writes each frame's bytes as they came (frame-0001.raw, ...)\n"
    "  --wait SECONDS how long to wait for devices to be published (default 5)\n"
    "  --socket PATH reach the driver host at PATH (else $ORVO_DRIVERHOST_SOCKET, else its default\n"
    "                place)\n"
    "  --help        this text\n"
    "Exit status: 0 done, 1 failed (the reason is written), 2 usage error.\n";

// A status as its four characters when they are printable, else as a number.
std::string CMIOCaptureStatusText(OSStatus status)
{
    // The first character sits in the highest byte, so 0x77686174 reads 'what'. All four have to
    // be printable: -50 is 0xFFFFFFCE and comes out as the number -50.
    const auto u = static_cast<uint32_t>(status);
    char code[5] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u), 0};
    bool printable = true;
    for (int i = 0; i < 4; ++i)
        printable = printable && std::isprint(static_cast<unsigned char>(code[i]));
    std::string text = printable ? std::string("'") + code + "'" : std::to_string(static_cast<long>(status));
    switch (status)
    {
    case kCMIODevicePermissionsError:
        return text +
               " (the device's hardware could not be taken: another program holds it, or the device has "
               "no streaming engine here)";
    case kCMIOHardwareNotStoppedError:
        return text + " (the stream is running)";
    case kCMIODeviceUnsupportedFormatError:
        return text + " (the device does not take that data)";
    default:
        return text;
    }
}

// Why a FireWire interface's streaming engine refused the last start, in words ("" when the device
// is no FireWire interface or the engine said nothing).
std::string CMIOCaptureStartTrouble(CMIOObjectID deviceID)
{
    // The plug-in lives in this process, so its own object can be looked up by ID. The cast gives
    // null for an object of another type, and each later step is tested before the next one uses
    // it.
    auto* device = dynamic_cast<CMIO::DP::Orvo::Device*>(CMIO::DP::Object::GetObjectByID(deviceID));
    if (!device || !device->GetIsoc() || !device->GetConfig() ||
        !device->GetConfig()->GetFireWireVideoConfig(false))
        return "";
    // The texts start with a semicolon because the callers append them to a finished message; a
    // code not listed here adds nothing.
    switch (device->GetIsoc()->GetStartError())
    {
    case 1:
        return "; the FireWire bus cannot carry the format's stream (bandwidth or speed)";
    case 2:
        return "; the interface's playback format and rate do not suit its capture input, which clocks "
               "playback";
    case 3:
        return "; the interface is set up for playback only (its video setup application switches it to "
               "capture)";
    case 4:
        return "; the interface refused the stream: its FPGA holds no image for the format and none could be "
               "loaded, or its stream could not be set up";
    default:
        return "";
    }
}

std::string CMIOCaptureCodeText(uint32_t code)
{
    // Same byte order as in CMIOCaptureStatusText, but without a test for printable characters:
    // 0x32767579 gives 2vuy. A zero byte would end the text early.
    char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    return text;
}

std::string CMIOCaptureText(CFStringRef string)
{
    // The string stays the caller's to release. Null gives an empty text, so the callers can pass
    // on a missing name without a test of their own.
    if (!string)
        return "";
    char text[512] = {};
    CFStringGetCString(string, text, sizeof text, kCFStringEncodingUTF8);
    return text;
}

std::string CMIOCaptureLower(std::string text)
{
    // tolower is undefined for negative values, which a plain char can hold in UTF-8 names, so
    // each byte goes through unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Runs the main run loop for a while: the plug-in's notices and timers are served there.
void CMIOCaptureRunLoop(double seconds)
{
    // The last argument ends the call as soon as one source has been handled, so seconds is an
    // upper limit and not a fixed pause. Callers that wait for something repeat the call and test
    // their own condition.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, true);
}

struct CMIOCaptureOptions
{
    // Empty leaves the stream in its current format.
    std::string format;
    bool raw = false;
    double waitSeconds = 5;
    std::vector<std::string> words;
};

// Runs one command against the plug-in. There is room for one queue, so a session serves a single
// Capture or Play. List, Capture and Play return the exit status, with the reason for a failure
// already written.
class CMIOCaptureSession
{
public:
    CMIOCaptureSession(std::ostream& out, std::ostream& err) : fOut(out), fErr(err) {}
    ~CMIOCaptureSession()
    {
        // The queue came from the plug-in's stream, so it is let go before the plug-in is
        // unloaded.
        if (fQueue)
            CFRelease(fQueue);
        fHost.Unload();
    }

    bool Load()
    {
        if (!fHost.Load(NewPlugIn))
            return Fail("the capture plug-in did not load");
        return true;
    }

    // Waits until a device is published (or the wait is over), then a little more for the others.
    void WaitForDevices(double seconds)
    {
        // Each turn lets the plug-in's notices in, then the list is looked at again. Running out
        // of time is no error here: List says so when nothing is published.
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + seconds;
        while (fHost.Published(kCMIODeviceClassID).empty() && CFAbsoluteTimeGetCurrent() < deadline)
            CMIOCaptureRunLoop(0.02);
        CMIOCaptureRunLoop(0.1);
    }

    std::string StringOf(CMIOObjectID id, CMIOObjectPropertySelector selector)
    {
        CFStringRef value = nullptr;
        UInt32 used = 0;
        // A failed read and a missing value both give an empty text. On success the reference
        // belongs to this method, which releases it after copying the characters.
        if (fHost.GetData(id, CMIOAddress(selector), sizeof value, &value, &used) != 0 || !value)
            return "";
        const std::string text = CMIOCaptureText(value);
        CFRelease(value);
        return text;
    }

    std::vector<CMIOObjectID> Streams(CMIOObjectID device, CMIOObjectPropertyScope scope)
    {
        // Asks for the size first and then for the data. 8 bytes make room for two 4-byte IDs; if
        // the second call fills 4, the list is cut to one, so no zero ID is left at the end.
        // Failure and a device without streams look the same: an empty list.
        UInt32 size = 0;
        if (fHost.GetDataSize(device, CMIOAddress(kCMIODevicePropertyStreams, scope), &size) != 0)
            return {};
        std::vector<CMIOObjectID> ids(size / sizeof(CMIOObjectID));
        UInt32 used = 0;
        if (ids.empty() || fHost.GetData(device, CMIOAddress(kCMIODevicePropertyStreams, scope),
                                         UInt32(ids.size() * sizeof(CMIOObjectID)), ids.data(), &used) != 0)
            return {};
        ids.resize(used / sizeof(CMIOObjectID));
        return ids;
    }

    // The stream's offered formats (retained, released by the caller through ReleaseAll).
    std::vector<CMFormatDescriptionRef> Formats(CMIOObjectID stream)
    {
        CFArrayRef all = nullptr;
        UInt32 used = 0;
        std::vector<CMFormatDescriptionRef> out;
        if (fHost.GetData(stream, CMIOAddress(kCMIOStreamPropertyFormatDescriptions), sizeof all, &all,
                          &used) != 0 ||
            !all)
            return out;
        // Each description gets a reference of its own, because releasing the array drops the ones
        // it holds.
        for (CFIndex i = 0; i < CFArrayGetCount(all); ++i)
            out.push_back(static_cast<CMFormatDescriptionRef>(CFRetain(CFArrayGetValueAtIndex(all, i))));
        CFRelease(all);
        return out;
    }
    static void ReleaseAll(std::vector<CMFormatDescriptionRef>& formats)
    {
        for (CMFormatDescriptionRef f : formats)
            CFRelease(f);
        formats.clear();
    }

    CMFormatDescriptionRef Current(CMIOObjectID stream)
    {
        // The caller owns the returned reference and releases it; null means the stream gave none.
        CMFormatDescriptionRef current = nullptr;
        UInt32 used = 0;
        if (fHost.GetData(stream, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof current, &current,
                          &used) != 0)
            return nullptr;
        return current;
    }

    static std::string NameOf(CMFormatDescriptionRef format)
    {
        // The extension is borrowed from the format and must not be released; a format without a
        // name gives an empty text.
        return CMIOCaptureText(static_cast<CFStringRef>(
            CMFormatDescriptionGetExtension(format, kCMFormatDescriptionExtension_FormatName)));
    }

    std::vector<Float64> RatesOf(CMIOObjectID stream, CMFormatDescriptionRef format)
    {
        // The rates depend on the format, so the reference itself goes along as the qualifier, by
        // address and with its size. Both calls need the same one, or the size would belong to
        // another list.
        UInt32 size = 0;
        if (fHost.GetDataSize(stream, CMIOAddress(kCMIOStreamPropertyFrameRates), &size, sizeof format,
                              &format) != 0)
            return {};
        std::vector<Float64> rates(size / sizeof(Float64));
        UInt32 used = 0;
        if (rates.empty() || fHost.GetData(stream, CMIOAddress(kCMIOStreamPropertyFrameRates),
                                           UInt32(rates.size() * sizeof(Float64)), rates.data(), &used,
                                           sizeof format, &format) != 0)
            return {};
        rates.resize(used / sizeof(Float64));
        return rates;
    }

    static std::string Describe(CMFormatDescriptionRef format)
    {
        // A 'v210' format named Film with 1920 by 1080 pixels reads Film ('v210', 1920 x 1080).
        const CMVideoDimensions d = CMVideoFormatDescriptionGetDimensions(format);
        return NameOf(format) + " ('" + CMIOCaptureCodeText(CMFormatDescriptionGetMediaSubType(format)) +
               "', " + std::to_string(d.width) + " x " + std::to_string(d.height) + ")";
    }

    int List()
    {
        const std::vector<CMIOObjectID> devices = fHost.Published(kCMIODeviceClassID);
        if (devices.empty())
        {
            fOut << "no video devices are published (is the driver host running with a video card or a "
                    "Zel4?)\n";
            return 0;
        }
        int n = 0;
        for (CMIOObjectID device : devices)
        {
            fOut << "device " << ++n << ": " << StringOf(device, kCMIOObjectPropertyName) << "\n";
            fOut << "  manufacturer: " << StringOf(device, kCMIOObjectPropertyManufacturer) << "\n";
            fOut << "  unique id: " << StringOf(device, kCMIODevicePropertyDeviceUID) << "\n";
            fOut << "  model id: " << StringOf(device, kCMIODevicePropertyModelUID) << "\n";
            for (CMIOObjectPropertyScope scope :
                 {kCMIODevicePropertyScopeInput, kCMIODevicePropertyScopeOutput})
                for (CMIOObjectID stream : Streams(device, scope))
                {
                    fOut << "  " << (scope == kCMIODevicePropertyScopeInput ? "input" : "output")
                         << " stream " << stream << ": " << StringOf(stream, kCMIOObjectPropertyName) << "\n";
                    CMFormatDescriptionRef current = Current(stream);
                    std::vector<CMFormatDescriptionRef> formats = Formats(stream);
                    for (CMFormatDescriptionRef f : formats)
                    {
                        // Compared by content, since the two references may point to different
                        // objects that describe the same format. current can be null, and then no
                        // line gets the mark.
                        const bool isCurrent = current && CMFormatDescriptionEqual(f, current);
                        fOut << "    " << (isCurrent ? "* " : "  ") << Describe(f) << ", rates";
                        const std::vector<Float64> rates = RatesOf(stream, f);
                        for (size_t i = 0; i < rates.size(); ++i)
                        {
                            char rate[32];
                            // The comma goes before each rate but the first: 25 and 29.97 give "
                            // 25, 29.97" after the word rates.
                            std::snprintf(rate, sizeof rate, "%s %g", i ? "," : "", rates[i]);
                            fOut << rate;
                        }
                        fOut << "\n";
                    }
                    ReleaseAll(formats);
                    if (current)
                        CFRelease(current);
                }
        }
        return 0;
    }

    // The device a user names: its number in the list, its whole name, or a part of exactly one
    // device's name (any case).
    bool FindDevice(const std::string& wanted, double waitSeconds, CMIOObjectID& found)
    {
        // The deadline is tested at the end of a turn, so a wait of 0 still looks once.
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + waitSeconds;
        for (;;)
        {
            const std::vector<CMIOObjectID> devices = fHost.Published(kCMIODeviceClassID);
            std::vector<std::string> names;
            for (CMIOObjectID d : devices)
                names.push_back(StringOf(d, kCMIOObjectPropertyName));
            char* end = nullptr;
            // strtoul would also take leading blanks and a sign, so the first character has to be
            // a digit; "2" is a number, "-2" and "2a" are parts of names.
            const unsigned long number = std::strtoul(wanted.c_str(), &end, 10);
            const bool isNumber =
                !wanted.empty() && end && *end == 0 && std::isdigit((unsigned char)wanted[0]);
            // Number 2 picks devices[1]. A number beyond the list is not tried as a name; the loop
            // waits for more devices until the deadline.
            if (isNumber && number >= 1 && number <= devices.size())
            {
                found = devices[number - 1];
                return true;
            }
            std::vector<size_t> matches;
            for (size_t i = 0; !isNumber && i < names.size(); ++i)
            {
                const std::string name = CMIOCaptureLower(names[i]), w = CMIOCaptureLower(wanted);
                // A whole name wins over parts: with "Lumac" and "Lumac 2" published, lumac picks
                // the first one even though both names contain it.
                if (name == w)
                {
                    found = devices[i];
                    return true;
                }
                if (name.find(w) != std::string::npos)
                    matches.push_back(i);
            }
            if (matches.size() == 1)
            {
                found = devices[matches[0]];
                return true;
            }
            // Several matches fail at once, without waiting out the deadline.
            if (matches.size() > 1)
            {
                std::string list;
                for (size_t i : matches)
                    list += (list.empty() ? "\"" : ", \"") + names[i] + "\"";
                return Fail("\"" + wanted + "\" names more than one device: " + list);
            }
            if (CFAbsoluteTimeGetCurrent() >= deadline)
            {
                std::string list;
                for (const std::string& name : names)
                    list += (list.empty() ? "\"" : ", \"") + name + "\"";
                return Fail(
                    "no device \"" + wanted + "\" is published" +
                    (list.empty() ? std::string(" (no video devices are)") : " (there are " + list + ")"));
            }
            CMIOCaptureRunLoop(0.05);
        }
    }

    // The device's first stream of a direction, with the format named (when one is) made current.
    bool PrepareStream(CMIOObjectID device, CMIOObjectPropertyScope scope, const std::string& formatName,
                       CMIOObjectID& stream)
    {
        const std::vector<CMIOObjectID> streams = Streams(device, scope);
        const char* direction = scope == kCMIODevicePropertyScopeInput ? "input" : "output";
        if (streams.empty())
            return Fail(std::string("the device has no ") + direction + " stream");
        stream = streams[0];
        if (formatName.empty())
            return true;
        std::vector<CMFormatDescriptionRef> formats = Formats(stream);
        CMFormatDescriptionRef chosen = nullptr;
        std::string offered;
        for (CMFormatDescriptionRef f : formats)
        {
            offered += (offered.empty() ? "\"" : ", \"") + NameOf(f) + "\"";
            if (!chosen && CMIOCaptureLower(NameOf(f)) == CMIOCaptureLower(formatName))
                chosen = f;
        }
        // A flag instead of returns, so that the references are released on every path. chosen is
        // borrowed from formats and has to stay valid through SetData.
        bool done = false;
        if (!chosen)
            Fail("the " + std::string(direction) + " stream offers no format \"" + formatName +
                 "\" (it offers " + offered + ")");
        else if (const OSStatus status = fHost.SetData(
                     stream, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof chosen, &chosen))
            Fail("the device did not take the format \"" + formatName +
                 "\": " + CMIOCaptureStatusText(status));
        else
            done = true;
        ReleaseAll(formats);
        return done;
    }

    int Capture(const std::string& deviceName, long count, const std::string& folder,
                const CMIOCaptureOptions& o)
    {
        CMIOObjectID device = 0, stream = 0;
        if (!FindDevice(deviceName, o.waitSeconds, device) ||
            !PrepareStream(device, kCMIODevicePropertyScopeInput, o.format, stream))
            return 1;
        // An existing entry is fine here; whether it is a folder is tested next. Fail returns
        // false, and the comma turns that into exit status 1.
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return Fail("cannot make the folder " + folder + ": " + std::strerror(errno)), 1;
        struct stat info
        {
        };
        if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return Fail(folder + " is not a folder"), 1;

        CMFormatDescriptionRef format = Current(stream);
        if (!format)
            return Fail("the input stream has no current format"), 1;
        // Everything taken from the format is copied or compared before the release below, since
        // matrix is borrowed from it. A missing matrix makes hd false.
        const std::string described = Describe(format);
        const uint32_t layout = CMFormatDescriptionGetMediaSubType(format);
        const CMVideoDimensions dims = CMVideoFormatDescriptionGetDimensions(format);
        const CFTypeRef matrix =
            CMFormatDescriptionGetExtension(format, kCMFormatDescriptionExtension_YCbCrMatrix);
        const bool hd = matrix && CFEqual(matrix, kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2);
        CFRelease(format);

        // No callback is registered, so the loop below polls the queue. The reference goes to
        // fQueue and the destructor releases it on every way out.
        if (const OSStatus status = fHost.CopyBufferQueue(stream, nullptr, nullptr, &fQueue))
            return Fail("the input stream gave no sample queue: " + CMIOCaptureStatusText(status)), 1;
        if (const OSStatus status = fHost.StartStream(device, stream))
            return Fail("the device did not start capturing: " + CMIOCaptureStatusText(status) +
                        CMIOCaptureStartTrouble(device)),
                   1;

        // A frame comes every 1/24 s at the slowest; the limit is generous for a busy machine.
        const double limit = 10 + 0.5 * double(count);
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + limit;
        long written = 0;
        bool failed = false;
        while (written < count && !failed)
        {
            // The sample comes with a reference that this loop has to release. The deadline counts
            // when the queue is empty, so frames already waiting are still written after it has
            // passed.
            auto sample = static_cast<CMSampleBufferRef>(const_cast<void*>(CMSimpleQueueDequeue(fQueue)));
            if (!sample)
            {
                if (CFAbsoluteTimeGetCurrent() >= deadline)
                {
                    Fail("only " + std::to_string(written) + " of " + std::to_string(count) +
                         " frames came within " + std::to_string(int(limit)) + " s" +
                         (written == 0 ? " (a device delivers frames only while its input is locked to a "
                                         "signal: a simulated card once the driver host is told \"card "
                                         "MODEL genlock on\", a simulated FireWire interface unless "
                                         "it was told \"video NAME signal off\")"
                                       : ""));
                    failed = true;
                    break;
                }
                CMIOCaptureRunLoop(0.01);
                continue;
            }
            // Files are numbered from 1. written grows after a success, so it is the count of
            // complete files when the loop ends.
            failed = !WriteSample(sample, folder, written + 1, layout, dims, hd, o.raw);
            CFRelease(sample);
            if (!failed)
                ++written;
        }
        // Reached after a failure as well, so a started stream does not stay running. An earlier
        // failure is already written and hides the status of the stop.
        const OSStatus stopped = fHost.StopStream(device, stream);
        if (failed)
            return 1;
        if (stopped)
            return Fail("the device did not stop capturing: " + CMIOCaptureStatusText(stopped)), 1;
        fOut << "captured " << written << " frame" << (written == 1 ? "" : "s") << " of " << described
             << " into " << folder << "\n";
        return 0;
    }

    bool WriteSample(CMSampleBufferRef sample, const std::string& folder, long number, uint32_t layout,
                     CMVideoDimensions dims, bool hd, bool raw)
    {
        // block and data belong to the sample, so they are valid while Capture holds its
        // reference.
        CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
        char* data = nullptr;
        size_t length = 0;
        if (!block || CMBlockBufferGetDataPointer(block, 0, &length, nullptr, &data) != 0 || !data)
            return Fail("frame " + std::to_string(number) + " came without its bytes");
        char name[32];
        // At least four digits: 7 gives /frame-0007.png, and the largest count, 100000, gives
        // /frame-100000.png, which fits.
        std::snprintf(name, sizeof name, "/frame-%04ld.%s", number, raw ? "raw" : "png");
        const std::string path = folder + name;
        std::string error;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        const bool ok =
            raw ? CMIOCaptureWriteRaw(path, bytes, length, error)
                : CMIOCaptureWritePNG(path, layout, dims.width, dims.height, hd, bytes, length, error);
        if (!ok)
            return Fail("frame " + std::to_string(number) + ": " + error);
        return true;
    }

    static void ScheduledOutput(UInt64, UInt64, void* refCon)
    {
        // refCon is the counter in Play. It is atomic, so the count holds whichever thread makes
        // the call.
        static_cast<std::atomic<long>*>(refCon)->fetch_add(1);
    }

    int Play(const std::string& deviceName, const std::string& path, const CMIOCaptureOptions& o)
    {
        CMIOObjectID device = 0, stream = 0;
        if (!FindDevice(deviceName, o.waitSeconds, device) ||
            !PrepareStream(device, kCMIODevicePropertyScopeOutput, o.format, stream))
            return 1;
        // Play keeps the format until the stream has stopped, because each new sample is made with
        // it; hence the releases before the early returns below.
        CMFormatDescriptionRef format = Current(stream);
        if (!format)
            return Fail("the output stream has no current format"), 1;
        const std::string described = Describe(format);
        const uint32_t layout = CMFormatDescriptionGetMediaSubType(format);
        const CMVideoDimensions dims = CMVideoFormatDescriptionGetDimensions(format);
        // A height below 0 counts as 0, and a product of 0 marks a format the file cannot hold. At
        // 128 bytes per 48 pixels, a 1920 x 1080 'v210' frame has 40 x 128 = 5120 bytes a row and
        // 5529600 in all.
        const size_t frameBytes =
            CMIOCaptureRowBytes(layout, dims.width) * size_t(dims.height > 0 ? dims.height : 0);
        Float64 rate = 0;
        UInt32 used = 0;
        fHost.GetData(stream, CMIOAddress(kCMIOStreamPropertyFrameRate), sizeof rate, &rate, &used);
        if (frameBytes == 0)
        {
            CFRelease(format);
            return Fail("the output stream's format " + described + " is not one a raw file can hold"), 1;
        }

        std::ifstream file(path, std::ios::binary);
        if (!file)
        {
            CFRelease(format);
            return Fail("cannot read " + path + ": " + std::strerror(errno)), 1;
        }
        // The end position is the size. tellg gives -1 on failure, which the test below refuses
        // along with an empty file. The way back to the start is needed because MakeSample reads
        // on from the current position.
        file.seekg(0, std::ios::end);
        const auto fileBytes = static_cast<long long>(file.tellg());
        file.seekg(0, std::ios::beg);
        if (fileBytes <= 0 || fileBytes % static_cast<long long>(frameBytes) != 0)
        {
            CFRelease(format);
            return Fail(path + " holds " + std::to_string(fileBytes) + " bytes, not a whole number of " +
                        described + " frames of " + std::to_string(frameBytes) + " bytes"),
                   1;
        }
        const long frames = static_cast<long>(fileBytes / static_cast<long long>(frameBytes));

        // Counts the frames the device reports as gone out. The callback is set before the start,
        // so the first frame is counted too.
        std::atomic<long> played{0};
        const CMIOStreamScheduledOutputNotificationProcAndRefCon notify{ScheduledOutput, &played};
        if (const OSStatus status =
                fHost.SetData(stream, CMIOAddress(kCMIOStreamPropertyScheduledOutputNotificationProc),
                              sizeof notify, &notify))
        {
            CFRelease(format);
            return Fail("the output stream took no notification procedure: " + CMIOCaptureStatusText(status)),
                   1;
        }
        if (const OSStatus status = fHost.CopyBufferQueue(stream, nullptr, nullptr, &fQueue))
        {
            CFRelease(format);
            return Fail("the output stream gave no sample queue: " + CMIOCaptureStatusText(status)), 1;
        }
        CMTime duration = CMIO::DP::Orvo::OrvoCMIOFrameDuration(rate);
        // A rate without a valid duration is taken as 30000/1001, about 29.97 frames a second.
        if (!CMTIME_IS_VALID(duration))
            duration = CMTimeMake(1001, 30000);

        long queued = 0;
        std::string error;
        // Fills the queue until it is full or the file is used up. A false result means a sample
        // could not be made, with the reason in error.
        auto topUp = [&]
        {
            while (queued < frames && CMSimpleQueueGetCount(fQueue) < CMSimpleQueueGetCapacity(fQueue))
            {
                CMSampleBufferRef sample = MakeSample(file, frameBytes, format, duration, queued + 1, error);
                if (!sample)
                    return false;
                if (CMSimpleQueueEnqueue(fQueue, sample) != 0)
                {
                    CFRelease(sample);
                    return true; // full after all: the rest waits for the next turn
                }
                // CMSimpleQueue does not retain its elements, so the reference made here passes to
                // whoever takes the sample out.
                ++queued;
            }
            return true;
        };
        // The queue is filled before the start, so the device finds frames from the beginning. If
        // that fails, the stream is not started and the loop is skipped.
        bool ok = topUp();
        OSStatus status = 0;
        if (ok && (status = fHost.StartStream(device, stream)) != 0)
        {
            CFRelease(format);
            return Fail("the device did not start playing: " + CMIOCaptureStatusText(status) +
                        CMIOCaptureStartTrouble(device)),
                   1;
        }
        // Each frame that goes out moves the limit on: a stream that stops moving is a failure.
        const double kStallSeconds = 10;
        long seen = 0;
        CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kStallSeconds;
        // Handing over the last frame is not the end; the loop goes on until the device has
        // reported it.
        while (ok && played.load() < frames)
        {
            if (played.load() != seen)
            {
                seen = played.load();
                deadline = CFAbsoluteTimeGetCurrent() + kStallSeconds;
            }
            if (CFAbsoluteTimeGetCurrent() >= deadline)
            {
                error = "only " + std::to_string(played.load()) + " of " + std::to_string(frames) +
                        " frames went out; none for " + std::to_string(int(kStallSeconds)) + " s";
                ok = false;
                break;
            }
            ok = topUp();
            CMIOCaptureRunLoop(0.01);
        }
        // Stopping comes before the result is looked at. After a failure, error is what gets
        // written and the status of the stop is ignored.
        const OSStatus stopped = fHost.StopStream(device, stream);
        CFRelease(format);
        if (!ok)
            return Fail(error), 1;
        if (stopped)
            return Fail("the device did not stop playing: " + CMIOCaptureStatusText(stopped)), 1;
        fOut << "played " << frames << " frame" << (frames == 1 ? "" : "s") << " of " << described << " from "
             << path << "\n";
        return 0;
    }

    // The next frame of the file as a sample of the format; null with the reason in error.
    static CMSampleBufferRef MakeSample(std::ifstream& file, size_t frameBytes, CMFormatDescriptionRef format,
                                        CMTime duration, long number, std::string& error)
    {
        CMBlockBufferRef block = nullptr;
        // With no memory given and the flag set, the block allocates its bytes now, so lack of
        // memory shows here and not at the read.
        if (CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, frameBytes, nullptr, nullptr, 0, frameBytes,
                                               kCMBlockBufferAssureMemoryNowFlag, &block) != 0)
        {
            error = "no memory for frame " + std::to_string(number);
            return nullptr;
        }
        char* data = nullptr;
        // A read that comes up short fails the stream, so a partial frame is not made into a
        // sample.
        if (CMBlockBufferGetDataPointer(block, 0, nullptr, nullptr, &data) != 0 ||
            !file.read(data, static_cast<std::streamsize>(frameBytes)))
        {
            CFRelease(block);
            error = "cannot read frame " + std::to_string(number) + " of the file";
            return nullptr;
        }
        // The time is the duration times the number, and numbers start at 1: with 1001/30000,
        // frame 1 is at 1001/30000 s and frame 30 at 30030/30000 = 1.001 s. There is no separate
        // decode time.
        const CMSampleTimingInfo timing{duration, CMTimeMake(duration.value * number, duration.timescale),
                                        kCMTimeInvalid};
        CMSampleBufferRef sample = nullptr;
        const OSStatus status = CMIOSampleBufferCreate(nullptr, block, format, 1, 1, &timing, 1, &frameBytes,
                                                       static_cast<UInt64>(number), 0, &sample);
        // The sample holds a reference of its own to the block, so this one goes whether or not
        // the sample was made.
        CFRelease(block);
        if (status != 0)
        {
            error = "frame " + std::to_string(number) + " became no sample: " + CMIOCaptureStatusText(status);
            return nullptr;
        }
        return sample;
    }

    // Returns false in every case, so a caller can write the reason and leave in one statement.
    bool Fail(const std::string& what)
    {
        fErr << "orvo-cmio-capture: " << what << "\n";
        return false;
    }

private:
    std::ostream& fOut;
    std::ostream& fErr;
    CMIOTestHost fHost;
    CMSimpleQueueRef fQueue = nullptr;
};

int CMIOCaptureUsageError(std::ostream& err, const std::string& what)
{
    err << "orvo-cmio-capture: " << what << "\n" << kCMIOCaptureUsage;
    return 2;
}
} // namespace

int RunCMIOCapture(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    CMIOCaptureOptions o;
    // Options may stand before, between or after the words. --help is acted on when the loop
    // reaches it, so an error further left comes first.
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            out << kCMIOCaptureUsage;
            return 0;
        }
        // Positive means the option was taken, negative that its path is missing, and 0 that this
        // word is something else.
        if (const int socket = IOKitTakeSocketOption(argc, argv, i))
        {
            if (socket < 0)
                return CMIOCaptureUsageError(err, "--socket needs the path of the driver host's socket");
            continue;
        }
        if (a == "--raw")
            o.raw = true;
        else if (a == "--format" || a == "--wait")
        {
            if (i + 1 >= argc)
                return CMIOCaptureUsageError(err, a + " needs a value");
            const std::string value = argv[++i];
            if (a == "--format")
                o.format = value;
            else
            {
                char* end = nullptr;
                o.waitSeconds = std::strtod(value.c_str(), &end);
                // *end refuses trailing text such as "5s". The negated comparison also refuses
                // NaN, which a plain test for less than 0 would let through.
                if (value.empty() || *end || !(o.waitSeconds >= 0) || o.waitSeconds > 3600)
                    return CMIOCaptureUsageError(err, "--wait takes seconds from 0 to 3600, not \"" + value +
                                                          "\"");
            }
        }
        else if (a.size() > 1 && a[0] == '-')
            return CMIOCaptureUsageError(err, "unknown option \"" + a + "\"");
        else
            o.words.push_back(a);
    }
    if (o.words.empty())
        return CMIOCaptureUsageError(err, "say what to do: list, capture or play");
    const std::string& command = o.words[0];
    // The count includes the command itself, and 0 marks an unknown one. "capture lumac 10" has
    // three words instead of four, so the message says 3 arguments, not 2.
    const size_t wanted = command == "list" ? 1 : command == "capture" ? 4 : command == "play" ? 3 : 0;
    if (wanted == 0)
        return CMIOCaptureUsageError(err, "unknown command \"" + command + "\"");
    if (o.words.size() != wanted)
        return CMIOCaptureUsageError(err, command + " takes " + std::to_string(wanted - 1) + " argument" +
                                              (wanted == 2 ? "" : "s") + ", not " +
                                              std::to_string(o.words.size() - 1));
    long count = 0;
    if (command == "capture")
    {
        char* end = nullptr;
        // A number too big for long comes back as its limit and fails the range test like any
        // other.
        count = std::strtol(o.words[2].c_str(), &end, 10);
        if (o.words[2].empty() || *end || count < 1 || count > 100000)
            return CMIOCaptureUsageError(err, "COUNT is a number of frames from 1 to 100000, not \"" +
                                                  o.words[2] + "\"");
    }
    // Tested after the loop, since --raw may stand before the command.
    if (o.raw && command != "capture")
        return CMIOCaptureUsageError(err, "--raw is an option of capture");

    // Asked for after the arguments are checked, so a usage error is reported even when no driver
    // host runs.
    if (!IOKitGetTransport())
    {
        err << "orvo-cmio-capture: no driver host answers (start it with make run or "
               "build/bin/orvo-driverhost, "
               "or name its socket with --socket or $"
            << kIOKitDriverHostSocketVariable << ")\n";
        return 1;
    }
    CMIOCaptureSession session(out, err);
    if (!session.Load())
        return 1;
    if (command == "list")
    {
        // list has no device name to wait for, so it waits for the first device; Capture and Play
        // wait inside FindDevice.
        session.WaitForDevices(o.waitSeconds);
        return session.List();
    }
    if (command == "capture")
        return session.Capture(o.words[1], count, o.words[3], o);
    return session.Play(o.words[1], o.words[2], o);
}
