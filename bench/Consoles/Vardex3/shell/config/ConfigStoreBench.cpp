// The configurations store with 50 configurations of a 24-input, 8-mix model that writes every key
// of every page: one save of the whole file (temporary file, flush to the disk, rename), timed
// beside libxml2's text writer writing the same bytes the same way in the same run; read the
// counter "ratio". And loading one configuration into the model (one transaction, one undo step).
#include "TinyDevice.h"

#include "config/ConfigManager.h"
#include "config/ConfigPages.h"

#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
// Store fills a TinyDevice page by page and has ConfigManager create fifty configurations from it;
// Baseline walks the resulting item tree and writes it through libxml2. The save benchmark first
// checks that both files hold the same bytes, then times the two saves back to back in each
// iteration. The load benchmark puts the first listed configuration into the same device.
// ConfigManager's library is reached through static calls, so Store resets the shared state when
// it is built and again when it goes.
constexpr uint32_t kInputs = 24, kMixes = 8, kOutputs = 24, kConfigurations = 50;

// Every key of a page at one address; names differ from their defaults so that they are written.
void Fill(TinyDevice& device, ConfigPage const& page, uint32_t section, uint32_t a, uint32_t b)
{
    for (ConfigPageKey const& key : page.keys)
    {
        const std::string name = key.key->utf8_str();
        if (key.text)
        {
            device.Text({section, a, b, key.param}, name.c_str(), "Named channel");
            // The default sits at the same address under a parameter of its own, so text keys of
            // one page share that address.
            device.Text({section, a, b, ConfigPages::kDefaultNameParam}, name.c_str(), "Default");
        }
        else
        {
            // The value depends on the parameter and on a, but not on b: parameter 4 at a = 2
            // gives 0.25 x 6 = 1.5.
            device.Number({section, a, b, key.param}, name.c_str(),
                          0.25f * static_cast<float>(key.param + a));
        }
    }
}

// The last address part tells a channel's pages apart: 1 for EQ, 2 to 8 for the bands, 9 to 12 for
// the rest. The constructor uses 0 for the input page and 13 for the master page, so no two pages
// of a channel share an address.
void FillChannelPages(TinyDevice& device, uint32_t section, uint32_t n)
{
    Fill(device, ConfigPages::EQ(), section, n, 1);
    for (uint32_t band = 2; band <= 8; ++band)
        Fill(device, ConfigPages::EQBand(), section, n, band);
    Fill(device, ConfigPages::Dynamics(), section, n, 9);
    Fill(device, ConfigPages::Comp(), section, n, 10);
    Fill(device, ConfigPages::Leveler(), section, n, 11);
    Fill(device, ConfigPages::RevSend(), section, n, 12);
}

struct Store
{
    std::string folder;
    TinyDevice device{kInputs, kMixes, kOutputs, 0};
    StandInCoreDevice link{kInputs, kOutputs};
    UndoListManager undo{nullptr};
    // Declared after the device and the undo list, whose addresses it takes, so it is built after
    // them and destroyed before them.
    ConfigManager manager{&device, &undo};

