// The Open and Save As dialogs with scripted answers on the offscreen back end.
#include "UI/LoadSaveDialog.h"

#include <Carbon/CarbonBackend.h>
#include <Carbon/DialogScript.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TextHelpers.h"

using Zorbine::FileSpecification;
using Zorbine::LoadSaveDialog;
using Filter = LoadSaveDialog::FileFilter;

namespace
{

using testsupport::U;

// Both codes are four characters packed into one number, first character in the top byte: 0x58
// 0x43 0x46 0x47 spells XCFG. The tests compare files' type codes with these numbers directly.
constexpr unsigned long kType = 0x58434647;    // 'XCFG'
constexpr unsigned long kCreator = 0x4F52564F; // 'ORVO'

// Copies the whole file byte for byte. A file that can't be opened gives an empty string, the same
// as an empty file, so the tests compare against non-empty content.
std::string Read(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder in the test's home (a file system with extended attributes for the type codes).
class LoadSaveDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and skips the test body, so no test runs against another
        // back end.
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonResetDialogScript();
        // HOME must be set. mkdtemp replaces the six X characters with a unique suffix, so each
        // test gets a folder of its own.
        std::string pattern = std::string(std::getenv("HOME")) + "/dlg-XXXXXX";
        // mkdtemp writes the final name into its argument, so it needs a writable buffer ending in
        // a zero byte, not the string's own constant data.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        fFolder = buf.data();
    }
    void TearDown() override
    {
        // The quotes keep a home path with spaces in it one argument to the shell.
        std::string cmd = "rm -rf '" + fFolder + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        CarbonResetDialogScript();
    }
    std::string Path(std::string const& name) const { return fFolder + "/" + name; }
    FileSpecification Spec(std::string const& name) const { return FileSpecification(U(Path(name))); }
    // Creates the file or overwrites it in place. With type 0 no type code is written, so a new
    // file has none and an existing one keeps what it had.
    void MakeFile(std::string const& name, std::string const& content, unsigned long type = 0)
    {
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before SetType touches the file.
        std::ofstream(Path(name), std::ios::binary) << content;
        if (type)
            Spec(name).SetType(type);
    }
    // Names in the folder, hidden ones included.
    std::vector<std::string> Entries() const
    {
        // The names come in the order readdir gives them, which isn't sorted. The tests compare
        // the result only where a single name is expected.
        std::vector<std::string> names;
        DIR* d = opendir(fFolder.c_str());
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
        return names;
    }
    // Scripts the reply to a file dialog, so it must be called before the dialog is run. The names
    // are relative to the scratch folder; an empty list without cancel accepts the name the dialog
    // proposes.
    void Answer(std::vector<std::string> names, bool cancel = false)
    {
        CarbonFileDialogAnswer a;
        a.folder = fFolder;
        a.names = std::move(names);
        a.cancel = cancel;
        CarbonScriptFileDialog(a);
    }

    std::string fFolder;
};

