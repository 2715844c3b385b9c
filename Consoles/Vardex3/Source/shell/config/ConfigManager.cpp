#include "config/ConfigManager.h"
#include "config/LegacyConfigImport.h"

#include "shell/CnslErrorReport.h"
#include "shell/DeviceNames.h"

#include "model/Device.h"
#include "model/Value.h"

#include "UI/AbsoluteTime.h"
#include "UString/UString.h"

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ConfigNames
{
const UString gAppName("Vardex FX", UString::kOneByteEncoding);
const UString gOrvoFolder("Orvo", UString::kOneByteEncoding);
} // namespace ConfigNames

using Zorbine::ContainerItem;
using Zorbine::FileSpecification;
using Zorbine::UUIDObj;

ConfigManager::ContainerPtr ConfigManager::fRoot;
std::vector<ConfigID> ConfigManager::fConfigIDs;
ConfigManager::FileState ConfigManager::fFileState;

namespace
{
// How long a save waits for another console's save to end before it gives up.
constexpr int kLockWaitMs = 5000;

// The earlier consoles' readers. Only a file read whole counts: one whose header they refuse, or
// whose version has no layout, would add a configuration without settings.
bool ReadFireWire(FileSpecification const& spec, ConfigManager::ContainerPtr config)
{
    LegacyImportOutcome outcome;
    return LoadLegacyBinaryFileFW(spec, config, &outcome) && outcome.fKind == LegacyImportOutcome::kImported;
}

bool ReadPCICard(FileSpecification const& spec, ConfigManager::ContainerPtr config)
{
    LegacyImportOutcome outcome;
    return LoadLegacyBinaryFileQL(spec, config, &outcome) && outcome.fKind == LegacyImportOutcome::kImported;
}

ConfigManager::LegacyReader gReadFireWire = ReadFireWire, gReadPCICard = ReadPCICard;

ConfigManager::UserNotice& Notice()
{
    static ConfigManager::UserNotice notice;
    return notice;
}

UString Text(std::string const& utf8)
{
    return UString(utf8, UString::kUTF8Encoding);
}

std::string Quoted(FileSpecification const& spec)
{
    return "\"" + spec.GetPOSIXPath() + "\"";
}

std::string FolderOf(std::string const& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The first free name beside `path` for a file set aside: ".damaged", then ".damaged-2" and on.
std::string AsideName(std::string const& path)
{
    for (int n = 1; n < 1000; ++n)
    {
        std::string candidate = path + (n == 1 ? ".damaged" : ".damaged-" + std::to_string(n));
        struct stat st;
        if (lstat(candidate.c_str(), &st) != 0 && errno == ENOENT)
            return candidate;
    }
    return std::string();
}

std::string NameOf(std::string const& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows the symbolic links at `path` to the file they name, which need not exist. False when a
// link cannot be read or the links run in a circle.
bool FollowLinks(std::string const& path, std::string& target, std::string& error)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true; // a file, or nothing yet: the callers look at it themselves
        std::string link(4096, '\0');
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size())
        {
            error = "the symbolic link \"" + target + "\" cannot be read (" +
                    std::strerror(n < 0 ? errno : ENAMETOOLONG) + ")";
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        target = link[0] == '/' ? link : FolderOf(target) + "/" + link;
    }
    error = "the symbolic links at \"" + path + "\" run in a circle";
    return false;
}

// What a file system entry that is not a plain file is, in the user's words.
std::string KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    return "something other than a file";
}

enum class Opened
{
    kFile,
    kAbsent,
    kNotAFile,
    kFailed
};

// Opens the plain file at `path` (after its links) for reading. Anything else in its place (a
// named pipe, a device, a folder) is only looked at, never opened, so that nothing can block or
// act on the open; `why` says what it is, or why the file did not open.
Opened OpenPlainFile(std::string const& path, int& fd, std::string& why)
{
    fd = -1;
    std::string target;
    if (!FollowLinks(path, target, why))
        return Opened::kFailed;
    struct stat st;
    if (lstat(target.c_str(), &st) != 0)
    {
        if (errno == ENOENT)
            return Opened::kAbsent;
        why = std::strerror(errno);
        return Opened::kFailed;
    }
    if (!S_ISREG(st.st_mode))
    {
        why = "it is " + KindOf(st.st_mode) + ", not a file";
        return Opened::kNotAFile;
    }
    // Not blocking and not following a link: what was looked at may have been swapped since.
    fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
    {
        why = std::strerror(errno);
        return Opened::kFailed;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        why = "it is not a file";
        close(fd);
        fd = -1;
        return Opened::kNotAFile;
    }
    return Opened::kFile;
}

