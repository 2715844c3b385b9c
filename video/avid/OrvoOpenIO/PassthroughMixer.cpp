// The link to the passthrough mixer tool: the tool is started once with an argument vector (its
// path and the card's short model name, no shell between) and reads text commands on its standard
// input: the latency line "b %d %d", the matrix line "m %d %d" and one "%f" line per gain. Numbers
// are written in the C locale's form whatever the host's locale is.
#include "OrvoDevice.h"

#include "Resources/ResourceAccess.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace AvidPlugIn
{
namespace
{
constexpr unsigned long kMaxMixerChannels = 16;

bool ValidChannelCount(unsigned long n)
{
    return n <= kMaxMixerChannels && n % 4 == 0;
}

void AppendLine(std::string& out, const char* tag, long a, long b)
{
    char line[64];
    std::snprintf(line, sizeof line, "%s %ld %ld\n", tag, a, b);
    out += line;
}

// "%f\n" in the C locale's form.
void AppendGain(std::string& out, float gain)
{
    char text[400];
    const auto result =
        std::to_chars(text, text + sizeof text, static_cast<double>(gain), std::chars_format::fixed, 6);
    out.append(text, result.ptr);
    out += '\n';
}

// Writes all of `data` to the pipe with SIGPIPE held back on this thread, so that a tool that has
// gone away is a failed write and not the end of the host.
bool WriteAll(int fd, const std::string& data)
{
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    bool ok = true;
    size_t done = 0;
    while (done < data.size())
    {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok && errno == EPIPE && !wasPending)
    {
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}
} // namespace

std::string OrvoDevice::FindMixerTool()
{
    const Zorbine::FileSpecification file = Zorbine::ResourceAccess::Instance()->GetFile(
        UString("OrvoPassthroughMixer", UString::kOneByteEncoding), UString());
    return file.GetFullPath().utf8_str();
}

bool OrvoDevice::StartMixer()
{
    const std::string tool = FindMixerTool();
    if (tool.empty())
        return false;
    const std::string name = fConfig->GetModelShortName().string(UString::kOneByteEncoding, '?', false);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(name.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (spawned != 0)
    {
        close(fds[1]);
        return false;
    }
    fMixerPipe = std::make_unique<MixerPipe>();
    fMixerPipe->pid = pid;
    fMixerPipe->fd = fds[1];
    return true;
}

void OrvoDevice::CloseMixerPipe()
{
    if (!fMixerPipe)
        return;
    close(fMixerPipe->fd);
    int status = 0;
    while (waitpid(fMixerPipe->pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    fMixerPipe.reset();
}

bool OrvoDevice::FlushMixerPipe()
{
    if (!fMixerPipe)
        return false;
    std::string data;
    data.swap(fMixerPipe->pending);
    if (WriteAll(fMixerPipe->fd, data))
        return true;
    // A broken pipe: the next gains start the tool again.
    CloseMixerPipe();
    return false;
}

void OrvoDevice::ConfigureMixerLatency()
{
    if (!fMixerPipe)
        return;
    long a = 2500, b = 0;
    if (fPassthroughLatency)
        if (const unsigned long delay = GetVideoConversionPipelineDelay())
        {
            const double rate = fConfig->GetCaptureConfigRef().GetFWFrameRateValue();
            a = 0;
            b = static_cast<long>(static_cast<double>(delay) * (1e6 / rate));
        }
    AppendLine(fMixerPipe->pending, "b", a, b);
}

bool OrvoDevice::SetPassthroughMixerGains(const float* gains, unsigned long inputs, unsigned long outputs)
{
    if (!ValidChannelCount(inputs) || !ValidChannelCount(outputs))
        return false;
    if (!fMixerPipe)
    {
        if (!StartMixer())
            return false;
        ConfigureMixerLatency();
    }
    std::string& out = fMixerPipe->pending;
    AppendLine(out, "m", static_cast<long>(inputs), static_cast<long>(outputs));
    for (unsigned long k = 0; k < inputs; ++k)
        for (unsigned long j = 0; j < outputs; ++j)
            AppendGain(out, gains[k + j * inputs]);
    FlushMixerPipe();
    return true;
}

bool OrvoDevice::SetPassthroughLatency(bool on)
{
    if (on == fPassthroughLatency)
        return true;
    fPassthroughLatency = on;
    if (fMixerPipe)
    {
        ConfigureMixerLatency();
        FlushMixerPipe();
    }
    return true;
}
} // namespace AvidPlugIn
