// Unicode text layout on Pango. Every range that is measured, hit-tested or drawn is laid out on
// its own as one line (a "segment"), as the layout engine's line model expects; segments are cached per
// layout until the text, a style or a control changes, and those of the last few states are kept. Points are
// user-space units (72 per inch), with hinting of metrics off so that measurements do not depend on the
// output. A font name is looked up in the installed fonts once, and a style's font description is kept until
// the style changes, so that laying text out again costs no font configuration look-ups.
#include "Carbon/ATSUnicode.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "CarbonInternal.h"
#include "CoreGraphics/CGCairo.h"
#include "Unicode/UnicodeCodec.h"

namespace
{

constexpr OSStatus kNoErr = 0;
constexpr OSStatus kParamErr = -50;
constexpr double kDefaultSize = 12.0;
// The laid out states a text layout keeps besides its present one.
constexpr size_t kKeptStates = 3;
// The selection colour of highlighted text.
constexpr double kHighlightRGB[3] = {0.71, 0.84, 1.0};

uint64_t gStyleClock = 0; // bumped by every style change

} // namespace

struct OpaqueATSUStyle
{
    int fRefs = 1;
    std::map<ATSUAttributeTag, std::vector<UInt8>> fAttributes;
    uint64_t fVersion = ++gStyleClock;
    // The font description of the attributes, made on first use for the version it was made for.
    PangoFontDescription* fDescription = nullptr;
    uint64_t fDescribed = 0;

    OpaqueATSUStyle() = default;
    OpaqueATSUStyle(const OpaqueATSUStyle&) = delete;
    OpaqueATSUStyle& operator=(const OpaqueATSUStyle&) = delete;
    ~OpaqueATSUStyle()
    {
        if (fDescription)
            pango_font_description_free(fDescription);
    }
    void Changed() { fVersion = ++gStyleClock; }
};

