// The class library's remaining appearance classes: the group box, the picture and the icon pane
// (drawn from picture files found by resource ID), the slider, the column view (a list of text
// rows), the tab group (Tab moves between its fields) and the border attachment.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "PowerPlant/LAttachment.h"
#include "PowerPlant/LCommander.h"
#include "PowerPlant/LControl.h"
#include "PowerPlant/LPane.h"

// Where pictures come from: the path of the PNG file of a picture resource ID ("" when there is
// none). A picture or icon whose file is missing or unreadable draws a crossed frame instead.
namespace UPictures
{
using Source = std::function<std::string(SInt16 resourceID)>;
void SetPictureSource(Source source);
std::string GetPicturePath(SInt16 resourceID);
} // namespace UPictures

// A titled frame around the panes inside it. Fields after the pane's: title.
class LGroupBox : public LView
{
public:
    explicit LGroupBox(LStream* stream);
    std::string GetDescriptor() const override { return mTitle; }
    void SetDescriptor(const std::string& title) override { mTitle = title; }

protected:
    void DrawSelf() override;

private:
    std::string mTitle;
};

// A picture resource drawn at its own size from the frame's top left. Fields after the pane's:
// pict (the resource ID).
class LPicture : public LView
{
public:
    explicit LPicture(LStream* stream);
    SInt16 GetPictureID() const { return mPictureID; }
    void SetPictureID(SInt16 id) { mPictureID = id; }

protected:
    void DrawSelf() override;

private:
    SInt16 mPictureID;
};

// An icon (a picture resource) scaled into the frame. Fields after the pane's: icon.
class LIconPane : public LPane
{
public:
    explicit LIconPane(LStream* stream);
    SInt16 GetIconID() const { return mIconID; }
    void SetIconID(SInt16 id) { mIconID = id; }

protected:
    void DrawSelf() override;

private:
    SInt16 mIconID;
};

// A horizontal slider: a track and a thumb at the value's place in the range. A click puts the
// value where the mouse is. Fields after the pane's: message, value, min, max.
class LSlider : public LControl
{
public:
    static constexpr SInt16 kThumbWidth = 10;
    explicit LSlider(LStream* stream);

protected:
    void ClickSelf(const EventRecord&, Point portPoint) override;
    void DrawSelf() override;
};

// A list of text rows, one selected (the value, 1-based; 0: none). A click selects the row under
// the mouse. Fields after the pane's: message, rowHeight.
class LColumnView : public LView, public LBroadcaster
{
public:
    explicit LColumnView(LStream* stream);
    void SetRows(std::vector<std::string> rows);
    const std::vector<std::string>& GetRows() const { return mRows; }
    SInt32 GetValue() const override { return mSelected; }
    // Kept within the rows; a change is broadcast as the value message.
    void SetValue(SInt32 row) override;
    SInt16 GetRowHeight() const { return mRowHeight; }

protected:
    void ClickSelf(const EventRecord&, Point portPoint) override;
    void DrawSelf() override;

private:
    std::vector<std::string> mRows;
    SInt32 mSelected = 0;
    MessageT mMessage;
    SInt16 mRowHeight;
};

// A view whose edit fields take turns being the target: Tab moves to the next one, Shift-Tab to
// the one before (in layout order, round). Draws nothing itself. Fields: the pane's.
class LTabGroup : public LView, public LCommander
{
public:
    explicit LTabGroup(LStream* stream);
    bool HandleKeyPress(const EventRecord& event) override;
    void FinishCreate() override;
};

// A frame drawn around its host after the host drew itself. Fields: message, executeHost, color.
class LBorderAttachment : public LAttachment
{
public:
    explicit LBorderAttachment(LStream* stream);
    const RGBColor& GetColor() const { return mColor; }

protected:
    void ExecuteSelf(MessageT message, void* param) override;

private:
    RGBColor mColor;
};
