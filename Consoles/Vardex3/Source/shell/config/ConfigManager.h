#pragma once
// The configurations store: every interface's named mixer configurations in one item tree, kept
// in memory for the whole run and written whole to "VardexConfigurations.xml" in the user's
// application-support folder after every change. One manager per device controller, bound to its
// model and undo manager; the tree and the list of configurations are shared by all of them.
//
// The file is replaced, never rewritten in place: the new content goes to a temporary file beside
// it, is flushed to the disk and renamed over the old one. A symbolic link in the file's place is
// followed: its target is replaced and the link stays. A file that cannot be parsed is moved
// aside and the backup written at start-up is read instead; a file that exists but cannot be read,
// and anything that is not a plain file (a named pipe, a device, a folder), is never opened nor
// written over. The user is told of these, and of every save that fails.
//
// Other consoles may write the same file. Every write takes an exclusive lock on a lock file beside
// it, reads the file again and keeps what another writer added or removed since this process last
// read or wrote it: a configuration is dropped only by the writer that deleted it. A file that
// cannot be read again is not written over.
#include "model/ConfigNames.h"

#include "File/FileSpecification.h"
#include "UUID/UUIDObj.h"
#include "XML/XMLSerializable.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class Device;
class UndoListManager;
struct ConfigPage;
class Value;

namespace ConfigNames
{
extern const UString gAppName;    // "Vardex FX"
extern const UString gOrvoFolder; // "Orvo"
} // namespace ConfigNames

// The source revision of this build, stored with every configuration it saves.
unsigned long GetCurrentPerforceChangelist();

// Appends `child` to `parent` only when both exist and `child` holds at least one item.
void AddIfNotEmpty(boost::shared_ptr<Zorbine::ContainerItem> const& parent,
                   boost::shared_ptr<Zorbine::ContainerItem> const& child);

class ConfigManager
{
public:
    typedef boost::shared_ptr<Zorbine::ContainerItem> ContainerPtr;
    // A reader of an earlier console's binary file: fills the configuration container it is given
    // (name, version item, sections) and answers whether the file was read.
    typedef std::function<bool(Zorbine::FileSpecification const&, ContainerPtr)> LegacyReader;
    // Where the store's messages to the user go: the explanation of one alert.
    typedef std::function<void(UString const& text)> UserNotice;

    ConfigManager(Device* device, UndoListManager* undo);
    virtual ~ConfigManager();
    ConfigManager(ConfigManager const&) = delete;
    ConfigManager& operator=(ConfigManager const&) = delete;

    void SetLoadAllParameters(bool loadAll) { fLoadAllParameters = loadAll; }
    bool GetLoadAllParameters() const { return fLoadAllParameters; }

    // The model's value at a configuration address; null outside the model's counts.
    Value* GetValue(uint32_t section, uint32_t a, uint32_t b, uint32_t param) const;

    // ---- the file and the shared tree
    // <application support>/"Orvo"/"Vardex FX"/name; invalid when a folder cannot be made.
    static Zorbine::FileSpecification GetApplicationSupportFile(UString const& name);
    // The shared root, read from the file (or its backup) or made empty on first use.
    static ContainerPtr GetUserLibraryConfigRoot();
    // The first top-level container of an item-tree file; empty when the file does not exist or
    // does not open. A document that is not well-formed throws the reader's error.
    static ContainerPtr GetRootFromFile(Zorbine::FileSpecification const& spec);
    // Replaces the file with the root's document (temporary file, flush, rename). False when
    // nothing was written; the old file is then as it was.
    static bool WriteRootToFile(Zorbine::FileSpecification const& spec, ContainerPtr const& root);
    // Writes the shared root to the configurations file; false (and the user told) when it could
    // not, or when the file must not be written over because it could not be read.
    static bool WriteUserLibraryConfigRoot();
    // Writes the backup when the root lists at least one configuration; true when attempted.
    static bool WriteBackupOfRootIfValid();
    static void UpdateConfigNames();
    static void GetConfigNames(std::vector<ConfigID>& list);

    // ---- configurations in a root
    static DevType GetDevTypeFromConfig(ContainerPtr const& config);
    static bool FindConfigName(ContainerPtr const& root, UString const& name);
    static ContainerPtr FindConfigByUUID(ContainerPtr const& root, Zorbine::UUIDObj const& uuid);
    static void ClearConfigLeaveName(ContainerPtr const& config);
    // Gives the configuration a new random identifier as its name, in place inside `parent` (the
    // root holding it; none for a configuration not yet in a root).
    static Zorbine::UUIDObj GenerateNewUUIDName(ContainerPtr const& config,
                                                ContainerPtr const& parent = ContainerPtr());
    static bool MergeConfigIntoRoot(ContainerPtr const& root, ContainerPtr const& config);
    // Whether the root exists, is a container and carries the store's root name.
    static bool PassesRootCheck(ContainerPtr const& root);
    // The current absolute time rounded to whole microseconds, the precision the file keeps, so
    // that a stamp read back equals the one made.
    static double MakeTimeStamp();

    // ---- operations; false when the change could not be written
    bool CreateNewConfig(UString const& name, Zorbine::UUIDObj uuid);
    // The configuration's new identifier; clear when it was not found or could not be written.
    Zorbine::UUIDObj SaveToConfigByUUID(Zorbine::UUIDObj const& uuid);
    bool DeleteConfigByUUID(Zorbine::UUIDObj const& uuid);
    // True when the configuration was found and applied.
    bool LoadConfigByUUID(Zorbine::UUIDObj const& uuid);
    void ImportFromFile(Zorbine::FileSpecification const& spec);
    void ImportFromXMLConfigFile(Zorbine::FileSpecification const& spec);
    void ImportFromLegacyBinaryFileFW(Zorbine::FileSpecification const& spec);
    void ImportFromLegacyBinaryFileQL(Zorbine::FileSpecification const& spec);
    bool ExportToFile(Zorbine::FileSpecification const& spec);
    static bool CheckFileExtension(Zorbine::FileSpecification const& spec, UString const& extension);