namespace
{

void Retain(ATSUStyle s)
{
    ++s->fRefs;
}

void Release(ATSUStyle s)
{
    if (--s->fRefs == 0)
        delete s;
}

// ---------------------------------------------------------------- fonts

PangoContext* Context()
{
    static PangoContext* context = []
    {
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoContext* c = pango_font_map_create_context(map);
        g_object_unref(map);
        pango_cairo_context_set_resolution(c, 72.0);
        pango_context_set_round_glyph_positions(c, FALSE);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        return c;
    }();
    return context;
}

struct FontRegistry
{
    std::vector<PangoFontDescription*> faces; // font id - 1
    std::map<std::string, ATSUFontID> byDescription;
    // Names already looked up (full name or family), with what they gave; kATSUInvalidFontID
    // for none. The installed fonts are read once per name, not on every look-up.
    std::map<std::pair<std::string, bool>, ATSUFontID> byName;
};

FontRegistry& Fonts()
{
    static FontRegistry registry;
    return registry;
}

ATSUFontID Register(PangoFontDescription* desc)
{
    FontRegistry& r = Fonts();
    char* text = pango_font_description_to_string(desc);
    std::string key = text;
    g_free(text);
    auto it = r.byDescription.find(key);
    if (it != r.byDescription.end())
    {
        pango_font_description_free(desc);
        return it->second;
    }
    r.faces.push_back(desc);
    ATSUFontID id = ATSUFontID(r.faces.size());
    r.byDescription[key] = id;
    return id;
}

const PangoFontDescription* FaceOf(ATSUFontID id)
{
    FontRegistry& r = Fonts();
    return id >= 1 && id <= r.faces.size() ? r.faces[id - 1] : nullptr;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Installed fonts whose property equals the value; each with family, weight, slant and width.
FcFontSet* ListFonts(const char* property, const std::string& value)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, property, reinterpret_cast<const FcChar8*>(value.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FULLNAME, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return set;
}

PangoWeight WeightOf(int fcWeight)
{
    return PangoWeight(FcWeightToOpenType(fcWeight));
}

PangoStyle SlantOf(int fcSlant)
{
    return fcSlant == FC_SLANT_ITALIC    ? PANGO_STYLE_ITALIC
           : fcSlant == FC_SLANT_OBLIQUE ? PANGO_STYLE_OBLIQUE
                                         : PANGO_STYLE_NORMAL;
}

PangoStretch StretchOf(int fcWidth)
{
    if (fcWidth <= FC_WIDTH_EXTRACONDENSED)
        return PANGO_STRETCH_EXTRA_CONDENSED;
    if (fcWidth <= FC_WIDTH_CONDENSED)
        return PANGO_STRETCH_CONDENSED;
    if (fcWidth <= FC_WIDTH_SEMICONDENSED)
        return PANGO_STRETCH_SEMI_CONDENSED;
    if (fcWidth < FC_WIDTH_SEMIEXPANDED)
        return PANGO_STRETCH_NORMAL;
    if (fcWidth < FC_WIDTH_EXPANDED)
        return PANGO_STRETCH_SEMI_EXPANDED;
    return PANGO_STRETCH_EXPANDED;
}

// Style words that may end a full name, and what they set.
struct StyleWord
{
    const char* word;
    int weight; // 0: unchanged
    PangoStyle style;
    PangoStretch stretch;
};
constexpr StyleWord kStyleWords[] = {
    {"bold", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
    {"black", PANGO_WEIGHT_HEAVY, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
    {"heavy", PANGO_WEIGHT_HEAVY, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
    {"semibold", PANGO_WEIGHT_SEMIBOLD, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
    {"medium", PANGO_WEIGHT_MEDIUM, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
    {"light", PANGO_WEIGHT_LIGHT, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
    {"thin", PANGO_WEIGHT_THIN, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
    {"italic", 0, PANGO_STYLE_ITALIC, PANGO_STRETCH_NORMAL},
    {"oblique", 0, PANGO_STYLE_OBLIQUE, PANGO_STRETCH_NORMAL},
    {"condensed", 0, PANGO_STYLE_NORMAL, PANGO_STRETCH_CONDENSED},
    {"narrow", 0, PANGO_STYLE_NORMAL, PANGO_STRETCH_CONDENSED},
    {"extended", 0, PANGO_STYLE_NORMAL, PANGO_STRETCH_EXPANDED},
    {"expanded", 0, PANGO_STYLE_NORMAL, PANGO_STRETCH_EXPANDED},
    {"regular", 0, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
    {"roman", 0, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
    {"book", 0, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
    {"plain", 0, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL},
};

// Families of the original system's user interface that the font configuration may not know;
// they are drawn with the configured sans-serif family.
constexpr const char* kSansFamilies[] = {"helvetica", "helvetica neue", "lucida grande", "geneva"};

std::vector<std::string> SubstituteFamilies(const std::string& family)
{
    std::vector<std::string> result;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        result.push_back(Lower(reinterpret_cast<const char*>(value)));
    FcPatternDestroy(pattern);
    return result;
}

// True when the font configuration has a substitution rule of its own for the family, beyond the
// defaults it appends to any unknown name.
bool ConfigurationKnows(const std::string& family)
{
    std::vector<std::string> defaults = SubstituteFamilies("orvo-no-such-family");
    std::string self = Lower(family);
    for (const std::string& f : SubstituteFamilies(family))
        if (f != self && std::find(defaults.begin(), defaults.end(), f) == defaults.end())
            return true;
    return false;
}

PangoFontDescription* Resolve(const std::string& name, bool fullName)
{
    if (name.empty())
        return nullptr;
    std::string lower = Lower(name);

    // 1. An installed face of that full name.
    if (fullName)
    {
        FcFontSet* set = ListFonts(FC_FULLNAME, name);
        PangoFontDescription* found = nullptr;
        for (int i = 0; set && i < set->nfont && !found; ++i)
        {
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch)
                continue;
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
            FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
            FcPatternGetInteger(set->fonts[i], FC_WIDTH, 0, &width);
            found = pango_font_description_new();
            pango_font_description_set_family(found, reinterpret_cast<const char*>(family));
            pango_font_description_set_weight(found, WeightOf(weight));
            pango_font_description_set_style(found, SlantOf(slant));
            pango_font_description_set_stretch(found, StretchOf(width));
        }
        if (set)
            FcFontSetDestroy(set);
        if (found)
            return found;
    }

    // 2. A family followed by style words.
    std::string family = name;
    PangoFontDescription* desc = pango_font_description_new();
    if (fullName)
    {
        while (true)
        {
            size_t space = family.find_last_of(' ');
            if (space == std::string::npos)
                break;
            std::string word = Lower(family.substr(space + 1));
            const StyleWord* match = nullptr;
            for (const StyleWord& w : kStyleWords)
                if (word == w.word)
                    match = &w;
            if (!match)
                break;
            if (match->weight)
                pango_font_description_set_weight(desc, PangoWeight(match->weight));
            if (match->style != PANGO_STYLE_NORMAL)
                pango_font_description_set_style(desc, match->style);
            if (match->stretch != PANGO_STRETCH_NORMAL)
                pango_font_description_set_stretch(desc, match->stretch);
            family.erase(space);
        }
    }
    FcFontSet* set = ListFonts(FC_FAMILY, family);
    bool installed = set && set->nfont > 0;
    if (set)
        FcFontSetDestroy(set);
    std::string lowerFamily = Lower(family);
    bool sans = std::any_of(std::begin(kSansFamilies), std::end(kSansFamilies),
                            [&](const char* f) { return lowerFamily == f; });
    if (installed || ConfigurationKnows(family))
        pango_font_description_set_family(desc, family.c_str());
    else if (sans)
        pango_font_description_set_family(desc, "Sans");
    else
    {
        pango_font_description_free(desc);
        return nullptr;
    }
    return desc;
}

// ---------------------------------------------------------------- styles

const std::vector<UInt8>* Attribute(ATSUStyle s, ATSUAttributeTag tag)
{
    if (!s)
        return nullptr;
    auto it = s->fAttributes.find(tag);
    return it == s->fAttributes.end() ? nullptr : &it->second;
}

template <class T> bool Get(ATSUStyle s, ATSUAttributeTag tag, T& out)
{
    const std::vector<UInt8>* v = Attribute(s, tag);
    if (!v || v->size() != sizeof(T))
        return false;
    memcpy(&out, v->data(), sizeof(T));
    return true;
}

bool Flag(ATSUStyle s, ATSUAttributeTag tag)
{
    Boolean b = 0;
    return Get(s, tag, b) && b;
}

// The size each style attribute must have; 0 for tags that are not supported.
ByteCount StyleAttributeSize(ATSUAttributeTag tag)
{
    switch (tag)
    {
    case kATSUQDBoldfaceTag:
    case kATSUQDItalicTag:
    case kATSUQDUnderlineTag:
    case kATSUQDCondensedTag:
    case kATSUQDExtendedTag:
        return sizeof(Boolean);
    case kATSUFontTag:
        return sizeof(ATSUFontID);
    case kATSUSizeTag:
    case kATSULeadingTag:
        return sizeof(Fixed);
    case kATSUStyleRenderingOptionsTag:
        return sizeof(ATSStyleRenderingOptions);
    case kATSURGBAlphaColorTag:
        return sizeof(ATSURGBAlphaColor);
    default:
        return 0;
    }
}

double SizeOf(ATSUStyle s)
{
    Fixed size = 0;
    if (Get(s, kATSUSizeTag, size) && size > 0)
        return Fix2X(size);
    return kDefaultSize;
}

PangoFontDescription* NewDescriptionOf(ATSUStyle s)
{
    ATSUFontID id = 0;
    const PangoFontDescription* face = Get(s, kATSUFontTag, id) ? FaceOf(id) : nullptr;
    PangoFontDescription* desc =
        face ? pango_font_description_copy(face) : pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(desc, SizeOf(s) * PANGO_SCALE);
    if (Flag(s, kATSUQDBoldfaceTag) && pango_font_description_get_weight(desc) < PANGO_WEIGHT_BOLD)
        pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
    if (Flag(s, kATSUQDItalicTag))
        pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
    if (Flag(s, kATSUQDCondensedTag))
        pango_font_description_set_stretch(desc, PANGO_STRETCH_CONDENSED);
    if (Flag(s, kATSUQDExtendedTag))
        pango_font_description_set_stretch(desc, PANGO_STRETCH_EXPANDED);
    return desc;
}

// The style's font description, kept with the style until one of its attributes changes.
const PangoFontDescription* DescriptionOf(ATSUStyle s)
{
    if (!s->fDescription || s->fDescribed != s->fVersion)
    {
        if (s->fDescription)
            pango_font_description_free(s->fDescription);
        s->fDescription = NewDescriptionOf(s);
        s->fDescribed = s->fVersion;
    }
    return s->fDescription;
}

} // namespace

// ---------------------------------------------------------------- layouts

namespace
{

struct Run
{
    UniCharArrayOffset start;
    UniCharCount length;
    ATSUStyle style;
};

// One range laid out as one line.
struct Segment
{
    UniCharArrayOffset start = 0; // buffer offset of the range
    UniCharCount length = 0;
    UniCharCount kept = 0; // units laid out: line-end characters at the end are left out
    std::string utf8;
    std::vector<int> u16to8;   // byte index for each unit offset 0..length (inside a pair: its start)
    std::vector<int> charTo16; // unit offset of each character 0..n (n: the end of the kept units)
    PangoLayout* layout = nullptr;
    double width = 0, ascent = 0, descent = 0, baseline = 0, xOffset = 0;
    double ink[4] = {0, 0, 0, 0}; // the ink's rectangle, from the layout's top left (underlines too)
    // When all of the text has one style colour (and no underline), it is drawn as the source colour
    // rather than from attributes of the layout (the same pixels, less work per drawing): its 16-bit
    // channels.
    bool hasColour = false;
    guint16 colour[4] = {0, 0, 0, 0};
    // When the layout is one line of one run of known glyphs without underline, it is drawn by a
    // single glyph composite, whose pixels straight on the target are those of a group painted at
    // alpha 1 (separate composites meeting on a pixel would round differently through a group).
    bool oneComposite = false;

    Segment() = default;
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    ~Segment()
    {
        if (layout)
            g_object_unref(layout);
    }

    // The unit offset (relative) of a byte index at a character start.
    UniCharArrayOffset UnitOf(int byte) const
    {
        auto end = u16to8.begin() + kept + 1;
        return UniCharArrayOffset(std::lower_bound(u16to8.begin(), end, byte) - u16to8.begin());
    }
};

} // namespace

struct OpaqueATSUTextLayout
{
    ConstUniCharArrayPtr fText = nullptr;
    UniCharArrayOffset fOffset = 0;
    UniCharCount fLength = 0;
    UniCharCount fTotal = 0;
    std::vector<Run> fRuns;                                   // sorted, not overlapping
    std::map<ATSUAttributeTag, std::vector<UInt8>> fControls; // all but the drawing context
    // The drawing context (kATSUCGContextTag), attached and detached around every drawing: kept apart
    // from the map, so that this costs no allocation.
    std::optional<CGContextRef> fContext;
    bool fTransientMatching = false;
    std::vector<UniCharArrayOffset> fSoftBreaks; // sorted
    ATSUHighlightMethod fHighlightMethod = kInvertHighlighting;
    ATSUUnhighlightData fUnhighlight{};

    // Cache of segments, valid for a text snapshot, a layout generation and a style clock.
    using Segments = std::map<std::pair<UniCharArrayOffset, UniCharCount>, std::unique_ptr<Segment>>;
    Segments fSegments;
    std::vector<UniChar> fSnapshot;
    // What the segments were laid out from (text, runs with their styles' attributes, controls), and
    // the segments of the last few other states, most recent first: a layout that goes back and forth
    // between a few texts or faces, as one that draws a name and a readout does, takes them up again.
    std::string fStateKey;
    std::vector<std::pair<std::string, Segments>> fKept;
    uint64_t fGeneration = 1, fCachedGeneration = 0, fCachedClock = 0;

    ~OpaqueATSUTextLayout()
    {
        for (Run& r : fRuns)
            Release(r.style);
    }
    void Changed() { ++fGeneration; }
    UniCharArrayOffset End() const { return fOffset + fLength; }
};

namespace
{

ATSUStyle DefaultStyle()
{
    static ATSUStyle style = new OpaqueATSUStyle;
    return style;
}

template <class T> bool Control(ATSUTextLayout l, ATSUAttributeTag tag, T& out)
{
    if (tag == kATSUCGContextTag)
    {
        if (!l->fContext || sizeof(T) != sizeof(CGContextRef))
            return false;
        memcpy(&out, &*l->fContext, sizeof(T));
        return true;
    }
    auto it = l->fControls.find(tag);
    if (it == l->fControls.end() || it->second.size() != sizeof(T))
        return false;
    memcpy(&out, it->second.data(), sizeof(T));
    return true;
}

double LineWidth(ATSUTextLayout l)
{
    Fixed w = 0;
    return Control(l, kATSULineWidthTag, w) && w > 0 ? Fix2X(w) : 0;
}

CGContextRef ContextOf(ATSUTextLayout l)
{
    CGContextRef c = nullptr;
    Control(l, kATSUCGContextTag, c);
    return c;
}

ByteCount ControlSize(ATSUAttributeTag tag)
{
    switch (tag)
    {
    case kATSULineWidthTag:
        return sizeof(ATSUTextMeasurement);
    case kATSULineFlushFactorTag:
        return sizeof(Fract);
    case kATSULineLayoutOptionsTag:
        return sizeof(ATSLineLayoutOptions);
    case kATSULineTruncationTag:
        return sizeof(ATSULineTruncation);
    case kATSUCGContextTag:
        return sizeof(CGContextRef);
    default:
        return 0;
    }
}

// Checks a tag/size/value list before anything is stored, so that a bad entry changes nothing.
// extra, when given, checks an entry's value further.
OSStatus CheckAttributes(ItemCount count, const ATSUAttributeTag tag[], const ByteCount valueSize[],
                         const ATSUAttributeValuePtr value[], ByteCount (*sizeOf)(ATSUAttributeTag),
                         OSStatus (*extra)(ATSUAttributeTag, ATSUAttributeValuePtr) = nullptr)
{
    if (count && (!tag || !valueSize || !value))
        return kParamErr;
    for (ItemCount i = 0; i < count; ++i)
    {
        ByteCount size = sizeOf(tag[i]);
        if (!size)
            return kATSUInvalidAttributeTagErr;
        if (valueSize[i] != size)
            return kATSUInvalidAttributeSizeErr;
        if (!value[i])
            return kATSUInvalidAttributeValueErr;
        if (extra)
        {
            OSStatus status = extra(tag[i], value[i]);
            if (status != kNoErr)
                return status;
        }
    }
    return kNoErr;
}

// Hands a value of size bytes back: as much as fits in expected bytes, and its full size.
void CopyValueOut(const void* data, ByteCount size, ByteCount expected, ATSUAttributeValuePtr oValue,
                  ByteCount* oActualValueSize)
{
    if (oValue)
        memcpy(oValue, data, std::min<ByteCount>(size, expected));
    if (oActualValueSize)
        *oActualValueSize = size;
}

// Resolves kATSUFromTextBeginning / kATSUToTextEnd and checks the range against the text.
bool Range(ATSUTextLayout l, UniCharArrayOffset& start, UniCharCount& length)
{
    if (start == kATSUFromTextBeginning)
        start = l->fOffset;
    if (start < l->fOffset || start > l->End())
        return false;
    if (length == kATSUToTextEnd)
        length = l->End() - start;
    return length <= l->End() - start;
}

// Everything a segment is laid out from, as bytes: the text and its place, the runs with their
// styles' attributes (by content, not by style), the controls and the font matching.
std::string StateKey(ATSUTextLayout l)
{
    std::string key;
    auto add = [&](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto addBytes = [&](const void* p, size_t n)
    {
        add(n);
        key.append(static_cast<const char*>(p), n);
    };
    auto addMap = [&](const std::map<ATSUAttributeTag, std::vector<UInt8>>& m)
    {
        add(m.size());
        for (const auto& [tag, bytes] : m)
        {
            add(tag);
            addBytes(bytes.data(), bytes.size());
        }
    };
    add(l->fOffset);
    add(l->fTransientMatching);
    addBytes(l->fSnapshot.data(), l->fSnapshot.size() * sizeof(UniChar));
    add(l->fRuns.size());
    for (const Run& r : l->fRuns)
    {
        add(r.start);
        add(r.length);
        addMap(r.style->fAttributes);
    }
    addMap(l->fControls);
    return key;
}

void Validate(ATSUTextLayout l)
{
    bool stale = l->fCachedGeneration != l->fGeneration;
    if (!stale)
        for (const Run& r : l->fRuns)
            if (r.style->fVersion > l->fCachedClock)
                stale = true;
    // The text is the caller's: compare it too, so that a change not reported does no harm.
    if (!stale &&
        (l->fSnapshot.size() != l->fLength ||
         (l->fLength && memcmp(l->fSnapshot.data(), l->fText + l->fOffset, l->fLength * sizeof(UniChar)))))
        stale = true;
    if (!stale)
        return;
    l->fSnapshot.assign(l->fText ? l->fText + l->fOffset : nullptr, l->fText ? l->fText + l->End() : nullptr);
    l->fCachedGeneration = l->fGeneration;
    l->fCachedClock = gStyleClock;
    std::string key = StateKey(l);
    if (key == l->fStateKey)
        return;
    if (!l->fSegments.empty())
    {
        l->fKept.emplace(l->fKept.begin(), std::move(l->fStateKey), std::move(l->fSegments));
        if (l->fKept.size() > kKeptStates)
            l->fKept.pop_back();
    }
    l->fSegments.clear();
    auto kept = std::find_if(l->fKept.begin(), l->fKept.end(), [&](const auto& k) { return k.first == key; });
    if (kept != l->fKept.end())
    {
        l->fSegments = std::move(kept->second);
        l->fKept.erase(kept);
    }
    l->fStateKey = std::move(key);
}

ATSUStyle StyleAt(ATSUTextLayout l, UniCharArrayOffset offset)
{
    // An empty text takes the metrics of the style last set on it.
    if (l->fLength == 0 && !l->fRuns.empty())
        return l->fRuns.back().style;
    for (const Run& r : l->fRuns)
        if (offset >= r.start && offset < r.start + r.length)
            return r.style;
    if (!l->fRuns.empty() && offset == l->End() && l->fRuns.back().start + l->fRuns.back().length == offset)
        return l->fRuns.back().style;
    return DefaultStyle();
}

// A colour's channels as the layout's colour attributes hold them (alpha at least 1: 0 means unset).
bool StyleColour(ATSUStyle s, guint16 out[4])
{
    ATSURGBAlphaColor c;
    if (!Get(s, kATSURGBAlphaColorTag, c))
        return false;
    auto channel = [](float v) { return guint16(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f); };
    out[0] = channel(c.red);
    out[1] = channel(c.green);
    out[2] = channel(c.blue);
    out[3] = std::max<guint16>(1, channel(c.alpha));
    return true;
}

void AddStyleAttributes(PangoAttrList* list, ATSUStyle s, guint from, guint to, bool withColour)
{
    auto insert = [&](PangoAttribute* a)
    {
        a->start_index = from;
        a->end_index = to;
        pango_attr_list_insert(list, a);
    };
    insert(pango_attr_font_desc_new(DescriptionOf(s)));
    guint16 c[4];
    if (withColour && StyleColour(s, c))
    {
        insert(pango_attr_foreground_new(c[0], c[1], c[2]));
        insert(pango_attr_foreground_alpha_new(c[3]));
    }
    if (Flag(s, kATSUQDUnderlineTag))
        insert(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
}

// Whether the laid out text is drawn by one glyph composite: one line of one run, every glyph found
// in the font (a missing one is drawn as a box of several shapes), no piece underlined.
template <class Underlined> bool IsOneComposite(PangoLayout* layout, size_t pieces, Underlined underlined)
{
    for (size_t i = 0; i < pieces; ++i)
        if (underlined(i))
            return false;
    if (pango_layout_get_line_count(layout) != 1)
        return false;
    GSList* runs = pango_layout_get_line_readonly(layout, 0)->runs;
    if (runs == nullptr || runs->next != nullptr)
        return false;
    const PangoGlyphString* glyphs = static_cast<PangoGlyphItem*>(runs->data)->glyphs;
    for (int i = 0; i < glyphs->num_glyphs; ++i)
        if (glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG)
            return false;
    return true;
}

// Lays out [start, start + length) on one line; wrapWidth > 0 breaks it into lines instead.
std::unique_ptr<Segment> MakeSegment(ATSUTextLayout l, UniCharArrayOffset start, UniCharCount length,
                                     double wrapWidth)
{
    auto p = std::make_unique<Segment>();
    p->start = start;
    p->length = length;
    const UniChar* u = l->fText ? l->fText + start : nullptr;
    UniCharCount kept = length;
    while (kept > 0 && (u[kept - 1] == 13 || u[kept - 1] == 10))
        --kept;
    p->kept = kept;
    p->u16to8.assign(length + 1, 0);
    for (UniCharCount i = 0; i < kept;)
    {
        char32_t cp;
        size_t units = Unicode::DecodeUtf16(u + i, kept - i, cp);
        if (Unicode::IsSurrogate(cp) || cp == 0)
            cp = Unicode::kReplacementCharacter;
        else if (cp == 13 || cp == 10)
            cp = 0x2028; // a line end inside the range breaks the line
        char bytes[4];
        size_t n = Unicode::EncodeUtf8(cp, bytes);
        p->u16to8[i] = int(p->utf8.size());
        if (units == 2)
            p->u16to8[i + 1] = int(p->utf8.size());
        p->charTo16.push_back(int(i));
        p->utf8.append(bytes, n);
        i += units;
    }
    for (UniCharCount i = kept; i <= length; ++i)
        p->u16to8[i] = int(p->utf8.size());
    p->charTo16.push_back(int(kept));

    PangoLayout* layout = pango_layout_new(Context());
    p->layout = layout;
    pango_layout_set_text(layout, p->utf8.c_str(), int(p->utf8.size()));

    pango_layout_set_font_description(layout, DescriptionOf(StyleAt(l, start)));

    // The styled pieces of the text: runs, and the default style between them.
    struct Piece
    {
        UniCharArrayOffset from, to;
        ATSUStyle style;
    };
    std::vector<Piece> pieces;
    UniCharArrayOffset end = start + kept;
    UniCharArrayOffset cursor = start;
    auto cover = [&](UniCharArrayOffset from, UniCharArrayOffset to, ATSUStyle s)
    {
        if (from < to)
            pieces.push_back({from, to, s});
    };
    for (const Run& r : l->fRuns)
    {
        UniCharArrayOffset from = std::max(r.start, start), to = std::min(r.start + r.length, end);
        if (from >= to)
            continue;
        cover(cursor, from, DefaultStyle());
        cover(from, to, r.style);
        cursor = to;
    }
    cover(cursor, end, DefaultStyle());
    // One style colour for all of the text, not underlined (the underline's pixels may differ by a
    // rounding): drawn as the source colour.
    p->hasColour = !pieces.empty() && StyleColour(pieces[0].style, p->colour);
    for (size_t i = 0; p->hasColour && i < pieces.size(); ++i)
    {
        guint16 c[4];
        p->hasColour = StyleColour(pieces[i].style, c) && std::equal(c, c + 4, p->colour) &&
                       !Flag(pieces[i].style, kATSUQDUnderlineTag);
    }
    PangoAttrList* attrs = pango_attr_list_new();
    for (const Piece& piece : pieces)
        AddStyleAttributes(attrs, piece.style, guint(p->u16to8[piece.from - start]),
                           guint(p->u16to8[piece.to - start]), !p->hasColour);
    if (!l->fTransientMatching)
        pango_attr_list_insert(attrs, pango_attr_fallback_new(FALSE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);

    double lineWidth = LineWidth(l);
    ATSULineTruncation truncation = kATSUTruncateNone;
    Control(l, kATSULineTruncationTag, truncation);
    truncation &= 7;
    if (wrapWidth > 0)
    {
        pango_layout_set_width(layout, int(wrapWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    else if (lineWidth > 0 && truncation != kATSUTruncateNone)
    {
        pango_layout_set_width(layout, int(std::min(lineWidth, 1e6) * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, truncation == kATSUTruncateStart    ? PANGO_ELLIPSIZE_START
                                           : truncation == kATSUTruncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                               : PANGO_ELLIPSIZE_END);
    }

    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    p->width = double(logical.width) / PANGO_SCALE;
    p->ink[0] = double(ink.x) / PANGO_SCALE;
    p->ink[1] = double(ink.y) / PANGO_SCALE;
    p->ink[2] = double(ink.width) / PANGO_SCALE;
    p->ink[3] = double(ink.height) / PANGO_SCALE;
    PangoRectangle line;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), nullptr, &line);
    p->ascent = -double(line.y) / PANGO_SCALE;
    p->descent = double(line.y + line.height) / PANGO_SCALE;
    p->baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    p->oneComposite = IsOneComposite(layout, pieces.size(),
                                     [&](size_t i) { return Flag(pieces[i].style, kATSUQDUnderlineTag); });

    Fract flush = 0;
    Control(l, kATSULineFlushFactorTag, flush);
    double factor = std::clamp(Frac2X(flush), 0.0, 1.0);
    if (wrapWidth <= 0 && lineWidth > 0 && factor > 0)
        p->xOffset = std::max(0.0, lineWidth - p->width) * factor;
    return p;
}

const Segment& SegmentFor(ATSUTextLayout l, UniCharArrayOffset start, UniCharCount length)
{
    Validate(l);
    auto key = std::make_pair(start, length);
    auto it = l->fSegments.find(key);
    if (it == l->fSegments.end())
        it = l->fSegments.emplace(key, MakeSegment(l, start, length, 0)).first;
    return *it->second;
}

// The lines of the text: from the start to the first soft break, between breaks, to the end.
std::vector<std::pair<UniCharArrayOffset, UniCharArrayOffset>> Lines(ATSUTextLayout l)
{
    std::vector<std::pair<UniCharArrayOffset, UniCharArrayOffset>> lines;
    UniCharArrayOffset from = l->fOffset;
    for (UniCharArrayOffset b : l->fSoftBreaks)
        if (b > from && b < l->End())
        {
            lines.emplace_back(from, b);
            from = b;
        }
    lines.emplace_back(from, l->End());
    return lines;
}

double LeadingOf(ATSUTextLayout l, UniCharArrayOffset offset)
{
    Fixed leading = 0;
    return Get(StyleAt(l, offset), kATSULeadingTag, leading) ? Fix2X(leading) : 0;
}

// The line holding the offset (at a break: the next line when leading, the previous otherwise) and
// the distance of its baseline below the first one.
size_t LineOf(ATSUTextLayout l, const std::vector<std::pair<UniCharArrayOffset, UniCharArrayOffset>>& lines,
              UniCharArrayOffset offset, bool leading, double& baseline)
{
    size_t index = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (offset >= lines[i].first &&
            (offset < lines[i].second || i + 1 == lines.size() || (offset == lines[i].second && !leading)))
        {
            index = i;
            break;
        }
    baseline = 0;
    for (size_t i = 0; i < index; ++i)
    {
        const Segment& a = SegmentFor(l, lines[i].first, lines[i].second - lines[i].first);
        const Segment& b = SegmentFor(l, lines[i + 1].first, lines[i + 1].second - lines[i + 1].first);
        baseline += a.descent + LeadingOf(l, lines[i].first) + b.ascent;
    }
    return index;
}

// The x of the caret before the unit at the relative offset.
double CaretX(const Segment& p, UniCharArrayOffset relative)
{
    relative = std::min<UniCharArrayOffset>(relative, p.kept);
    PangoRectangle strong;
    pango_layout_get_cursor_pos(p.layout, p.u16to8[relative], &strong, nullptr);
    return p.xOffset + double(strong.x) / PANGO_SCALE;
}

// Drawing text leaves the context's path as it was: the path in progress is put back when it goes
// (under the transform it was taken with), an empty one is left empty. Without a current point the
// path is empty (see CGContext's drawing steps), so that case needs no copy.
class KeptPath
{
public:
    explicit KeptPath(cairo_t* cr)
        : fCairo(cr), fPath(cairo_has_current_point(cr) ? cairo_copy_path(cr) : nullptr)
    {
    }
    ~KeptPath()
    {
        cairo_new_path(fCairo);
        if (fPath)
        {
            if (fPath->status == CAIRO_STATUS_SUCCESS)
                cairo_append_path(fCairo, fPath);
            cairo_path_destroy(fPath);
        }
    }
    KeptPath(const KeptPath&) = delete;
    KeptPath& operator=(const KeptPath&) = delete;

private:
    cairo_t* fCairo;
    cairo_path_t* fPath;
};

// Clips to the device pixels that the segment's ink touches (drawn with its top left at
// (xOffset, -baseline) of the present space), with a margin of two pixels. Only where the clip
// falls on whole pixels: an upright or flipped space, unscaled device pixels at whole offsets.
void ClipToInk(cairo_t* cr, const Segment& p)
{
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0 || m.xx == 0 || m.yy == 0)
        return;
    cairo_surface_t* target = cairo_get_group_target(cr);
    double sx = 0, sy = 0, dx = 0, dy = 0;
    cairo_surface_get_device_scale(target, &sx, &sy);
    cairo_surface_get_device_offset(target, &dx, &dy);
    if (sx != 1 || sy != 1 || dx != std::floor(dx) || dy != std::floor(dy))
        return;
    // The ink's device rectangle, grown to whole pixels.
    double x0 = p.xOffset + p.ink[0], y0 = -p.baseline + p.ink[1];
    double ax = m.xx * x0 + m.x0, bx = m.xx * (x0 + p.ink[2]) + m.x0;
    double ay = m.yy * y0 + m.y0, by = m.yy * (y0 + p.ink[3]) + m.y0;
    double left = std::floor(std::min(ax, bx)) - 2, right = std::ceil(std::max(ax, bx)) + 2;
    double top = std::floor(std::min(ay, by)) - 2, bottom = std::ceil(std::max(ay, by)) + 2;
    if (!(std::fabs(left) < 1e6 && std::fabs(right) < 1e6 && std::fabs(top) < 1e6 && std::fabs(bottom) < 1e6))
        return;
    // Back in the present space; cairo's fixed-point rounding puts the edges on those pixels.
    double ux0 = (left - m.x0) / m.xx, ux1 = (right - m.x0) / m.xx;
    double uy0 = (top - m.y0) / m.yy, uy1 = (bottom - m.y0) / m.yy;
    cairo_new_path(cr);
    cairo_rectangle(cr, ux0, uy0, ux1 - ux0, uy1 - uy0);
    cairo_clip(cr);
}

// Whether text drawn by one glyph composite still needs the group to give a group's pixels. Without
// it they are the same when the group would be painted at alpha 1 with the usual operator, and the
// clip is whole device pixels: a clip with partly covered pixels is applied to the group's drawing
// and again to its painting, which a straight drawing would apply once. (The group's clip to the
// ink holds every pixel of the glyphs, with its margin: a straight drawing needs none.)
bool NeedsGroup(CGContextRef c, cairo_t* cr)
{
    if (CGCairoContextGetAlpha(c) != 1 || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER)
        return true;
    return !CGCairoContextIsClipWholePixels(c);
}

// Tells the observer of drawn text, if any, where the segment's ink falls on the surface (the same
// transforms as the drawing below) and what clip it is drawn in.
void TellTextDrawn(cairo_t* cr, const Segment& p, double x, double y, const double* clip)
{
    if (!carbon::gTextDrawn || p.ink[2] <= 0 || p.ink[3] <= 0)
        return;
    // The ink in the segment's space: y down from the baseline's origin, as the drawing translates.
    double left = p.xOffset + p.ink[0], top = -p.baseline + p.ink[1];
    double right = left + p.ink[2], bottom = top + p.ink[3];
    if (clip)
    {
        left = std::max(left, clip[0]);
        top = std::max(top, clip[1]);
        right = std::min(right, clip[0] + clip[2]);
        bottom = std::min(bottom, clip[1] + clip[3]);
        if (left >= right || top >= bottom)
            return;
    }
    auto toDevice = [&](double lx, double ly, double& dx, double& dy)
    {
        dx = x + lx;
        dy = y - ly;
        cairo_user_to_device(cr, &dx, &dy);
    };
    double xs[4], ys[4];
    toDevice(left, top, xs[0], ys[0]);
    toDevice(right, top, xs[1], ys[1]);
    toDevice(left, bottom, xs[2], ys[2]);
    toDevice(right, bottom, xs[3], ys[3]);
    double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    double cxs[4] = {cx0, cx1, cx0, cx1}, cys[4] = {cy0, cy0, cy1, cy1};
    for (int i = 0; i < 4; ++i)
        cairo_user_to_device(cr, &cxs[i], &cys[i]);
    double kx0 = *std::min_element(cxs, cxs + 4), kx1 = *std::max_element(cxs, cxs + 4);
    double ky0 = *std::min_element(cys, cys + 4), ky1 = *std::max_element(cys, cys + 4);
    carbon::gTextDrawn(p.utf8.c_str(), CGRectMake(x0, y0, x1 - x0, y1 - y0),
                       CGRectMake(kx0, ky0, kx1 - kx0, ky1 - ky0), carbon::gViewBeingDrawn,
                       carbon::gTextDrawnRefcon);
}

// Whether no pixel the segment's ink touches (with the margin ClipToInk gives it) lies in the clip:
// such a segment changes nothing, as when a view under a small redrawn rectangle draws its labels.
bool InkOutsideClip(cairo_t* cr, const Segment& p, double x, double y)
{
    if (p.ink[2] <= 0 || p.ink[3] <= 0)
        return false;
    double left = p.xOffset + p.ink[0], top = -p.baseline + p.ink[1];
    double xs[4] = {left, left + p.ink[2], left, left + p.ink[2]};
    double ys[4] = {top, top, top + p.ink[3], top + p.ink[3]};
    for (int i = 0; i < 4; ++i)
    {
        xs[i] = x + xs[i];
        ys[i] = y - ys[i];
        cairo_user_to_device(cr, &xs[i], &ys[i]);
    }
    const double kMargin = 3;
    double x0 = *std::min_element(xs, xs + 4) - kMargin, x1 = *std::max_element(xs, xs + 4) + kMargin;
    double y0 = *std::min_element(ys, ys + 4) - kMargin, y1 = *std::max_element(ys, ys + 4) + kMargin;
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    double cxs[4] = {cx0, cx1, cx0, cx1}, cys[4] = {cy0, cy0, cy1, cy1};
    for (int i = 0; i < 4; ++i)
        cairo_user_to_device(cr, &cxs[i], &cys[i]);
    double kx0 = *std::min_element(cxs, cxs + 4), kx1 = *std::max_element(cxs, cxs + 4);
    double ky0 = *std::min_element(cys, cys + 4), ky1 = *std::max_element(cys, cys + 4);
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)))
        return false;
    return x1 <= kx0 || x0 >= kx1 || y1 <= ky0 || y0 >= ky1;
}

// Draws a segment with its baseline start at (x, y) of a y-up page, in the colour of its style or,
// when the style has none, the context's fill colour; everything times the context's alpha.
void DrawSegment(CGContextRef c, const Segment& p, double x, double y, const double* clip)
{
    // It gives back the transform and the source it changes; the rest inside a cairo_save.
    cairo_t* cr = CGCairoContextGetCairoGivingBack(c);
    TellTextDrawn(cr, p, x, y, clip);
    if (InkOutsideClip(cr, p, x, y))
        return;
    KeptPath kept(cr);
    auto setSource = [&]
    {
        if (p.hasColour)
            cairo_set_source_rgba(cr, p.colour[0] / 65535., p.colour[1] / 65535., p.colour[2] / 65535.,
                                  p.colour[3] / 65535.);
        else
        {
            CGFloat fill[4];
            CGCairoContextGetFillColor(c, fill);
            cairo_set_source_rgba(cr, fill[0], fill[1], fill[2], fill[3]);
        }
    };
    // Text drawn by one composite at alpha 1 goes straight to the target (see NeedsGroup), with
    // nothing but the transform and the source to put back.
    if (!clip && p.oneComposite && !NeedsGroup(c, cr))
    {
        cairo_matrix_t outer;
        cairo_get_matrix(cr, &outer);
        cairo_pattern_t* previous = cairo_pattern_reference(cairo_get_source(cr));
        cairo_translate(cr, x, y);
        cairo_scale(cr, 1, -1);
        setSource();
        cairo_move_to(cr, p.xOffset, -p.baseline);
        pango_cairo_show_layout(cr, p.layout);
        cairo_set_source(cr, previous);
        cairo_pattern_destroy(previous);
        cairo_set_matrix(cr, &outer);
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, 1, -1);
    if (clip)
    {
        cairo_new_path(cr);
        cairo_rectangle(cr, clip[0], clip[1], clip[2], clip[3]);
        cairo_clip(cr);
    }
    // The glyphs are drawn into a group that is then painted with the alpha, so that the style's own
    // colour (which replaces the source) is faded too. The group covers the ink alone (whole device
    // pixels, with a margin): the same pixels as a group over the whole clip, less to clear and paint.
    ClipToInk(cr, p);
    cairo_push_group(cr);
    setSource();
    cairo_move_to(cr, p.xOffset, -p.baseline);
    pango_cairo_show_layout(cr, p.layout);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, CGCairoContextGetAlpha(c));
    cairo_restore(cr);
}

// Cursor positions of the text (unit offsets in the buffer), with the given property.
enum class Stop
{
    kCursor,
    kWordStart,
    kWordEnd
};

std::vector<UniCharArrayOffset> Stops(ATSUTextLayout l, Stop kind)
{
    const Segment& p = SegmentFor(l, l->fOffset, l->fLength);
    int n = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(p.layout, &n);
    std::vector<UniCharArrayOffset> stops;
    for (int i = 0; i < n && i < int(p.charTo16.size()); ++i)
    {
        bool take = kind == Stop::kCursor      ? attrs[i].is_cursor_position
                    : kind == Stop::kWordStart ? attrs[i].is_word_start
                                               : attrs[i].is_word_end;
        if (take)
            stops.push_back(l->fOffset + UniCharArrayOffset(p.charTo16[i]));
    }
    // The line-end characters left out of the layout: each is one position.
    for (UniCharArrayOffset i = p.kept; i <= p.length; ++i)
        stops.push_back(l->fOffset + i);
    stops.push_back(l->fOffset);
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    return stops;
}

OSStatus Move(ATSUTextLayout l, UniCharArrayOffset old, ATSUCursorMovementType type, bool forward,
              UniCharArrayOffset* result)
{
    if (!l)
        return kATSUInvalidTextLayoutErr;
    if (!result)
        return kParamErr;
    if (old < l->fOffset || old > l->End())
        return kATSUInvalidTextRangeErr;
    if (!l->fText || l->fLength == 0)
    {
        *result = old;
        return kNoErr;
    }
    bool word = type == kATSUByWord;
    std::vector<UniCharArrayOffset> stops =
        Stops(l, word ? (forward ? Stop::kWordEnd : Stop::kWordStart) : Stop::kCursor);
    if (forward)
    {
        auto it = std::upper_bound(stops.begin(), stops.end(), old);
        *result = it == stops.end() ? l->End() : *it;
    }
    else
    {
        auto it = std::lower_bound(stops.begin(), stops.end(), old);
        *result = it == stops.begin() ? l->fOffset : *(it - 1);
    }
    return kNoErr;
}

// Moves every run of the layout to map(start, end); a run left empty is dropped.
template <class Map> void RemapRuns(ATSUTextLayout l, Map map)
{
    std::vector<Run> kept;
    for (Run r : l->fRuns)
    {
        auto [from, to] = map(r.start, r.start + r.length);
        if (from < to)
            kept.push_back({from, to - from, r.style});
        else
            Release(r.style);
    }
    l->fRuns = kept;
}

} // namespace

// ---------------------------------------------------------------- styles: interface

OSStatus ATSUCreateStyle(ATSUStyle* oStyle)
{
    if (!oStyle)
        return kParamErr;
    *oStyle = new OpaqueATSUStyle;
    return kNoErr;
}

OSStatus ATSUDisposeStyle(ATSUStyle iStyle)
{
    if (!iStyle)
        return kATSUInvalidStyleErr;
    Release(iStyle);
    return kNoErr;
}

OSStatus ATSUSetAttributes(ATSUStyle iStyle, ItemCount iAttributeCount, const ATSUAttributeTag iTag[],
                           const ByteCount iValueSize[], const ATSUAttributeValuePtr iValue[])
{
    if (!iStyle)
        return kATSUInvalidStyleErr;
    auto checkFont = [](ATSUAttributeTag tag, ATSUAttributeValuePtr value) -> OSStatus
    {
        if (tag != kATSUFontTag)
            return kNoErr;
        ATSUFontID id;
        memcpy(&id, value, sizeof(id));
        return FaceOf(id) ? kNoErr : kATSUInvalidFontErr;
    };
    if (OSStatus status =
            CheckAttributes(iAttributeCount, iTag, iValueSize, iValue, StyleAttributeSize, checkFont))
        return status;
    for (ItemCount i = 0; i < iAttributeCount; ++i)
    {
        const UInt8* bytes = static_cast<const UInt8*>(iValue[i]);
        iStyle->fAttributes[iTag[i]].assign(bytes, bytes + iValueSize[i]);
    }
    if (iAttributeCount)
        iStyle->Changed();
    return kNoErr;
}

OSStatus ATSUGetAttribute(ATSUStyle iStyle, ATSUAttributeTag iTag, ByteCount iExpectedValueSize,
                          ATSUAttributeValuePtr oValue, ByteCount* oActualValueSize)
{
    if (!iStyle)
        return kATSUInvalidStyleErr;
    ByteCount size = StyleAttributeSize(iTag);
    if (!size)
        return kATSUInvalidAttributeTagErr;
    std::vector<UInt8> value(size, 0);
    OSStatus status = kNoErr;
    if (const std::vector<UInt8>* set = Attribute(iStyle, iTag))
        value = *set;
    else
    {
        status = kATSUNotSetErr;
        if (iTag == kATSUSizeTag)
        {
            Fixed v = X2Fix(kDefaultSize);
            memcpy(value.data(), &v, sizeof(v));
        }
        else if (iTag == kATSURGBAlphaColorTag)
        {
            ATSURGBAlphaColor black = {0, 0, 0, 1};
            memcpy(value.data(), &black, sizeof(black));
        }
        else if (iTag == kATSUStyleRenderingOptionsTag)
        {
            ATSStyleRenderingOptions v = kATSStyleApplyAntiAliasing;
            memcpy(value.data(), &v, sizeof(v));
        }
    }
    CopyValueOut(value.data(), size, iExpectedValueSize, oValue, oActualValueSize);
    return status;
}

OSStatus ATSUClearStyle(ATSUStyle iStyle)
{
    if (!iStyle)
        return kATSUInvalidStyleErr;
    iStyle->fAttributes.clear();
    iStyle->Changed();
    return kNoErr;
}

OSStatus ATSUFindFontFromName(const void* iName, ByteCount iNameLength, FontNameCode iFontNameCode,
                              FontPlatformCode, FontScriptCode, FontLanguageCode, ATSUFontID* oFontID)
{
    if (!iName || !oFontID)
        return kParamErr;
    // The name's bytes are taken as Latin-1.
    std::string name;
    const unsigned char* bytes = static_cast<const unsigned char*>(iName);
    for (ByteCount i = 0; i < iNameLength; ++i)
        Unicode::AppendUtf8(name, bytes[i]);
    bool fullName = iFontNameCode != kFontFamilyName;
    auto [it, added] = Fonts().byName.try_emplace({name, fullName}, kATSUInvalidFontID);
    if (added)
        if (PangoFontDescription* desc = Resolve(name, fullName))
            it->second = Register(desc);
    *oFontID = it->second;
    return it->second == kATSUInvalidFontID ? kATSUInvalidFontErr : kNoErr;
}

// ---------------------------------------------------------------- layouts: interface

OSStatus ATSUCreateTextLayout(ATSUTextLayout* oTextLayout)
{
    if (!oTextLayout)
        return kParamErr;
    *oTextLayout = new OpaqueATSUTextLayout;
    return kNoErr;
}

OSStatus ATSUDisposeTextLayout(ATSUTextLayout iTextLayout)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    delete iTextLayout;
    return kNoErr;
}

OSStatus ATSUSetTextPointerLocation(ATSUTextLayout iTextLayout, ConstUniCharArrayPtr iText,
                                    UniCharArrayOffset iTextOffset, UniCharCount iTextLength,
                                    UniCharCount iTextTotalLength)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    if ((!iText && iTextTotalLength) || iTextOffset > iTextTotalLength ||
        iTextLength > iTextTotalLength - iTextOffset)
        return kATSUInvalidTextRangeErr;
    ATSUTextLayout l = iTextLayout;
    l->fText = iText;
    l->fOffset = iTextOffset;
    l->fLength = iTextLength;
    l->fTotal = iTextTotalLength;
    // Runs are kept where they still fit the new text.
    RemapRuns(l, [&](UniCharArrayOffset from, UniCharArrayOffset to)
              { return std::pair(std::max(from, l->fOffset), std::min(to, l->End())); });
    l->fSoftBreaks.clear();
    l->Changed();
    return kNoErr;
}

OSStatus ATSUTextDeleted(ATSUTextLayout iTextLayout, UniCharArrayOffset iDeletedRangeStart,
                         UniCharCount iDeletedRangeLength)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    ATSUTextLayout l = iTextLayout;
    UniCharArrayOffset start = iDeletedRangeStart;
    UniCharCount length = iDeletedRangeLength;
    if (!Range(l, start, length))
        return kATSUInvalidTextRangeErr;
    UniCharArrayOffset end = start + length;
    auto map = [&](UniCharArrayOffset o) { return o <= start ? o : o >= end ? o - length : start; };
    RemapRuns(l,
              [&](UniCharArrayOffset from, UniCharArrayOffset to) { return std::pair(map(from), map(to)); });
    l->fLength -= length;
    l->fTotal -= length;
    l->fSoftBreaks.clear();
    l->Changed();
    return kNoErr;
}

OSStatus ATSUTextInserted(ATSUTextLayout iTextLayout, UniCharArrayOffset iInsertionLocation,
                          UniCharCount iInsertionLength)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    ATSUTextLayout l = iTextLayout;
    UniCharArrayOffset at = iInsertionLocation;
    if (at < l->fOffset || at > l->End())
        return kATSUInvalidTextRangeErr;
    // The run holding the insertion point (or ending there) grows; later runs move.
    bool grown = false;
    for (Run& r : l->fRuns)
    {
        if (!grown && at >= r.start && at <= r.start + r.length)
        {
            r.length += iInsertionLength;
            grown = true;
        }
        else if (r.start >= at)
            r.start += iInsertionLength;
    }
    l->fLength += iInsertionLength;
    l->fTotal += iInsertionLength;
    l->fSoftBreaks.clear();
    l->Changed();
    return kNoErr;
}

OSStatus ATSUTextMoved(ATSUTextLayout iTextLayout, ConstUniCharArrayPtr iNewLocation)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    if (!iNewLocation)
        return kParamErr;
    iTextLayout->fText = iNewLocation;
    iTextLayout->Changed();
    return kNoErr;
}

OSStatus ATSUSetRunStyle(ATSUTextLayout iTextLayout, ATSUStyle iStyle, UniCharArrayOffset iRunStart,
                         UniCharCount iRunLength)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    if (!iStyle)
        return kATSUInvalidStyleErr;
    ATSUTextLayout l = iTextLayout;
    UniCharArrayOffset start = iRunStart;
    UniCharCount length = iRunLength;
    if (!Range(l, start, length))
        return kATSUInvalidTextRangeErr;
    // An empty run means nothing, except on an empty text, whose metrics come from it.
    if (length == 0 && l->fLength != 0)
        return kNoErr;
    UniCharArrayOffset end = start + length;
    std::vector<Run> runs;
    for (Run r : l->fRuns)
    {
        UniCharArrayOffset rs = r.start, re = r.start + r.length;
        if (length != 0 && (re <= start || rs >= end))
        {
            runs.push_back(r);
            continue;
        }
        if (rs < start)
        {
            Retain(r.style);
            runs.push_back({rs, start - rs, r.style});
        }
        if (re > end)
        {
            Retain(r.style);
            runs.push_back({end, re - end, r.style});
        }
        Release(r.style);
    }
    Retain(iStyle);
    runs.push_back({start, length, iStyle});
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
    l->fRuns = runs;
    l->Changed();
    return kNoErr;
}

OSStatus ATSUGetRunStyle(ATSUTextLayout iTextLayout, UniCharArrayOffset iOffset, ATSUStyle* oStyle,
                         UniCharArrayOffset* oRunStart, UniCharCount* oRunLength)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    ATSUTextLayout l = iTextLayout;
    if (iOffset == kATSUFromTextBeginning)
        iOffset = l->fOffset;
    if (iOffset < l->fOffset || iOffset > l->End())
        return kATSUInvalidTextRangeErr;
    if (l->fRuns.empty())
        return kATSUNoStyleRunsAssignedErr;
    // Between runs: the default style, over the gap.
    UniCharArrayOffset gapStart = l->fOffset;
    for (const Run& r : l->fRuns)
    {
        bool inside = iOffset >= r.start && (iOffset < r.start + r.length ||
                                             (iOffset == l->End() && r.start + r.length == iOffset));
        if (inside)
        {
            if (oStyle)
                *oStyle = r.style;
            if (oRunStart)
                *oRunStart = r.start;
            if (oRunLength)
                *oRunLength = r.length;
            return kNoErr;
        }
        if (iOffset < r.start)
        {
            if (oStyle)
                *oStyle = DefaultStyle();
            if (oRunStart)
                *oRunStart = gapStart;
            if (oRunLength)
                *oRunLength = r.start - gapStart;
            return kNoErr;
        }
        gapStart = r.start + r.length;
    }
    if (oStyle)
        *oStyle = DefaultStyle();
    if (oRunStart)
        *oRunStart = gapStart;
    if (oRunLength)
        *oRunLength = l->End() - gapStart;
    return kNoErr;
}

OSStatus ATSUSetTransientFontMatching(ATSUTextLayout iTextLayout, Boolean iTransientFontMatching)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    if (iTextLayout->fTransientMatching != (iTransientFontMatching != 0))
    {
        iTextLayout->fTransientMatching = iTransientFontMatching != 0;
        iTextLayout->Changed();
    }
    return kNoErr;
}

OSStatus ATSUSetLayoutControls(ATSUTextLayout iTextLayout, ItemCount iAttributeCount,
                               const ATSUAttributeTag iTag[], const ByteCount iValueSize[],
                               const ATSUAttributeValuePtr iValue[])
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    if (OSStatus status = CheckAttributes(iAttributeCount, iTag, iValueSize, iValue, ControlSize))
        return status;
    bool layoutChanged = false;
    for (ItemCount i = 0; i < iAttributeCount; ++i)
    {
        const UInt8* bytes = static_cast<const UInt8*>(iValue[i]);
        if (iTag[i] == kATSUCGContextTag)
        {
            CGContextRef c;
            memcpy(&c, bytes, sizeof c); // the size was checked
            iTextLayout->fContext = c;
            continue;
        }
        std::vector<UInt8> value(bytes, bytes + iValueSize[i]);
        std::vector<UInt8>& slot = iTextLayout->fControls[iTag[i]];
        if (slot != value)
            layoutChanged = true;
        slot = value;
    }
    if (layoutChanged)
        iTextLayout->Changed();
    return kNoErr;
}

OSStatus ATSUClearLayoutControls(ATSUTextLayout iTextLayout, ItemCount iTagCount,
                                 const ATSUAttributeTag iTag[])
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    // Attaching and detaching the drawing context does not change the layout.
    auto& controls = iTextLayout->fControls;
    bool layoutChanged = false;
    auto clear = [&](ATSUAttributeTag tag)
    {
        if (tag == kATSUCGContextTag)
            iTextLayout->fContext.reset();
        else if (controls.erase(tag) && tag != kATSUCGContextTag)
            layoutChanged = true;
    };
    if (iTagCount == kATSUClearAll)
    {
        for (ATSUAttributeTag tag : {kATSULineWidthTag, kATSULineFlushFactorTag, kATSULineLayoutOptionsTag,
                                     kATSULineTruncationTag, kATSUCGContextTag})
            clear(tag);
    }
    else
    {
        if (iTagCount && !iTag)
            return kParamErr;
        for (ItemCount i = 0; i < iTagCount; ++i)
            clear(iTag[i]);
    }
    if (layoutChanged)
        iTextLayout->Changed();
    return kNoErr;
}

