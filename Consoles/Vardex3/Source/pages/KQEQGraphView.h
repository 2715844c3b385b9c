#pragma once
// The large EQ graph of one channel strip: a filled curve per enabled band, the summed response,
// the 0 dB line, a draggable handle per band and the two width bars of the selected band, drawn
// by a transparent graph pane over the live analysis of the device's hub: the decayed spectrum as
// a line 24 dB up the EQ axis, and a scrolling spectrogram (newest row at the top) painted by the
// view itself behind the pane. The EQ page and the spectral window each build one and register it
// with the hub, which calls it after every analysed block. Main thread only.
#include "graph/GraphPane.h"

#include "eq/KQEQConstants.h"
#include "model/UIControl.h"

#include "UI/View.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class BandwidthControlPointController;
class Bmp;
class DataForUI;
class Device;
class EQPageSectionUIClient;
class FFTProcessor;
class FreqGainControlPoint;
class GraphData;
class KQEQAnalysisControllerClient;
class KQEQGraphView;
class KQEQKernel;
class Value;
class ValueFreq;
class ValueGain;
class ValueQ;

// The window that shows an EQ graph, as the graph reaches it.
class EQPageConsoleClient
{
public:
    enum eFullWindowMode : uint32_t
    {
        kNormalMode = 0
    };
    virtual ~EQPageConsoleClient() = default;
    virtual void SetEQScale(unsigned long scale) = 0;
    virtual void SwitchToFullWindowMode(eFullWindowMode mode) = 0;
    virtual eFullWindowMode GetFullWindowMode() = 0;
    // The graph's current selection; null and 0 for none.
    virtual void ControlSelected(GraphControlPoint* point, unsigned long band, KQEQGraphView* graph) = 0;
    virtual void SetShowEQInfoBox(bool show) = 0;
    virtual bool GetShowEQInfoBox() = 0;
    // The frequency axis or its ticks changed.
    virtual void XAxisLabelsChanged() = 0;
};

class KQEQGraphView : public GraphPaneListener, public UIControl, public Zorbine::View
{
public:
    enum eAnalysisType : uint32_t
    {
        kAnalysisTypeFFT = 1,
        kAnalysisTypeSpectrogram = 2
    };

    static constexpr unsigned long kNumBands = 7;
    static constexpr unsigned long kTransformSize = 8192;
    static constexpr unsigned long kHistoryRows = 1024;
    static constexpr float kEmptyLevel = -151.0f;
    // The spectrum is drawn this far up the EQ axis: 0 dB of spectrum at the top of a ±24 dB graph.
    static constexpr float kFFTYOffset = 24.0f;
    static constexpr float kXAxisMin = 10.0f;
    static constexpr float kYAxisMin = -150.0f;
    static constexpr float kYAxisMax = 24.0f;
    static constexpr float kYTickStep = 6.0f;
    static constexpr float kHandleMinHz = 20.0f;
    static constexpr float kHandleMaxHz = 20000.0f;
    static constexpr float kHandleMaxDB = 20.0f;
    static constexpr float kYZoomSpan = 64.0f;
    static constexpr float kYZoomHalfSpan = 32.0f;
    static constexpr unsigned long kCurvePointsPerPixel = 4;
    static constexpr float kDefaultSampleRate = 44100.0f;
    static constexpr float kDefaultSpectrogramFloor = -80.0f;
    // Band curves are added in this order: later ones are drawn over earlier ones.
    static constexpr int kCurveOrder[kNumBands] = {0, 6, 5, 1, 4, 3, 2};

    KQEQGraphView(Device* device, Zorbine::View* parent, EQPageConsoleClient* console,
                  KQEQAnalysisControllerClient* analysisClient, unsigned long thinningFactor);
    ~KQEQGraphView() override;
    KQEQGraphView(KQEQGraphView const&) = delete;
    KQEQGraphView& operator=(KQEQGraphView const&) = delete;

    // Makes the hub reach every graph through its view calls (done by every constructor).
    static void InstallHubCalls();

    void Connect(unsigned long channel, bool isOutput);
    void Disconnect();
    void Resize(Zorbine::Size const& size);
    void SetEQPageSectionUIClient(EQPageSectionUIClient* client) { fSectionClient = client; }
    void SetShowKQEQControls(bool show);
    bool GetShowKQEQControls() const { return fShowKQEQControls; }
    void ShowSectionResponseCurves(bool show);
    bool GetShowSectionResponseCurves() const { return fShowSectionCurves; }