    Store()
    {
        char dir[] = "/tmp/config-bench-XXXXXX";
        if (mkdtemp(dir) != nullptr)
            folder = dir;
        // File() depends on this redirection: it expects the store's file below this folder.
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        ConfigManager::ResetSharedState();
        ConfigManager::SetUserNotice([](UString const& text)
                                     { std::fprintf(stderr, "%s\n", text.utf8_str().c_str()); });
        device.SetCoreDevice(&link);
        device.SetUndoManager(&undo);
        for (uint32_t n = 0; n < kInputs; ++n)
        {
            Fill(device, ConfigPages::Input(), 1, n, 0);
            FillChannelPages(device, 1, n);
        }
        // Each mix has a page for every input, 8 x 24 = 192 cross-point pages in all, with the mix
        // in a and the input in b.
        for (uint32_t m = 0; m < kMixes; ++m)
        {
            for (uint32_t i = 0; i < kInputs; ++i)
                Fill(device, ConfigPages::MixInput(), 2, m, i);
            Fill(device, ConfigPages::Mix(), 3, m, 0);
            Fill(device, ConfigPages::RevSend(), 3, m, 1);
        }
        for (uint32_t n = 0; n < kOutputs; ++n)
        {
            // No routing value: the odd outputs are not written, as on the effects models.
            device.Number({4, n, 0, 10}, "OutputMute", 0);
            device.Number({4, n, 0, 11}, "OutputFader", 0.5f);
            FillChannelPages(device, 4, n);
            Fill(device, ConfigPages::Master(), 4, n, 13);
        }
        Fill(device, ConfigPages::RevAlgo(), 7, 0, 0);
        Fill(device, ConfigPages::Device(), 6, 0, 0);
        // The device does not change between these calls; the names run from Configuration 0 to
        // Configuration 49.
        for (uint32_t k = 0; k < kConfigurations; ++k)
            manager.CreateNewConfig(
                UString(("Configuration " + std::to_string(k)).c_str(), UString::kUTF8Encoding),
                Zorbine::UUIDObj());
    }
    ~Store()
    {
        ConfigManager::SetUserNotice(nullptr);
        ConfigManager::ResetSharedState();
        // With an error_code, a failed removal is reported there instead of being thrown out of
        // the destructor.
        std::error_code e;
        std::filesystem::remove_all(folder, e);
    }
    std::string File() const { return folder + "/Orvo/Vardex FX/VardexConfigurations.xml"; }
};

// libxml2's text writer laying out an item tree as the store's writer does: tab indentation, one
// element per item, names and values as attributes, texts as content.
class Baseline
{
public:
    explicit Baseline(xmlTextWriterPtr writer) : fWriter(writer) {}

    // Writes the declaration and wraps the tree in one root element. The document is not ended
    // through libxml2, which would add a line break after the root's closing tag.
    void Document(ConfigManager::ContainerPtr const& root)
    {
        xmlTextWriterStartDocument(fWriter, nullptr, "UTF-8", nullptr);
        xmlTextWriterWriteRaw(fWriter, BAD_CAST "\n");
        Start("resource_list");
        Element(*root);
        End();
    }

private:
    // Writing raw text also makes libxml2 finish a start tag that is still open, so attributes
    // must be written before the first child begins.
    void NewLine()
    {
        fLineBreak = true;
        fScratch.assign(1, '\n');
        fScratch.append(static_cast<size_t>(fIndentation), '\t');
        xmlTextWriterWriteRawLen(fWriter, BAD_CAST fScratch.c_str(), static_cast<int>(fScratch.size()));
    }
    // The line break uses the depth of the parent, and only then does the depth grow: the root
    // gets no tab, its child one, that child's children two.
    void Start(char const* name)
    {
        NewLine();
        xmlTextWriterStartElement(fWriter, BAD_CAST name);
        fLineBreak = false;
        ++fIndentation;
    }
    void End()
    {
        // Lowered before the line break, so a closing tag lines up with its opening tag.
        --fIndentation;
        // The flag is true only when a child element has just ended. A container with children
        // therefore closes on a line of its own, while an empty container, a number or a text
        // closes on the line where it began.
        if (fLineBreak)
            NewLine();
        xmlTextWriterEndElement(fWriter);
        fLineBreak = true;
    }
    void Element(Zorbine::Item const& item)
    {
        const std::string name = item.GetName().utf8_str();
        switch (item.GetType())
        {
        case Zorbine::Item::kContainerType:
        {
            Start("XSET");
            xmlTextWriterWriteAttribute(fWriter, BAD_CAST "name", BAD_CAST name.c_str());
            auto const& set = static_cast<Zorbine::ContainerItem const&>(item);
            for (unsigned long i = 0; i < set.GetNumItems(); ++i)
                Element(*set.GetNthItem(i));
            break;
        }
        case Zorbine::Item::kDoubleType:
        {
            Start("DBLE");
            xmlTextWriterWriteAttribute(fWriter, BAD_CAST "name", BAD_CAST name.c_str());
            char text[kPreciseDoubleChars];
            const unsigned long length =
                DoubleToCharsPrecise(static_cast<Zorbine::DoubleItem const&>(item).fValue, text);
            text[length] = 0;
            xmlTextWriterWriteAttribute(fWriter, BAD_CAST "value", BAD_CAST text);
            break;
        }
        // Anything that is neither a container nor a double is cast to a string item, so a tree
        // with a further item type would need its own case here.
        default:
        {
            Start("TEXT");
            xmlTextWriterWriteAttribute(fWriter, BAD_CAST "name", BAD_CAST name.c_str());
            const std::string text = static_cast<Zorbine::UStringItem const&>(item).fValue.utf8_str();
            xmlTextWriterWriteString(fWriter, BAD_CAST text.c_str());
            break;
        }
        }
        End();
    }

