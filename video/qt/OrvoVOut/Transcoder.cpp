/*
 * Moves pictures round a ring between the host's thread and one decoding worker. Exchange pairs a
 * free picture with a captured frame and queues it; the worker moves it to the output queue,
 * decodes it and marks it done, and Exchange hands out the front one once it is done. The host
 * must return it through ReleaseFrame, or the ring runs out of pictures. Reset and the destructor
 * join the worker before they take back or destroy pictures.
 */
#include "OrvoVOut/Transcoder.h"

#include <system_error>

namespace
{
constexpr int kCreateFailed = -50;
} // namespace

// ---- pictures

TranscoderFrame::TranscoderFrame(uint32_t rowBytes, uint32_t height)
    : fRowBytes(rowBytes), fHeight(height), fBuffer(static_cast<unsigned long>(rowBytes) * height)
{
}

TranscoderFrame::~TranscoderFrame() = default;

void TranscoderFrame::Hold(std::unique_ptr<VideoMode::AutoFrame> captured)
{
    fCaptured = std::move(captured); // a frame held before goes back to its mode
}

void TranscoderFrame::TranscodeFrame(ChannelDecompressor& decoder)
{
    if (!fCaptured)
        return;
    if (VideoFrame* frame = fCaptured->frame)
    {
        fFrameTime = static_cast<uint32_t>(frame->fHostTime);
        fTimeCode = frame->fTimecode;
        fTimeCodeTime = static_cast<uint32_t>(frame->fTimecodeTimestamp);
        if (frame->fPictureData)
            decoder.Decompress(frame->fPictureData, frame->BytesPerFrame(),
                               static_cast<unsigned char*>(fBuffer.GetAddress()), static_cast<int>(fRowBytes),
                               ChannelDecompressor::kFullFrame);
    }
    fCaptured.reset();
}

// ---- the transcoder

FullRasterTranscoder::FullRasterTranscoder(uint32_t width, uint32_t height, OSType captureFourCC)
    : fDVCProFormat(width == 1920 ? kDVCPro1080FullRaster : kDVCPro720FullRaster),
      fUncompressedFormat(captureFourCC == vdig::Code("2vuy") ? k2vuy : kv210)
{
    // 'v210' packs 48 pixels into 128 bytes and rows are rounded up to whole groups: 1280 pixels
    // give 27 groups, 3456 bytes.
    const uint32_t rowBytes = fUncompressedFormat == k2vuy ? width * 2 : (width + 47) / 48 * 128;
    for (int i = 0; i < kFrameCount; i++)
    {
        fAll.push_back(std::make_unique<TranscoderFrame>(rowBytes, height));
        fFree.push_back(fAll.back().get());
    }
    std::lock_guard<std::mutex> hold(fMutex);
    StartWorker();
}

FullRasterTranscoder::~FullRasterTranscoder()
{
    {
        std::unique_lock<std::mutex> hold(fMutex);
        // Set under the lock, so the worker either sees it before waiting or is already waiting
        // and gets the notification. The join comes after the lock is released because the worker
        // needs it to leave.
        fStop = 1;
        fCondition.notify_all();
    }
    if (fWorker.joinable())
        fWorker.join();
    // fAll destroys every picture, wherever it was.
}

// Under the lock, with no worker running.
void FullRasterTranscoder::StartWorker()
{
    try
    {
        fStop = 0;
        fWorker = std::thread(&FullRasterTranscoder::WorkThreadProc, this);
    }
    catch (const std::system_error&)
    {
        fStop = 1;
        throw int(kCreateFailed);
    }
}

void FullRasterTranscoder::WorkThreadProc()
{
    ChannelDecompressor decoder(fDVCProFormat, fUncompressedFormat);
    for (;;)
    {
        TranscoderFrame* frame = nullptr;
        {
            std::unique_lock<std::mutex> hold(fMutex);
            if (fStop == 0)
            {
                if (fInput.empty())
                    fCondition.wait(hold);
                if (fStop == 0 && !fInput.empty())
                {
                    frame = fInput.front();
                    fInput.pop_front();
                    // Queued for output in the same locked step that takes it from the input,
                    // which keeps the capture order; fDone is still false here.
                    fOutput.push_back(frame);
                }
            }
            if (fStop != 0)
                return;
        }
        if (!frame)
            continue; // woken without work
        frame->TranscodeFrame(decoder);
        std::lock_guard<std::mutex> hold(fMutex);
        // Setting fDone under the lock also makes the decoded pixels visible to the thread that
        // reads it in Exchange.
        frame->fDone = true;
    }
}

void FullRasterTranscoder::Reset()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> hold(fMutex);
        fStop = 1;
        worker = std::move(fWorker);
        fCondition.notify_all();
    }
    if (worker.joinable())
        worker.join();
    {
        std::lock_guard<std::mutex> hold(fMutex);
        for (TranscoderFrame* f : fInput)
            fFree.push_back(f);
        fInput.clear();
    }
    // The worker has been joined, so it no longer touches fOutput. Pictures the host holds are in
    // neither queue and come back later through ReleaseFrame.
    for (TranscoderFrame* f : fOutput)
        fFree.push_back(f);
    fOutput.clear();
    std::lock_guard<std::mutex> hold(fMutex);
    if (!fWorker.joinable())
        StartWorker();
}

void FullRasterTranscoder::ReleaseFrame(void* frame)
{
    if (frame)
        fFree.push_back(static_cast<TranscoderFrame*>(frame));
}

TranscoderFrame* FullRasterTranscoder::Exchange(const FrameSource& next)
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> hold(fMutex);
            if (fFree.empty() || !fWorker.joinable() || fStop != 0)
                break;
        }
        // Called without the lock, so the worker can go on meanwhile, and only with a free picture
        // at hand, so no captured frame is taken without a place for it.
        std::unique_ptr<VideoMode::AutoFrame> captured = next ? next() : nullptr;
        if (!captured)
            break;
        TranscoderFrame* frame = fFree.back();
        fFree.pop_back();
        frame->Hold(std::move(captured));
        std::lock_guard<std::mutex> hold(fMutex);
        // A reused picture still says done from its last decode; left so, it could be handed out
        // before the worker had decoded it again.
        frame->fDone = false;
        fInput.push_back(frame);
        fCondition.notify_one();
    }
    std::lock_guard<std::mutex> hold(fMutex);
    if (fOutput.empty() || !fOutput.front()->fDone)
        return nullptr;
    TranscoderFrame* done = fOutput.front();
    fOutput.pop_front();
    return done;
}
