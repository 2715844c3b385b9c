#pragma once
// The common look of the analysis windows' labels and numeric fields: each window only creates,
// places and fills them.
#include "analysis/NumericField.h"
#include "analysis/TextView.h"

// A label in font 1 at 10 points, black at 70 % opacity.
class ScopeTextView : public TextView
{
public:
    ScopeTextView();
    explicit ScopeTextView(std::unique_ptr<Zorbine::TextLayout> layout);
    ~ScopeTextView() override;
};

// A numeric field whose text is laid out in a 50 x 12 box at its top left corner.
class AnalysisToolsNumericField : public NumericField
{
public:
    static constexpr Zorbine::Size kNumericFieldSize{50, 12};

    AnalysisToolsNumericField();
    ~AnalysisToolsNumericField() override;
};