    xmlTextWriterPtr fWriter;
    int fIndentation = 0;
    bool fLineBreak = false;
    std::string fScratch;
};

// The baseline's save, handled as the store handles its own: a temporary file beside the target,
// flushed to the disk, renamed over it.
void BaselineSave(std::string const& path, ConfigManager::ContainerPtr const& root)
{
    // The temporary file is in the target's folder, so the rename stays within one file system and
    // replaces the target in one step.
    std::string temporary = path + ".baseline.XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return;
    xmlOutputBufferPtr out = xmlOutputBufferCreateFd(fd, nullptr);
    xmlTextWriterPtr writer = xmlNewTextWriter(out);
    Baseline(writer).Document(root);
    // Freeing the writer also frees the output buffer and flushes it into the descriptor, which
    // stays open. The fsync has to come after this, or it would miss the bytes still buffered.
    xmlFreeTextWriter(writer);
    fsync(fd);
    close(fd);
    std::rename(temporary.c_str(), path.c_str());
}

std::string Read(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void BM_SaveFiftyConfigurations(benchmark::State& state)
{
    Store store;
    ConfigManager::ContainerPtr root = ConfigManager::GetUserLibraryConfigRoot();
    const std::string baselinePath = store.folder + "/baseline.xml";
    BaselineSave(baselinePath, root);
    const std::string ours = Read(store.File());
    // Without equal bytes the ratio would compare different work, so the benchmark stops here. The
    // store's file is read as the creation of the configurations left it, before any timed save.
    if (ours != Read(baselinePath))
    {
        state.SkipWithError("the baseline does not write the store's bytes");
        return;
    }
    double storeSeconds = 0, baselineSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        ConfigManager::WriteUserLibraryConfigRoot();
        auto t1 = std::chrono::steady_clock::now();
        BaselineSave(baselinePath, root);
        auto t2 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        storeSeconds += s;
        baselineSeconds += std::chrono::duration<double>(t2 - t1).count();
        // Only the store's save counts as the iteration's time; the baseline's time goes into the
        // ratio alone.
        state.SetIterationTime(s);
    }
    state.counters["bytes"] = static_cast<double>(ours.size());
    // Store time over baseline time: 6 ms against 4 ms gives 1.5, and a value below 1 means the
    // store was faster.
    state.counters["ratio"] = baselineSeconds > 0 ? storeSeconds / baselineSeconds : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ours.size()));
}
// Manual time is what makes the library use the value given to SetIterationTime instead of timing
// the whole loop body.
BENCHMARK(BM_SaveFiftyConfigurations)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadOneConfiguration(benchmark::State& state)
{
    Store store;
    std::vector<ConfigID> list;
    ConfigManager::GetConfigNames(list);
    for (auto _ : state)
        store.manager.LoadConfigByUUID(list.front().uuid);
    state.counters["values"] = static_cast<double>(store.device.fValues.size());
}
BENCHMARK(BM_LoadOneConfiguration)->Unit(benchmark::kMillisecond);
} // namespace