OSStatus ATSUGetLineControl(ATSUTextLayout iTextLayout, UniCharArrayOffset iLineStart, ATSUAttributeTag iTag,
                            ByteCount iExpectedValueSize, ATSUAttributeValuePtr oValue,
                            ByteCount* oActualValueSize)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    ATSUTextLayout l = iTextLayout;
    if (iLineStart == kATSUFromTextBeginning)
        iLineStart = l->fOffset;
    if (iLineStart < l->fOffset || iLineStart > l->End())
        return kATSUInvalidTextRangeErr;
    if (iTag == kATSULineAscentTag || iTag == kATSULineDescentTag)
    {
        auto lines = Lines(l);
        double baseline;
        size_t index = LineOf(l, lines, iLineStart, true, baseline);
        const Segment& p = SegmentFor(l, lines[index].first, lines[index].second - lines[index].first);
        ATSUTextMeasurement v = X2Fix(iTag == kATSULineAscentTag ? p.ascent : p.descent);
        CopyValueOut(&v, sizeof(v), iExpectedValueSize, oValue, oActualValueSize);
        return kNoErr;
    }
    ByteCount size = ControlSize(iTag);
    if (!size)
        return kATSUInvalidAttributeTagErr;
    auto it = l->fControls.find(iTag);
    std::vector<UInt8> value(size, 0);
    OSStatus status = kATSUNotSetErr;
    if (iTag == kATSUCGContextTag && l->fContext)
    {
        memcpy(value.data(), &*l->fContext, sizeof(CGContextRef));
        status = kNoErr;
    }
    else if (it != l->fControls.end())
    {
        value = it->second;
        status = kNoErr;
    }
    CopyValueOut(value.data(), size, iExpectedValueSize, oValue, oActualValueSize);
    return status;
}

