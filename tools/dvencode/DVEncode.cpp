/*
 * Turns pictures into one file of equally sized compressed frames. The command line is checked
 * first, then LoadPNG or ReadFile brings the whole input into memory as pictures of one layout and
 * size. A single ChannelCompressor fills a buffer with one slot per picture, and the buffer goes
 * to disk in one write. Because the output is opened last, a bad option, an unreadable input or a
 * failed compression leaves an existing output file as it was.
 */
#include "DVEncode.h"

#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CodecLib/ChannelCompressor.h"
#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/DVFormatNames.h"
#include "CodecLib/PixelConverters.h"

namespace
{
// Goes to out for --help and to err with the usage errors, except the 'v210' refusal, which prints
// its own line alone. The format names are written out by hand here, so a change to the format
// table has to be repeated in this text.
const char kUsage[] =
    "usage: dvencode [options] INPUT... OUTPUT\n"
    "Compresses pictures to a file of raw frames: DIF frames of DV25 4:1:1 or DVCPro50 4:2:2 (525 or\n"
    "625 lines) or of DVCPro HD (720p, 1080i), or full-raster HD frames of fixed-size records.\n"
    "  --format NAME     dv25-525 (default), dv25-625, dv50-525, dv50-625;\n"
    "                    DVCPro HD: dvhp (720p 60 Hz, 960 x 720), dvhq (720p 50 Hz, 960 x 720),\n"
    "                    dvh6 or dvh3 (1080i 60 Hz, 1280 x 1080), dvh5 or dvh2 (1080i 50 Hz, 1440 x 1080);\n"
    "                    full raster: frl0, frm0, fr10 or frpr with -720 (1280 x 720) or -1080\n"
    "                    (1920 x 1080), e.g. frm0-1080; records of 568 / 520 (frl0), 704 / 648 (frm0),\n"
    "                    1016 (fr10) and 400 (frpr) bytes at 720 / 1080 lines\n"
    "  --from png|2vuy|bgra|v210\n"
    "                    input: PNG pictures, one frame each (default), or one file of raw frames,\n"
    "                    '2vuy' (Cb Y0 Cr Y1, 2 bytes a pixel), BGRA (4 bytes a pixel) or 'v210' (10-bit,\n"
    "                    rows of 128 bytes per 48 pixels; high-definition formats only), top row first\n"
    "  --best            exhaustive quantiser search (default: the fast search)\n"
    "  --help            this text\n"
    "Every picture must have the format's size.\n";

using FormatName = DVFormatName;
constexpr auto& kFormatNames = kDVFormatNames;

// Replaces the contents of bytes. An empty file counts as read, so the caller has to test for one
// itself.
bool ReadFile(const std::string& name, std::vector<uint8_t>& bytes)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A PNG as BGRA rows (cairo's native byte order on little-endian machines; transparent pixels come
// out composited over black). An error text, or empty on success.
std::string LoadPNG(const std::string& name, int width, int height, std::vector<uint8_t>& bgra)
{
    // Cairo returns a surface object even when loading fails and keeps the error in its status, so
    // the destroy at the end is right on the error paths too.
    cairo_surface_t* png = cairo_image_surface_create_from_png(name.c_str());
    std::string error;
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS)
        error =
            std::string("cannot read PNG ") + name + ": " + cairo_status_to_string(cairo_surface_status(png));
    else if (cairo_image_surface_get_width(png) != width || cairo_image_surface_get_height(png) != height)
        error = name + " is " + std::to_string(cairo_image_surface_get_width(png)) + " x " +
                std::to_string(cairo_image_surface_get_height(png)) + ", the format needs " +
                std::to_string(width) + " x " + std::to_string(height);
    else
    {
        // Draw into an ARGB32 surface of our own so that every PNG kind ends up in one layout.
        bgra.assign(size_t(width) * 4 * height, 0);
        // The surface draws straight into the vector's memory, so bgra must not be resized until
        // the surface has been destroyed.
        cairo_surface_t* target =
            cairo_image_surface_create_for_data(bgra.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
        cairo_t* cr = cairo_create(target);
        cairo_set_source_surface(cr, png, 0, 0);
        // SOURCE copies colour and alpha as they are. ARGB32 colours are already multiplied by
        // alpha, so forcing alpha to 255 afterwards equals compositing over black: white at half
        // opacity is stored as about 128 in each colour and ends up mid-grey.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        // Drawing may still be pending in cairo; the flush makes sure it has reached the vector
        // before the loop below touches the bytes.
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
        for (size_t i = 3; i < bgra.size(); i += 4)
            bgra[i] = 255;
    }
    cairo_surface_destroy(png);
    return error;
}
} // namespace

// Works in the order options, inputs, compression, output. Mistakes in the command line give 2,
// and failures to read, compress or write give 1.
int RunDVEncode(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    std::string from = "png", formatName = "dv25-525";
    bool best = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Takes effect as soon as it is met: later arguments are not looked at, while a mistake
        // before it has already ended the run with 2.
        if (a == "--help" || a == "-h")
        {
            out << kUsage;
            return 0;
        }
        if (a == "--from" || a == "--format")
        {
            if (i + 1 >= argc)
            {
                err << "dvencode: " << a << " needs a value\n" << kUsage;
                return 2;
            }
            (a == "--from" ? from : formatName) = argv[++i];
        }
        else if (a == "--best")
            best = true;
        else if (a.size() > 1 && a[0] == '-')
        {
            // A lone "-" does not get here, since it is one character long; it is taken as a file
            // name.
            err << "dvencode: unknown option " << a << "\n" << kUsage;
            return 2;
        }
        else
            files.push_back(a);
    }
    // The pointer refers to an entry of the shared table, not to a copy, and stays null when no
    // name matches.
    const FormatName* format = nullptr;
    for (const FormatName& n : kFormatNames)
        if (formatName == n.name)
            format = &n;
    if (!format)
    {
        err << "dvencode: unknown format \"" << formatName << "\"\n" << kUsage;
        return 2;
    }
    if (from != "png" && from != "2vuy" && from != "bgra" && from != "v210")
    {
        err << "dvencode: --from takes png, 2vuy, bgra or v210, not \"" << from << "\"\n" << kUsage;
        return 2;
    }
    // Relies on the order of the format enumeration: the standard-definition formats lie between
    // these two bounds. A new format has to be placed on the right side of them, or 'v210' input
    // is wrongly accepted or refused.
    const bool highDefinition = format->format <= kDVCPro1080i60 || format->format >= kDVCPro720FullRaster;
    if (from == "v210" && !highDefinition)
    {
        err << "dvencode: 'v210' input needs a DVCPro HD or full-raster format, not " << format->name << "\n";
        return 2;
    }
    // The list still includes the output name, so two names mean one input. PNG input may have
    // more, one per frame, but raw input is exactly one file.
    if (files.size() < 2 || (from != "png" && files.size() != 2))
    {
        err << "dvencode: give " << (from == "png" ? "one or more PNG files" : "one raw input file")
            << " and one output file\n"
            << kUsage;
        return 2;
    }
    const std::string output = files.back();
    files.pop_back();

