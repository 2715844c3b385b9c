// The scrap: flavours kept in this process; under the GTK back end the text flavours are also
// given to and taken from the desktop clipboard.
#include "Carbon/Scrap.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Carbon/CarbonBackend.h"

namespace
{

// Holds one scrap per process as a map from flavour to bytes, with a generation number that tells
// whether a reference is still current. Clearing the scrap or importing a foreign text raises the
// number, and the functions taking a reference check it first. Under GTK, GetCurrentScrap pulls
// the desktop text in before it hands out a reference, and putting a text flavour pushes it out.
// The last text exchanged is remembered so that the process does not import its own text as a new
// scrap.
struct ScrapState
{
    // Starts at 1 so that a reference, which is this number cast to a pointer, is never null at
    // the start.
    unsigned long generation = 1;
    std::map<ScrapFlavorType, std::vector<UInt8>> flavors;
    std::string lastExported; // the UTF-8 text this process last gave to the desktop clipboard
    bool exported = false;
};

ScrapState& State()
{
    static ScrapState s;
    return s;
}

// A reference stands for the generation it was taken in.
ScrapRef RefFor(unsigned long generation)
{
    return reinterpret_cast<ScrapRef>(static_cast<uintptr_t>(generation));
}

// A reference taken in generation 1 fails here once a clear has made it 2. Null is refused as
// well.
bool Current(ScrapRef ref)
{
    return ref && reinterpret_cast<uintptr_t>(ref) == State().generation;
}

bool UsingGtk()
{
    return CarbonBackendCurrent() == kCarbonBackendGtk;
}

std::string Utf16ToUtf8(const UInt8* bytes, size_t size)
{
    // Copied into real 16-bit units because the bytes need not be aligned. An odd last byte is
    // dropped: 5 bytes give 2 units.
    std::vector<gunichar2> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), bytes, units.size() * 2);
    gchar* s = g_utf16_to_utf8(units.data(), glong(units.size()), nullptr, nullptr, nullptr);
    // Text that cannot be converted comes out empty.
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// One-byte text: bytes 0x80-0xFF are taken as U+0080-U+00FF.
std::string OneByteToUtf8(const UInt8* bytes, size_t size)
{
    gchar* s = g_convert(reinterpret_cast<const gchar*>(bytes), gssize(size), "UTF-8", "ISO-8859-1", nullptr,
                         nullptr, nullptr);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

void Export()
{
    ScrapState& st = State();
    std::string text;
    auto u = st.flavors.find(kScrapFlavorTypeUnicode);
    auto t = st.flavors.find(kScrapFlavorTypeText);
    // Unicode wins over one-byte text, whichever was put first. If the one-byte text comes first
    // it is exported at once, then replaced when the Unicode text arrives.
    if (u != st.flavors.end())
        text = Utf16ToUtf8(u->second.data(), u->second.size());
    else if (t != st.flavors.end())
        text = OneByteToUtf8(t->second.data(), t->second.size());
    else
        return;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), gint(text.size()));
    st.lastExported = text;
    st.exported = true;
}

// Takes a text another program put on the desktop clipboard as a new scrap.
void Import()
{
    ScrapState& st = State();
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text)
        return;
    std::string s(text);
    g_free(text);
    // The desktop still holds the text last exchanged, so the scrap stays as it is, with its other
    // flavours and its references. This also keeps a scrap just cleared from being refilled with
    // its old text.
    if (st.exported && s == st.lastExported)
        return;
    glong n = 0;
    gunichar2* units = g_utf8_to_utf16(s.c_str(), glong(s.size()), nullptr, &n, nullptr);
    if (!units)
        return;
    ++st.generation;
    st.flavors.clear();
    const UInt8* b = reinterpret_cast<const UInt8*>(units);
    // n counts units without the terminator, so "abc" is stored as 6 bytes.
    st.flavors[kScrapFlavorTypeUnicode].assign(b, b + n * 2);
    g_free(units);
    // Remembered as if exported, so the next call does not import the same text again and make
    // references stale.
    st.lastExported = s;
    st.exported = true;
}

// The data of a flavor on the current scrap.
OSStatus FindFlavor(ScrapRef scrap, ScrapFlavorType flavorType, const std::vector<UInt8>*& data)
{
    if (!Current(scrap))
        return badScrapRefErr;
    auto it = State().flavors.find(flavorType);
    if (it == State().flavors.end())
        return noTypeErr;
    // Points into the map: valid only until the scrap changes.
    data = &it->second;
    return noErr;
}

} // namespace

extern "C"
{

    OSStatus ClearCurrentScrap(void)
    {
        // The desktop clipboard and the remembered text are left alone; the desktop changes only
        // when a text flavour is put.
        ScrapState& st = State();
        ++st.generation;
        st.flavors.clear();
        return noErr;
    }

    OSStatus GetCurrentScrap(ScrapRef* scrap)
    {
        if (!scrap)
            return paramErr;
        // Comes before the reference is made, since an import starts a new generation.
        if (UsingGtk())
            Import();
        *scrap = RefFor(State().generation);
        return noErr;
    }

    OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags, Size flavorSize,
                            const void* flavorData)
    {
        if (!Current(scrap))
            return badScrapRefErr;
        // Null data is allowed for size 0; the empty flavour is stored and counts as put.
        if (flavorSize < 0 || (flavorSize > 0 && !flavorData))
            return paramErr;
        ScrapState& st = State();
        if (st.flavors.count(flavorType))
            return duplicateScrapFlavorErr;
        const UInt8* b = static_cast<const UInt8*>(flavorData);
        st.flavors[flavorType].assign(b, b + flavorSize);
        if (UsingGtk() && (flavorType == kScrapFlavorTypeUnicode || flavorType == kScrapFlavorTypeText))
            Export();
        return noErr;
    }

    OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount)
    {
        if (!byteCount)
            return paramErr;
        *byteCount = 0;
        const std::vector<UInt8>* data = nullptr;
        OSStatus status = FindFlavor(scrap, flavorType, data);
        if (status == noErr)
            *byteCount = Size(data->size());
        return status;
    }

    OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount,
                                void* destination)
    {
        if (!byteCount || *byteCount < 0 || (*byteCount > 0 && !destination))
            return paramErr;
        const std::vector<UInt8>* data = nullptr;
        OSStatus status = FindFlavor(scrap, flavorType, data);
        if (status != noErr)
        {
            *byteCount = 0;
            return status;
        }
        // Copies what fits: with room for 4 bytes and 10 stored, 4 are copied and 4 reported.
        // GetScrapFlavorSize gives the full size beforehand.
        size_t n = std::min(size_t(*byteCount), data->size());
        // With nothing to copy the destination may be null, so memcpy is not called.
        if (n)
            std::memcpy(destination, data->data(), n);
        *byteCount = Size(n);
        return noErr;
    }

} // extern "C"