OSStatus ATSUBatchBreakLines(ATSUTextLayout iTextLayout, UniCharArrayOffset iRangeStart,
                             UniCharCount iRangeLength, ATSUTextMeasurement iLineWidth,
                             ItemCount* oBreakCount)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    ATSUTextLayout l = iTextLayout;
    UniCharArrayOffset start = iRangeStart;
    UniCharCount length = iRangeLength;
    if (!Range(l, start, length))
        return kATSUInvalidTextRangeErr;
    double width = iLineWidth == kATSUUseLineControlWidth ? LineWidth(l) : Fix2X(iLineWidth);
    if (!(width > 0))
        return kParamErr;
    UniCharArrayOffset end = start + length;
    std::vector<UniCharArrayOffset> found;
    if (length > 0 && l->fText)
    {
        Validate(l);
        std::unique_ptr<Segment> p = MakeSegment(l, start, length, std::min(width, 1e6));
        for (GSList* it = pango_layout_get_lines_readonly(p->layout); it; it = it->next)
        {
            auto* line = static_cast<PangoLayoutLine*>(it->data);
            UniCharArrayOffset b = start + p->UnitOf(line->start_index);
            if (b > start && b < end)
                found.push_back(b);
        }
    }
    // The range's breaks replace those it had.
    std::vector<UniCharArrayOffset> breaks;
    for (UniCharArrayOffset b : l->fSoftBreaks)
        if (b <= start || b >= end)
            breaks.push_back(b);
    breaks.insert(breaks.end(), found.begin(), found.end());
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    l->fSoftBreaks = breaks;
    if (oBreakCount)
        *oBreakCount = found.size();
    return kNoErr;
}