// Runs the Open dialog once per filter set and cancels it, since only the list of entries it
// offered matters. The folder appears in every list, whatever the filters are.
TEST_F(LoadSaveDialogs, OpenShowsFoldersAndFilesMatchingAFilter)
{
    // The five files separate the two ways to match: two have the extension in different case and
    // no type, two have the type but another extension, and one has neither.
    MakeFile("CONFIG.XML", "1");
    MakeFile("a.xml", "2");
    MakeFile("a.xm", "3", kType);
    MakeFile("xml.txt", "4", kType);
    MakeFile("plain.txt", "5");
    mkdir(Path("folder").c_str(), 0755);

    struct Case
    {
        const char* name;
        std::vector<Filter> filters;
        std::vector<std::string> shown;
    };
    // With type XCFG or extension xml, CONFIG.XML and a.xml match by extension, ignoring case, and
    // a.xm and xml.txt by type. With type 0x1, which no file here carries, the last two drop out,
    // so "xml" at the front of a name doesn't count. The expected lists are in byte order,
    // capitals first.
    const Case cases[] = {
        {"extension or type", {{kType, U("xml")}}, {"CONFIG.XML", "a.xm", "a.xml", "folder", "xml.txt"}},
        {"extension only", {{0x1, U("xml")}}, {"CONFIG.XML", "a.xml", "folder"}},
        {"no filters: folders only", {}, {"folder"}},
        {"empty extension: by type only", {{kType, UString()}}, {"a.xm", "folder", "xml.txt"}},
        {"type 0: every file without a type", {{0, U("zz")}}, {"CONFIG.XML", "a.xml", "folder", "plain.txt"}},
        {"a filter longer than the name", {{0x1, U("CONFIG.XML.LONGER")}}, {"folder"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The reset also empties the record of shown dialogs, which is why each round can expect
        // exactly one entry.
        CarbonResetDialogScript();
        Answer({}, true);
        FileSpecification chosen;
        EXPECT_EQ(LoadSaveDialog::DoOpenDialog(0, FileSpecification(), c.filters, chosen), nullptr);
        EXPECT_FALSE(chosen.IsValid());
        ASSERT_EQ(CarbonShownFileDialogs().size(), 1u);
        EXPECT_EQ(CarbonShownFileDialogs()[0].shown, c.shown);
    }
}

TEST_F(LoadSaveDialogs, OpenHandsBackAStreamOnTheChosenFile)
{
    // The default file and the chosen file differ in content, so the stream shows which of them
    // was really opened.
    MakeFile("a.xml", "content of a");
    MakeFile("b.xml", "content of b");
    const std::vector<Filter> filters{{0x1, U("xml")}};

    // The dialog starts in the default file's folder and proposes its name.
    Answer({"b.xml"});
    FileSpecification chosen;
    auto in = LoadSaveDialog::DoOpenDialog(0, Spec("a.xml"), filters, chosen);
    ASSERT_NE(in, nullptr);
    std::stringstream s;
    s << in->rdbuf();
    EXPECT_EQ(s.str(), "content of b");
    EXPECT_EQ(chosen.GetPOSIXPath(), Path("b.xml"));
    ASSERT_EQ(CarbonShownFileDialogs().size(), 1u);
    const CarbonShownFileDialog& shown = CarbonShownFileDialogs()[0];
    EXPECT_EQ(shown.startFolder, fFolder);
    EXPECT_EQ(shown.proposedName, "a.xml");
    // Masking first checks that both bits are set and leaves the other flags free.
    EXPECT_EQ(shown.flags & 0x20001u, 0x20001u);
    EXPECT_EQ(shown.modality, kWindowModalityAppModal);

    // Cancelling leaves `chosen` as it was.
    Answer({"a.xml"}, true);
    // With no default file the proposed name is plain "Untitled". The Save As dialog adds the
    // filter's extension to it.
    EXPECT_EQ(LoadSaveDialog::DoOpenDialog(0, FileSpecification(), filters, chosen), nullptr);
    EXPECT_EQ(chosen.GetPOSIXPath(), Path("b.xml"));
    EXPECT_EQ(CarbonShownFileDialogs().back().proposedName, "Untitled");

    // A platform failure is thrown as its status.
    CarbonFileDialogAnswer failing;
    failing.failure = -108;
    CarbonScriptFileDialog(failing);
    // The exception must be exactly a long. Exceptions are matched by type without number
    // conversions, so an int with the same value would fail here.
    EXPECT_THROW(LoadSaveDialog::DoOpenDialog(0, FileSpecification(), filters, chosen), long);
}

// Each case writes to the stream in its own way and lets it go out of scope without calling
// Commit. What is then on disk shows whether destroying the stream replaced the file or dropped
// the new content.
TEST_F(LoadSaveDialogs, SaveAsReplacesTheChosenFileOnlyWhenTheWriteCompletes)
{
    const Filter filter{kType, U("xml")};
    MakeFile("old.xml", "old content");

    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*write)(Zorbine::SaveFileStream&);
        std::string expected;
    };
    const Case cases[] = {
        {"completed write replaces", [](Zorbine::SaveFileStream& s) { s << "new content"; }, "new content"},
        {"a failed write keeps the old file",
         [](Zorbine::SaveFileStream& s)
         {
             s << "partial";
             s.setstate(std::ios::badbit);
         },
         "old content"},
        {"an abandoned save keeps the old file",
         [](Zorbine::SaveFileStream& s)
         {
             s << "partial";
             s.Abandon();
         },
         "old content"},
        {"an exception while writing keeps the old file",
         [](Zorbine::SaveFileStream& s)
         {
             s << "partial";
             throw 1;
         },
         "old content"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Restores the content that the first case replaced. The rewrite is in place and sets no
        // type, so the type code checked after the loop is the one the first case's save put on
        // the file.
        MakeFile("old.xml", "old content");
        Answer({"old.xml"});
        FileSpecification chosen;
        // The stream lives inside this block, so it is destroyed before the checks after it, on
        // the normal path and also when the writer's exception unwinds to the handler.
        try
        {
            auto out = LoadSaveDialog::DoSaveAsDialog(kCreator, Spec("old.xml"), filter, chosen);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(chosen.GetPOSIXPath(), Path("old.xml"));
            // Nothing is lost while the caller writes.
            EXPECT_EQ(Read(Path("old.xml")), "old content");
            c.write(*out);
        }
        catch (int)
        {
        }
        // Read only after the stream is gone, because its destructor settles which content stays.
        EXPECT_EQ(Read(Path("old.xml")), c.expected);
        EXPECT_EQ(Entries(), std::vector<std::string>{"old.xml"}); // no temporary file left
    }
    // The replaced file carries the filter's type code.
    EXPECT_EQ(Spec("old.xml").GetType(), kType);
}

TEST_F(LoadSaveDialogs, SaveAsProposesUntitledAndCreatesNewFilesOnCommit)
{
    const Filter filter{kType, U("xml")};
    // No name and no cancel: the dialog is accepted with what it proposes, so the proposal also
    // decides the path of the new file.
    Answer({}); // the proposed name
    FileSpecification chosen;
    auto out = LoadSaveDialog::DoSaveAsDialog(kCreator, FileSpecification(), filter, chosen);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(CarbonShownFileDialogs().back().proposedName, "Untitled.xml");
    EXPECT_EQ(CarbonShownFileDialogs().back().flags & 0x20000u, 0x20000u);
    EXPECT_EQ(CarbonShownFileDialogs().back().fileCreator, kCreator);
    EXPECT_EQ(chosen.GetPOSIXPath(), Path("Untitled.xml"));
    *out << "fresh";
    // An explicit Commit puts the file in place at once: the content is read back below while the
    // stream still exists.
    EXPECT_TRUE(out->Commit());
    EXPECT_FALSE(out->Commit()); // once only
    EXPECT_EQ(Read(Path("Untitled.xml")), "fresh");
    EXPECT_EQ(Spec("Untitled.xml").GetType(), kType);

    // Cancelling returns none and leaves `chosen` alone.
    Answer({}, true);
    // Kept for comparison, because the cancelled call gets the same variable that holds the
    // earlier choice.
    FileSpecification untouched = chosen;
    EXPECT_EQ(LoadSaveDialog::DoSaveAsDialog(kCreator, FileSpecification(), filter, chosen), nullptr);
    EXPECT_EQ(chosen.GetPOSIXPath(), untouched.GetPOSIXPath());
}

TEST_F(LoadSaveDialogs, SaveAsThatCantWriteBesideTheFileWarnsAndReturnsNone)
{
    // A name so long that no temporary file can be made beside it.
    const std::string name = std::string(245, 'n') + ".xml";
    MakeFile(name, "old content");
    Answer({name});
    FileSpecification chosen;
    EXPECT_EQ(LoadSaveDialog::DoSaveAsDialog(kCreator, FileSpecification(), Filter{kType, U("xml")}, chosen),
              nullptr);
    // A file was picked in the dialog, yet the output stays unset because no stream could be made
    // for it.
    EXPECT_FALSE(chosen.IsValid());
    // The dialog is run without an exception: the user is told through one alert with a single
    // button, and the caller sees only the null stream.
    ASSERT_EQ(CarbonShownAlerts().size(), 1u);
    EXPECT_EQ(CarbonShownAlerts()[0].message, "Warning:");
    EXPECT_EQ(CarbonShownAlerts()[0].explanation, "An error occurred while performing the file operation");
    EXPECT_EQ(CarbonShownAlerts()[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(Read(Path(name)), "old content");
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
}

} // namespace