// The document's first top-level container, read from (and closing) an open file. A document that
// is not well-formed throws the reader's error.
ConfigManager::ContainerPtr ReadRoot(int fd)
{
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in, 1 << 16);
    std::istream stream(&buffer);
    return Zorbine::ReadContainerFromFile(&stream, Zorbine::kLanguageEnglishUS);
}

// An exclusive lock on the lock file beside the configurations file, held while a save reads the
// file again and replaces it. Another console holds it for the length of one save.
class FileLock
{
public:
    // Waits up to kLockWaitMs for the lock when `wait` is set, else tries once.
    FileLock(std::string const& path, bool wait, std::string& error)
    {
        const std::string lockPath = path + ".lock";
        fFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        struct stat st;
        if (fFd < 0 || fstat(fFd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            error = "its lock file \"" + lockPath + "\" could not be made (" +
                    (fFd < 0 ? std::string(std::strerror(errno)) : std::string("it is not a file")) + ")";
            Release();
            return;
        }
        for (int waited = 0;; waited += 10)
        {
            if (flock(fFd, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR)
            {
                error =
                    "its lock file \"" + lockPath + "\" could not be locked (" + std::strerror(errno) + ")";
                break;
            }
            if (!wait || waited >= kLockWaitMs)
            {
                error = "another console kept its lock file \"" + lockPath + "\" locked for " +
                        std::to_string(kLockWaitMs / 1000) + " seconds";
                break;
            }
            usleep(10000);
        }
        Release();
    }
    ~FileLock() { Release(); }
    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;
    bool Held() const { return fFd >= 0; }

private:
    void Release()
    {
        if (fFd >= 0)
            close(fFd);
        fFd = -1;
    }
    int fFd = -1;
};

// Writes the document into a new temporary file beside `path`, flushes it to the disk and renames
// it over `path`. A symbolic link at `path` is followed: its target is replaced, in the target's
// folder, and the link stays. Anything there that is not a plain file is left alone. On any
// failure the temporary file is removed, `path` is as it was and `error` says why.
bool ReplaceFile(std::string const& path, ConfigManager::ContainerPtr const& root, std::string& error)
{
    std::string target;
    if (!FollowLinks(path, target, error))
        return false;
    struct stat st;
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
    {
        error = "it is " + KindOf(st.st_mode) + ", not a file, and was left as it is";
        return false;
    }
    std::string temporary = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
    {
        error = std::strerror(errno);
        return false;
    }
    // The new content keeps the old file's permissions, else those of a new file.
    mode_t mode;
    if (exists)
    {
        mode = st.st_mode & 07777;
    }
    else
    {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    bool written = false;
    {
        __gnu_cxx::stdio_filebuf<char> buffer(dup(fd), std::ios::out, 1 << 16);
        std::ostream stream(&buffer);
        try
        {
            root->WriteToFile(&stream);
            stream.flush();
            written = static_cast<bool>(stream);
            if (!written)
                error = "the disk refused the data";
        }
        catch (...)
        {
            error = "the document could not be written";
        }
    }
    if (written && fsync(fd) != 0)
    {
        error = std::strerror(errno);
        written = false;
    }
    if (close(fd) != 0 && written)
    {
        error = std::strerror(errno);
        written = false;
    }
    if (!written || std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        if (written)
            error = std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        fsync(folder);
        close(folder);
    }
    return true;
}

// Removes the temporary files a save that was killed before its rename left beside the file at
// `path` (beside a link's target). Called under the file's lock, so that no save is under way.
void RemoveStaleTemporaries(std::string const& file)
{
    std::string path, ignored;
    if (!FollowLinks(file, path, ignored))
        return;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    const std::string prefix = "." + path.substr(slash + 1) + ".";
    std::error_code e;
    for (auto const& entry : std::filesystem::directory_iterator(path.substr(0, slash), e))
    {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            entry.is_regular_file(e))
            std::filesystem::remove(entry.path(), e);
    }
}

bool IsContainer(boost::shared_ptr<Zorbine::Item> const& item)
{
    return item != nullptr && item->GetType() == Zorbine::Item::kContainerType;
}

// The identifier a configuration's name reads as; clear when the name is no identifier.
UUIDObj IdentifierOf(boost::shared_ptr<Zorbine::Item> const& item)
{
    UUIDObj id;
    if (!id.SetFromUString(item->GetName()))
        return UUIDObj();
    return id;
}

// A configuration's key in the sets of identifiers: the identifier's text as it writes it; empty
// for a child that is no configuration.
std::string KeyOf(boost::shared_ptr<Zorbine::Item> const& item)
{
    if (!IsContainer(item))
        return std::string();
    const UUIDObj id = IdentifierOf(item);
    return id.IsClear() ? std::string() : id.GetUString().utf8_str();
}

// The identifiers of the configurations a root holds.
std::set<std::string> IdentifiersIn(ConfigManager::ContainerPtr const& root)
{
    std::set<std::string> keys;
    for (unsigned long i = 0; root != nullptr && i < root->GetNumItems(); ++i)
        if (std::string key = KeyOf(root->GetNthItem(i)); !key.empty())
            keys.insert(key);
    return keys;
}

// A configuration container named by the identifier's text.
ConfigManager::ContainerPtr NewConfigContainer(UUIDObj const& id)
{
    return Zorbine::CreateContainer(id.GetUString());
}
} // namespace

unsigned long GetCurrentPerforceChangelist()
{
    return 54199;
}

void AddIfNotEmpty(boost::shared_ptr<ContainerItem> const& parent,
                   boost::shared_ptr<ContainerItem> const& child)
{
    if (parent != nullptr && child != nullptr && child->GetNumItems() > 0)
        parent->AddItem(child);
}

ConfigManager::ConfigManager(Device* device, UndoListManager* undo)
    : fDevice(device), fUndoListManager(undo), fPlatform(ConfigNames::kPlatformMac), fLoadAllParameters(true)
{
}

ConfigManager::~ConfigManager() = default;

Value* ConfigManager::GetValue(uint32_t section, uint32_t a, uint32_t b, uint32_t param) const
{
    if (fDevice == nullptr)
        return nullptr;
    switch (section)
    {
    case 1:
        return a < fDevice->GetNumInputChannels() ? fDevice->GetInputChannelValueByName(a, b, param)
                                                  : nullptr;
    case 2:
        return b < fDevice->GetNumInputChannels() && a < fDevice->GetNumMixBusses()
                   ? fDevice->GetBusInputChannelValueByName(a, b, param)
                   : nullptr;
    case 3:
        return a < fDevice->GetNumMixBusses() ? fDevice->GetMixBusValueByName(a, b, param) : nullptr;
    case 4:
        return a < fDevice->GetNumOutputChannels() ? fDevice->GetOutputChannelValueByName(a, b, param)
                                                   : nullptr;
    case 5:
    case 6:
        return fDevice->GetDeviceValueByName(param);
    case 7:
        return fDevice->GetReverbValueByName(b, param);
    case 8:
        return fDevice->GetValueByName(8, a, b, param);
    default:
        return nullptr;
    }
}

// ---- the file

FileSpecification ConfigManager::GetApplicationSupportFile(UString const& name)
{
    Zorbine::Folder support(Zorbine::Folder::kApplicationSupportFolder);
    if (!support.IsValid() || !support.Exists())
        return FileSpecification();
    Zorbine::Folder orvo = support.SubFolder(ConfigNames::gOrvoFolder);
    if (!orvo.IsValid() || !orvo.Exists())
        return FileSpecification();
    Zorbine::Folder app = orvo.SubFolder(ConfigNames::gAppName);
    if (!app.IsValid())
        return FileSpecification();
    FileSpecification file(app, name);
    return file.IsValid() ? file : FileSpecification();
}

ConfigManager::ContainerPtr ConfigManager::GetRootFromFile(FileSpecification const& spec)
{
    if (!spec.IsValid())
        return ContainerPtr();
    // The path as UTF-8, so that any name reaches the file system as it is.
    int fd = -1;
    std::string why;
    if (OpenPlainFile(spec.GetPOSIXPath(), fd, why) != Opened::kFile)
        return ContainerPtr();
    return ReadRoot(fd);
}

bool ConfigManager::WriteRootToFile(FileSpecification const& spec, ContainerPtr const& root)
{
    if (root == nullptr || !spec.IsValid())
        return false;
    std::string error;
    return ReplaceFile(spec.GetPOSIXPath(), root, error);
}

ConfigManager::ContainerPtr ConfigManager::GetUserLibraryConfigRoot()
{
    if (fRoot != nullptr)
        return fRoot;
    const FileSpecification file = GetApplicationSupportFile(ConfigNames::kFileName);
    if (file.IsValid())
    {
        const std::string path = file.GetPOSIXPath();
        {
            // Only while no other console is saving: its temporary file is no leftover.
            std::string busy;
            FileLock lock(path, false, busy);
            if (lock.Held())
                RemoveStaleTemporaries(path);
        }
        int fd = -1;
        std::string why;
        switch (OpenPlainFile(path, fd, why))
        {
        case Opened::kAbsent:
            break;
        case Opened::kNotAFile:
        case Opened::kFailed:
            // Unreadable is not absent: the store runs from an empty tree and leaves the file be.
            fFileState.writeBlocked = true;
            fFileState.toldWriteBlocked = true;
            Tell(Text("The configurations file " + Quoted(file) + " could not be opened (" + why +
                      "). It is left as it is and will not be written: configurations made or changed now "
                      "last only until the console quits."));
            break;
        case Opened::kFile:
            ReadFileOrItsBackup(file, fd);
            break;
        }
    }
    if (fRoot == nullptr)
        fRoot = Zorbine::CreateContainer(ConfigNames::kConfigRootV1p0);
    return fRoot;
}

void ConfigManager::ReadFileOrItsBackup(FileSpecification const& file, int fd)
{
    std::string problem;
    try
    {
        fRoot = ReadRoot(fd);
        if (fRoot == nullptr)
            problem = "it holds no configurations";
    }
    catch (...)
    {
        problem = "it is not a well-formed configurations document";
    }
    if (problem.empty())
    {
        fFileState.synced = IdentifiersIn(fRoot);
        return;
    }
    // Set aside, never overwritten: the user may still want what it holds. Behind a link it is
    // the link's target that is set aside; the link stays and names the file written next.
    std::string path, ignored;
    if (!FollowLinks(file.GetPOSIXPath(), path, ignored))
        path = file.GetPOSIXPath();
    const std::string aside = AsideName(path);
    std::string message = "The configurations file " + Quoted(file) + " could not be read: " + problem + ". ";
    if (aside.empty() || std::rename(path.c_str(), aside.c_str()) != 0)
    {
        fFileState.writeBlocked = true;
        fFileState.toldWriteBlocked = true;
        message += "It could not be moved aside, so it is left as it is and will not be written over.";
    }
    else
    {
        message += "It was moved to \"" + aside + "\". ";
        ContainerPtr backup;
        try
        {
            backup = GetRootFromFile(GetApplicationSupportFile(ConfigNames::kBackupFileName));
        }
        catch (...)
        {
            backup.reset();
        }
        if (backup != nullptr)
        {
            // Put back in the file's place at once, so that the next start finds it.
            fRoot = backup;
            message += "The configurations of the backup made at an earlier start were loaded instead.";
            if (!WriteUserLibraryConfigRoot())
                message += " They could not be written to the configurations file yet.";
        }
        else
        {
            message += "No backup could be read: the list of configurations starts empty.";
        }
    }
    Tell(Text(message));
}

bool ConfigManager::WriteUserLibraryConfigRoot()
{
    if (fRoot == nullptr)
        return false;
    const FileSpecification file = GetApplicationSupportFile(ConfigNames::kFileName);
    if (fFileState.writeBlocked)
    {
        if (!fFileState.toldWriteBlocked)
        {
            fFileState.toldWriteBlocked = true;
            Tell(Text("The configurations file " + Quoted(file) + " is not written over in this run."));
        }
        return false;
    }
    if (!file.IsValid())
    {
        Tell(Text("The configurations could not be saved: the folder for the configurations file could not "
                  "be made."));
        return false;
    }
    const std::string path = file.GetPOSIXPath();
    std::string error;
    FileLock lock(path, true, error);
    if (!lock.Held())
    {
        Tell(Text("The configurations could not be saved to " + Quoted(file) + ": " + error +
                  ". The file holds the configurations as they were before this change."));
        return false;
    }
    if (!MergeWithFile(path, error))
    {
        Tell(Text("The configurations could not be saved to " + Quoted(file) +
                  ": it could not be read again (" + error +
                  "), so what other consoles saved in it could not be kept. It is left as it is; the change "
                  "lasts until the console quits unless a later save succeeds."));
        return false;
    }
    if (!ReplaceFile(path, fRoot, error))
    {
        Tell(Text("The configurations could not be saved to " + Quoted(file) + " (" + error +
                  "). The file holds the configurations as they were before this change."));
        return false;
    }
    fFileState.synced = IdentifiersIn(fRoot);
    return true;
}

bool ConfigManager::MergeWithFile(std::string const& path, std::string& error)
{
    int fd = -1;
    switch (OpenPlainFile(path, fd, error))
    {
    case Opened::kAbsent:
        return true; // nothing written by anyone else to keep
    case Opened::kNotAFile:
    case Opened::kFailed:
        return false;
    case Opened::kFile:
        break;
    }
    ContainerPtr disk;
    try
    {
        disk = ReadRoot(fd);
    }
    catch (...)
    {
        error = "it is not a well-formed configurations document";
        return false;
    }
    if (disk == nullptr)
    {
        error = "it holds no configurations";
        return false;
    }
    // Saved by another writer: on the disk, neither in this tree nor ever synced by this process
    // (then this process removed it). Appended in the file's order.
    const std::set<std::string> mine = IdentifiersIn(fRoot);
    std::set<std::string> onDisk;
    std::vector<boost::shared_ptr<Zorbine::Item>> added;
    for (unsigned long i = 0; i < disk->GetNumItems(); ++i)
    {
        boost::shared_ptr<Zorbine::Item> child = disk->GetNthItem(i);
        const std::string key = KeyOf(child);
        if (key.empty())
            continue;
        onDisk.insert(key);
        if (mine.count(key) == 0 && fFileState.synced.count(key) == 0)
            added.push_back(child);
    }
    // Removed by another writer: synced by this process, no longer on the disk.
    std::vector<boost::shared_ptr<Zorbine::Item>> removed;
    for (unsigned long i = 0; i < fRoot->GetNumItems(); ++i)
    {
        boost::shared_ptr<Zorbine::Item> child = fRoot->GetNthItem(i);
        const std::string key = KeyOf(child);
        if (!key.empty() && fFileState.synced.count(key) != 0 && onDisk.count(key) == 0)
            removed.push_back(child);
    }
    for (auto const& child : removed)
        fRoot->RemoveItem(child);
    for (auto const& child : added)
        fRoot->AddItem(child);
    return true;
}

bool ConfigManager::WriteBackupOfRootIfValid()
{
    if (fRoot == nullptr || fConfigIDs.empty())
        return false;
    WriteRootToFile(GetApplicationSupportFile(ConfigNames::kBackupFileName), fRoot);
    return true;
}

void ConfigManager::UpdateConfigNames()
{
    ContainerPtr root = GetUserLibraryConfigRoot();
    fConfigIDs.clear();
    if (!PassesRootCheck(root))
        return;
    for (unsigned long i = 0; i < root->GetNumItems(); ++i)
    {
        ContainerPtr child = Zorbine::ContainerFromItem(root->GetNthItem(i));
        if (child == nullptr)
            continue;
        const UUIDObj id = IdentifierOf(child);
        boost::shared_ptr<Zorbine::UStringItem> name = child->GetUStringItem(ConfigNames::kConfigName);
        if (id.IsClear() || name == nullptr)
            continue;
        fConfigIDs.push_back(ConfigID{name->fValue, id, GetDevTypeFromConfig(child)});
    }
}

void ConfigManager::GetConfigNames(std::vector<ConfigID>& list)
{
    list = fConfigIDs;
}

// ---- configurations in a root

bool ConfigManager::PassesRootCheck(ContainerPtr const& root)
{
    return IsContainer(root) && root->GetName() == ConfigNames::kConfigRootV1p0;
}

double ConfigManager::MakeTimeStamp()
{
    return std::round(Zorbine::GetAbsoluteTime() * 1e6) / 1e6;
}

DevType ConfigManager::GetDevTypeFromConfig(ContainerPtr const& config)
{
    if (config == nullptr)
        return 0;
    return DeviceNames::MatchDevType(config->GetUStringItemValue(ConfigNames::kDeviceName));
}

bool ConfigManager::FindConfigName(ContainerPtr const& root, UString const& name)
{
    if (root == nullptr)
        return false;
    for (unsigned long i = 0; i < root->GetNumItems(); ++i)
    {
        ContainerPtr child = Zorbine::ContainerFromItem(root->GetNthItem(i));
        if (child == nullptr)
            continue;
        boost::shared_ptr<Zorbine::UStringItem> item = child->GetUStringItem(ConfigNames::kConfigName);
        if (item != nullptr && item->fValue == name)
            return true;
    }
    return false;
}

ConfigManager::ContainerPtr ConfigManager::FindConfigByUUID(ContainerPtr const& root, UUIDObj const& uuid)
{
    if (uuid.IsClear() || !IsContainer(root))
        return ContainerPtr();
    for (unsigned long i = 0; i < root->GetNumItems(); ++i)
    {
        ContainerPtr child = Zorbine::ContainerFromItem(root->GetNthItem(i));
        if (child != nullptr && IdentifierOf(child) == uuid)
            return child;
    }
    return ContainerPtr();
}

void ConfigManager::ClearConfigLeaveName(ContainerPtr const& config)
{
    if (!IsContainer(config))
        return;
    boost::shared_ptr<Zorbine::UStringItem> name = config->GetUStringItem(ConfigNames::kConfigName);
    while (config->GetNumItems() > 0)
        config->RemoveItem(config->GetNthItem(0));
    if (name != nullptr)
        config->AddItem(name);
}

UUIDObj ConfigManager::GenerateNewUUIDName(ContainerPtr const& config, ContainerPtr const& parent)
{
    if (config == nullptr)
        return UUIDObj();
    const UUIDObj id = UUIDObj::GetNewUUID();
    if (parent != nullptr)
        parent->RenameItem(config, id.GetUString());
    else
        config->SetName(id.GetUString());
    return id;
}

bool ConfigManager::MergeConfigIntoRoot(ContainerPtr const& root, ContainerPtr const& config)
{
    if (root == nullptr || config == nullptr)
        return false;
    const UUIDObj id = IdentifierOf(config);
    if (id.IsClear())
        return false;
    boost::shared_ptr<Zorbine::DoubleItem> stamp = config->GetDoubleItem(ConfigNames::kTimeStampV1);
    const double t = stamp != nullptr ? stamp->fValue : 0;
    bool collision = false;
    for (unsigned long i = 0; i < root->GetNumItems(); ++i)
    {
        ContainerPtr child = Zorbine::ContainerFromItem(root->GetNthItem(i));
        if (child == nullptr || !(IdentifierOf(child) == id) || IdentifierOf(child).IsClear())
            continue;
        boost::shared_ptr<Zorbine::DoubleItem> other = child->GetDoubleItem(ConfigNames::kTimeStampV1);
        if (other != nullptr && t != 0 && other->fValue != 0 && t == other->fValue)
            return false; // already stored
        collision = true;
    }
    if (collision)
        GenerateNewUUIDName(config);
    boost::shared_ptr<Zorbine::UStringItem> nameItem = config->GetUStringItem(ConfigNames::kConfigName);
    const UString name = nameItem != nullptr ? nameItem->fValue : UString();
    UString candidate = name;
    for (long k = 1; FindConfigName(root, candidate); ++k)
    {
        candidate = name;
        candidate.append(UString(" (", UString::kOneByteEncoding));
        candidate.append(NumToUString(k, kDecimalFormat));
        candidate.append(UString(")", UString::kOneByteEncoding));
    }
    if (!(candidate == name))
    {
        // A configuration without a name item that collides with an empty name gets the item, so
        // that the numbered name is not lost.
        if (nameItem != nullptr)
            nameItem->Set(candidate);
        else
            config->AddUStringItem(ConfigNames::kConfigName, candidate);
    }
    root->AddItem(config);
    return true;
}

// ---- operations

bool ConfigManager::CreateNewConfig(UString const& name, UUIDObj uuid)
{
    if (uuid.IsClear())
        uuid = UUIDObj::GetNewUUID();
    ContainerPtr config = NewConfigContainer(uuid);
    config->AddUStringItem(ConfigNames::kConfigName, name);
    SaveAll(config);
    ContainerPtr root = GetUserLibraryConfigRoot();
    if (root == nullptr)
        return false;
    root->AddItem(config);
    const bool written = WriteUserLibraryConfigRoot();
    UpdateConfigNames();
    return written;
}

UUIDObj ConfigManager::SaveToConfigByUUID(UUIDObj const& uuid)
{
    if (uuid.IsClear())
        return UUIDObj();
    ContainerPtr root = GetUserLibraryConfigRoot();
    if (root == nullptr)
        return UUIDObj();
    UUIDObj result;
    if (PassesRootCheck(root))
    {
        if (ContainerPtr config = FindConfigByUUID(root, uuid))
        {
            ClearConfigLeaveName(config);
            result = GenerateNewUUIDName(config, root);
            SaveAll(config);
        }
    }
    const bool written = WriteUserLibraryConfigRoot();
    UpdateConfigNames();
    // A save that did not reach the file is not reported as done.
    return written ? result : UUIDObj();
}

bool ConfigManager::DeleteConfigByUUID(UUIDObj const& uuid)
{
    if (uuid.IsClear())
        return false;
    ContainerPtr root = GetUserLibraryConfigRoot();
    if (root == nullptr)
        return false;
    if (PassesRootCheck(root))
    {
        if (ContainerPtr config = FindConfigByUUID(root, uuid))
            root->RemoveItem(config);
    }
    const bool written = WriteUserLibraryConfigRoot();
    UpdateConfigNames();
    return written;
}

bool ConfigManager::LoadConfigByUUID(UUIDObj const& uuid)
{
    if (uuid.IsClear())
        return false;
    ContainerPtr root = GetUserLibraryConfigRoot();
    if (!PassesRootCheck(root))
        return false;
    ContainerPtr config = FindConfigByUUID(root, uuid);
    if (config == nullptr)
        return false;
    LoadConfig(config);
    return true;
}

void ConfigManager::ImportFromFile(FileSpecification const& spec)
{
    if (CheckFileExtension(spec, ConfigNames::kXMLConfigFileExt))
        ImportFromXMLConfigFile(spec);
    else if (CheckFileExtension(spec, ConfigNames::kLegacyBinaryFileExtFW))
        ImportFromLegacyBinaryFileFW(spec);
    else if (CheckFileExtension(spec, ConfigNames::kLegacyBinaryFileExtQL))
        ImportFromLegacyBinaryFileQL(spec);
    else if (!spec.GetName().empty())
        Tell(Text("The file " + Quoted(spec) +
                  " was not imported: only configuration exports (\".xml\") and configuration files of the "
                  "earlier consoles (\".fwvx\", \".Vcfg\") can be imported."));
}

void ConfigManager::ImportFromXMLConfigFile(FileSpecification const& spec)
{
    ContainerPtr root = GetUserLibraryConfigRoot();
    if (root == nullptr)
        return;
    ContainerPtr file;
    try
    {
        file = GetRootFromFile(spec);
    }
    catch (...)
    {
        Tell(
            Text("The file " + Quoted(spec) +
                 " was not imported: it is not a well-formed configurations document. Nothing was changed."));
        return;
    }
    if (!PassesRootCheck(file) || !PassesRootCheck(root))
    {
        if (!PassesRootCheck(file))
            Tell(Text("The file " + Quoted(spec) +
                      " was not imported: it holds no configurations of this console. Nothing was changed."));
        return;
    }
    for (unsigned long i = 0; i < file->GetNumItems(); ++i)
    {
        ContainerPtr config = Zorbine::ContainerFromItem(file->GetNthItem(i));
        if (config != nullptr)
            MergeConfigIntoRoot(root, config);
    }
    WriteUserLibraryConfigRoot();
    UpdateConfigNames();
}

void ConfigManager::ImportFromLegacyBinaryFileFW(FileSpecification const& spec)
{
    ImportFromLegacyBinaryFile(spec, gReadFireWire, false);
}

void ConfigManager::ImportFromLegacyBinaryFileQL(FileSpecification const& spec)
{
    ImportFromLegacyBinaryFile(spec, gReadPCICard, true);
}

void ConfigManager::ImportFromLegacyBinaryFile(FileSpecification const& spec, LegacyReader const& reader,
                                               bool pciCard)
{
    ContainerPtr root = GetUserLibraryConfigRoot();
    if (!PassesRootCheck(root))
        return;
    ContainerPtr config = NewConfigContainer(UUIDObj::GetNewUUID());
    config->AddDoubleItem(ConfigNames::kTimeStampV1, MakeTimeStamp());
    config->AddUStringItem(ConfigNames::kPlatform, fPlatform);
    config->AddDoubleItem(ConfigNames::kChangelist, static_cast<double>(GetCurrentPerforceChangelist()));
    if (pciCard)
    {
        config->AddUStringItem(ConfigNames::kDeviceName, DeviceNames::GetDeviceNameFromDevType(
                                                             fDevice != nullptr ? fDevice->GetDevType() : 0));
    }
    bool read = false;
    try
    {
        read = reader(spec, config);
    }
    catch (...)
    {
        read = false;
    }
    if (!read)
    {
        Tell(Text("The file " + Quoted(spec) +
                  " was not read: it is not a configuration file of the earlier consoles, or it is damaged. "
                  "Nothing was imported."));
        return;
    }
    MergeConfigIntoRoot(root, config);
    WriteUserLibraryConfigRoot();
    UpdateConfigNames();
}

bool ConfigManager::ExportToFile(FileSpecification const& spec)
{
    ContainerPtr root = GetUserLibraryConfigRoot();
    if (!PassesRootCheck(root) || !spec.IsValid())
        return false;
    std::string error;
    if (!ReplaceFile(spec.GetPOSIXPath(), root, error))
    {
        Tell(Text("The configurations could not be exported to " + Quoted(spec) + " (" + error + ")."));
        return false;
    }
    return true;
}

bool ConfigManager::CheckFileExtension(FileSpecification const& spec, UString const& extension)
{
    const UString name = spec.GetName();
    if (name.length() < extension.length())
        return false;
    for (unsigned long i = 1; i <= extension.length(); ++i)
    {
        if (ToLower(name[name.length() - i]) != ToLower(extension[extension.length() - i]))
            return false;
    }
    return true;
}

// ---- seams

void ConfigManager::SetLegacyReaders(LegacyReader fireWire, LegacyReader pciCard)
{
    gReadFireWire = fireWire ? std::move(fireWire) : LegacyReader(ReadFireWire);
    gReadPCICard = pciCard ? std::move(pciCard) : LegacyReader(ReadPCICard);
}

ConfigManager::UserNotice ConfigManager::SetUserNotice(UserNotice notice)
{
    UserNotice old = std::move(Notice());
    Notice() = std::move(notice);
    return old;
}

void ConfigManager::Tell(UString const& text)
{
    if (Notice())
        Notice()(text);
    else
        ShowAlert(kErrorTitle, text, 0x30);
}

void ConfigManager::ResetSharedState()
{
    fRoot.reset();
    fConfigIDs.clear();
    fFileState = FileState();
}

void ConfigManager::SwapSharedState(SharedState& other)
{
    std::swap(fRoot, other.root);
    std::swap(fConfigIDs, other.ids);
    std::swap(fFileState, other.file);
}