OSStatus ATSUGetSoftLineBreaks(ATSUTextLayout iTextLayout, UniCharArrayOffset iRangeStart,
                               UniCharCount iRangeLength, ItemCount iMaximumBreaks,
                               UniCharArrayOffset oBreaks[], ItemCount* oBreakCount)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    ATSUTextLayout l = iTextLayout;
    UniCharArrayOffset start = iRangeStart;
    UniCharCount length = iRangeLength;
    if (!Range(l, start, length))
        return kATSUInvalidTextRangeErr;
    ItemCount count = 0;
    for (UniCharArrayOffset b : l->fSoftBreaks)
        if (b > start && b < start + length)
        {
            if (oBreaks && count < iMaximumBreaks)
                oBreaks[count] = b;
            ++count;
        }
    if (oBreakCount)
        *oBreakCount = oBreaks ? std::min(count, iMaximumBreaks) : count;
    return kNoErr;
}

OSStatus ATSUGetUnjustifiedBounds(ATSUTextLayout iTextLayout, UniCharArrayOffset iLineStart,
                                  UniCharCount iLineLength, ATSUTextMeasurement* oTextBefore,
                                  ATSUTextMeasurement* oTextAfter, ATSUTextMeasurement* oAscent,
                                  ATSUTextMeasurement* oDescent)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    UniCharArrayOffset start = iLineStart;
    UniCharCount length = iLineLength;
    if (!Range(iTextLayout, start, length))
        return kATSUInvalidTextRangeErr;
    const Segment& p = SegmentFor(iTextLayout, start, length);
    if (oTextBefore)
        *oTextBefore = X2Fix(p.xOffset);
    if (oTextAfter)
        *oTextAfter = X2Fix(p.xOffset + p.width);
    if (oAscent)
        *oAscent = X2Fix(p.ascent);
    if (oDescent)
        *oDescent = X2Fix(p.descent);
    return kNoErr;
}