    // ---- analysis
    void StartAnalysis(bool start);
    void StartAnalysisType(eAnalysisType type, bool on);
    void SetupAnalysisData();
    void SetPauseAnalysis(bool pause) { fPaused = pause; }
    bool GetPauseAnalysis() const { return fPaused; }
    bool GetAnalysisRunning() const { return fAnalysisRunning; }
    uint32_t GetAnalysisTypes() const { return fAnalysisTypes; }
    void SingleTransformReady(FFTProcessor const& processor);
    void EndOfCallBack(FFTProcessor const& processor, unsigned long samples, unsigned long packets,
                       unsigned long transforms);

    // ---- axes
    void SetXAxisLinearScale(bool linear);
    bool GetXAxisLinearScale() const { return fXAxisLinear; }
    void SetXMin(float x);
    void SetXMax(float x);
    float GetXMin() const;
    float GetXMax() const;
    void SetXPos(float p);
    void SetXZoom(float z);
    float GetXPos() const;
    float GetXZoom() const;
    void SetYMin(float y);
    void SetYMax(float y);
    float GetYMin() const;
    float GetYMax() const;
    void SetYPos(float p);
    void SetYZoom(float z);
    float GetYPos() const;
    float GetYZoom() const;
    void SetFFTYMin(float y) { SetYMin(y + kFFTYOffset); }
    void SetFFTYMax(float y) { SetYMax(y + kFFTYOffset); }
    void SetFFTYPos(float p) { SetYPos(p + kFFTYOffset); }
    void SetFFTYZoom(float z) { SetYZoom(z); }
    float GetFFTYMin() const { return GetYMin() - kFFTYOffset; }
    float GetFFTYMax() const { return GetYMax() - kFFTYOffset; }
    float GetFFTYPos() const { return GetYPos() - kFFTYOffset; }
    float GetFFTYZoom() const { return GetYZoom(); }
    void SetXAxisTicks(std::vector<float> const& ticks);
    void SetFFTYAxisTicks(std::vector<float> const& ticks);
    float XToPixel(float x) const;
    float YToPixel(float y) const;
    float FFTYToPixel(float y) const { return YToPixel(y + kFFTYOffset); }
    void SetAxesBrightness(float brightness);
    float GetAxesBrightness() const { return fAxesBrightness; }

    // ---- spectrogram
    void SetSpectrogramFloor(float floor);
    float GetSpectrogramFloor() const { return fSpectrogramFloor; }
    void SetSpectrogramAlpha(float alpha);
    float GetSpectrogramAlpha() const { return fSpectrogramAlpha; }
    void ClearWaterfallData();
    void SetupWFTransformToDispIxMap(unsigned long width);
    // Paints one bitmap row from one spectrum of kTransformSize dB values.
    void DrawOneLineIntoBMP(float const* spectrum, unsigned long row, unsigned long width);
    void DrawAllTxDataToBMP();
    void DoDrawSpectrogram(Zorbine::DrawingContext& context);

    float GetSampleRate() const;
    void SampleRateChanged();

    // ---- pane listener, Value listener, view
    void ControlsSelected(unsigned long count, GraphControlPoint* point) override;
    void BackgroundClicked(unsigned long modifiers, bool doubleClick) override;
    void SetValue(Value* value, float x) override;
    using UIControl::SetValue;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    // Coming back on the screen with its analysis on, the graph starts the hub again (the hub stops
    // itself while no shown view needs it).
    void DoVisibleStateChanged() override;

