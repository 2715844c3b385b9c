#pragma once
// A layout check of drawn windows: every window is drawn afresh while the text drawing is watched,
// and then no text's ink may leave the place it was drawn in (its view, or a clip inside it), cross
// another text's ink or come closer to it than a gap, or cross the rectangle of a view that is not
// its own view or one of the views holding it; and no view may lie outside its window. The faults
// are named with the window's title and where the walk was.
#include "Carbon/CarbonBackend.h"
#include "Carbon/HIView.h"
#include "Carbon/MacWindows.h"

#include <CoreFoundation/CFString.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

class LayoutCheck
{
public:
    // Texts whose inks are closer than this run together to the eye.
    static constexpr double kTextGap = 2.0;
    // Edges that round to the same pixel are not counted as crossing.
    static constexpr double kSlack = 0.5;

    LayoutCheck() { CarbonSetTextDrawnObserver(&LayoutCheck::TextDrawn, this); }
    ~LayoutCheck() { CarbonSetTextDrawnObserver(nullptr, nullptr); }
    LayoutCheck(LayoutCheck const&) = delete;
    LayoutCheck& operator=(LayoutCheck const&) = delete;

    // Draws the front window and every window not checked before again, and checks them; the faults
    // are kept (see Faults). With a folder in the environment variable ORVO_LAYOUT_PICTURES, each
    // window's picture is written there too, named after `where` and the window's title.
    void CheckEveryWindow(std::string const& where)
    {
        CarbonDispatchPendingEvents();
        for (WindowRef window = FrontWindow(); window != nullptr; window = GetNextWindow(window))
            if (window == FrontWindow() || fChecked.insert(TitleOf(window)).second)
                CheckWindow(window, where);
    }

    std::string const& Faults() const { return fFaults; }

    // The faults whose form (the line without its rectangles) is not among the given ones, with the
    // headings of the steps they were found at.
    std::string FaultsBesides(std::set<std::string> const& known) const
    {
        std::istringstream lines(fFaults);
        std::string line, heading, result;
        while (std::getline(lines, line))
        {
            if (line.empty())
                continue;
            if (line.rfind("  ", 0) != 0)
            {
                heading = line;
                continue;
            }
            if (known.count(FormOf(line)) != 0)
                continue;
            if (!heading.empty())
                result += "\n" + heading;
            heading.clear();
            result += "\n" + line;
        }
        return result;
    }

    // A fault line without its rectangles and leading blanks.
    static std::string FormOf(std::string const& line)
    {
        std::string form;
        bool inRect = false;
        for (char c : line)
        {
            if (c == '(' && !inRect)
                inRect = true;
            else if (c == ')' && inRect)
                inRect = false;
            else if (!inRect)
                form += c;
        }
        std::string collapsed;
        for (char c : form)
            if (!(c == ' ' && (collapsed.empty() || collapsed.back() == ' ')))
                collapsed += c;
        while (!collapsed.empty() && collapsed.back() == ' ')
            collapsed.pop_back();
        return collapsed;
    }
    // The lines of text drawn by the last check (for tests of the check itself).
    size_t TextsSeen() const { return fTexts.size(); }

    struct Text
    {
        std::string utf8;
        CGRect ink;
        CGRect clip;
        HIViewRef view;
    };
    struct Box
    {
        HIViewRef view;
        CGRect rect; // in the window's picture
    };

    static std::string TitleOf(WindowRef window)
    {
        CFStringRef title = nullptr;
        std::string result;
        if (CopyWindowTitleAsCFString(window, &title) == noErr && title != nullptr)
        {
            char buffer[256] = {};
            if (CFStringGetCString(title, buffer, sizeof buffer, kCFStringEncodingUTF8))
                result = buffer;
            CFRelease(title);
        }
        return result.empty() ? "(untitled)" : result;
    }

private:
    static void TextDrawn(char const* utf8, CGRect ink, CGRect clip, HIViewRef view, void* refcon)
    {
        static_cast<LayoutCheck*>(refcon)->fTexts.push_back({utf8, ink, clip, view});
    }

    static bool Crosses(CGRect const& a, CGRect const& b, double grow)
    {
        return a.origin.x - grow + kSlack < b.origin.x + b.size.width &&
               b.origin.x - grow + kSlack < a.origin.x + a.size.width &&
               a.origin.y - grow + kSlack < b.origin.y + b.size.height &&
               b.origin.y - grow + kSlack < a.origin.y + a.size.height;
    }
    static bool Inside(CGRect const& inner, CGRect const& outer)
    {
        return inner.origin.x + kSlack >= outer.origin.x && inner.origin.y + kSlack >= outer.origin.y &&
               inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width + kSlack &&
               inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height + kSlack;
    }
    static bool HoldsOrIs(HIViewRef holder, HIViewRef view)
    {
        for (HIViewRef v = view; v != nullptr; v = HIViewGetSuperview(v))
            if (v == holder)
                return true;
        return false;
    }
    static size_t IndexOf(std::vector<Box> const& boxes, HIViewRef view)
    {
        for (size_t k = 0; k < boxes.size(); ++k)
            if (boxes[k].view == view)
                return k;
        return boxes.size();
    }
    static std::string Describe(CGRect const& r)
    {
        std::ostringstream out;
        out << "(" << std::lround(r.origin.x) << "," << std::lround(r.origin.y) << " "
            << std::lround(r.size.width) << "x" << std::lround(r.size.height) << ")";
        return out.str();
    }
    static std::string Describe(Text const& t) { return "\"" + t.utf8 + "\" " + Describe(t.ink); }