OSStatus ATSUNextCursorPosition(ATSUTextLayout iTextLayout, UniCharArrayOffset iOldOffset,
                                ATSUCursorMovementType iMovementType, UniCharArrayOffset* oNewOffset)
{
    return Move(iTextLayout, iOldOffset, iMovementType, true, oNewOffset);
}

OSStatus ATSUPreviousCursorPosition(ATSUTextLayout iTextLayout, UniCharArrayOffset iOldOffset,
                                    ATSUCursorMovementType iMovementType, UniCharArrayOffset* oNewOffset)
{
    return Move(iTextLayout, iOldOffset, iMovementType, false, oNewOffset);
}

// Text runs left to right here, so the visual directions follow the logical ones.
OSStatus ATSURightwardCursorPosition(ATSUTextLayout iTextLayout, UniCharArrayOffset iOldOffset,
                                     ATSUCursorMovementType iMovementType, UniCharArrayOffset* oNewOffset)
{
    return Move(iTextLayout, iOldOffset, iMovementType, true, oNewOffset);
}

OSStatus ATSULeftwardCursorPosition(ATSUTextLayout iTextLayout, UniCharArrayOffset iOldOffset,
                                    ATSUCursorMovementType iMovementType, UniCharArrayOffset* oNewOffset)
{
    return Move(iTextLayout, iOldOffset, iMovementType, false, oNewOffset);
}