    // ---- what tests and owners read
    GraphPane* GetGraphPane() const { return fGraphPane; }
    GraphData* GetOverallCurve() const { return fOverallCurve; }
    GraphData* GetSectionCurve(unsigned long band) const
    {
        return band < kNumBands ? fSectionCurves[band] : nullptr;
    }
    GraphData* GetFFTCurve() const { return fFFTCurve; }
    GraphData* GetZeroLine() const { return fZeroLine; }
    FreqGainControlPoint* GetBandPoint(unsigned long band) const
    {
        return band < kNumBands ? fBandPoints[band] : nullptr;
    }
    FreqGainControlPoint* GetSelectedPoint() const { return fSelectedPoint; }
    BandwidthControlPointController* GetBandwidthController() const { return fBandwidthController; }
    GraphControlPoint* GetBandwidthPoint(int side) const { return fBandwidthPoints[side != 0]; }
    // The band of a handle; -1 for a point that is no band handle.
    int BandOfPoint(GraphControlPoint const* point) const;
    bool GetEQEnabled() const { return fEQEnabled; }
    unsigned long GetChannel() const { return fChannel; }
    bool GetIsOutput() const { return fIsOutput; }
    int GetFFTDisplaySize() const { return fFFTDisplaySize; }
    unsigned long GetCurvePoints() const { return fCurvePoints; }
    unsigned long GetThinningFactor() const { return fThinningFactor; }
    bool GetDisplayMapBuilt() const { return fDisplayMapBuilt; }
    std::vector<float> const& GetFFTYTicks() const { return fFFTYTicks; }
    Bmp* GetBitmap() const { return fBitmap.get(); }
    unsigned long GetNewestRow() const { return fNewestRow; }
    unsigned long GetPendingRows() const { return fPendingRows; }
    float const* GetHistoryRow(unsigned long row) const;
    unsigned long GetColumnOfBin(unsigned long bin) const
    {
        return bin < kTransformSize ? fColumnOfBin[bin] : 0;
    }
    float const* GetLineBuffer() const { return fLineBuffer.get(); }
    KQEQKernel const* GetKernel() const { return fKernel; }
    Value* GetEQValue(unsigned long parameter) const;
    Value* GetEQValue(unsigned long band, unsigned long parameter) const;

private:
    void SetupGraph();
    void SetupFFTAnalysis();
    void UpdateFFTAnalysis(FFTProcessor const& processor);
    void UpdateResponseCurves();
    void RebuildXAxisTickMarks();
    void ApplyAxesBrightness();
    void RebuildYTicks();
    // The eight EQ curves, fCurvePoints frequencies spaced in log10 from `from` to `to`.
    void SpaceCurves(float from, float to);
    void BlankFFTCurve(bool replot);
    bool BuildDisplayMap();
    void ClearSpectrogram();
    void RemapSpectrogram();
    void HideBandwidthHandles();
    void TellConsoleSelection();
    bool IsBandValue(Value* v) const;
    // The view's size in whole pixels.
    unsigned long ViewWidth() const;
    unsigned long ViewHeight() const;

    Device* fDevice;
    EQPageConsoleClient* fConsoleClient;
    EQPageSectionUIClient* fSectionClient = nullptr;
    KQEQAnalysisControllerClient* fAnalysisClient;
    uint32_t fChannel = 0;
    bool fIsOutput = false;
    bool fMouseInside = false;
    bool fXAxisLinear = false;
    float fAxesBrightness = 1.0f;
    bool fGraphDirty = false;
    bool fShowKQEQControls = true;
    bool fShowSectionCurves = true;
    bool fEQEnabled = true;
    bool fAnalysisRunning = false;
    uint32_t fAnalysisTypes = kAnalysisTypeFFT;
    bool fPaused = false;
    // For each spectrum bin the FFT curve point it feeds; filled with 0 until a map is built.
    std::vector<unsigned long> fFFTDisplayIndex;
    bool fDisplayMapBuilt = false;
    uint32_t fThinningFactor;
    float fSpectrogramAlpha = 1.0f;
    float fSpectrogramFloor = kDefaultSpectrogramFloor;
    bool fSpectrogramChanged = false;
    ValueFreq* fFreqValues[kNumBands] = {};
    ValueGain* fGainValues[kNumBands] = {};
    ValueQ* fQValues[kNumBands] = {};
    Value* fBandEnableValues[kNumBands] = {};
    Value* fBandTypeValues[kNumBands] = {};
    Value* fEQEnableValue = nullptr;
    Value* fSampleRateValue = nullptr;
    KQEQKernel* fKernel = nullptr;
    DataForUI* fDataForUI = nullptr;
    GraphPane* fGraphPane = nullptr;
    FFTProcessor* fFFTProcessor = nullptr;
    std::map<GraphControlPoint const*, int> fBandOfPoint;
    BandwidthControlPointController* fBandwidthController = nullptr;
    GraphControlPoint* fBandwidthPoints[2] = {};
    FreqGainControlPoint* fSelectedPoint = nullptr;
    FreqGainControlPoint* fBandPoints[kNumBands] = {};
    GraphData* fZeroLine = nullptr;
    GraphData* fOverallCurve = nullptr;
    GraphData* fSectionCurves[kNumBands] = {};
    GraphData* fFFTCurve = nullptr;
    int fFFTDisplaySize = 0;
    uint32_t fCurvePoints = 0;
    std::vector<float> fFFTYTicks;

    // Spectrogram: the bitmap and one intensity per column, both made by Resize; the history, a
    // ring of kHistoryRows spectra written downwards, made with the first spectrum written to it
    // (until then every row reads as empty): a graph that never shows a spectrogram holds none.
    std::unique_ptr<Bmp> fBitmap;
    std::unique_ptr<float[]> fLineBuffer;
    unsigned long fLineBufferSize = 0;
    std::vector<float> fHistory;
    uint32_t fNewestRow = 0;
    uint32_t fPendingRows = 0;
    std::vector<uint32_t> fColumnOfBin;
};
