/*
 * Turns a file of raw DV or DVCPro frames into PNG pictures or one raw video file. RunDVDecode
 * reads its arguments, loads the whole input into memory, settles the format from the option or
 * the first header, and checks that the data divides evenly into frames before it opens or writes
 * any output. Then it decodes the chosen frames one by one into a single picture buffer and writes
 * each out before the next overwrites it. It returns 2 for a bad command line, 1 when input,
 * decoding or output fails, and 0 on success.
 */
#include "DVDecode.h"

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/DVFormatNames.h"

namespace
{
const char kUsage[] =
    "usage: dvdecode [options] INPUT OUTPUT\n"
    "Decodes a file of raw frames: DIF frames of DV25 4:1:1 or DVCPro50 4:2:2 (525 or 625 lines) or\n"
    "of DVCPro HD (720p, 1080i), or full-raster HD frames of fixed-size records.\n"
    "  --to png|2vuy|v210\n"
    "                    output: PNG pictures (default) or raw '2vuy' or 'v210' frames, all in OUTPUT\n"
    "  --format NAME     dv25-525, dv25-625, dv50-525, dv50-625;\n"
    "                    DVCPro HD: dvhp (720p 60 Hz), dvhq (720p 50 Hz), dvh6 or dvh3 (1080i 60 Hz),\n"
    "                    dvh5 or dvh2 (1080i 50 Hz);\n"
    "                    full raster: frl0, frm0, fr10 or frpr with -720 or -1080, e.g. frm0-1080\n"
    "                    (records of 568 / 520, 704 / 648, 1016 and 400 bytes at 720 / 1080 lines);\n"
    "                    by default DV25, with the line count read from the first frame's header\n"
    "  --first N         first frame to decode (default 0)\n"
    "  --count N         number of frames to decode (default: all from the first)\n"
    "  --half            only the first field, at half height\n"
    "  --help            this text\n"
    "PNG output with more than one frame numbers the files: OUTPUT without .png, then -0000.png, ...\n";

using FormatName = DVFormatName;
constexpr auto& kFormatNames = kDVFormatNames;

// Format and record size are compared together, because full-raster names can share a format and
// differ only in record size. The first match wins, so names that agree in both are reported as
// the earlier one in the table.
const char* NameOf(DVCProFormat f, int recordBytes)
{
    for (const FormatName& n : kFormatNames)
        if (n.format == f && n.recordBytes == recordBytes)
            return n.name;
    return "?";
}

// Accepts a whole decimal number from 0 up. "12x" fails because parsing stops before the end, an
// empty string because nothing was consumed, and a number too large for long through errno, which
// is why it is cleared first. Refusing negatives keeps -1 free to mean "no count given".
bool ParseCount(const char* text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == 0 && value >= 0;
}

// "out.png" and frame 7 give "out-0007.png". The number is the frame's position in the input, not
// in the chosen range, and four digits is a minimum: frame 12345 gives "-12345.png".
std::string NumberedName(const std::string& output, long frame)
{
    std::string stem = output;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0)
        stem.resize(stem.size() - 4);
    char number[32];
    std::snprintf(number, sizeof number, "-%04ld.png", frame);
    return stem + number;
}
} // namespace