    const int width = kFormatDimenstions[format->format][0], height = kFormatDimenstions[format->format][1];
    // PNG input falls through to kBGRA, the layout LoadPNG produces.
    const UncompressedFormat layout = from == "2vuy" ? k2vuy : from == "v210" ? kv210 : kBGRA;
    // A row of 1920 pixels takes 3840 bytes as '2vuy', 7680 as BGRA and 5120 as 'v210' (40 groups
    // of 48 pixels at 128 bytes). LoadPNG packs its rows at the same width * 4.
    const int rowBytes = layout == kv210 ? V210RowBytes(width) : width * (layout == k2vuy ? 2 : 4);
    const size_t pictureBytes = size_t(rowBytes) * height;

    // Every input is read and checked before anything is written.
    std::vector<std::vector<uint8_t>> pictures;
    if (from == "png")
        for (const std::string& name : files)
        {
            pictures.emplace_back();
            const std::string error = LoadPNG(name, width, height, pictures.back());
            if (!error.empty())
            {
                err << "dvencode: " << error << "\n";
                return 1;
            }
        }
    else
    {
        std::vector<uint8_t> raw;
        if (!ReadFile(files[0], raw))
        {
            err << "dvencode: cannot read " << files[0] << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        // The empty file needs its own test because 0 is a multiple of any frame size. For 1280 x
        // 720 '2vuy' a frame is 1843200 bytes, so 3686400 bytes give two pictures and one byte
        // more is refused.
        if (raw.empty() || raw.size() % pictureBytes)
        {
            err << "dvencode: " << files[0] << " holds " << raw.size() << " bytes, not a whole number of "
                << width << " x " << height << " '" << from << "' frames of " << pictureBytes << " bytes\n";
            return 1;
        }
        for (size_t at = 0; at < raw.size(); at += pictureBytes)
            pictures.emplace_back(raw.begin() + long(at), raw.begin() + long(at + pictureBytes));
    }

    // A non-zero recordBytes marks a format built of fixed-size records, whose frame is the
    // segment count times that size. Zero leaves the size to the codec library.
    const int frameBytes = format->recordBytes ? DVFullRasterSegments(format->format) * format->recordBytes
                                               : DVCompressedFrameBytes(format->format);
    // Frame n starts at n * frameBytes, so the frames follow one another in the file without
    // headers or gaps.
    std::vector<uint8_t> frames(size_t(frameBytes) * pictures.size());
    ChannelCompressor compressor(layout, format->format);
    for (size_t n = 0; n < pictures.size(); ++n)
        if (!compressor.Compress(best ? kCompressExhaustive : kCompressFast, pictures[n].data(), rowBytes,
                                 frames.data() + n * size_t(frameBytes), frameBytes))
        {
            err << "dvencode: frame " << n << " could not be compressed (out of memory?)\n";
            return 1;
        }
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(reinterpret_cast<const char*>(frames.data()), long(frames.size()));
    // Closing pushes out the last buffered bytes. If that fails, for instance on a full disk, the
    // stream turns bad and the test below catches it.
    if (file)
        file.close();
    if (!file)
    {
        // The message is built before the removal, since std::remove can change errno.
        err << "dvencode: cannot write " << output << ": " << std::strerror(errno) << "\n";
        std::remove(output.c_str());
        return 1;
    }
    out << "dvencode: " << pictures.size() << " frame" << (pictures.size() == 1 ? "" : "s") << " of "
        << format->name << " to " << output << "\n";
    return 0;
}
