#pragma once
// The tuner's large note read-out: a note letter, a sharp sign beside it and an octave digit
// below the sign, each an unlit picture always shown under a lit one that is shown, changed or
// hidden.
#include "tuner/TunerIcons.h"
#include "tuner/TuningAssist.h"

#include "UI/View.h"

namespace SegmentDisplay
{

namespace Boxes = TuningAssist::Boxes;

class Pane : public Zorbine::View
{
public:
    // Icon sets and frames.
    static constexpr int kNoteSet = 3;
    static constexpr int kSharpSet = 4;
    static constexpr int kOctaveSet = 5;
    static constexpr int kUnlitNote = 7;
    static constexpr int kConfusedNote = 8;
    static constexpr int kLitSharp = 2;
    static constexpr int kUnlitSharp = 3;
    static constexpr int kUnlitOctave = 9;

    Pane();
    ~Pane() override;
    Pane(Pane const&) = delete;
    Pane& operator=(Pane const&) = delete;

    // Note 0 (C) to 11 (B); an octave outside 0..8 leaves the octave place as it is.
    void SetDisplay(long note, long octave);
    void SetConfused();
    void ClearDisplay();

    IconPane* GetLitNote() const { return fLitNote; }
    IconPane* GetLitSharp() const { return fLitSharp; }
    IconPane* GetLitOctave() const { return fLitOctave; }
    IconPane* GetUnlitNote() const { return fUnlitNote; }
    IconPane* GetUnlitSharp() const { return fUnlitSharp; }
    IconPane* GetUnlitOctave() const { return fUnlitOctave; }
    bool IsLit() const { return fLit; }

private:
    IconPane* Make(int set, int frame, Zorbine::Rect const& box);

    IconPane* fLitNote = nullptr;
    IconPane* fLitSharp = nullptr;
    IconPane* fLitOctave = nullptr;
    IconPane* fUnlitNote = nullptr;
    IconPane* fUnlitSharp = nullptr;
    IconPane* fUnlitOctave = nullptr;
    bool fLit = true;
};

} // namespace SegmentDisplay
