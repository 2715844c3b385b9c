// The configurations store: its file, the operations on configurations, merging, importing and
// what happens to a file that cannot be read or written.
#include "ConfigRig.h"

#include "XML/XMLWriter.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Zorbine::FileSpecification;
using Zorbine::UUIDObj;

// A model with one input whose Trim starts at 3, and a manager on it without an undo list. Tests
// change trim to see which state a save wrote or a load brought back.
struct Store
{
    TinyDevice device{1, 1, 2, 0};
    ConfigManager manager{&device, nullptr};
    Value* trim = device.Number({1, 0, 0, 2}, "Trim", 3);
};

FileSpecification Spec(std::string const& path)
{
    return FileSpecification(U(path));
}

// A configuration container as an export holds it.
ConfigManager::ContainerPtr Config(UUIDObj const& id, char const* name, double stamp)
{
    // A null name leaves out ConfigName and a negative stamp leaves out TimeStampV1. A stamp of 0
    // is written, so it is not the same as none.
    ConfigManager::ContainerPtr config = Zorbine::CreateContainer(id.GetUString());
    if (name != nullptr)
        config->AddUStringItem(ConfigNames::kConfigName, U(name));
    if (stamp >= 0)
        config->AddDoubleItem(ConfigNames::kTimeStampV1, stamp);
    return config;
}

std::vector<std::string> ListedNames()
{
    std::vector<ConfigID> list;
    ConfigManager::GetConfigNames(list);
    std::vector<std::string> names;
    for (ConfigID const& id : list)
        names.push_back(S(id.name));
    return names;
}