OSStatus ATSUOffsetToPosition(ATSUTextLayout iTextLayout, UniCharArrayOffset iOffset, Boolean iIsLeading,
                              ATSUCaret* oMainCaret, ATSUCaret* oSecondCaret, Boolean* oCaretIsSplit)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    ATSUTextLayout l = iTextLayout;
    if (iOffset < l->fOffset || iOffset > l->End())
        return kATSUInvalidTextRangeErr;
    auto lines = Lines(l);
    double baseline;
    size_t index = LineOf(l, lines, iOffset, iIsLeading, baseline);
    const Segment& p = SegmentFor(l, lines[index].first, lines[index].second - lines[index].first);
    double x = CaretX(p, iOffset - lines[index].first);
    ATSUCaret caret = {X2Fix(x), X2Fix(baseline - p.ascent), X2Fix(x), X2Fix(baseline + p.descent)};
    if (oMainCaret)
        *oMainCaret = caret;
    if (oSecondCaret)
        *oSecondCaret = caret;
    if (oCaretIsSplit)
        *oCaretIsSplit = false;
    return kNoErr;
}

OSStatus ATSUPositionToOffset(ATSUTextLayout iTextLayout, ATSUTextMeasurement iLocationX,
                              ATSUTextMeasurement iLocationY, UniCharArrayOffset* ioPrimaryOffset,
                              Boolean* oIsLeading, UniCharArrayOffset* oSecondaryOffset)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    if (!ioPrimaryOffset)
        return kParamErr;
    ATSUTextLayout l = iTextLayout;
    double x = Fix2X(iLocationX), y = Fix2X(iLocationY);
    auto lines = Lines(l);
    // The line whose band (ascent above to descent below its baseline) holds y; above the first
    // line the first, below the last the last.
    size_t index = 0;
    double baseline = 0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        double b;
        LineOf(l, lines, lines[i].first, true, b);
        const Segment& p = SegmentFor(l, lines[i].first, lines[i].second - lines[i].first);
        index = i;
        baseline = b;
        if (y < b + p.descent)
            break;
    }
    const Segment& p = SegmentFor(l, lines[index].first, lines[index].second - lines[index].first);
    UniCharArrayOffset offset = 0;
    bool leading = true;
    if (p.kept > 0)
    {
        int byte = 0, trailing = 0;
        double top = y - baseline + p.baseline;
        pango_layout_xy_to_index(p.layout, int((x - p.xOffset) * PANGO_SCALE), int(top * PANGO_SCALE), &byte,
                                 &trailing);
        const char* at = p.utf8.c_str() + byte;
        const char* next = g_utf8_offset_to_pointer(at, trailing);
        offset = p.UnitOf(int(next - p.utf8.c_str()));
        leading = trailing == 0;
    }
    offset = std::min<UniCharArrayOffset>(offset, p.kept);
    *ioPrimaryOffset = lines[index].first + offset;
    if (oIsLeading)
        *oIsLeading = leading;
    if (oSecondaryOffset)
        *oSecondaryOffset = *ioPrimaryOffset;
    return kNoErr;
}

