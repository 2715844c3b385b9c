#pragma once
// What the tuner's own views draw with: the few drawing calls they make, so that a test can hand a
// view a recorder and read back every path, rotation, alpha and picture it asks for. On screen
// ContextTunerCanvas forwards each call to the drawing context of the draw event.
#include "UI/DrawingContext.h"
#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/UITypes.h"

#include <memory>
#include <vector>

class TunerCanvas
{
public:
    virtual ~TunerCanvas() = default;
    virtual void SaveGState() = 0;
    virtual void RestoreGState() = 0;
    // y grows upward from (x, y) until the matching EndInverted.
    virtual void BeginInverted(float x, float y) = 0;
    virtual void EndInverted() = 0;
    virtual void Translate(float dx, float dy) = 0;
    virtual void Rotate(float radians) = 0;
    virtual void SetAlpha(float alpha) = 0;
    virtual void Clip(Zorbine::Rect const& r) = 0;
    virtual void FillRect(Zorbine::Rect const& r, Zorbine::RGBAColor const& color) = 0;
    virtual void FillPath(Zorbine::Path& path, Zorbine::RGBAColor const& color) = 0;
    virtual void StrokePath(Zorbine::Path& path, float width, Zorbine::RGBAColor const& color) = 0;
    // Natural size with the top-left corner at the point, or scaled into the rectangle.
    virtual void DrawImage(Zorbine::PngImage const* image, Zorbine::Point const& topLeft) = 0;
    virtual void DrawImage(Zorbine::PngImage const* image, Zorbine::Rect const& r) = 0;
};

// Saves the canvas state for a scope.
class TunerSavedState
{
public:
    explicit TunerSavedState(TunerCanvas& canvas) : fCanvas(canvas) { fCanvas.SaveGState(); }
    ~TunerSavedState() { fCanvas.RestoreGState(); }
    TunerSavedState(TunerSavedState const&) = delete;
    TunerSavedState& operator=(TunerSavedState const&) = delete;

private:
    TunerCanvas& fCanvas;
};

// The canvas of a draw event.
class ContextTunerCanvas : public TunerCanvas
{
public:
    explicit ContextTunerCanvas(Zorbine::DrawingContext& context);
    ~ContextTunerCanvas() override;
    void SaveGState() override { fContext.SaveGState(); }
    void RestoreGState() override { fContext.RestoreGState(); }
    void BeginInverted(float x, float y) override;
    void EndInverted() override;
    void Translate(float dx, float dy) override { fContext.TranslateCTM(dx, dy); }
    void Rotate(float radians) override { fContext.RotateCTM(radians); }
    void SetAlpha(float alpha) override { fContext.SetAlpha(alpha); }
    void Clip(Zorbine::Rect const& r) override { fContext.Clip(r); }
    void FillRect(Zorbine::Rect const& r, Zorbine::RGBAColor const& color) override
    {
        fContext.FillRect(r, color);
    }
    void FillPath(Zorbine::Path& path, Zorbine::RGBAColor const& color) override
    {
        fContext.FillPath(path, color);
    }
    void StrokePath(Zorbine::Path& path, float width, Zorbine::RGBAColor const& color) override;
    void DrawImage(Zorbine::PngImage const* image, Zorbine::Point const& topLeft) override;
    void DrawImage(Zorbine::PngImage const* image, Zorbine::Rect const& r) override;

private:
    Zorbine::DrawingContext& fContext;
    std::vector<std::unique_ptr<Zorbine::DrawingContext::WithInvertedContext>> fInverted;
};
