// Apple events: the open-application event at start and the re-open event of a second launch.
// The running instance holds an exclusive lock on <id>.lock and listens on <id>.sock; a later
// launch that cannot take the lock connects to the socket, which the running instance reads as a
// re-open request.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CarbonInternal.h"
#include "Carbon/AppleEvents.h"

using namespace carbon;

namespace
{

int gLockFd = -1;
int gListenFd = -1;
guint gWatch = 0;
std::string gSocketPath;
std::string gLockPath;

bool ValidID(const char* id)
{
    if (!id)
        return false;
    size_t n = strlen(id);
    if (n == 0 || n > 64)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        char c = id[i];
        if (!(g_ascii_isalnum(c) || c == '.' || c == '-' || c == '_'))
            return false;
        if (i == 0 && c == '.')
            return false;
    }
    return true;
}

std::string Folder()
{
    const char* run = getenv("XDG_RUNTIME_DIR");
    struct stat st
    {
    };
    if (run && *run && stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
        return run;
    std::string tmp = std::string(g_get_tmp_dir()) + "/orvo-" + std::to_string(getuid());
    mkdir(tmp.c_str(), 0700);
    return tmp;
}

bool FillAddress(sockaddr_un& a, const std::string& path)
{
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path)
        return false;
    memcpy(a.sun_path, path.c_str(), path.size());
    return true;
}

gboolean OnConnection(gint fd, GIOCondition, gpointer)
{
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return G_SOURCE_CONTINUE;
    // Only a launch by the same user counts.
    struct ucred cred
    {
    };
    socklen_t len = sizeof cred;
    bool sameUser = getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
    close(c);
    if (sameUser)
        CarbonPostAppleEvent(kCoreEventClass, kAEReopenApplication);
    return G_SOURCE_CONTINUE;
}

// Asks the running instance to reopen; it may still be setting up its socket.
void AskToReopen()
{
    sockaddr_un a;
    if (!FillAddress(a, gSocketPath))
        return;
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return;
        int r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(s);
        if (r == 0)
            return;
        g_usleep(20000);
    }
}

void AtExit()
{
    CarbonAppleEventsShutdown();
}

} // namespace

extern "C"
{

    OSStatus CarbonPostAppleEvent(AEEventClass eventClass, AEEventID eventID)
    {
        EventRef e = NewEvent(kEventClassAppleEvent, kEventAppleEvent);
        e->SetValue(kEventParamAEEventClass, typeType, eventClass);
        e->SetValue(kEventParamAEEventID, typeType, eventID);
        OSStatus s = PostEventToQueue(GetMainEventLoop(), e, kEventPriorityStandard);
        ReleaseEvent(e);
        return s;
    }

    Boolean CarbonAppleEventsLaunch(const char* applicationID)
    {
        if (!ValidID(applicationID))
            return false;
        if (gLockFd >= 0)
            return true;
        std::string base = Folder() + "/" + applicationID;
        sockaddr_un a;
        if (!FillAddress(a, base + ".sock"))
        {
            // A runtime folder with a long path: the temporary one has room.
            std::string tmp = std::string(g_get_tmp_dir()) + "/orvo-" + std::to_string(getuid());
            mkdir(tmp.c_str(), 0700);
            base = tmp + "/" + applicationID;
        }
        gLockPath = base + ".lock";
        gSocketPath = base + ".sock";
        static bool registered = false;
        if (!registered)
        {
            registered = true;
            atexit(AtExit);
        }
        // Only another instance holding the lock stops this launch; when the lock or the socket
        // cannot be made, the program runs without noticing later launches.
        int lock = open(gLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0)
        {
            bool held = errno == EWOULDBLOCK;
            close(lock);
            if (held)
            {
                AskToReopen();
                return false;
            }
            lock = -1;
        }
        if (lock >= 0 && FillAddress(a, gSocketPath))
        {
            gLockFd = lock;
            unlink(gSocketPath.c_str()); // left by an instance that ended without cleaning up
            int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 8) == 0)
            {
                gListenFd = s;
                gWatch = g_unix_fd_add(s, G_IO_IN, OnConnection, nullptr);
            }
            else if (s >= 0)
            {
                close(s);
            }
        }
        else if (lock >= 0)
        {
            close(lock);
        }
        CarbonPostAppleEvent(kCoreEventClass, kAEOpenApplication);
        return true;
    }

    void CarbonAppleEventsShutdown(void)
    {
        if (gWatch)
        {
            g_source_remove(gWatch);
            gWatch = 0;
        }
        if (gListenFd >= 0)
        {
            close(gListenFd);
            gListenFd = -1;
            unlink(gSocketPath.c_str());
        }
        // The lock file stays: removing it could let two later launches each lock a file of its own.
        if (gLockFd >= 0)
        {
            close(gLockFd);
            gLockFd = -1;
        }
    }

} // extern "C"