OSStatus ATSUDrawText(ATSUTextLayout iTextLayout, UniCharArrayOffset iLineOffset, UniCharCount iLineLength,
                      ATSUTextMeasurement iLocationX, ATSUTextMeasurement iLocationY)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    UniCharArrayOffset start = iLineOffset;
    UniCharCount length = iLineLength;
    if (!Range(iTextLayout, start, length))
        return kATSUInvalidTextRangeErr;
    CGContextRef c = ContextOf(iTextLayout);
    if (!CGCairoContextGetCairoGivingBack(c))
        return kParamErr;
    if (length == 0)
        return kNoErr;
    const Segment& p = SegmentFor(iTextLayout, start, length);
    DrawSegment(c, p, Fix2X(iLocationX), Fix2X(iLocationY), nullptr);
    return kNoErr;
}

OSStatus ATSUSetHighlightingMethod(ATSUTextLayout iTextLayout, ATSUHighlightMethod iMethod,
                                   const ATSUUnhighlightData* iUnhighlightData)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    if (iMethod != kInvertHighlighting && iMethod != kRedrawHighlighting)
        return kParamErr;
    if (iMethod == kRedrawHighlighting && !iUnhighlightData)
        return kParamErr;
    iTextLayout->fHighlightMethod = iMethod;
    iTextLayout->fUnhighlight = iUnhighlightData ? *iUnhighlightData : ATSUUnhighlightData{};
    return kNoErr;
}

OSStatus ATSUHighlightText(ATSUTextLayout iTextLayout, ATSUTextMeasurement iTextBasePointX,
                           ATSUTextMeasurement iTextBasePointY, UniCharArrayOffset iHighlightStart,
                           UniCharCount iHighlightLength)
{
    if (!iTextLayout)
        return kATSUInvalidTextLayoutErr;
    ATSUTextLayout l = iTextLayout;
    UniCharArrayOffset start = iHighlightStart;
    UniCharCount length = iHighlightLength;
    if (!Range(l, start, length))
        return kATSUInvalidTextRangeErr;
    CGContextRef c = ContextOf(l);
    // Each highlight is drawn inside a cairo_save.
    cairo_t* cr = CGCairoContextGetCairoGivingBack(c);
    if (!cr)
        return kParamErr;
    if (length == 0)
        return kNoErr;
    double x = Fix2X(iTextBasePointX), y = Fix2X(iTextBasePointY);
    KeptPath kept(cr);
    auto lines = Lines(l);
    UniCharArrayOffset end = start + length;
    for (const auto& line : lines)
    {
        UniCharArrayOffset from = std::max(start, line.first), to = std::min(end, line.second);
        if (from >= to)
            continue;
        double baseline;
        LineOf(l, lines, line.first, true, baseline);
        const Segment& p = SegmentFor(l, line.first, line.second - line.first);
        double x1 = CaretX(p, from - line.first), x2 = CaretX(p, to - line.first);
        // In the flipped (y-down) space of the glyphs, relative to the line's baseline start.
        double rect[4] = {std::min(x1, x2), baseline - p.ascent, fabs(x2 - x1), p.ascent + p.descent};
        double lineY = y - baseline; // the page's y of this line's baseline
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, 1, -1);
        cairo_new_path(cr);
        cairo_rectangle(cr, rect[0], rect[1], rect[2], rect[3]);
        if (l->fHighlightMethod == kInvertHighlighting)
        {
            cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
            cairo_set_source_rgba(cr, 1, 1, 1, CGCairoContextGetAlpha(c));
            cairo_fill(cr);
            cairo_restore(cr);
            continue;
        }
        cairo_set_source_rgba(cr, kHighlightRGB[0], kHighlightRGB[1], kHighlightRGB[2],
                              CGCairoContextGetAlpha(c));
        cairo_fill(cr);
        cairo_restore(cr);
        // The highlighted glyphs are drawn again on top.
        double clip[4] = {rect[0], -p.ascent, rect[2], p.ascent + p.descent};
        DrawSegment(c, p, x, lineY, clip);
    }
    return kNoErr;
}

// g++ names its sanitizer builds with a macro, clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define ORVO_ADDRESS_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_ADDRESS_CHECKER 1
#endif
#endif
#if defined(ORVO_ADDRESS_CHECKER)
// The font configuration library keeps blocks it never frees (its parsed configuration and
// match caches); the leak checker of sanitizer builds is told to ignore them. Weak, so that a
// program with its own list replaces this one.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions()
{
    // Allocations the font library and the windowing toolkit's accessibility bridge keep for the
    // life of the process.
    return "leak:libfontconfig.so\n"
           "leak:atk_bridge_adaptor_init\n";
}
#endif
