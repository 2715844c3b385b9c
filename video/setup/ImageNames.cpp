// The picture names of the video setup application (see ImageNames.h).
#include "setup/ImageNames.h"

#include "UI/DrawingContext.h"

#include <set>
#include <string>

namespace Zorbine
{
namespace
{
// Turns picture ids and audio button states into resource names, and loads, measures and draws the
// pictures behind them. GetConsoleImage() passes the name from GetImageName() to LoadImageNamed(),
// which answers null for a picture it cannot get. ImageWidth(), ImageHeight() and DrawImageIfAny()
// accept that null, so callers can lay out and draw without checking. This table is indexed by the
// id: "ButtonOn" is entry 15 because kButtonOn is 15, and names without an enumerator must stay to
// keep later ones in place.
char const* const kImageNames[kNumConsolePngImages] = {"ConsoleBackground",
                                                       "DisplayGlare",
                                                       "DCAnamorphic",
                                                       "DCFull",
                                                       "DCLetterbox",
                                                       "DCLetterbox14x9",
                                                       "UCAnamorphic",
                                                       "UCFull",
                                                       "UCPillarbox",
                                                       "UCPillarbox14x9",
                                                       "Lines",
                                                       "Lines1HD",
                                                       "Lines2HD",
                                                       "Lines1SD",
                                                       "Lines2SD",
                                                       "ButtonOn",
                                                       "ButtonOff",
                                                       "ButtonOnSmall",
                                                       "ButtonOffSmall",
                                                       "ButtonOnBig",
                                                       "ButtonOffBig",
                                                       "KnobBody",
                                                       "KnobGlare",
                                                       "KnobLit",
                                                       "ArrowRotation",
                                                       "PopMenuC",
                                                       "PopMenuL",
                                                       "PopMenuR",
                                                       "PopMenuBlueC",
                                                       "PopMenuBlueL",
                                                       "PopMenuBlueR",
                                                       "MenuPull",
                                                       "CheckOn",
                                                       "CheckOff",
                                                       "TimecodeHole",
                                                       "HDScreen",
                                                       "SDScreen",
                                                       "TabLitDown",
                                                       "TabLit",
                                                       "TabKeying",
                                                       "TabNotLit",
                                                       "StatusOn",
                                                       "StatusOff",
                                                       "FWIcon",
                                                       "PairButtonOff",
                                                       "PairButtonOn",
                                                       "PCIConsoleBackground",
                                                       "PCIMenu",
                                                       "LeftTabUp",
                                                       "InsideTabUp",
                                                       "RightTabUp",
                                                       "LeftTabDown",
                                                       "InsideTabDown",
                                                       "RightTabDown",
                                                       "RadioButtonOn",
                                                       "RadioButtonOff",
                                                       "TrimKnobArray",
                                                       "KnobIndicators",
                                                       "PictureControlKnob",
                                                       "ColorCorrection",
                                                       "ColorCorrectionEnable",
                                                       "ColorCorrectionBypass",
                                                       "PCITimecodeWell",
                                                       "PCITimecodeWellSelected",
                                                       "VertAlignWell",
                                                       "PCIButtonUp",
                                                       "PCIButtonDown",
                                                       "FireWireAudioBackground"};

// Indexed row * 6 + column * 2 + lit.
char const* const kAudioBankNames[18] = {"AudioLL0", "AudioLL1", "AudioLM0", "AudioLM1", "AudioLR0",
                                         "AudioLR1", "AudioML0", "AudioML1", "AudioMM0", "AudioMM1",
                                         "AudioMR0", "AudioMR1", "AudioUL0", "AudioUL1", "AudioUM0",
                                         "AudioUM1", "AudioUR0", "AudioUR1"};
} // namespace

// The enum has int as its base, so a cast can bring in any number; both ends are checked before
// indexing. The "" for a bad id is turned into null by LoadImageNamed(), so the error shows as an
// absent picture.
char const* GetImageName(ConsolePngImageID id)
{
    if (id < 0 || id >= kNumConsolePngImages)
        return "";
    return kImageNames[id];
}

// Each row takes six entries and each column two, unlit before lit. Upper row, left column, lit is
// 2 * 6 + 0 * 2 + 1 = 13, which is "AudioUL1". The checks hold row and column to 0 ... 2 and so
// the index to 0 ... 17; a new row or column would need both the table and the factors changed.
char const* GetAudioBankButtonImageName(WhichRow row, WhichColumn column, bool lit)
{
    if (row < 0 || row > 2 || column < 0 || column > 2)
        return "";
    return kAudioBankNames[row * 6 + column * 2 + (lit ? 1 : 0)];
}

// Returns null for a null or empty name, a name that failed before, and a load that throws. The
// first check must stay ahead of the set, since building a std::string from a null pointer is
// undefined.
PngImage const* LoadImageNamed(char const* name)
{
    if (name == nullptr || *name == 0)
        return nullptr;
    // Names found missing once are not looked for again (main thread only, as all drawing).
    static std::set<std::string> gMissing;
    // gMissing lives as long as the program and is not cleared, so a picture that appears after a
    // failed load is not picked up until the next start. In return, a missing picture costs one
    // failed load and not one per request.
    if (gMissing.count(name) != 0)
        return nullptr;
    try
    {
        // Names that load are not recorded here; each request for them goes to GetPngImage()
        // again.
        return PngImage::GetPngImage(name);
    }
    catch (...)
    {
        // A picture the bundle lacks (or cannot read) is left out; the loader has logged it.
        gMissing.insert(name);
        return nullptr;
    }
}

// An id outside the table takes the same path as a missing picture: its name is "" and the result
// null.
PngImage const* GetConsoleImage(ConsolePngImageID id)
{
    return LoadImageNamed(GetImageName(id));
}

// A view that takes its size from a missing picture becomes 0 wide, and sums built on the width,
// such as a height plus caption space, still work.
float ImageWidth(PngImage const* image)
{
    return image ? image->GetWidth() : 0.0f;
}

float ImageHeight(PngImage const* image)
{
    return image ? image->GetHeight() : 0.0f;
}

// The null check here lets DoDraw() methods go on to their texts when the picture is absent.
void DrawImageIfAny(DrawingContext& context, PngImage const* image, Point const& p)
{
    if (image)
        context.DrawImage(image, p);
}

} // namespace Zorbine
