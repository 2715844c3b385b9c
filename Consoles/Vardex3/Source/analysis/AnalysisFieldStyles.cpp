/*
 * Sets the font, colour and text box of the analysis labels and numeric fields; the default label
 * constructor makes its own layout and delegates to the other one, so the styling is written once.
 */
#include "analysis/AnalysisFieldStyles.h"

#include "controls/ConsoleSkin.h"

namespace
{
constexpr unsigned long kScopeTextPoints = 10;
} // namespace

ScopeTextView::ScopeTextView() : ScopeTextView(Zorbine::TextLayout::Create()) {}

ScopeTextView::ScopeTextView(std::unique_ptr<Zorbine::TextLayout> layout) : TextView(std::move(layout))
{
    SetFont(Zorbine::kFontBoldCondensedLocalizable, kScopeTextPoints);
    SetColor(kRGBABlack70);
}

ScopeTextView::~ScopeTextView() = default;

AnalysisToolsNumericField::AnalysisToolsNumericField()
{
    SetTextRect(Zorbine::Rect{0, 0, kNumericFieldSize.width, kNumericFieldSize.height});
}

AnalysisToolsNumericField::~AnalysisToolsNumericField() = default;