    // The visible views below the root, with their rectangles in the window's picture.
    static void CollectViews(HIViewRef parent, CGPoint origin, std::vector<Box>& boxes)
    {
        for (HIViewRef v = HIViewGetFirstSubview(parent); v != nullptr; v = HIViewGetNextView(v))
        {
            if (!HIViewIsVisible(v))
                continue;
            HIRect frame{};
            HIViewGetFrame(v, &frame);
            frame.origin.x += origin.x;
            frame.origin.y += origin.y;
            if (frame.size.width > 0 && frame.size.height > 0)
                boxes.push_back({v, frame});
            CollectViews(v, frame.origin, boxes);
        }
    }

    void CheckWindow(WindowRef window, std::string const& where)
    {
        HIViewRef root = HIViewGetRoot(window);
        if (root == nullptr || !IsWindowVisible(window))
            return;
        fTexts.clear();
        HIViewSetNeedsDisplay(root, true);
        // Drawn into the window's own picture; a copy of it only when it is to be written.
        if (HIViewRender(root) != noErr)
            return;
        std::string const title = TitleOf(window);
        if (char const* folder = std::getenv("ORVO_LAYOUT_PICTURES"))
        {
            cairo_surface_t* picture = CarbonCopyWindowImage(window);
            if (picture == nullptr)
                return;
            std::string name = where + " " + title;
            for (char& c : name)
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    c = '_';
            cairo_surface_write_to_png(picture, (std::string(folder) + "/" + name + ".png").c_str());
            cairo_surface_destroy(picture);
        }
        // The window's content: its picture (the structure, at least a pixel each way) below the
        // title bar.
        ::Rect content{}, structure{};
        GetWindowBounds(window, kWindowContentRgn, &content);
        GetWindowBounds(window, kWindowStructureRgn, &structure);
        double const titleBar = content.top - structure.top;
        double const width = std::max(1, structure.right - structure.left),
                     height = std::max(1, structure.bottom - structure.top);
        HIRect const bounds = CGRectMake(0, titleBar, width, height - titleBar);

        std::vector<Box> boxes;
        CollectViews(root, CGPointMake(0, 0), boxes);
        // The texts of this window, less those that a view drawn after them covers whole (a pop-up
        // over the console): nobody sees them.
        std::vector<Text> texts;
        for (Text const& t : fTexts)
        {
            if (t.view == nullptr || HIViewGetWindow(t.view) != window)
                continue;
            size_t const own = IndexOf(boxes, t.view);
            bool hidden = false;
            for (size_t k = own + 1; k < boxes.size() && !hidden; ++k)
                hidden = !HoldsOrIs(t.view, boxes[k].view) && Inside(t.ink, boxes[k].rect);
            if (!hidden)
                texts.push_back(t);
        }

        std::ostringstream faults;
        for (Box const& b : boxes)
            if (!Inside(b.rect, bounds))
                faults << "\n  a view " << Describe(b.rect) << " lies outside its window "
                       << Describe(bounds);
        for (size_t i = 0; i < texts.size(); ++i)
        {
            Text const& t = texts[i];
            if (!Inside(t.ink, t.clip))
                faults << "\n  " << Describe(t) << " is cut by its view or clip " << Describe(t.clip);
            for (size_t j = i + 1; j < texts.size(); ++j)
            {
                Text const& u = texts[j];
                // The same words drawn twice over themselves (a shadow) are one text.
                if (t.utf8 == u.utf8 && std::fabs(t.ink.origin.x - u.ink.origin.x) <= 2 &&
                    std::fabs(t.ink.origin.y - u.ink.origin.y) <= 2)
                    continue;
                if (Crosses(t.ink, u.ink, kTextGap))
                    faults << "\n  " << Describe(t) << " runs into " << Describe(u);
            }
            // A view holding the text whole is a group or a pane around it; one that it crosses
            // covers part of it, or it is drawn over a control.
            for (Box const& b : boxes)
                if (!HoldsOrIs(b.view, t.view) && Crosses(t.ink, b.rect, 0) && !Inside(t.ink, b.rect))
                    faults << "\n  " << Describe(t) << " crosses a view " << Describe(b.rect);
        }
        // Each fault once, at the first step of the walk that shows it.
        std::istringstream lines(faults.str());
        std::string line, found;
        while (std::getline(lines, line))
            if (!line.empty() && fSeen.insert(title + line).second)
                found += "\n" + line;
        if (!found.empty())
            fFaults += "\n" + where + ", window \"" + title + "\":" + found;
    }

    std::vector<Text> fTexts;
    std::string fFaults;
    std::set<std::string> fSeen;
    std::set<std::string> fChecked; // titles of the windows checked
};