    // ---- the writer of a configuration's sections
    void SaveAll(ContainerPtr const& config);
    ContainerPtr SaveInput(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveMixInput(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveEQ(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveEQBand(uint32_t section, uint32_t a, uint32_t b, UString const& pageName);
    ContainerPtr SaveDynamics(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveComp(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveLeveler(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveRevSend(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveMix(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveOutput(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveHostInput(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveMaster(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveRevAlgo(uint32_t section, uint32_t a, uint32_t b);
    ContainerPtr SaveDevice(uint32_t section, uint32_t a, uint32_t b);
    bool SaveItem(uint32_t section, uint32_t a, uint32_t b, uint32_t param, ContainerPtr const& page);
    bool SaveUStringItemIfNotDefault(uint32_t section, uint32_t a, uint32_t b, uint32_t param,
                                     uint32_t defaultParam, ContainerPtr const& page);

    // ---- loading a configuration into the model
    void LoadConfig(ContainerPtr const& config);
    void ParseInput(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseEQ(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseEQBand(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b,
                     UString const& pageName);
    void ParseDynamics(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseComp(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseLeveler(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseRevSend(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseMixInput(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseMix(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseOutput(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseMaster(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseHostInput(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseRevAlgo(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseDevice(ContainerPtr const& parent, uint32_t section, uint32_t a, uint32_t b);
    void ParseEntireMix(ContainerPtr const& mix, uint32_t m);
    bool LoadDoubleItem(uint32_t section, uint32_t a, uint32_t b, uint32_t param, ContainerPtr const& page,
                        UString const& key);
    bool LoadUStringItem(uint32_t section, uint32_t a, uint32_t b, uint32_t param, ContainerPtr const& page,
                         UString const& key);

    // ---- seams
    // Replaces the readers of the earlier consoles' files; an empty one restores the built-in
    // reader (LegacyConfigImport), which counts only a file read whole.
    static void SetLegacyReaders(LegacyReader fireWire, LegacyReader pciCard);
    // Replaces where messages to the user go (an error box by default); returns the one replaced.
    static UserNotice SetUserNotice(UserNotice notice);
    // Forgets the shared tree, its list and the file's state, as at the start of a run.
    static void ResetSharedState();

    // What the store knows about its file in this run.
    struct FileState
    {
        // The file exists but could not be read: it is never written over in this run.
        bool writeBlocked = false;
        bool toldWriteBlocked = false;
        // The identifiers (as text) of the configurations the file held when this process last
        // read or wrote it. One missing from the file now was removed by another writer; one
        // missing from the tree was removed (deleted, or saved over) by this process.
        std::set<std::string> synced;
    };
    // The store of one process: the tree, its list and the file's state.
    struct SharedState
    {
        ContainerPtr root;
        std::vector<ConfigID> ids;
        FileState file;
    };
    // Exchanges the process's store with `other`, so that one process can stand for two consoles
    // on one file.
    static void SwapSharedState(SharedState& other);

private:
    ContainerPtr SavePage(ConfigPage const& page, UString const& pageName, uint32_t section, uint32_t a,
                          uint32_t b);
    void ParsePage(ContainerPtr const& parent, ConfigPage const& page, UString const& pageName,
                   uint32_t section, uint32_t a, uint32_t b);
    void ImportFromLegacyBinaryFile(Zorbine::FileSpecification const& spec, LegacyReader const& reader,
                                    bool pciCard);
    static void Tell(UString const& text);
    // Gives a loaded item to the value at its address, after the index attributes are applied. A
    // number no setting takes, or one the interface refuses, is not applied and is noted for the
    // message at the end of the load; the rest of the configuration still loads.
    bool ApplyItem(boost::shared_ptr<Zorbine::Item> const& item, uint32_t section, uint32_t a, uint32_t b,
                   uint32_t param, ContainerPtr const& page);
    // Tells the user, once, of the items of the load that were not applied.
    void TellLoadProblems(UString const& configName);
    // Notes an item that was not applied as stored: where it stands and why.
    void NoteLoadProblem(uint32_t section, uint32_t a, uint32_t b, ContainerPtr const& page,
                         Zorbine::Item const& item, std::string const& why);
    // Whether the output has a routing value of its own that takes part in configurations.
    bool RoutesEachOutput(uint32_t output) const;

    Device* fDevice;
    UndoListManager* fUndoListManager;
    UString fPlatform;
    bool fLoadAllParameters;
    // The items of the running load that were not applied as stored, as lines of the message.
    std::vector<std::string> fLoadProblems;

    // Under the file's lock: adds to the tree what another writer saved since the last read or
    // write and drops what another writer removed. False (and `error` says why) when the file
    // could not be read again.
    static bool MergeWithFile(std::string const& path, std::string& error);
    // Takes the tree from the open file `fd` (closing it); a file that cannot be parsed is moved
    // aside and the backup read instead.
    static void ReadFileOrItsBackup(Zorbine::FileSpecification const& file, int fd);

    static ContainerPtr fRoot;
    static std::vector<ConfigID> fConfigIDs;
    static FileState fFileState;
};
