#pragma once
// A layout check of the class library's windows (the surface setup and audio setup applications):
// each shown window draws itself afresh into its record of drawing operations, and then no text's
// ink may leave the box it is drawn in, cross another text's ink or come closer to it than a gap;
// and no shown pane may lie outside its window. The ink is measured as the window's drawing lays
// the text out (wrapped to its box, centred in it from top to bottom). The faults are named with
// the window's title and where the walk was.
#include "PowerPlant/LWindow.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

class RecordedLayoutCheck
{
public:
    // Texts whose inks are closer than this run together to the eye.
    static constexpr int kTextGap = 2;

    void CheckEveryWindow(std::string const& where)
    {
        for (LWindow* window : LWindow::GetWindowList())
        {
            window->Refresh();
            CheckWindow(*window, where);
        }
    }

    std::string const& Faults() const { return fFaults; }
    size_t TextsSeen() const { return fTextsSeen; }

private:
    struct Box
    {
        int left, top, right, bottom;
    };
    struct Ink
    {
        std::string text;
        Box ink, box;
    };

    static std::string Show(Box const& b)
    {
        return "(" + std::to_string(b.left) + "," + std::to_string(b.top) + " " +
               std::to_string(b.right - b.left) + "x" + std::to_string(b.bottom - b.top) + ")";
    }

    // Where the text's glyphs fall, laid out as the window's drawing lays it out.
    static Ink Measure(LDrawOp const& op)
    {
        Box const box{op.rect.left, op.rect.top, op.rect.right, op.rect.bottom};
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("Sans");
        pango_font_description_set_absolute_size(font, UTextTraits::GetTraitsSize(op.traitsID) * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, op.text.c_str(), int(op.text.size()));
        pango_layout_set_width(layout, (box.right - box.left) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, op.alignLeft ? PANGO_ALIGN_LEFT : PANGO_ALIGN_CENTER);
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        PangoRectangle ink{}, logical{};
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        const int x = box.left, y = box.top + std::max(0, (box.bottom - box.top - height) / 2);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return Ink{op.text, Box{x + ink.x, y + ink.y, x + ink.x + ink.width, y + ink.y + ink.height}, box};
    }

    static bool Inside(Box const& a, Box const& b)
    {
        return a.left >= b.left && a.top >= b.top && a.right <= b.right && a.bottom <= b.bottom;
    }
    static bool Near(Box const& a, Box const& b, int gap)
    {
        return a.left < b.right + gap && b.left < a.right + gap && a.top < b.bottom + gap &&
               b.top < a.bottom + gap;
    }

    void CollectPanes(LView const& view, Box const& window, std::vector<std::string>& faults) const
    {
        for (LPane const* sub : view.GetSubPanes())
        {
            if (sub == nullptr || !sub->IsVisible())
                continue;
            Rect r{};
            sub->CalcPortFrameRect(r);
            const Box b{r.left, r.top, r.right, r.bottom};
            if (b.right > b.left && b.bottom > b.top && !Inside(b, window))
                faults.push_back("pane " + std::to_string(sub->GetPaneID()) + " " + Show(b) +
                                 " lies outside its window " + Show(window));
            if (auto const* inner = dynamic_cast<LView const*>(sub))
                CollectPanes(*inner, window, faults);
        }
    }

    void CheckWindow(LWindow& window, std::string const& where)
    {
        std::vector<std::string> faults;
        Rect bounds{};
        window.GetGlobalBounds(bounds);
        const Box port{0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
        std::vector<Ink> inks;
        for (LDrawOp const& op : window.GetDrawing())
            if (op.kind == LDrawOp::kText && !op.text.empty() && op.rect.right > op.rect.left &&
                op.rect.bottom > op.rect.top)
            {
                Ink ink = Measure(op);
                if (ink.ink.right > ink.ink.left)
                    inks.push_back(ink);
            }
        fTextsSeen += inks.size();
        for (size_t i = 0; i < inks.size(); ++i)
        {
            if (!Inside(inks[i].ink, inks[i].box))
                faults.push_back("\"" + inks[i].text + "\" " + Show(inks[i].ink) + " leaves its box " +
                                 Show(inks[i].box));
            for (size_t j = i + 1; j < inks.size(); ++j)
                if (Near(inks[i].ink, inks[j].ink, kTextGap))
                    faults.push_back("\"" + inks[i].text + "\" " + Show(inks[i].ink) + " runs into \"" +
                                     inks[j].text + "\" " + Show(inks[j].ink));
        }
        CollectPanes(window, port, faults);
        if (faults.empty())
            return;
        fFaults += where + ", window \"" + window.GetTitle() + "\":\n";
        for (std::string const& f : faults)
            fFaults += "  " + f + "\n";
    }

    std::string fFaults;
    size_t fTextsSeen = 0;
};