int RunDVDecode(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    std::string to = "png", formatName, input, output;
    long first = 0, count = -1;
    bool half = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Steps i onto the option's value, so the main loop does not take it for a file or another
        // option.
        auto value = [&](const char* option) -> const char*
        {
            if (i + 1 >= argc)
            {
                err << "dvdecode: " << option << " needs a value\n" << kUsage;
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h")
        {
            out << kUsage;
            return 0;
        }
        if (a == "--to" || a == "--format" || a == "--first" || a == "--count")
        {
            const char* v = value(a.c_str());
            if (!v)
                return 2;
            if (a == "--to")
                to = v;
            else if (a == "--format")
                formatName = v;
            else if (!ParseCount(v, a == "--first" ? first : count))
            {
                err << "dvdecode: " << a << " takes a whole number of frames, not \"" << v << "\"\n";
                return 2;
            }
        }
        else if (a == "--half")
            half = true;
        else if (a.size() > 1 && a[0] == '-')
        {
            err << "dvdecode: unknown option " << a << "\n" << kUsage;
            return 2;
        }
        else
            files.push_back(a);
    }
    if (files.size() != 2)
    {
        err << "dvdecode: give one input file and one output file\n" << kUsage;
        return 2;
    }
    if (to != "png" && to != "2vuy" && to != "v210")
    {
        err << "dvdecode: --to takes png, 2vuy or v210, not \"" << to << "\"\n";
        return 2;
    }
    input = files[0];
    output = files[1];

    std::ifstream in(input, std::ios::binary);
    if (!in)
    {
        err << "dvdecode: cannot open " << input << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const FormatName* named = nullptr;
    for (const FormatName& n : kFormatNames)
        if (formatName == n.name)
            named = &n;
    if (!formatName.empty() && !named)
    {
        err << "dvdecode: unknown format \"" << formatName << "\" (see --help)\n";
        return 2;
    }
    const int recordBytes = named ? named->recordBytes : 0;
    // Full-raster records skip this test. For the rest, the top three bits of a DIF block's first
    // byte give its section type, 0 being the header: 0x1F passes, 0x3F gives 1 and is refused.
    // The size test also makes reading data[3] below valid.
    if (!recordBytes && (data.size() < 80 || (data[0] >> 5) != 0))
    {
        err << "dvdecode: " << input << " does not start with a DIF header block\n";
        return 1;
    }
    const DVCProFormat format = named ? named->format : (data[3] & 0x80) ? kDV25_625 : kDV25_525;
    const size_t frameBytes = recordBytes
                                  ? size_t(recordBytes) * (format == kDVCPro720FullRaster ? 720 : 1620)
                                  : DVFrameBytes(format);
    // Empty input needs its own test, since 0 divides evenly and full-raster formats skip the
    // header check.
    if (data.empty() || data.size() % frameBytes != 0)
    {
        err << "dvdecode: " << input << " holds " << data.size() << " bytes, not a whole number of "
            << NameOf(format, recordBytes) << " frames of " << frameBytes << " bytes (is --format right?)\n";
        return 1;
    }
    const long frames = long(data.size() / frameBytes);
    if (first >= frames)
    {
        err << "dvdecode: --first " << first << " is past the last frame (" << frames << " frames)\n";
        return 1;
    }
    // One past the last frame to decode. With 10 frames, --first 8 --count 5 gives min(10, 13) =
    // 10, so frames 8 and 9; --count 0 leaves last equal to first and is refused below.
    const long last = count < 0 ? frames : std::min(frames, first + count);
    if (last <= first)
    {
        err << "dvdecode: no frames to decode\n";
        return 1;
    }

    const int width = kFormatDimenstions[format][0];
    const int height = kFormatDimenstions[format][1] / (half ? 2 : 1);
    const auto mode = half ? ChannelDecompressor::kHalfHeight : ChannelDecompressor::kFullFrame;
    std::ofstream raw;
    if (to != "png")
    {
        raw.open(output, std::ios::binary | std::ios::trunc);
        if (!raw)
        {
            err << "dvdecode: cannot write " << output << ": " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    const UncompressedFormat layout = to == "png" ? kBGRA : to == "2vuy" ? k2vuy : kv210;
    ChannelDecompressor decoder(format, layout);
    // Cairo accepts only a stride that suits its own alignment, so PNG output asks it for one; raw
    // output uses the row size of its layout.
    const int rowBytes = to == "png" ? cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width)
                                     : DVOutputRowBytes(format, layout);
    // Sized for full height even with --half, and reused for every frame.
    std::vector<unsigned char> picture(size_t(rowBytes) * kFormatDimenstions[format][1]);
    for (long f = first; f < last; ++f)
    {
        if (!decoder.Decompress(data.data() + size_t(f) * frameBytes, frameBytes, picture.data(), rowBytes,
                                mode))
        {
            err << "dvdecode: frame " << f << " could not be decoded\n";
            return 1;
        }
        if (to != "png")
        {
            // Only height rows are written, so --half leaves out the unused lower part of the
            // buffer.
            raw.write(reinterpret_cast<const char*>(picture.data()),
                      std::streamsize(size_t(rowBytes) * height));
            if (!raw)
            {
                err << "dvdecode: writing " << output << " failed\n";
                return 1;
            }
            continue;
        }
        const std::string name = last - first == 1 ? output : NumberedName(output, f);
        // The surface borrows the picture buffer without copying, so it is destroyed before the
        // next frame is decoded into it. A failed creation still yields a surface, whose error
        // comes back from the PNG write, so one status check covers both.
        cairo_surface_t* surface =
            cairo_image_surface_create_for_data(picture.data(), CAIRO_FORMAT_ARGB32, width, height, rowBytes);
        const cairo_status_t status = cairo_surface_write_to_png(surface, name.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS)
        {
            err << "dvdecode: cannot write " << name << ": " << cairo_status_to_string(status) << "\n";
            return 1;
        }
    }
    if (to != "png")
    {
        // Closing flushes what is still buffered, so a write error such as a full disk may show
        // only here.
        raw.close();
        if (!raw)
        {
            err << "dvdecode: writing " << output << " failed\n";
            return 1;
        }
    }
    out << "dvdecode: " << (last - first) << " " << NameOf(format, recordBytes) << " frame"
        << (last - first == 1 ? "" : "s") << " of " << width << " x " << height << " to " << output << "\n";
    return 0;
}
