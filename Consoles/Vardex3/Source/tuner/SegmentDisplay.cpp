/*
 * Shows a note by changing and showing three lit pictures over three unlit ones that stay visible.
 * fLit records whether anything may be lit, so that clearing a dark display costs nothing. The
 * pane creates all six pictures and deletes them itself.
 */
#include "tuner/SegmentDisplay.h"

#include "analysis/TunerNotes.h"

namespace SegmentDisplay
{

Pane::Pane()
{
    SetRect(Boxes::kPanel);
    fUnlitNote = Make(kNoteSet, kUnlitNote, Boxes::kNoteNameBox);
    fUnlitSharp = Make(kSharpSet, kUnlitSharp, Boxes::kAccidentalsBox);
    fUnlitOctave = Make(kOctaveSet, kUnlitOctave, Boxes::kOctavesBox);
    // The starting frames of the lit note and octave are placeholders: both get a new icon before
    // they are shown again.
    fLitNote = Make(kNoteSet, kUnlitNote, Boxes::kNoteNameBox);
    fLitSharp = Make(kSharpSet, kLitSharp, Boxes::kAccidentalsBox);
    fLitOctave = Make(kOctaveSet, kUnlitOctave, Boxes::kOctavesBox);
    // Works because fLit starts true; otherwise the early return would leave the lit pictures,
    // which Make has just shown, visible.
    ClearDisplay();
}

Pane::~Pane()
{
    delete fUnlitOctave;
    delete fUnlitSharp;
    delete fUnlitNote;
    delete fLitOctave;
    delete fLitSharp;
    delete fLitNote;
}

IconPane* Pane::Make(int set, int frame, Zorbine::Rect const& box)
{
    auto* icon = new IconPane(GetIconMgr().GetIconSet(set), frame);
    icon->PlaceInView(this, 0, 0);
    icon->SetRect(box);
    icon->ShowHide(true);
    return icon;
}

void Pane::SetDisplay(long note, long octave)
{
    auto& icons = GetIconMgr();
    // After octave 4, an octave of 9 leaves the 4 lit; after SetConfused it leaves the place dark.
    if (octave >= 0 && octave <= 8)
    {
        fLitOctave->SetIcon(icons.GetIconSet(kOctaveSet), static_cast<int>(octave));
        fLitOctave->ShowHide(true);
    }
    fLitNote->SetIcon(icons.GetIconSet(kNoteSet), EqualTempered::Note::GetNameIndex(note, true));
    fLitNote->ShowHide(true);
    // The sharp keeps one frame, so showing or hiding it is enough.
    fLitSharp->ShowHide(EqualTempered::Note::IsBlackKey(note));
    fLit = true;
}

void Pane::SetConfused()
{
    fLitOctave->ShowHide(false);
    fLitNote->SetIcon(GetIconMgr().GetIconSet(kNoteSet), kConfusedNote);
    fLitNote->ShowHide(true);
    fLitSharp->ShowHide(false);
    fLit = true;
}

void Pane::ClearDisplay()
{
    if (!fLit)
        return;
    fLitNote->ShowHide(false);
    fLitSharp->ShowHide(false);
    fLitOctave->ShowHide(false);
    fLit = false;
}

} // namespace SegmentDisplay