// Identifiers that differ in their first byte: Id(1) is written as 01-01-02 and so on up to 0F.
// The other bytes are not zero, so even Id(0) is not a clear identifier.
UUIDObj Id(unsigned char n)
{
    return UUIDObj(n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// An item whose writing kills the process, as a crash or a power cut in the middle of a save.
class KillingItem : public Zorbine::Item
{
public:
    KillingItem() : Item(kUStringType, UString("Killer", UString::kOneByteEncoding)) {}
    // SIGKILL cannot be caught, so no destructor or other cleanup runs in the dying process, and
    // what it has written so far stays as it is.
    void DoItemWrite(Zorbine::Writer&) const override { raise(SIGKILL); }
};
} // namespace

// A start without a file makes the folder but neither file nor backup, and
// WriteBackupOfRootIfValid answers false. The first save makes the file, after which the backup
// succeeds and equals it byte for byte.
TEST_F(ConfigStoreTest, FirstStartMakesTheFoldersListsNothingAndWritesNoBackup)
{
    ConfigManager::UpdateConfigNames();
    EXPECT_TRUE(std::filesystem::is_directory(Folder()));
    EXPECT_TRUE(ListedNames().empty());
    EXPECT_FALSE(ConfigManager::WriteBackupOfRootIfValid());
    EXPECT_FALSE(std::filesystem::exists(BackupPath()));
    EXPECT_FALSE(std::filesystem::exists(FilePath()));

    Store store;
    ASSERT_TRUE(store.manager.CreateNewConfig(U("Live"), Id(1)));
    EXPECT_EQ(std::vector<std::string>{"Live"}, ListedNames());
    const std::string file = Read(FilePath());
    EXPECT_NE(std::string::npos, file.find("<XSET name=\"Vardex Console Configurations v1.0\">"));
    EXPECT_NE(std::string::npos,
              file.find("<XSET name=\"01-01-02-03-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F\">"));
    EXPECT_NE(std::string::npos, file.find("<DBLE name=\"Trim\" value=\"3\"/>"));
    EXPECT_TRUE(ConfigManager::WriteBackupOfRootIfValid());
    EXPECT_EQ(file, Read(BackupPath()));
    EXPECT_TRUE(fNotices.empty());
}

// Both configurations are made with Trim at 3. Trim then goes to 7 and A is saved over, so the 7
// in the file can come only from that save. Setting the model to 0 before the load shows that the
// load brought the 7 back.
TEST_F(ConfigStoreTest, CreateSaveOverDeleteAndLoadKeepFileAndListInStep)
{
    Store store;
    ASSERT_TRUE(store.manager.CreateNewConfig(U("A"), Id(1)));
    ASSERT_TRUE(store.manager.CreateNewConfig(U("B"), Id(2)));
    store.trim->SetHardwareValue(7, 0);

    // Saving over keeps name and place and gives a new identifier.
    const UUIDObj renewed = store.manager.SaveToConfigByUUID(Id(1));
    ASSERT_FALSE(renewed.IsClear());
    EXPECT_FALSE(renewed == Id(1));
    std::vector<ConfigID> list;
    ConfigManager::GetConfigNames(list);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("A", S(list[0].name));
    EXPECT_TRUE(list[0].uuid == renewed);
    EXPECT_EQ(10u, list[0].devType);
    EXPECT_NE(std::string::npos, Read(FilePath()).find("<DBLE name=\"Trim\" value=\"7\"/>"));

    // The old identifier finds nothing: saving over writes the file unchanged and reports it.
    const std::string before = Read(FilePath());
    EXPECT_TRUE(store.manager.SaveToConfigByUUID(Id(1)).IsClear());
    EXPECT_FALSE(store.manager.LoadConfigByUUID(Id(1)));
    EXPECT_EQ(before, Read(FilePath()));

    store.trim->SetHardwareValue(0, 0);
    EXPECT_TRUE(store.manager.LoadConfigByUUID(renewed));
    EXPECT_EQ(7, store.trim->GetHardwareValue());

    EXPECT_TRUE(store.manager.DeleteConfigByUUID(renewed));
    EXPECT_EQ(std::vector<std::string>{"B"}, ListedNames());
    EXPECT_EQ(std::string::npos, Read(FilePath()).find(renewed.GetUString().utf8_str()));

    // A second run reads what the first wrote.
    ConfigManager::ResetSharedState();
    ConfigManager::UpdateConfigNames();
    EXPECT_EQ(std::vector<std::string>{"B"}, ListedNames());
    EXPECT_TRUE(fNotices.empty());
}

// A configuration counts as already there when identifier and stamp both match, but a stamp of 0
// or a missing one does not count as a match. With a known identifier and no match it is added
// under a new identifier. A name in use gets the first free number: with Live and Live (1) stored,
// Live becomes Live (2). The number goes after the whole name, so Live (1) becomes Live (1) (1).
TEST_F(ConfigStoreTest, MergeAddsNumbersAndRenewsIdentifiersByTheTable)
{
    struct Case
    {
        const char* what;
        UUIDObj id;
        const char* name;
        double stamp; // -1: none
        bool added;
        const char* finalName;
        bool sameId;
    };
    // Stored: Live (id 1, stamp 100), Live (1) (id 2, stamp 0), unnamed-by-item (id 3).
    const Case cases[] = {
        {.what = "same id and stamp",
         .id = Id(1),
         .name = "Live",
         .stamp = 100,
         .added = false,
         .finalName = "Live",
         .sameId = true},
        {.what = "same id, other stamp",
         .id = Id(1),
         .name = "Live",
         .stamp = 101,
         .added = true,
         .finalName = "Live (2)",
         .sameId = false},
        {.what = "same id, stamp 0 on the stored side",
         .id = Id(2),
         .name = "Other",
         .stamp = 0,
         .added = true,
         .finalName = "Other",
         .sameId = false},
        {.what = "same id, no stamp",
         .id = Id(1),
         .name = "X",
         .stamp = -1,
         .added = true,
         .finalName = "X",
         .sameId = false},
        {.what = "a numbered name is numbered again",
         .id = Id(9),
         .name = "Live (1)",
         .stamp = 5,
         .added = true,
         .finalName = "Live (1) (1)",
         .sameId = true},
        {.what = "case counts",
         .id = Id(10),
         .name = "live",
         .stamp = 5,
         .added = true,
         .finalName = "live",
         .sameId = true},
        {.what = "no identifier",
         .id = UUIDObj(),
         .name = "Live",
         .stamp = 5,
         .added = false,
         .finalName = "Live",
         .sameId = true},
    };
    for (Case const& c : cases)
    {
        // Built anew for each case, since a merge can add to the root and change the name and
        // identifier of the configuration.
        ConfigManager::ContainerPtr root = Zorbine::CreateContainer(ConfigNames::kConfigRootV1p0);
        root->AddItem(Config(Id(1), "Live", 100));
        root->AddItem(Config(Id(2), "Live (1)", 0));
        root->AddItem(Config(Id(3), nullptr, 7));
        // A clear identifier in the table stands for a container whose name is not an identifier
        // at all; the merge turns such a container away.
        ConfigManager::ContainerPtr config =
            c.id.IsClear() ? Zorbine::CreateContainer(U("not an id")) : Config(c.id, c.name, c.stamp);
        if (c.id.IsClear())
            config->AddUStringItem(ConfigNames::kConfigName, U(c.name));
        EXPECT_EQ(c.added, ConfigManager::MergeConfigIntoRoot(root, config)) << c.what;
        EXPECT_EQ(c.added ? 4u : 3u, root->GetNumItems()) << c.what;
        EXPECT_EQ(c.finalName, S(config->GetUStringItemValue(ConfigNames::kConfigName))) << c.what;
        UUIDObj now;
        now.SetFromUString(config->GetName());
        // In the case without an identifier the container's name cannot be read as one, so now
        // stays clear and equals the clear c.id.
        EXPECT_EQ(c.sameId, now == c.id) << c.what;
    }
}

// The first import finds the identifier with the same stamp and adds nothing. Saving over gives
// the stored Live a new identifier, so the next import no longer finds Id(1) and adds the old
// state, numbered because Live is taken. That copy keeps Id(1) and its stamp, which is why the
// third import adds nothing.
TEST_F(ConfigStoreTest, ImportingTheOwnExportAgainAddsNothingAndAnEarlierStateAddsANumberedCopy)
{
    Store store;
    ASSERT_TRUE(store.manager.CreateNewConfig(U("Live"), Id(1)));
    const std::string exported = fScratch.Path() + "/early.xml";
    ASSERT_TRUE(store.manager.ExportToFile(Spec(exported)));

    store.manager.ImportFromFile(Spec(exported));
    EXPECT_EQ(std::vector<std::string>{"Live"}, ListedNames()) << "time stamps read back equal";

    store.manager.SaveToConfigByUUID(Id(1));
    store.manager.ImportFromFile(Spec(exported));
    EXPECT_EQ((std::vector<std::string>{"Live", "Live (1)"}), ListedNames());
    store.manager.ImportFromFile(Spec(exported));
    EXPECT_EQ((std::vector<std::string>{"Live", "Live (1)"}), ListedNames());
    EXPECT_TRUE(fNotices.empty());
}

// Merging compares stamps for equality, and the file holds six decimals. A stamp with finer digits
// would read back different, and a configuration's own export would come in as a copy.
// MakeTimeStamp therefore gives whole multiples of 0.000001.
TEST_F(ConfigStoreTest, TimeStampsAreRoundedWhenMadeSoTheyReadBackEqual)
{
    for (int i = 0; i < 50; ++i)
    {
        const double stamp = ConfigManager::MakeTimeStamp();
        EXPECT_EQ(std::round(stamp * 1e6), stamp * 1e6);
        ConfigManager::ContainerPtr root = Zorbine::CreateContainer(ConfigNames::kConfigRootV1p0);
        // Steps through 50 neighbouring last digits. The sum is not rounded again, so both sides
        // are compared as whole millionths below.
        root->AddItem(Config(Id(1), "T", stamp + i * 0.000001));
        std::stringstream text;
        root->WriteToFile(&text);
        ConfigManager::ContainerPtr back = Zorbine::ReadContainerFromFile(&text, Zorbine::kLanguageEnglishUS);
        const double written =
            Zorbine::ContainerFromItem(root->GetNthItem(0))->GetDoubleItem(ConfigNames::kTimeStampV1)->fValue;
        const double read =
            Zorbine::ContainerFromItem(back->GetNthItem(0))->GetDoubleItem(ConfigNames::kTimeStampV1)->fValue;
        EXPECT_EQ(std::round(written * 1e6), std::round(read * 1e6));
    }
    Store store;
    ASSERT_TRUE(store.manager.CreateNewConfig(U("Live"), Id(1)));
    const double kept = ConfigManager::GetUserLibraryConfigRoot()
                            ->GetContainerItem(Id(1).GetUString())
                            ->GetDoubleItem(ConfigNames::kTimeStampV1)
                            ->fValue;
    // Dropping the shared state makes the next call read the file, so the second value comes from
    // the text and not from memory. Here the two must be exactly equal.
    ConfigManager::ResetSharedState();
    const double read = ConfigManager::GetUserLibraryConfigRoot()
                            ->GetContainerItem(Id(1).GetUString())
                            ->GetDoubleItem(ConfigNames::kTimeStampV1)
                            ->fValue;
    EXPECT_EQ(kept, read);
}

// The bad files are an empty one, one cut off in the middle, and one that is well-formed but holds
// no container. In each case the start moves the file to a .damaged name, lists what the backup
// holds and tells the user once.
TEST_F(ConfigStoreTest, AMalformedFileIsMovedAsideAndTheBackupIsUsedWithTheUserTold)
{
    const char* const bad[] = {"", "<resource_list><XSET name=\"Vardex", "<resource_list></resource_list>"};
    for (const char* text : bad)
    {
        ConfigManager::ResetSharedState();
        fNotices.clear();
        // Clears the folder between the texts; a .damaged file left by the one before would send
        // the next to .damaged-2.
        std::filesystem::remove_all(Folder());
        {
            Store store;
            ASSERT_TRUE(store.manager.CreateNewConfig(U("Saved"), Id(1)));
            ASSERT_TRUE(ConfigManager::WriteBackupOfRootIfValid());
        }
        Write(FilePath(), text);
        ConfigManager::ResetSharedState();

        ConfigManager::UpdateConfigNames();
        EXPECT_EQ(std::vector<std::string>{"Saved"}, ListedNames()) << "the backup is read: '" << text << "'";
        EXPECT_EQ(text, Read(FilePath() + ".damaged")) << "the bad file is kept aside";
        ASSERT_EQ(1u, fNotices.size());
        EXPECT_NE(std::string::npos, fNotices[0].find("could not be read")) << fNotices[0];
        EXPECT_NE(std::string::npos, fNotices[0].find(".damaged")) << fNotices[0];
        EXPECT_NE(std::string::npos, fNotices[0].find("backup")) << fNotices[0];

        // The backup's tree is back in the file's place: the next start lists it too.
        ConfigManager::ResetSharedState();
        ConfigManager::UpdateConfigNames();
        EXPECT_EQ(std::vector<std::string>{"Saved"}, ListedNames());

        // The next save writes a good file and leaves the one set aside alone.
        Store store;
        ASSERT_TRUE(store.manager.CreateNewConfig(U("More"), Id(2)));
        ConfigManager::ResetSharedState();
        ConfigManager::UpdateConfigNames();
        EXPECT_EQ((std::vector<std::string>{"Saved", "More"}), ListedNames());
        EXPECT_EQ(text, Read(FilePath() + ".damaged"));
    }
}

// Without a backup the store starts with an empty list and says so. The second bad file must not
// replace the first one set aside, which may be the user's last copy, so it gets the name
// .damaged-2.
TEST_F(ConfigStoreTest, AMalformedFileWithoutABackupStartsEmptyAndASecondOneGoesBesideTheFirst)
{
    std::filesystem::create_directories(Folder());
    Write(FilePath(), "garbage");
    ConfigManager::UpdateConfigNames();
    EXPECT_TRUE(ListedNames().empty());
    ASSERT_EQ(1u, fNotices.size());
    EXPECT_NE(std::string::npos, fNotices[0].find("No backup")) << fNotices[0];

    ConfigManager::ResetSharedState();
    Write(FilePath(), "more garbage");
    ConfigManager::UpdateConfigNames();
    EXPECT_EQ("garbage", Read(FilePath() + ".damaged"));
    EXPECT_EQ("more garbage", Read(FilePath() + ".damaged-2"));
}

// A file that exists but will not open may still hold the user's configurations, so it is not
// replaced. Changes go on in memory, while CreateNewConfig and DeleteConfigByUUID answer false
// because nothing reached the disk.
TEST_F(ConfigStoreTest, AFileThatCannotBeOpenedIsNeverWrittenOver)
{
    // A socket in the file's place: it exists, and no one (the superuser neither) can open it.
    std::filesystem::create_directories(Folder());
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves room for the closing zero that
    // strcpy writes.
    ASSERT_LT(FilePath().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, FilePath().c_str());
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    Store store;
    EXPECT_FALSE(store.manager.CreateNewConfig(U("Live"), Id(1)));
    EXPECT_EQ(std::vector<std::string>{"Live"}, ListedNames()) << "kept in memory";
    EXPECT_TRUE(std::filesystem::is_socket(FilePath())) << "not written over";
    EXPECT_FALSE(store.manager.DeleteConfigByUUID(Id(1)));
    EXPECT_TRUE(std::filesystem::is_socket(FilePath()));
    ASSERT_EQ(1u, fNotices.size()) << "told once";
    EXPECT_NE(std::string::npos, fNotices[0].find("could not be opened")) << fNotices[0];
    close(listener);
}

// The child process dies in the middle of writing, so the parent sees what a crash leaves behind:
// the old file unchanged, because the new text was going into a temporary file beside it, and that
// unfinished temporary, which the next start removes.
TEST_F(ConfigStoreTest, AWriterKilledInTheMiddleOfASaveLeavesTheOldFileIntact)
{
    Store store;
    ASSERT_TRUE(store.manager.CreateNewConfig(U("Old"), Id(1)));
    const std::string old = Read(FilePath());

    // A root big enough that the killed writer has put bytes on the disk before it dies.
    ConfigManager::ContainerPtr root = Zorbine::CreateContainer(ConfigNames::kConfigRootV1p0);
    // 200 configurations with 20 texts of 40 letters make 160,000 letters besides the tags. The
    // killing item stands in the container added after them.
    for (unsigned char n = 0; n < 200; ++n)
    {
        ConfigManager::ContainerPtr config = Config(Id(n), "Filler", 1);
        for (int k = 0; k < 20; ++k)
            config->AddUStringItem(U("Text"), U(std::string(40, 'x')));
        root->AddItem(config);
    }
    ConfigManager::ContainerPtr last = Zorbine::CreateContainer(Id(250).GetUString());
    last->AddItem(boost::shared_ptr<Zorbine::Item>(new KillingItem));
    root->AddItem(last);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ConfigManager::WriteRootToFile(Spec(FilePath()), root);
        // Reached only if the writer was not killed. _exit skips the test program's exit handlers
        // in the child, and the normal exit then makes the WIFSIGNALED check fail in the parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to be killed mid-save";
    EXPECT_EQ(old, Read(FilePath()));
    // Counts the names that begin with a dot, the file's name and another dot; rfind with position
    // 0 tests just the beginning.
    auto leftovers = [this]
    {
        int n = 0;
        for (auto const& entry : std::filesystem::directory_iterator(Folder()))
            n += entry.path().filename().string().rfind(".VardexConfigurations.xml.", 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(1, leftovers()) << "the killed writer's temporary file";
    ConfigManager::ResetSharedState();
    ConfigManager::UpdateConfigNames();
    EXPECT_EQ(std::vector<std::string>{"Old"}, ListedNames());
    EXPECT_EQ(0, leftovers()) << "removed at the next start";
}

// XML 1.0 allows neither the control character U+0001 nor half of a surrogate pair. Written as
// they are, they would make the file malformed, so U+FFFD takes the place of both, which is EF BF
// BD in UTF-8.
TEST_F(ConfigStoreTest, TextsXMLCannotHoldAreReplacedAndNonASCIIPathsWork)
{
    const std::string support = fScratch.Path() + "/Données ü 日本";
    std::filesystem::create_directories(support);
    PointSupportAt(support);
    Store store;
    // The literal is split because B is a hexadecimal digit: in one piece it would become part of
    // the escape before it. The expected text below is split for the same reason.
    UString name = U("A\x01"
                     "B");
    name.append(static_cast<unsigned short>(0xD800)); // a lone surrogate
    name.append(U("C"));
    ASSERT_TRUE(store.manager.CreateNewConfig(name, Id(1)));
    // Spelled out because FilePath starts from the scratch folder itself and not from the folder
    // set here.
    const std::string path = support + "/Orvo/Vardex FX/VardexConfigurations.xml";
    ASSERT_TRUE(std::filesystem::exists(path));
    ConfigManager::ResetSharedState();
    ConfigManager::UpdateConfigNames();
    EXPECT_EQ(std::vector<std::string>{"A\xEF\xBF\xBD"
                                       "B\xEF\xBF\xBD"
                                       "C"},
              ListedNames());
    EXPECT_TRUE(fNotices.empty());
}

// The extension picks the reader, whatever its case: fwvx goes to the first and vcfg to the
// second, while vxf and vdx are refused with a notice. The reader's answer decides whether the
// configuration is added, so the one that the ql reader filled in before answering false does not
// reach the list.
TEST_F(ConfigStoreTest, ImportDispatchesByExtensionAndTellsWhatWasNotRead)
{
    Store store;
    std::vector<std::string> reads;
    // Makes a reader that notes its kind, the file's name and the DeviceName already in the
    // container, then answers ok. It does not open the file, so the paths below need not exist.
    auto reader = [&reads](char const* kind, bool ok)
    {
        return [&reads, kind, ok](FileSpecification const& spec, ConfigManager::ContainerPtr config)
        {
            reads.push_back(std::string(kind) + ":" + S(spec.GetName()) + ":" +
                            S(config->GetUStringItemValue(ConfigNames::kDeviceName)));
            config->AddUStringItem(ConfigNames::kConfigName, U("Old desk"));
            return ok;
        };
    };
    ConfigManager::SetLegacyReaders(reader("fw", true), reader("ql", false));
    store.manager.ImportFromFile(Spec(fScratch.Path() + "/a.FWVX"));
    store.manager.ImportFromFile(Spec(fScratch.Path() + "/b.vcfg"));
    store.manager.ImportFromFile(Spec(fScratch.Path() + "/c.vxf"));
    store.manager.ImportFromFile(Spec(fScratch.Path() + "/d.vdx"));
    store.manager.ImportFromFile(FileSpecification());
    // The second entry ends with a device name, so that reader is handed a container with
    // DeviceName already in it, while the first reader gets one without.
    EXPECT_EQ((std::vector<std::string>{"fw:a.FWVX:", "ql:b.vcfg:Orvo Karvomk3"}), reads);
    EXPECT_EQ(std::vector<std::string>{"Old desk"}, ListedNames()) << "only the file read is imported";
    ASSERT_EQ(3u, fNotices.size()) << "nothing for a cancelled dialog";
    EXPECT_NE(std::string::npos, fNotices[0].find("was not read")) << fNotices[0];
    EXPECT_NE(std::string::npos, fNotices[1].find("c.vxf\" was not imported: only")) << fNotices[1];
    EXPECT_NE(std::string::npos, fNotices[2].find("d.vdx\" was not imported: only")) << fNotices[2];

    // An export that is not well-formed changes nothing and is reported.
    fNotices.clear();
    Write(fScratch.Path() + "/bad.xml", "<resource_list>");
    const std::string before = Read(FilePath());
    store.manager.ImportFromFile(Spec(fScratch.Path() + "/bad.xml"));
    EXPECT_EQ(before, Read(FilePath()));
    ASSERT_EQ(1u, fNotices.size());
    EXPECT_NE(std::string::npos, fNotices[0].find("not a well-formed")) << fNotices[0];
}

// Sets no readers, so the import runs the real parser on bytes put together here. The wrong file
// comes first and leaves the list empty; its notice is the one still counted at the end.
TEST_F(ConfigStoreTest, TheEarlierConsolesFilesGoThroughTheirRealReader)
{
    // A FireWire console file of version 1.0: header, input switches, four buses of twenty inputs.
    std::string bytes;
    // Appends four bytes with the highest first, so num(1) gives 00 00 00 01.
    auto num = [&bytes](uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    auto text = [&bytes](std::string const& t)
    {
        bytes += t;
        bytes.push_back('\0');
    };
    text("com.orvo.firewire.vardex.config.file");
    num(1);
    num(0);
    for (int i = 0; i < 16; ++i)
        num(i % 2);
    for (int bus = 0; bus < 4; ++bus)
    {
        // After the name come 83 numbers, 3 and then 20 times 4, with values that run from 0 to 4
        // and start again.
        text("Bus " + std::to_string(bus));
        for (int i = 0; i < 3 + 20 * 4; ++i)
            num(static_cast<uint32_t>(i % 5));
    }
    Write(fScratch.Path() + "/Studio.fwvx", bytes);
    Write(fScratch.Path() + "/Wrong.fwvx", "not a configuration file at all, long enough to hold a header");

    Store store;
    ConfigManager::UpdateConfigNames();
    store.manager.ImportFromFile(Spec(fScratch.Path() + "/Wrong.fwvx"));
    EXPECT_TRUE(ListedNames().empty()) << "a refused header adds nothing";
    ASSERT_EQ(1u, fNotices.size());
    EXPECT_NE(std::string::npos, fNotices[0].find("was not read")) << fNotices[0];

    store.manager.ImportFromFile(Spec(fScratch.Path() + "/Studio.fwvx"));
    std::vector<ConfigID> list;
    ConfigManager::GetConfigNames(list);
    ASSERT_EQ(1u, list.size());
    ConfigManager::ContainerPtr config =
        ConfigManager::FindConfigByUUID(ConfigManager::GetUserLibraryConfigRoot(), list[0].uuid);
    ASSERT_NE(nullptr, config);
    // Stamp, platform and changelist are not in the bytes above, so they are added on the way in.
    EXPECT_NE(nullptr, config->GetDoubleItem(ConfigNames::kTimeStampV1));
    EXPECT_EQ("Mac", S(config->GetUStringItemValue(ConfigNames::kPlatform)));
    EXPECT_EQ(54199, config->GetDoubleItem(ConfigNames::kChangelist)->fValue);
    EXPECT_NE(nullptr, config->GetContainerItem(ConfigNames::kBus));
    EXPECT_EQ(1u, fNotices.size());
}

// The file is well-formed, but its root has another name. The store lists, loads and exports
// nothing from it, yet a new configuration goes into that same container, which then holds X and
// New.
TEST_F(ConfigStoreTest, ARootOfAnotherNameListsNothingAndIsLeftAsItIs)
{
    std::filesystem::create_directories(Folder());
    Write(FilePath(),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource_list>\n\t<XSET name=\"Other\">\n\t\t<XSET "
          "name=\"01-01-02-03-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F\">\n\t\t\t<TEXT "
          "name=\"ConfigName\">X</TEXT>\n\t\t</XSET>\n\t</XSET>\n</resource_list>\n");
    Store store;
    ConfigManager::UpdateConfigNames();
    EXPECT_TRUE(ListedNames().empty());
    EXPECT_FALSE(store.manager.LoadConfigByUUID(Id(1)));
    EXPECT_FALSE(store.manager.ExportToFile(Spec(fScratch.Path() + "/out.xml")));
    EXPECT_FALSE(std::filesystem::exists(fScratch.Path() + "/out.xml"));
    ASSERT_TRUE(store.manager.CreateNewConfig(U("New"), Id(2)));
    EXPECT_TRUE(ListedNames().empty()) << "created in that container, but not listed";
    EXPECT_EQ(2u, ConfigManager::GetUserLibraryConfigRoot()->GetNumItems());
}

namespace
{
// Two consoles on one file: each has a store of its own, swapped into the process before it acts.
struct Console
{
    ConfigManager::SharedState state;
    Store store;
    // Runs the action with this console's state in the process and takes it out again afterwards.
    // The state belongs to the process and not to the manager, so without the swap both consoles
    // would share one list. Calls on one console must not be nested, as the inner swap would take
    // the state out again.
    template <typename Action> auto Do(Action action)
    {
        ConfigManager::SwapSharedState(state);
        // Swaps back when the scope ends, after the return value has been made, and also when the
        // action throws.
        struct Back
        {
            ConfigManager::SharedState& state;
            ~Back() { ConfigManager::SwapSharedState(state); }
        } back{state};
        return action(store.manager);
    }
    // The list as the console shows it after its start or its last change.
    std::vector<std::string> Listed()
    {
        return Do(
            [](ConfigManager&)
            {
                ConfigManager::UpdateConfigNames();
                return ListedNames();
            });
    }
};

// The names a fresh start reads from the file.
std::vector<std::string> NamesInTheFile()
{
    // A new console starts with a state of its own, so the names come from the file and not from
    // what another console has in memory.
    Console fresh;
    return fresh.Do(
        [](ConfigManager&)
        {
            ConfigManager::UpdateConfigNames();
            return ListedNames();
        });
}

using Names = std::vector<std::string>;
} // namespace

// Both consoles start before either saves, so B's first save meets a file with From A in it that B
// has not seen. A save brings in what the file has gained: the saver's own configurations stand
// first and the newly found ones follow. That gives From B, From A after B's save, and From A, A
// again, From B after A's next one.
TEST_F(ConfigStoreTest, TwoConsolesSavingDifferentConfigurationsKeepBoth)
{
    Console a, b;
    a.Do([](ConfigManager&) { ConfigManager::UpdateConfigNames(); });
    b.Do([](ConfigManager&) { ConfigManager::UpdateConfigNames(); });
    ASSERT_TRUE(a.Do([](ConfigManager& m) { return m.CreateNewConfig(U("From A"), Id(1)); }));
    ASSERT_TRUE(b.Do([](ConfigManager& m) { return m.CreateNewConfig(U("From B"), Id(2)); }));
    EXPECT_EQ((Names{"From B", "From A"}), b.Listed()) << "what A saved is listed by B after its save";
    EXPECT_EQ((Names{"From B", "From A"}), NamesInTheFile());

    ASSERT_TRUE(a.Do([](ConfigManager& m) { return m.CreateNewConfig(U("A again"), Id(3)); }));
    EXPECT_EQ((Names{"From A", "A again", "From B"}), NamesInTheFile());
    // Saving over keeps the other writer's configurations too.
    a.store.trim->SetHardwareValue(9, 0);
    EXPECT_FALSE(a.Do([](ConfigManager& m) { return m.SaveToConfigByUUID(Id(2)); }).IsClear());
    b.store.trim->SetHardwareValue(0, 0);
    // B still knows From B as Id(2), but A's save over it gave it a new identifier. The old one is
    // gone from the file and is dropped, B again comes after From A, and then follow A again and
    // the renewed From B, both new to B.
    ASSERT_TRUE(b.Do([](ConfigManager& m) { return m.CreateNewConfig(U("B again"), Id(4)); }));
    EXPECT_EQ((Names{"From A", "B again", "A again", "From B"}), NamesInTheFile());
    EXPECT_NE(std::string::npos, Read(FilePath()).find("<DBLE name=\"Trim\" value=\"9\"/>"))
        << "A's save over \"From B\" is what the file holds";
    EXPECT_TRUE(fNotices.empty());
}

// What a console once read from the file and no longer finds there was removed by the other, so a
// save must not write it back, while a new one such as Z has to stay. B holds X and Y when A
// deletes X and renews Y; B's save therefore leaves Z and the renewed Y, without X or the old Y.
TEST_F(ConfigStoreTest, AConfigurationDeletedOrSavedOverByOneConsoleIsNotBroughtBackByTheOther)
{
    Console a, b;
    ASSERT_TRUE(a.Do([](ConfigManager& m) { return m.CreateNewConfig(U("X"), Id(1)); }));
    ASSERT_TRUE(a.Do([](ConfigManager& m) { return m.CreateNewConfig(U("Y"), Id(2)); }));
    EXPECT_EQ((Names{"X", "Y"}), b.Listed()) << "B read the file with X and Y";

    ASSERT_TRUE(a.Do([](ConfigManager& m) { return m.DeleteConfigByUUID(Id(1)); }));
    const UUIDObj renewed = a.Do([](ConfigManager& m) { return m.SaveToConfigByUUID(Id(2)); });
    ASSERT_FALSE(renewed.IsClear());
    ASSERT_TRUE(b.Do([](ConfigManager& m) { return m.CreateNewConfig(U("Z"), Id(3)); }));
    EXPECT_EQ((Names{"Z", "Y"}), NamesInTheFile()) << "X stays deleted, Y is there once";
    EXPECT_EQ((Names{"Z", "Y"}), b.Listed());
    EXPECT_FALSE(b.Do([](ConfigManager& m) { return m.LoadConfigByUUID(Id(2)); })) << "Y's old state is gone";

    // B deletes what A never saw, and A's next save does not bring it back.
    ASSERT_TRUE(b.Do([](ConfigManager& m) { return m.DeleteConfigByUUID(Id(3)); }));
    ASSERT_TRUE(a.Do([](ConfigManager& m) { return m.CreateNewConfig(U("W"), Id(4)); }));
    EXPECT_EQ((Names{"Y", "W"}), NamesInTheFile());
    EXPECT_TRUE(fNotices.empty());
}

// A running console that finds the file spoilt at a save does not move it aside as a start does.
// It leaves the bytes alone, answers false, tells the user and goes on with its list in memory.
TEST_F(ConfigStoreTest, ASaveRefusesToOverwriteAFileItCannotReadAgain)
{
    Console a;
    ASSERT_TRUE(a.Do([](ConfigManager& m) { return m.CreateNewConfig(U("Mine"), Id(1)); }));
    Write(FilePath(), "<resource_list><XSET name=\"Vardex"); // left so by another writer
    EXPECT_FALSE(a.Do([](ConfigManager& m) { return m.CreateNewConfig(U("More"), Id(2)); }));
    EXPECT_EQ("<resource_list><XSET name=\"Vardex", Read(FilePath()));
    ASSERT_EQ(1u, fNotices.size());
    EXPECT_NE(std::string::npos, fNotices[0].find("could not be read again")) << fNotices[0];
    EXPECT_EQ((Names{"Mine", "More"}), a.Listed()) << "kept in memory";
}

// Renaming a new file over the link would put a plain file in its place and cut it off from the
// target. The save therefore has to follow the link, or a chain of two, and replace the file at
// its end.
TEST_F(ConfigStoreTest, ASaveThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink)
{
    const std::string synced = fScratch.Path() + "/synced";
    struct Case
    {
        const char* name;
        std::string link; // what the file's link holds
        std::string target;
        bool targetExists;
    } const cases[] = {
        {"relative", "../../synced/Configurations.xml", synced + "/Configurations.xml", true},
        {"absolute", synced + "/Configurations.xml", synced + "/Configurations.xml", true},
        {"target not made yet", synced + "/New.xml", synced + "/New.xml", false},
        {"link to a link", synced + "/Link.xml", synced + "/Configurations.xml", true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::ResetSharedState();
        std::filesystem::remove_all(synced);
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(synced);
        std::filesystem::create_directories(Folder());
        if (c.targetExists)
        {
            // Makes a file with Old in the usual place and then moves it to the target, which
            // leaves the place free for the link.
            Console first;
            ASSERT_TRUE(first.Do([](ConfigManager& m) { return m.CreateNewConfig(U("Old"), Id(1)); }));
            std::filesystem::rename(FilePath(), synced + "/Configurations.xml");
        }
        std::filesystem::create_symlink("Configurations.xml", synced + "/Link.xml");
        // A relative link is resolved from the folder that holds it: from Orvo/Vardex FX, ../../
        // leads back to the scratch folder and from there to synced.
        std::filesystem::create_symlink(c.link, FilePath());

        Console console;
        ASSERT_TRUE(console.Do([](ConfigManager& m) { return m.CreateNewConfig(U("New"), Id(2)); }));
        ASSERT_TRUE(std::filesystem::is_symlink(FilePath()));
        EXPECT_EQ(c.link, std::filesystem::read_symlink(FilePath()).string());
        // symlink_status looks at the entry itself, so a target that had turned into a link would
        // fail here.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.target)));
        EXPECT_NE(std::string::npos, Read(c.target).find("<TEXT name=\"ConfigName\">New</TEXT>"));
        EXPECT_EQ(c.targetExists ? (Names{"Old", "New"}) : (Names{"New"}), NamesInTheFile());
        for (auto const& entry : std::filesystem::directory_iterator(synced))
            EXPECT_NE('.', entry.path().filename().string()[0]) << "a temporary file left: " << entry.path();
        EXPECT_TRUE(fNotices.empty());
    }
}

// Opening a named pipe for reading normally waits until someone opens it for writing, so a plain
// open at the start would hang. The store has to find out what kind of entry it has, name it to
// the user and carry on with an empty list. Unlike a damaged file, the entry is not moved aside.
TEST_F(ConfigStoreTest, APipeADeviceOrAFolderInTheFilesPlaceIsReportedAndStartsEmptyWithoutBlocking)
{
    struct Case
    {
        const char* name;
        const char* kind; // as the message names it
        std::function<bool(std::string const&)> make;
        std::function<bool(std::string const&)> stillThere;
    } const cases[] = {
        {"named pipe", "a named pipe", [](std::string const& p) { return mkfifo(p.c_str(), 0600) == 0; },
         [](std::string const& p) { return std::filesystem::is_fifo(std::filesystem::symlink_status(p)); }},
        {"folder", "a folder", [](std::string const& p) { return std::filesystem::create_directory(p); },
         [](std::string const& p)
         { return std::filesystem::is_directory(std::filesystem::symlink_status(p)); }},
        {"device behind a link", "a device",
         [](std::string const& p) { return symlink("/dev/null", p.c_str()) == 0; },
         [](std::string const& p)
         {
             // With an error code the call gives an empty path instead of throwing when the entry
             // is no longer a link.
             std::error_code e;
             return std::filesystem::read_symlink(p, e) == "/dev/null";
         }},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::ResetSharedState();
        fNotices.clear();
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        ASSERT_TRUE(c.make(FilePath()));

        // The start reads the file on a thread of its own, so that a start that blocks fails here.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> started = done->get_future();
        std::thread start(
            [done]
            {
                ConfigManager::UpdateConfigNames();
                done->set_value();
            });
        if (started.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            // Opening a pipe to write with O_NONBLOCK fails while it has no reader, so it is tried
            // up to 100 times, 10 ms apart. An open that succeeds releases a waiting reader, and
            // closing gives it the end of the file.
            ADD_FAILURE() << "the start did not end within 20 s: it blocked on the " << c.name;
            // A writer lets a reader blocked on a pipe go on; anything else cannot be helped.
            for (int tries = 0;
                 tries < 100 && started.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
                 ++tries)
                if (const int fd = open(FilePath().c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                    close(fd);
            if (started.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            {
                // Destroying a thread that is still joinable ends the whole program, so one that
                // will not finish is detached.
                start.detach();
                return;
            }
        }
        // Joined before fNotices is read, as the start fills it from its own thread.
        start.join();

        EXPECT_TRUE(ListedNames().empty());
        ASSERT_EQ(1u, fNotices.size());
        EXPECT_NE(std::string::npos, fNotices[0].find("could not be opened")) << fNotices[0];
        EXPECT_NE(std::string::npos, fNotices[0].find(c.kind)) << fNotices[0];
        EXPECT_FALSE(std::filesystem::exists(FilePath() + ".damaged"));

        // Saves are refused without a word more, and leave it as it is.
        Store store;
        EXPECT_FALSE(store.manager.CreateNewConfig(U("Live"), Id(1)));
        EXPECT_EQ((Names{"Live"}), ListedNames()) << "kept in memory";
        EXPECT_TRUE(c.stillThere(FilePath()));
        EXPECT_EQ(1u, fNotices.size());
    }
}

// Opening a pipe to write normally waits for a reader, and none comes here, so an export that did
// so would hang the test. The pipe must still be a pipe afterwards, not a file put in its place.
TEST_F(ConfigStoreTest, ExportingOntoAPipeIsRefusedWithoutOpeningIt)
{
    Store store;
    ASSERT_TRUE(store.manager.CreateNewConfig(U("Live"), Id(1)));
    const std::string pipe = fScratch.Path() + "/export.xml";
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    EXPECT_FALSE(store.manager.ExportToFile(Spec(pipe)));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    ASSERT_EQ(1u, fNotices.size());
    EXPECT_NE(std::string::npos, fNotices[0].find("a named pipe")) << fNotices[0];
}

TEST(ConfigTables, ExtensionsAndDeviceTypes)
{
    const struct
    {
        const char* name;
        const char* extension;
        bool match;
    } extensions[] = {
        {"Mix.XML", "xml", true}, {"Mixxml", "xml", true},  {"a.fwvx", "fwvx", true},
        {"a.FWVX", "fwvx", true}, {"a.vcfg", "Vcfg", true}, {"a.vxf", "fwvx", false},
        {"a.vdx", "Vcfg", false}, {"ml", "xml", false},     {"a.xmk", "xml", false},
    };
    // The check compares the end of the name without regard to case and does not ask for a dot, so
    // Mixxml matches xml. A name shorter than the extension, such as ml, does not match.
    for (auto const& c : extensions)
        EXPECT_EQ(c.match,
                  ConfigManager::CheckFileExtension(Spec("/tmp/" + std::string(c.name)), U(c.extension)))
            << c.name;

    const struct
    {
        const char* deviceName; // null: no "DeviceName" item
        DevType type;
    } types[] = {{"Orvo Pexar mk3 Hybrid", 14},
                 {"Orvo Napril II - 2", 21},
                 {"Orvo Vizodi", 22},
                 {"PCI-Tarnel", 17},
                 {"Orvo Pexar", 6},
                 {"Something", 0},
                 {nullptr, 0}};
    // A longer name must not be taken for a shorter one: Orvo Pexar mk3 Hybrid gives 14 although
    // it begins with Orvo Pexar, which gives 6. An unknown name, a missing name and a null
    // container give 0.
    for (auto const& c : types)
    {
        ConfigManager::ContainerPtr config = Zorbine::CreateContainer(U("c"));
        if (c.deviceName != nullptr)
            config->AddUStringItem(ConfigNames::kDeviceName, U(c.deviceName));
        EXPECT_EQ(c.type, ConfigManager::GetDevTypeFromConfig(config))
            << (c.deviceName ? c.deviceName : "none");
    }
    EXPECT_EQ(0u, ConfigManager::GetDevTypeFromConfig(ConfigManager::ContainerPtr()));
}

// Indexes count from 0, so with two inputs and two mixes 1 is the last and 2 is refused. Areas 5
// and 6 both lead to TBLink, even with 9 and 9 as indexes, and area 7 finds RevTime with 5. An
// unknown area or a manager without a device gives null.
TEST(ConfigTables, GetValueKeepsToTheModelsCounts)
{
    TinyDevice device{2, 2, 2, 0};
    ConfigManager manager{&device, nullptr};
    Value* cross = device.Number({2, 1, 1, 4}, "Fader", 0);
    Value* reverb = device.Number({7, 0, 0, 3}, "RevTime", 0);
    Value* tb = device.Number({6, 0, 0, 28}, "TBLink", 0);
    EXPECT_EQ(cross, manager.GetValue(2, 1, 1, 4));
    EXPECT_EQ(nullptr, manager.GetValue(2, 1, 2, 4)) << "input index equal to the input count";
    EXPECT_EQ(nullptr, manager.GetValue(2, 2, 1, 4)) << "mix index equal to the mix count";
    EXPECT_EQ(tb, manager.GetValue(5, 9, 9, 28));
    EXPECT_EQ(tb, manager.GetValue(6, 3, 4, 28));
    EXPECT_EQ(reverb, manager.GetValue(7, 5, 0, 3));
    EXPECT_EQ(nullptr, manager.GetValue(9, 0, 0, 1));
    ConfigManager none{nullptr, nullptr};
    EXPECT_EQ(nullptr, none.GetValue(6, 0, 0, 28));
}
