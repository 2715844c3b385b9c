#pragma once
// The names of the video setup application's pictures (PNG resources of its bundle), the names of
// the audio bank buttons, and the size rule for pictures: a picture that is not there counts as
// 0 x 0 and is not drawn, so a window still opens when one is missing.
#include "UI/PngImage.h"
#include "UI/UITypes.h"

namespace Zorbine
{

enum ConsolePngImageID : int
{
    kConsoleBackground = 0,
    kDisplayGlare = 1,
    kButtonOn = 15,
    kButtonOff = 16,
    kKnobBody = 21,
    kKnobGlare = 22,
    kKnobLit = 23,
    kArrowRotation = 24,
    kPopMenuC = 25,
    kPopMenuL = 26,
    kPopMenuR = 27,
    kPopMenuBlueC = 28,
    kPopMenuBlueL = 29,
    kPopMenuBlueR = 30,
    kMenuPull = 31,
    kCheckOn = 32,
    kCheckOff = 33,
    kTimecodeHole = 34,
    kTabLitDown = 37,
    kTabLit = 38,
    kTabNotLit = 40,
    kPairButtonOff = 44,
    kPairButtonOn = 45,
    kPCIConsoleBackground = 46,
    kPCIMenu = 47,
    kRadioButtonOn = 54,
    kRadioButtonOff = 55,
    kKnobIndicators = 57,
    kPCITimecodeWell = 62,
    kPCITimecodeWellSelected = 63,
    kFireWireAudioBackground = 67,
    kNumConsolePngImages = 68
};

enum WhichRow : int
{
    kRowLower = 0,
    kRowMiddle = 1,
    kRowUpper = 2
};
enum WhichColumn : int
{
    kColumnLeft = 0,
    kColumnMiddle = 1,
    kColumnRight = 2
};

// The resource name of the id; "" for an id outside the table.
char const* GetImageName(ConsolePngImageID id);
// "Audio" + row letter (L, M, U) + column letter (L, M, R) + "1" lit or "0" not; "" out of range.
char const* GetAudioBankButtonImageName(WhichRow row, WhichColumn column, bool lit);

// The picture of that name (loaded once); null when the bundle has none or it cannot be read.
PngImage const* LoadImageNamed(char const* name);
// The picture of the id (loaded once; null when the bundle has none).
PngImage const* GetConsoleImage(ConsolePngImageID id);
// Width and height of a picture; 0 for a missing one.
float ImageWidth(PngImage const* image);
float ImageHeight(PngImage const* image);
// Draws the picture at p; nothing for a missing one.
void DrawImageIfAny(class DrawingContext& context, PngImage const* image, Point const& p);

} // namespace Zorbine
