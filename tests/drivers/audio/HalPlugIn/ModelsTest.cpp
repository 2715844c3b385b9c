// The model classes against a stand-in for the driver's registry and the sound system's rate:
// device types, options, optical modes, banks, converter lists, generic items, phones and the
// stream-channel conversions, table by table.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PlugIn.h"

namespace
{
// Builds devices by name with CreateDeviceForName, attaches a fake engine to each and compares
// what their methods return, record in an exception or send. The engine answers reads from maps
// and logs writes without storing them, so a read after a write still sees the starting numbers.
// Most tests walk a table whose rows each get a fresh device, so nothing carries over between
// rows. The engine has to outlive the device that points at it. The stream-channel test folds
// return values and thrown exceptions into one number, and the mixer test swaps the number log for
// a text form of whole Core Foundation values, so that nested change lists can be compared as
// strings.
std::string Text(CFStringRef s)
{
    // Holds up to 255 UTF-8 bytes and the terminator, so keys and texts compared through this
    // helper have to stay within that length.
    char buf[256] = {};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// The engine's registry as numbers by key (a key missing from the map is missing), the nominal
// rate, and the numbers the model sent.
class Engine : public EngineStandIn
{
public:
    std::map<std::string, int32_t> fNumbers;
    std::map<std::string, std::string> fTexts; // properties that are no number
    // Single rate unless changed. Model overwrites it from its multiplier, while the mixer test,
    // which uses an engine directly, runs at this default.
    Float64 fRate = 48000;
    // In the order of sending, duplicates included. It grows until a test clears it, so a test
    // that makes several calls on one model sees the sum of them.
    std::vector<std::pair<std::string, int32_t>> fSent;

    // Each non-null answer is a newly created object, which under Core Foundation's ownership rule
    // belongs to the caller. A null answer stands for a key that the registry does not have, which
    // several tables treat differently from a stored 0.
    CFTypeRef CopyProperty(CFStringRef key) override
    {
        const std::string k = Text(key);
        // Texts are looked up first, so a key present in both maps answers with its text and its
        // number is hidden.
        if (auto t = fTexts.find(k); t != fTexts.end())
            return CFStringCreateWithCString(kCFAllocatorDefault, t->second.c_str(), kCFStringEncodingUTF8);
        auto n = fNumbers.find(k);
        if (n == fNumbers.end())
            return nullptr;
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &n->second);
    }
    // Logs the call and leaves fNumbers as it was. Tests of consecutive changes therefore give
    // each step its own row with the word that the previous step would have left.
    void SendProperty(CFStringRef key, CFTypeRef value) override
    {
        int32_t n = 0;
        // A null or a value of another type is still logged, with 0 as its number. A check on the
        // log can therefore not tell such a value from a real 0; the mixer test uses Recording for
        // values that are no number.
        if (value && CFGetTypeID(value) == CFNumberGetTypeID())
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &n);
        fSent.emplace_back(Text(key), n);
    }
    Float64 NominalSampleRate() override { return fRate; }
};

// Multipliers 1, 2 and 4 are the ones the tables use. Whatever is neither 1 nor 2 ends up at
// 192000, so a mistyped multiplier runs as quad rate.
Float64 RateOf(uint32_t multiplier)
{
    return multiplier == 1 ? 48000 : multiplier == 2 ? 96000 : 192000;
}

// A model made by its device name, on the stand-in.
struct Model
{
    // Declared before the device on purpose of lifetime: members are destroyed in reverse order,
    // so the device goes first and its pointer to the engine stays valid until then.
    Engine engine;
    std::unique_ptr<PlugInDevice> device;
    // Zeroed, so fError reads 0 until a call records something. Tests that make several calls on
    // one model either read it straight after the call in question or pass a fresh exception.
    OrvoException exc{};

    // The name must be one that CreateDeviceForName knows, because the device is used without a
    // null check. Keep the finished object where it is: the device holds the address of this
    // object's engine, and a moved Model would leave it pointing at the old one.
    Model(const char* name, uint32_t multiplier, std::map<std::string, int32_t> numbers = {})
    {
        AudioDriverPlugInHostInfo info{};
        device.reset(CreateDeviceForName(name, info));
        // The rate and the numbers are in place before the device gets the engine, so no read
        // through it can meet the defaults.
        engine.fRate = RateOf(multiplier);
        engine.fNumbers = std::move(numbers);
        device->SetEngineStandIn(&engine);
    }
    PlugInDevice* operator->() { return device.get(); }
    // Joins the log as "key=value" pairs with ", " between them, for example
    // "AudioBankControlKey=513, SampleRateConvKey=10". An empty string means nothing was sent,
    // which is how the tests prove that a refused call had no effect.
    std::string Sent() const
    {
        std::string out;
        for (const auto& [k, v] : engine.fSent)
            out += (out.empty() ? "" : ", ") + k + "=" + std::to_string(v);
        return out;
    }
};

// Serves the bound check at the end of PhonesAssignment. The table in
// TypesOpticalSettingsAndInputControls spells out the same names with their expected values, so a
// new model needs an entry in both.
const char* const kAllModels[] = {
    "Orvo Karvo",
    "Orvo Brisko",
    "Orvo Zozovoz2",
    "Orvo BriskoHD",
    "Orvo Molvan",
    "Orvo Pexar",
    "Orvo Dravo",
    "Orvo Glendo",
    "Orvo Fenno",
    "Orvo Zel3",
    "Orvo Zel4",
    "Orvo Karvomk3",
    "Orvo Karvomk3 Hybrid",
    "Orvo Vizodi",
    "Orvo Briskomk3",
    "Orvo Briskomk3 Hybrid",
    "Orvo Pexar mk3",
    "Orvo Pexar mk3 Hybrid",
    "Orvo Molvan mk3",
    "Orvo Sorvik",
};

// Each model is asked about inputs 0 to 7 one at a time and compared with bit masks, so an answer
// of true on a wrong input fails just like a missing one.
TEST(ModelClasses, TypesOpticalSettingsAndInputControls)
{
    struct Case
    {
        const char* name;
        uint32_t type, optical;
        bool disabledBus;
        // inputs 0-7 that answer true, one bit each: trim, trim and pad, 48 V, phase, level and boost
        uint8_t trim, trimPad, phantom, phase, levelBoost;
    };
    // Reading a row: Molvan has trim 0x0F and levelBoost 0xF0, so inputs 0 to 3 must answer true
    // for trim and 4 to 7 for level and boost. Glendo and Fenno share device type 7 and differ in
    // the pad and 48 V masks, 0x03 against 0x0F, so code that switches on the type alone cannot
    // tell them apart.
    const Case cases[] = {
        {"Orvo Karvo", 0, 3, true, 0, 0, 0, 0, 0},
        {"Orvo Brisko", 1, 2, true, 0, 0, 0, 0, 0},
        {"Orvo Zozovoz2", 2, 3, true, 0, 0, 0, 0, 0xFF},
        {"Orvo BriskoHD", 3, 2, true, 0, 0, 0, 0, 0xFF},
        {"Orvo Molvan", 4, 3, true, 0x0F, 0x0F, 0, 0, 0xF0},
        {"Orvo Pexar", 5, 0, true, 0xFF, 0, 0, 0xFF, 0},
        {"Orvo Dravo", 6, 2, true, 0, 0, 0, 0, 0},
        {"Orvo Glendo", 7, 0, true, 0xFF, 0x03, 0x03, 0xFF, 0},
        {"Orvo Fenno", 7, 0, true, 0xFF, 0x0F, 0x0F, 0xFF, 0},
        {"Orvo Zel3", 9, 2, false, 0, 0, 0, 0, 0},
        {"Orvo Zel4", 15, 2, false, 0, 0, 0, 0, 0},
        {"Orvo Karvomk3", 10, 2, false, 0, 0, 0, 0, 0},
        {"Orvo Karvomk3 Hybrid", 16, 2, false, 0, 0, 0, 0, 0},
        {"Orvo Vizodi", 19, 2, false, 0, 0, 0, 0, 0},
        {"Orvo Briskomk3", 11, 2, false, 0, 0, 0, 0, 0},
        {"Orvo Briskomk3 Hybrid", 17, 2, false, 0, 0, 0, 0, 0},
        {"Orvo Pexar mk3", 13, 0, false, 0, 0, 0, 0, 0},
        {"Orvo Pexar mk3 Hybrid", 12, 0, false, 0, 0, 0, 0, 0},
        {"Orvo Molvan mk3", 14, 2, false, 0, 0, 0, 0, 0},
        {"Orvo Sorvik", 18, 2, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Turns on input and output banks 0 to 3 of the Zel models. Their phones assignment
        // depends on the output banks, as PhonesAssignment shows, and with bank 0 on the default
        // of 1 can stand.
        Model m(c.name, 1, {{"AudioBankControlKey", 0xF0F}});
        EXPECT_EQ(m->GetDeviceType(), c.type);
        EXPECT_EQ(m->GetNumOpticalSettings(), c.optical);
        EXPECT_EQ(m->HasDisabledBus(), c.disabledBus);
        for (uint32_t i = 0; i < 8; ++i)
        {
            SCOPED_TRACE("input " + std::to_string(i));
            // The shift binds tighter than the mask, so this takes bit i of the byte. With 0x03,
            // inputs 0 and 1 expect true and input 2 expects false.
            EXPECT_EQ(m->HasTrimOnInput(i), bool(c.trim >> i & 1));
            EXPECT_EQ(m->HasTrimAndPadOnInput(i), bool(c.trimPad >> i & 1));
            EXPECT_EQ(m->Has48VOnInput(i), bool(c.phantom >> i & 1));
            EXPECT_EQ(m->HasPhaseInvOnInput(i), bool(c.phase >> i & 1));
            EXPECT_EQ(m->HasLevelAndBoostOnInput(i), bool(c.levelBoost >> i & 1));
        }
        // No model keeps state: a default is read when the registry has nothing.
        OrvoException exc{};
        const uint32_t phones = m->GetPhonesAssign(exc);
        // Karvo and Brisko, types 0 and 1, have no phones assignment and must answer 0 together
        // with kOrvoNotSupported. The others fall back to 1 without an error, since this registry
        // has no PhonesAssign key.
        const bool hasPhones = c.type != 0 && c.type != 1;
        EXPECT_EQ(phones, hasPhones ? 1u : 0u);
        EXPECT_EQ(exc.fError, hasPhones ? 0 : kOrvoNotSupported);
        OrvoGenericNthItemInfo item{};
        // 10 is the status that ends a list of choices; GenericItems walks the lists until it
        // meets it. Coming back for index 0 it means that the item has no choices at all.
        EXPECT_EQ(m->GetGenericItemInfo(exc, 5, item), 10u) << "no item 5 anywhere";
    }
}

// Tests just the two sides of the border, input count-1 and input count. That is enough to catch a
// count that is off by one, but it does not look for gaps lower down.
TEST(ModelClasses, MixerInputsThatExist)
{
    struct Case
    {
        const char* name;
        uint32_t multiplier;
        std::map<std::string, int32_t> numbers;
        uint32_t count; // inputs 0 .. count-1 exist, the next does not
    };
    // The optical input adds fewer inputs as the rate rises. Zozovoz2 has 12 without it, 20 with
    // it at single rate and 16 with it at double rate, while BriskoHD at quad rate stays at 8 even
    // with it set. Rows with an empty map test a missing OpticalInput key, not a stored 0. On the
    // Zel models the bank word decides instead: 0x3 turns on two input banks of eight, giving 16.
    const Case cases[] = {
        {"Orvo Karvo", 1, {}, 0},
        {"Orvo Zozovoz2", 1, {{"OpticalInput", 1}}, 20},
        {"Orvo Zozovoz2", 1, {}, 12},
        {"Orvo Zozovoz2", 2, {{"OpticalInput", 1}}, 16},
        {"Orvo Zozovoz2", 4, {}, 0},
        {"Orvo BriskoHD", 1, {{"OpticalInput", 1}}, 18},
        {"Orvo BriskoHD", 2, {}, 10},
        {"Orvo BriskoHD", 4, {{"OpticalInput", 1}}, 8},
        {"Orvo Molvan", 2, {{"OpticalInput", 1}}, 16},
        {"Orvo Pexar", 2, {}, 10},
        {"Orvo Pexar", 4, {}, 0},
        {"Orvo Dravo", 1, {{"OpticalInput", 1}}, 16},
        {"Orvo Dravo", 1, {}, 8},
        {"Orvo Fenno", 4, {}, 6},
        {"Orvo Zel3", 1, {{"AudioBankControlKey", 0x3}}, 16},
        {"Orvo Zel4", 4, {{"AudioBankControlKey", 0}, {"SampleRateConvKey", 3}}, 16},
        {"Orvo Sorvik", 4, {}, 8},
        {"Orvo Karvomk3", 1, {}, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(c.multiplier));
        Model m(c.name, c.multiplier, c.numbers);
        // With a count of 0 there is no last input to ask for, and count - 1 would wrap to the
        // largest unsigned value.
        if (c.count)
        {
            EXPECT_TRUE(m->GetInputEnabled(m.exc, c.count - 1));
        }
        EXPECT_FALSE(m->GetInputEnabled(m.exc, c.count));
    }
}

// ---- options

enum class Op
{
    Info,     // name and item count of the option
    ItemName, // name of an item
    Get,
    Set
};

// One row makes one call on a new model. The fields of Case are shared by the four operations, so
// what index, item and count mean depends on op; a field that the operation does not use is
// ignored.
TEST(ModelClasses, OptionTables)
{
    struct Case
    {
        const char* what = "";
        const char* name = "";
        uint32_t multiplier = 1;
        // The option words in the registry. What a missing word does depends on the model: Brisko
        // answers a read with kOrvoOutOfRange, while Molvan at quad rate reads 0 without an error.
        std::map<std::string, int32_t> numbers = {};
        Op op = Op::Info;
        uint32_t index = 0, item = 0; // option index; item index or value to set
        // Compared for Info and ItemName. Get and Set rows leave it at false, and nothing checks
        // it there.
        bool answer = false;          // of the name queries
        // In the table some literals are split after \xD6. A hex escape takes every hex digit that
        // follows it, so writing the 2 directly behind it would make one oversized escape instead
        // of a byte and a digit.
        const char* text = "";        // name answered
        uint32_t count = 0;           // items (Info), value (Get), item index written (ItemName)
        // Compared after every operation, so a row that leaves it at 0 also demands that the call
        // records no error.
        int32_t error = 0;            // recorded
        // Null leaves the log unchecked; an empty string demands that nothing was sent. Refused
        // sets use the empty string.
        const char* sent = nullptr;
    };
    // A set normally changes its own field and keeps the rest of the word. Brisko starts from
    // 0x100 and sends 352, which is 0x160: the old bit stays and item 3 appears as 0x60, 3 shifted
    // up by five. Zel4 turns 0x45 into 77, or 0x4D, by adding 0x8. Zozovoz2 is the exception: from
    // 0x123 it sends 134217728, which is 0x8000000, so the old bits are gone. The same index can
    // name different options at different rates, as BriskoHD's index 0 does at double and quad
    // rate.
    const Case cases[] = {
        {.what = "karvo has the base's none",
         .name = "Orvo Karvo",
         .multiplier = 1,
         .op = Op::Get,
         .error = kOrvoNotSupported,
         .sent = ""},
        {.what = "brisko double: fourth converter item",
         .name = "Orvo Brisko",
         .multiplier = 2,
         .op = Op::ItemName,
         .index = 0,
         .item = 3,
         .answer = true,
         .text = "AES Out \xD6"
                 "2",
         .count = 4},
        {.what = "brisko double: choose it",
         .name = "Orvo Brisko",
         .multiplier = 2,
         .numbers = {{"OptionMainWord", 0x100}},
         .op = Op::Set,
         .index = 0,
         .item = 3,
         .sent = "OptionMainWord=352"},
        {.what = "brisko single: five names",
         .name = "Orvo Brisko",
         .multiplier = 1,
         .op = Op::Info,
         .index = 5,
         .answer = false},
        {.what = "brisko single: word out still read",
         .name = "Orvo Brisko",
         .multiplier = 1,
         .numbers = {{"OptionMainWord", 0x8000000}},
         .op = Op::Get,
         .index = 5,
         .count = 1},
        {.what = "brisko meters",
         .name = "Orvo Brisko",
         .multiplier = 1,
         .op = Op::Info,
         .index = 3,
         .answer = true,
         .text = "Clip Hold Time",
         .count = 8},
        {.what = "brisko item past the end",
         .name = "Orvo Brisko",
         .multiplier = 1,
         .op = Op::ItemName,
         .index = 1,
         .item = 3,
         .answer = false,
         .count = 3},
        {.what = "brisko value too large",
         .name = "Orvo Brisko",
         .multiplier = 1,
         .numbers = {{"OptionMeterWord", 0}},
         .op = Op::Set,
         .index = 2,
         .item = 2,
         .error = kOrvoOutOfRange,
         .sent = ""},
        {.what = "brisko word missing",
         .name = "Orvo Brisko",
         .multiplier = 1,
         .op = Op::Get,
         .index = 1,
         .error = kOrvoOutOfRange},
        {.what = "briskoHD quad: index 0 is clip hold",
         .name = "Orvo BriskoHD",
         .multiplier = 4,
         .op = Op::Info,
         .index = 0,
         .answer = true,
         .text = "Clip Hold Time",
         .count = 8},
        {.what = "briskoHD quad: index 3 refused",
         .name = "Orvo BriskoHD",
         .multiplier = 4,
         .numbers = {{"OptionMainWord", 0}, {"OptionMeterWord", 0}},
         .op = Op::Get,
         .index = 3,
         .error = kOrvoOutOfRange},
        {.what = "briskoHD converter field",
         .name = "Orvo BriskoHD",
         .multiplier = 2,
         .numbers = {{"OptionMainWord", 0x300}},
         .op = Op::Get,
         .index = 0,
         .count = 3},
        {.what = "briskoHD word out items",
         .name = "Orvo BriskoHD",
         .multiplier = 2,
         .op = Op::ItemName,
         .index = 5,
         .item = 0,
         .answer = true,
         .text = "Force 44.1/48 kHz",
         .count = 0},
        {.what = "zozovoz2 single refuses",
         .name = "Orvo Zozovoz2",
         .multiplier = 1,
         .op = Op::ItemName,
         .index = 0,
         .item = 0,
         .answer = false,
         .count = 0,
         .error = kOrvoOutOfRange},
        {.what = "zozovoz2 single info",
         .name = "Orvo Zozovoz2",
         .multiplier = 1,
         .op = Op::Info,
         .index = 0,
         .answer = false},
        {.what = "zozovoz2 double name",
         .name = "Orvo Zozovoz2",
         .multiplier = 2,
         .op = Op::ItemName,
         .index = 0,
         .item = 0,
         .answer = true,
         .text = "System Clock \xD6 2",
         .count = 0},
        {.what = "zozovoz2 sends the whole word",
         .name = "Orvo Zozovoz2",
         .multiplier = 2,
         .numbers = {{"OptionMainWord", 0x123}},
         .op = Op::Set,
         .index = 0,
         .item = 1,
         .sent = "OptionMainWord=134217728"},
        {.what = "zozovoz2 value 2",
         .name = "Orvo Zozovoz2",
         .multiplier = 2,
         .op = Op::Set,
         .index = 0,
         .item = 2,
         .error = kOrvoOutOfRange,
         .sent = ""},
        {.what = "molvan quad word out",
         .name = "Orvo Molvan",
         .multiplier = 4,
         .op = Op::Get,
         .index = 0,
         .count = 0},
        {.what = "molvan single none",
         .name = "Orvo Molvan",
         .multiplier = 1,
         .op = Op::Get,
         .index = 0,
         .error = kOrvoOutOfRange},
        {.what = "pexar has none",
         .name = "Orvo Pexar",
         .multiplier = 1,
         .op = Op::ItemName,
         .index = 0,
         .answer = false},
        {.what = "glendo set",
         .name = "Orvo Glendo",
         .multiplier = 1,
         .op = Op::Set,
         .index = 0,
         .error = kOrvoOutOfRange,
         .sent = ""},
        {.what = "zel single: one option",
         .name = "Orvo Zel3",
         .multiplier = 1,
         .op = Op::Info,
         .index = 1,
         .answer = false},
        {.what = "zel double: word out",
         .name = "Orvo Zel4",
         .multiplier = 2,
         .numbers = {{"OptionMeterWord", 0x45}},
         .op = Op::Set,
         .index = 1,
         .item = 1,
         .sent = "OptionMeterWord=77"},
        {.what = "zel meters item",
         .name = "Orvo Zel3",
         .multiplier = 1,
         .op = Op::ItemName,
         .index = 0,
         .item = 6,
         .answer = true,
         .text = "ADAT Optical Out",
         .count = 6},
        {.what = "karvomk3 single: none",
         .name = "Orvo Karvomk3",
         .multiplier = 1,
         .op = Op::Info,
         .index = 0,
         .answer = false},
        {.what = "karvomk3 double: word out",
         .name = "Orvo Karvomk3",
         .multiplier = 2,
         .numbers = {{"OptionMeterWord", 0x8}},
         .op = Op::Get,
         .index = 0,
         .count = 1},
        {.what = "briskomk3 peak hold",
         .name = "Orvo Briskomk3",
         .multiplier = 1,
         .numbers = {{"OptionMeterWord", 0x3800}},
         .op = Op::Get,
         .index = 1,
         .count = 7},
        {.what = "briskomk3 peak hold item",
         .name = "Orvo Molvan mk3",
         .multiplier = 1,
         .op = Op::ItemName,
         .index = 1,
         .item = 4,
         .answer = true,
         .text = "1 Min",
         .count = 4},
        {.what = "briskomk3 single: no word out",
         .name = "Orvo Briskomk3 Hybrid",
         .multiplier = 1,
         .numbers = {{"OptionMeterWord", 0}},
         .op = Op::Set,
         .index = 2,
         .error = kOrvoOutOfRange,
         .sent = ""},
        {.what = "sorvik none",
         .name = "Orvo Sorvik",
         .multiplier = 1,
         .op = Op::ItemName,
         .index = 0,
         .answer = false,
         .error = kOrvoOutOfRange},
        {.what = "pexar mk3 none",
         .name = "Orvo Pexar mk3",
         .multiplier = 1,
         .numbers = {{"OptionMeterWord", 0}},
         .op = Op::Get,
         .index = 0,
         .error = kOrvoOutOfRange},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Model m(c.name, c.multiplier, c.numbers);
        switch (c.op)
        {
        case Op::Info:
        {
            // The item count starts at 99, a number no row expects, so a call that answers true
            // without writing the count fails.
            OrvoNthOptionInfo info{c.index, 99, {}};
            EXPECT_EQ(m->GetNthOptionInfo(info), c.answer);
            // After a false answer the contents of the struct are not checked, so models are free
            // to leave them alone or write to them.
            if (c.answer)
            {
                EXPECT_STREQ(info.fName, c.text);
                EXPECT_EQ(info.fNumItems, c.count);
            }
            break;
        }
        case Op::ItemName:
        {
            OrvoNthOptionItemInfo info{c.index, c.item, {}};
            EXPECT_EQ(m->GetNthOptionItemInfo(m.exc, info), c.answer);
            if (c.answer)
            {
                EXPECT_STREQ(info.fName, c.text);
                // The index written back need not be the one asked for. Brisko at double rate is
                // asked for item 3 and answers with 4, whereas Zel3's item 6 comes back as 6.
                EXPECT_EQ(info.fItemIndex, c.count) << "the item index written back";
            }
            break;
        }
        case Op::Get:
        {
            // Starts at 99 for the same reason as above: a read of 0, as Molvan's at quad rate,
            // must really have been written.
            OrvoNthOption option{c.index, 99};
            m->GetNthOption(m.exc, option);
            // On an error the value is left out of the comparison; the row then checks just the
            // recorded error.
            if (!c.error)
            {
                EXPECT_EQ(option.fValue, c.count);
            }
            break;
        }
        case Op::Set:
        {
            // For a set, item carries the new value. Brisko's option 2 refuses 2 with
            // kOrvoOutOfRange and sends nothing.
            OrvoNthOption option{c.index, c.item};
            m->SetNthOption(m.exc, option);
            break;
        }
        }
        EXPECT_EQ(m.exc.fError, c.error);
        if (c.error)
        {
            // Option errors are recorded in the exception passed in, with this kind. The channel
            // conversions and mixer requests further down throw instead and use kOrvoHALError.
            EXPECT_EQ(m.exc.fKind, kOrvoMakerError);
        }
        if (c.sent)
        {
            EXPECT_EQ(m.Sent(), c.sent);
        }
    }
}

// Checks that the description and the setter agree: in each row the modes that have a name are
// exactly those that SetOpticalSource accepts. The choice shrinks with the rate on some models, so
// Brisko offers ADAT at single rate but not at double.
TEST(ModelClasses, OpticalModes)
{
    struct Case
    {
        const char* name;
        uint32_t multiplier;
        const char* names[4]; // modes 0-3; none: false
        // 0 means that even mode 0 is refused, as on the Pexar models; 3 means that modes 0 to 2
        // are sent.
        uint32_t refusedFrom; // first mode SetOpticalSource refuses
    };
    const Case cases[] = {
        {"Orvo Karvo", 1, {"None", "ADAT", "TOSLink", nullptr}, 3},
        {"Orvo Brisko", 1, {"None", "ADAT", nullptr, nullptr}, 2},
        {"Orvo Brisko", 2, {"None", nullptr, nullptr, nullptr}, 1},
        {"Orvo BriskoHD", 2, {"None", "ADAT", nullptr, nullptr}, 2},
        {"Orvo BriskoHD", 4, {"None", nullptr, nullptr, nullptr}, 1},
        {"Orvo Molvan", 1, {"None", "ADAT", "TOSLink", nullptr}, 3},
        {"Orvo Molvan", 4, {"None", nullptr, nullptr, nullptr}, 1},
        {"Orvo Pexar", 1, {nullptr, nullptr, nullptr, nullptr}, 0},
        {"Orvo Dravo", 1, {"None", "ADAT", nullptr, nullptr}, 2},
        {"Orvo Zel3", 1, {"Disabled", "Enabled", nullptr, nullptr}, 2},
        {"Orvo Zel4", 4, {"Disabled", nullptr, nullptr, nullptr}, 1},
        {"Orvo Karvomk3", 2, {"Disabled", "Enabled", nullptr, nullptr}, 2},
        {"Orvo Sorvik", 4, {"Disabled", nullptr, nullptr, nullptr}, 1},
        {"Orvo Pexar mk3", 1, {nullptr, nullptr, nullptr, nullptr}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(c.multiplier));
        Model m(c.name, c.multiplier);
        for (uint32_t n = 0; n < 4; ++n)
        {
            SCOPED_TRACE("mode " + std::to_string(n));
            // The marker shows whether the call wrote anything, since a refused mode must leave
            // the buffer untouched and not merely answer false.
            char text[16] = "#";
            EXPECT_EQ(m->GetNthOpticalSourceDesc(n, text, sizeof text), c.names[n] != nullptr);
            EXPECT_STREQ(text, c.names[n] ? c.names[n] : "#") << "written exactly when true";
            // One model serves all four modes, so the exception and the log start afresh for each.
            // Without that, the check of mode 1 would also find the OpticalInput=0 sent for mode
            // 0, and an error would stay visible in the next round.
            OrvoException exc{};
            m.engine.fSent.clear();
            // With true the key sent is OpticalInput and the value is the mode number itself,
            // unshifted. The table does not cover false.
            m->SetOpticalSource(exc, true, n);
            EXPECT_EQ(exc.fError, n >= c.refusedFrom ? kOrvoOutOfRange : 0);
            EXPECT_EQ(m.Sent(), n >= c.refusedFrom ? "" : "OpticalInput=" + std::to_string(n));
        }
    }
}

// Reads and sets of single banks, followed by the names of their states. A set reads the whole
// bank word, changes the bits of one bank and sends the word back, so the rows give a starting
// word and check that unrelated bits survive.
TEST(ModelClasses, Banks)
{
    struct Case
    {
        const char* what;
        const char* name;
        uint32_t multiplier = 1;
        std::map<std::string, int32_t> numbers = {};
        // The Zel models count banks from 0 to 3. On the mk3 models bank A is 1 and bank B is 2.
        // Zel4 also takes bank 5, which replaces the whole word instead of one bank's bits.
        uint32_t bank = 0;
        bool output = false;
        // Signed so that -1 can mean a read. The Zel rows set 0 for off, 1 for on and 2 for on
        // through the converter; on the mk3 models with optical banks 1 is ADAT and 2 is TOSLINK.
        int set = -1;               // a state to set, -1: read
        bool answer = false;        // of the read
        uint32_t state = 0;         // read
        const char* sent = nullptr; // by the set
    };
    // On the Zel models an input bank is bit n and an output bank is bit n + 8. Turning output
    // bank 3 on in 0x1 gives 0x801, sent as 2049. State 2 on output bank 1 gives 0x201, or 513,
    // and then sends a converter code as well. Bank 5 on Zel4 masks 0x12345 with 0xF0F, leaving
    // 0x305, or 773. An unknown bank or state still sends the word, unchanged: bank 7 sends 257
    // back for 0x101. On Briskomk3, TOSLINK on output B needs two bits, 0x200 and 0x400000,
    // together 4194816; going back to ADAT has to clear the upper one.
    const Case cases[] = {
        {.what = "zel input bank 2 on",
         .name = "Orvo Zel3",
         .numbers = {{"AudioBankControlKey", 0x4}},
         .bank = 2,
         .answer = true,
         .state = 1},
        {.what = "zel output bank 2 off",
         .name = "Orvo Zel3",
         .numbers = {{"AudioBankControlKey", 0x4}},
         .bank = 2,
         .output = true,
         .answer = true,
         .state = 0},
        {.what = "zel bank 4", .name = "Orvo Zel4", .numbers = {{"AudioBankControlKey", 0xF0F}}, .bank = 4},
        {.what = "zel set output bank 3",
         .name = "Orvo Zel3",
         .numbers = {{"AudioBankControlKey", 0x1}},
         .bank = 3,
         .output = true,
         .set = 1,
         .sent = "AudioBankControlKey=2049"},
        {.what = "zel clear input bank 0",
         .name = "Orvo Zel3",
         .numbers = {{"AudioBankControlKey", 0x101}},
         .bank = 0,
         .set = 0,
         .sent = "AudioBankControlKey=256"},
        {.what = "zel through the converter: the bank's first",
         .name = "Orvo Zel3",
         .numbers = {{"AudioBankControlKey", 0x1}},
         .bank = 1,
         .output = true,
         .set = 2,
         .sent = "AudioBankControlKey=513, SampleRateConvKey=10"},
        {.what = "zel through the converter, audio only with SDI on: none",
         .name = "Orvo Zel4",
         .numbers = {{"AudioBankControlKey", 0x8}, {"AudioOnlyMode", 1}},
         .bank = 2,
         .set = 2,
         .sent = "AudioBankControlKey=12, SampleRateConvKey=0"},
        {.what = "zel bank 7 unchanged",
         .name = "Orvo Zel3",
         .numbers = {{"AudioBankControlKey", 0x101}},
         .bank = 7,
         .set = 1,
         .sent = "AudioBankControlKey=257"},
        {.what = "zel4 whole word, masked by 0xF0F",
         .name = "Orvo Zel4",
         .bank = 5,
         .set = 0x12345,
         .sent = "AudioBankControlKey=773"},
        {.what = "zel3 has no bank 5",
         .name = "Orvo Zel3",
         .numbers = {{"AudioBankControlKey", 0x3}},
         .bank = 5,
         .set = 0x12345,
         .sent = "AudioBankControlKey=3"},
        {.what = "karvomk3 A input TOSLINK",
         .name = "Orvo Karvomk3",
         .numbers = {{"AudioBankControlKey", 0x10001}},
         .bank = 1,
         .answer = true,
         .state = 2},
        {.what = "karvomk3 B output ADAT",
         .name = "Orvo Karvomk3",
         .numbers = {{"AudioBankControlKey", 0x200}},
         .bank = 2,
         .output = true,
         .answer = true,
         .state = 1},
        {.what = "sorvik has no bank 2",
         .name = "Orvo Sorvik",
         .numbers = {{"AudioBankControlKey", 0x200}},
         .bank = 2,
         .output = true},
        {.what = "B output TOSLINK",
         .name = "Orvo Briskomk3",
         .numbers = {{"AudioBankControlKey", 0}},
         .bank = 2,
         .output = true,
         .set = 2,
         .sent = "AudioBankControlKey=4194816"},
        {.what = "then ADAT",
         .name = "Orvo Briskomk3",
         .numbers = {{"AudioBankControlKey", 0x400200}},
         .bank = 2,
         .output = true,
         .set = 1,
         .sent = "AudioBankControlKey=512"},
        {.what = "then off",
         .name = "Orvo Briskomk3",
         .numbers = {{"AudioBankControlKey", 0x200}},
         .bank = 2,
         .output = true,
         .set = 0,
         .sent = "AudioBankControlKey=0"},
        {.what = "state 7",
         .name = "Orvo Molvan mk3",
         .numbers = {{"AudioBankControlKey", 0x10101}},
         .bank = 1,
         .set = 7,
         .sent = "AudioBankControlKey=65793"},
        {.what = "pexar mk3 sends nothing", .name = "Orvo Pexar mk3", .bank = 1, .set = 1, .sent = ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Model m(c.name, c.multiplier, c.numbers);
        if (c.set >= 0)
        {
            // The setter answers false in all these rows, including those where it sends the new
            // word. Its return value says nothing about success, so the sent text is what counts.
            EXPECT_FALSE(m->SetBankEnable(m.exc, c.bank, c.output, static_cast<uint32_t>(c.set)));
            EXPECT_EQ(m.Sent(), c.sent);
            continue;
        }
        // A read that is refused must still write the state: those rows expect 0, not the 99 put
        // in here.
        uint32_t state = 99;
        EXPECT_EQ(m->GetBankEnable(m.exc, c.bank, c.output, &state), c.answer);
        EXPECT_EQ(state, c.state);
    }

    // The state names.
    struct Names
    {
        const char* name;
        bool audioOnly;
        // The count may be 0, as for Zel3's bank 3 in audio-only mode; last is null then and is
        // not compared.
        uint32_t bank, count; // names offered
        const char* last;
    };
    const Names names[] = {
        {"Orvo Zel3", false, 1, 2, "Enabled"},   {"Orvo Zel3", true, 3, 0, nullptr},
        {"Orvo Zel4", false, 3, 2, "Enabled"},   {"Orvo Karvomk3", false, 2, 3, "TOSLINK"},
        {"Orvo Sorvik", false, 1, 3, "TOSLINK"}, {"Orvo Pexar mk3", false, 1, 0, nullptr},
        {"Orvo Karvo", false, 1, 0, nullptr},
    };
    for (const Names& n : names)
    {
        SCOPED_TRACE(std::string(n.name) + " bank " + std::to_string(n.bank));
        Model m(n.name, 1, {{"AudioOnlyMode", n.audioOnly ? 1 : 0}});
        OrvoBankNthItemInfo info{};
        for (uint32_t i = 0; i < 4; ++i)
        {
            // The same struct is used for all four indexes, so after the loop it holds what index
            // 3 left in it. The check below the loop relies on that.
            info.fIndex = i;
            EXPECT_EQ(m->GetBankNthInfo(m.exc, n.bank, true, info), i < n.count);
            if (i + 1 == n.count)
            {
                EXPECT_STREQ(info.fName, n.last);
            }
        }
        // Applies to the models with three state names. Index 3 answers false there and yet fills
        // in a name, so a caller has to go by the return value and not by whether the name is
        // empty.
        if (n.count == 3)
        {
            EXPECT_STREQ(info.fName, "No supported") << "index 3 names itself unsupported";
        }
    }
}

// Walks each converter list as a caller would, by index until the answer is false, then reads the
// current setting and tries one choice past the end and the last valid one. The second half does
// the same for the audio delay, whose calls behave differently.
TEST(ModelClasses, ConverterListsAndAudioDelay)
{
    struct Case
    {
        const char* what;
        const char* name;
        uint32_t multiplier;
        std::map<std::string, int32_t> numbers;
        std::vector<std::string> list;
        // A position in the list, not the code kept in the registry. Code 13 on Zel3 with all
        // banks on is position 5, "ADAT Out x2", and code 9 on Zel4 at quad rate is position 7.
        uint32_t current;
    };
    // The list depends on the rate, the enabled banks and the audio-only mode, so the same code
    // can sit at another position or have none. Without a list the current setting is 0, even
    // though Briskomk3 at quad rate has code 3 in its registry.
    const Case cases[] = {
        {"zel single, all banks",
         "Orvo Zel3",
         1,
         {{"AudioBankControlKey", 0xF0F}, {"SampleRateConvKey", 13}},
         {"None", "AES/EBU In", "ADAT In 44.1/48", "ADAT In 88.2/96", "AES/EBU Out x2", "ADAT Out x2"},
         5},
        {"zel single, no banks", "Orvo Zel3", 1, {{"AudioBankControlKey", 0}}, {"None"}, 0},
        {"zel quad, any banks",
         "Orvo Zel4",
         4,
         {{"AudioBankControlKey", 0}, {"SampleRateConvKey", 9}},
         {"None", "SDI In x4", "AES/EBU In", "ADAT In 44.1/48", "ADAT In 88.2/96",
          "SDI/HDMI Out \xD6"
          "4",
          "AES/EBU Out \xD6"
          "2",
          "AES/EBU Out \xD6"
          "4",
          "ADAT Out \xD6"
          "2",
          "ADAT Out \xD6"
          "4"},
         7},
        {"zel quad, audio only with SDI",
         "Orvo Zel4",
         4,
         {{"AudioBankControlKey", 0x800}, {"AudioOnlyMode", 1}},
         {},
         0},
        {"briskomk3 double",
         "Orvo Briskomk3 Hybrid",
         2,
         {{"SampleRateConvKey", 6}},
         {"None", "AES/EBU In", "AES Out Slave to AES In", "AES/EBU Out 44.1", "AES/EBU Out 48",
          "AES/EBU Out 88.2", "AES/EBU Out 96"},
         6},
        {"briskomk3 quad", "Orvo Briskomk3", 4, {{"SampleRateConvKey", 3}}, {}, 0},
        {"karvomk3 has none", "Orvo Karvomk3", 1, {}, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Model m(c.name, c.multiplier, c.numbers);
        std::vector<std::string> list;
        OrvoBankNthItemInfo info{};
        // The limit of 20 ends the loop if a model never answers false; the longest list here has
        // 10 entries, so a runaway list fails the comparison instead of hanging the test.
        for (info.fIndex = 0; info.fIndex < 20 && m->GetSRCInfo(m.exc, info); ++info.fIndex)
            list.push_back(info.fName);
        EXPECT_EQ(list, c.list);
        EXPECT_EQ(m->GetCurrentSRCSetting(m.exc), c.current);
        // A choice in the list is sent by its code; past the list nothing. Both answer false.
        EXPECT_FALSE(m->SetSRC(m.exc, static_cast<uint32_t>(c.list.size())));
        // Has to come before the valid choice below, because the log is not cleared between the
        // two calls.
        EXPECT_EQ(m.Sent(), "");
        // An empty list has no last choice, and size() - 1 would wrap.
        if (!c.list.empty())
        {
            EXPECT_FALSE(m->SetSRC(m.exc, static_cast<uint32_t>(c.list.size() - 1)));
            // Checks that exactly one property went out; which code it carried is left open here.
            EXPECT_EQ(m.engine.fSent.size(), 1u);
        }
    }

    // For the delay the registry number is the choice itself: 6 is read back as 6 and choice 10 is
    // sent as 10, with no table of codes in between.
    Model zel("Orvo Zel3", 1, {{"AddAudioDelay", 6}});
    OrvoBankNthItemInfo info{10, {}};
    EXPECT_TRUE(zel->GetAddAudioDelayInfo(zel.exc, info));
    EXPECT_STREQ(info.fName, "2 1/2 frames");
    info.fIndex = 11;
    EXPECT_FALSE(zel->GetAddAudioDelayInfo(zel.exc, info));
    EXPECT_EQ(zel->GetCurrentAddAudioDelaySetting(zel.exc), 6u);
    // Unlike SetSRC, this answers true when the choice is sent and false when it is refused.
    EXPECT_TRUE(zel->SetAddAudioDelay(zel.exc, 10));
    EXPECT_FALSE(zel->SetAddAudioDelay(zel.exc, 11)) << "bounded by the choices";
    EXPECT_EQ(zel.exc.fError, kOrvoOutOfRange);
    // One entry for two calls: the refused 11 left no trace in the log.
    EXPECT_EQ(zel.Sent(), "AddAudioDelay=10");
}

// At quad rate the enabled banks no longer follow the bank word alone. With converter code 3 the
// word 0xF0F is reduced, and the input count and the output conversion must both go by the reduced
// form.
TEST(ModelClasses, QuadRateBanksFollowTheConverterOnTheVideoInterfaces)
{
    Model m("Orvo Zel3", 4, {{"AudioBankControlKey", 0xF0F}, {"SampleRateConvKey", 3}});
    // 0x103 is input banks 0 and 1 and output bank 0. Two input banks of eight make inputs 0 to
    // 15, hence the border checked next.
    EXPECT_EQ(m->GetAudioBanksEnabled(), 0x103u);
    EXPECT_TRUE(m->GetInputEnabled(m.exc, 15));
    EXPECT_FALSE(m->GetInputEnabled(m.exc, 16));
    // The one output bank has eight channels on four stereo buses counted from 1: channels 1 and 2
    // give bus 1, channels 7 and 8 give (8 - 1) / 2 + 1 = 4.
    for (uint32_t channel = 1; channel <= 8; ++channel)
    {
        uint32_t bus = 0;
        // Stops the test on a refusal, because bus would not hold an answer to compare.
        ASSERT_TRUE(m->ConvertOutputChannelToSeqVardexBus(channel, &bus));
        EXPECT_EQ(bus, (channel - 1) / 2 + 1);
    }
}

// On the Zel models reading the assignment can also change it: if the stored bus belongs to a
// disabled output bank, the getter picks another one and sends it. The rows therefore check both
// the answer and the log.
TEST(ModelClasses, PhonesAssignment)
{
    struct Case
    {
        const char* what;
        const char* name;
        std::map<std::string, int32_t> numbers;
        uint32_t answer;
        const char* sent;
    };
    // The numbers fit four buses per bank, counted from 1. Bus 4 is the last of bank 0; with just
    // output bank 1 on (0x200) it becomes 8, the last of bank 1. Bus 13 is the first of bank 3 and
    // becomes 1 when bank 0 alone is on. A stored 0 names no bus and becomes 1, while a missing
    // key answers 1 without sending anything. Bus 6 lies in an enabled bank and is left alone.
    const Case cases[] = {
        {"missing", "Orvo Pexar", {}, 1, ""},
        {"zel moves off a disabled bank",
         "Orvo Zel3",
         {{"PhonesAssign", 4}, {"AudioBankControlKey", 0x200}},
         8,
         "PhonesAssign=8"},
        {"zel back to the first bank",
         "Orvo Zel4",
         {{"PhonesAssign", 13}, {"AudioBankControlKey", 0x100}},
         1,
         "PhonesAssign=1"},
        {"zel zero", "Orvo Zel3", {{"PhonesAssign", 0}, {"AudioBankControlKey", 0xF00}}, 1, "PhonesAssign=1"},
        {"zel unchanged", "Orvo Zel3", {{"PhonesAssign", 6}, {"AudioBankControlKey", 0xF00}}, 6, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Model m(c.name, 1, c.numbers);
        EXPECT_EQ(m->GetPhonesAssign(m.exc), c.answer);
        EXPECT_EQ(m.Sent(), c.sent);
    }
    // Bounded by the buses a phones output can name, on every model that has one.
    for (const char* name : kAllModels)
    {
        SCOPED_TRACE(name);
        Model m(name, 1);
        // Four banks of four buses end at 16, so 17 is the first number past the widest range.
        m->SetPhonesAssign(m.exc, 17);
        // Any error will do, because the list also has models without a phones assignment, where
        // the reason for the refusal may be another one than the range.
        EXPECT_NE(m.exc.fError, 0);
        EXPECT_EQ(m.Sent(), "");
    }
}

// Item 0 is the main outs, 1 the return and 2 the meter source, as the keys in the last part of
// the test show. Choices are read by index: status 11 fills in a name and value, 12 marks a place
// that is unavailable, and 10 ends the list.
TEST(ModelClasses, GenericItems)
{
    struct Case
    {
        const char* what;
        const char* name;
        uint32_t multiplier;
        uint32_t banks;
        uint32_t item;
        // choices from index 0: "" unavailable (12); the list ends with 10
        std::vector<std::string> choices;
        // Shorter than choices when places are unavailable, since those have no value to compare.
        std::vector<uint32_t> values; // of the filled choices, in order
    };
    // An unavailable place keeps its index, so the following choices keep their values when banks
    // or the rate change. On Karvomk3 item 0 steps by 0x10: "TOSLINK A 1-2" at index 7 is 0x70 and
    // "ADAT Optical B 1-2" at index 11 is 0xB0. Item 1 steps by 0x100. The mixes start at 0x1000
    // wherever they stand, at index 15 on Karvomk3 Hybrid and at index 7 on Pexar mk3 Hybrid, so
    // their value cannot be worked out from the index.
    const Case cases[] = {
        {"karvomk3 double, A TOSLINK, B ADAT",
         "Orvo Karvomk3",
         2,
         0x40100 | 0x200,
         0,
         {"Main Out 1-2", "Analog 1-2", "Analog 3-4", "Analog 5-6", "Analog 7-8", "S/PDIF 1-2", "",
          "TOSLINK A 1-2", "", "", "", "ADAT Optical B 1-2", "ADAT Optical B 3-4", "", ""},
         {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x70, 0xB0, 0xC0}},
        {"karvomk3 quad return",
         "Orvo Karvomk3",
         4,
         0,
         1,
         {"", "Analog 1-2", "Analog 3-4", "Analog 5-6", "Analog 7-8", "", "", "", "", "", "", "", "", "", ""},
         {0x100, 0x200, 0x300, 0x400}},
        {"vizodi quad return: row 0 too",
         "Orvo Vizodi",
         4,
         0,
         1,
         {"Main Out 1-2", "Analog 1-2", "Analog 3-4", "Analog 5-6", "Analog 7-8", "", "", "", "", "", "", "",
          "", "", ""},
         {0, 0x100, 0x200, 0x300, 0x400}},
        {"karvomk3 hybrid single return: mixes",
         "Orvo Karvomk3 Hybrid",
         1,
         0,
         1,
         {"Main Out 1-2",
          "Analog 1-2",
          "Analog 3-4",
          "Analog 5-6",
          "Analog 7-8",
          "S/PDIF 1-2",
          "Phones 1-2",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "Mix 1",
          "Mix 2",
          "Mix 3",
          "Mix 4",
          "Mix 5",
          "Mix 6",
          "Mix 7",
          "Mix 8"},
         {0, 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x1000, 0x1100, 0x1200, 0x1300, 0x1400, 0x1500, 0x1600,
          0x1700}},
        {"pexar mk3 hybrid double return",
         "Orvo Pexar mk3 Hybrid",
         2,
         0,
         1,
         {"Main Out 1-2", "Analog 1-2", "Analog 3-4", "Analog 5-6", "Analog 7-8", "S/PDIF 1-2", "Phones 1-2",
          "Mix 1", "Mix 2", "Mix 3", "Mix 4", "Mix 5", "Mix 6", "Mix 7", "Mix 8"},
         {0, 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x1000, 0x1100, 0x1200, 0x1300, 0x1400, 0x1500, 0x1600,
          0x1700}},
        {"pexar mk3 hybrid quad return",
         "Orvo Pexar mk3 Hybrid",
         4,
         0,
         1,
         {"Main Out 1-2", "Analog 1-2", "Analog 3-4", "Analog 5-6", "Analog 7-8", "", "Phones 1-2"},
         {0, 0x100, 0x200, 0x300, 0x400, 0x600}},
        {"sorvik quad return",
         "Orvo Sorvik",
         4,
         0x100,
         1,
         {"Main Out 1-2", "Phones 1-2", "Analog 1-2", "", "", "", "", "Mix 1", "Mix 2", "Mix 3", "Mix 4",
          "Mix 5", "Mix 6", "Mix 7", "Mix 8"},
         {0, 0x100, 0x200, 0x1000, 0x1100, 0x1200, 0x1300, 0x1400, 0x1500, 0x1600, 0x1700}},
        {"sorvik single, TOSLINK, no letter",
         "Orvo Sorvik",
         1,
         0x40100,
         0,
         {"Main Out 1-2", "Phones 1-2", "Analog 1-2", "TOSLINK 1-2", "", "", ""},
         {0, 0x10, 0x20, 0x30}},
        {"briskomk3 double meters",
         "Orvo Briskomk3",
         2,
         0x1,
         2,
         {"Analog Out", "Optical In", "", "", "", "AES/EBU - S/PDIF"},
         {0, 1, 5}},
        {"briskomk3 quad meters",
         "Orvo Briskomk3 Hybrid",
         4,
         0x303,
         2,
         {"Analog Out", "", "", "", "", ""},
         {0}},
        {"karvomk3 has no meters", "Orvo Karvomk3", 1, 0x303, 2, {}, {}},
        {"zel has no items", "Orvo Zel3", 1, 0xF0F, 0, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The registry map holds signed numbers, and brace initialization refuses the narrowing
        // from uint32_t without a cast.
        Model m(c.name, c.multiplier, {{"AudioBankControlKey", static_cast<int32_t>(c.banks)}});
        std::vector<std::string> choices;
        std::vector<uint32_t> values;
        OrvoGenericNthItemInfo info{};
        uint32_t status = 0;
        // Bounded at 40 so that a list without an end still stops; the status is then not 10 and
        // the check after the loop fails.
        for (info.fIndex = 0; info.fIndex < 40; ++info.fIndex)
        {
            status = m->GetGenericItemInfo(m.exc, c.item, info);
            if (status == 10)
                break;
            // An unknown status leaves the whole test, so the rows after it and the sets below are
            // not run.
            ASSERT_TRUE(status == 11 || status == 12) << status;
            // An unavailable place is stored as an empty string to keep the later choices at their
            // own index; whatever the model left in fName is ignored for it.
            choices.push_back(status == 11 ? info.fName : "");
            if (status == 11)
                values.push_back(info.fValue);
        }
        EXPECT_EQ(status, 10u);
        EXPECT_EQ(choices, c.choices);
        EXPECT_EQ(values, c.values);
    }

    // Sets and current settings.
    Model b("Orvo Briskomk3", 1, {{"OptionMeterWord", 0x3805}, {"ReturnAssignKey", 0x300}});
    EXPECT_EQ(b->GetCurrentGenericItemSetting(b.exc, 2), 5u);
    EXPECT_EQ(b->GetCurrentGenericItemSetting(b.exc, 1), 0x300u);
    // MainOutsAssignKey is not in the registry, and a missing assignment reads as 0.
    EXPECT_EQ(b->GetCurrentGenericItemSetting(b.exc, 0), 0u);
    EXPECT_TRUE(b->SetGenericItem(b.exc, 2, 3));
    EXPECT_TRUE(b->SetGenericItem(b.exc, 0, 0x40));
    // The source field ends at 7. Letting 8 through would set a bit outside the field, in the part
    // of the word that belongs to other options.
    EXPECT_FALSE(b->SetGenericItem(b.exc, 2, 8)) << "the meter source has three bits";
    // An item that does not exist answers true although nothing is sent for it, as the log in the
    // next check shows. True is therefore no proof that a change went out.
    EXPECT_TRUE(b->SetGenericItem(b.exc, 9, 1));
    // 14339 is 0x3803: the source went from 5 to 3 and the 0x3800 beside it was kept. The main
    // outs value is sent as given, 0x40 being 64.
    EXPECT_EQ(b.Sent(), "OptionMeterWord=14339, MainOutsAssignKey=64");
    Model k("Orvo Karvomk3", 1);
    // Fails just when the call answers true and has also sent something. Either a false answer or
    // an empty log satisfies it, so the return value for a model without meters is left open.
    EXPECT_FALSE(k->SetGenericItem(k.exc, 2, 3) && !k.Sent().empty());
    Model missing("Orvo Briskomk3", 1);
    // The new source has to be merged into the existing word. Without that word the other bits are
    // unknown, so sending the source alone would overwrite them.
    EXPECT_FALSE(missing->SetGenericItem(missing.exc, 2, 3)) << "no meter word: nothing sent";
    EXPECT_EQ(missing.Sent(), "");
}

// ---- stream-channel conversions

const uint32_t kRaises = 1000, kFalse = 1001;

// Turns the three possible outcomes into one number that fits in a table: the converted value on
// true, kFalse on false and kRaises on an exception. Both markers lie above every converted value
// in the tables, including 255.
uint32_t Convert(PlugInDevice* d, bool input, uint32_t channel)
{
    try
    {
        // 77 is expected by no row, so a conversion that answers true without writing its result
        // shows up as a mismatch.
        uint32_t out = 77;
        const bool ok = input ? d->ConvertInputChannelToSeqVardexInput(channel, &out)
                              : d->ConvertOutputChannelToSeqVardexBus(channel, &out);
        return ok ? out : kFalse;
    }
    catch (const OrvoException& e)
    {
        // Checked here once for every conversion that raises. These are non-fatal checks, so the
        // marker is still returned and the row goes on.
        EXPECT_EQ(e.fKind, kOrvoHALError);
        EXPECT_EQ(e.fError, kAudioHardwareIllegalOperationError);
        return kRaises;
    }
}

// Follows each model's stream channels from 1 up to the first one outside. How a model reports the
// outside, by an exception or by false, differs between models and even between the two directions
// of one model, and is part of what is tested.
TEST(ModelClasses, StreamChannelConversions)
{
    struct Case
    {
        const char* what;
        const char* name;
        uint32_t multiplier;
        // On the mk3 models ADAT on input A is 0x1, on input B 0x2, on output A 0x100 and on
        // output B 0x200. TOSLINK adds 0x10000, 0x100000, 0x40000 or 0x400000 to the matching bit.
        // The optical banks change how many channels a stream has, so they move everything behind
        // them.
        uint32_t banks;
        bool input;
        std::vector<uint32_t> from1; // answers for channels 1, 2, ...; the last one is past the table
    };
    // N is an accepted channel: the conversion answers true and writes 255 in place of an input
    // number. That is different from F, where it answers false.
    const uint32_t R = kRaises, F = kFalse, N = 255;
    // Outputs come in stereo pairs, so each bus stands twice in a row, and several pairs may lead
    // to the same bus, as 11 and 12 do on Karvomk3 at double rate. The order is the stream's and
    // not the mixer's: Zozovoz2's channels 1 and 2 are inputs 8 and 9, and channel 3 is input 0.
    // On the Zel models the enabled banks are packed together: with banks 1 and 3 on (0xA),
    // channel 8 is input 15 and channel 9 jumps to 24, the first of bank 3.
    const Case cases[] = {
        {"karvo", "Orvo Karvo", 1, 0, true, {R}},
        {"brisko out", "Orvo Brisko", 1, 0, false, {F}},
        {"zozovoz2 in", "Orvo Zozovoz2", 1, 0, true, {8, 9, 0,  1,  2,  3,  4,  5,  6,  7,  10, 11,
                                                      N, N, 12, 13, 14, 15, 16, 17, 18, 19, F}},
        {"zozovoz2 out", "Orvo Zozovoz2", 1, 0, false, {6, 6, 2, 2, 3, 3, 4,  4,  5,  5,  7, 7,
                                                        1, 1, 8, 8, 9, 9, 10, 10, 11, 11, F}},
        {"briskoHD quad in", "Orvo BriskoHD", 4, 0, true, {0, 1, 2, 3, 4, 5, 6, 7, R}},
        {"briskoHD quad out", "Orvo BriskoHD", 4, 0, false, {1, 1, 2, 2, 3, 3, 4, 4, F}},
        {"molvan quad in", "Orvo Molvan", 4, 0, true, {0, 1, 2, 3, 4, 5, 6, 7, F}},
        {"molvan quad out", "Orvo Molvan", 4, 0, false, {1, 1, 2, 2, 3, 3, 4, 4, R}},
        {"pexar out", "Orvo Pexar", 1, 0, false, {6, 6, 2, 2, 3, 3, 4, 4, 5, 5, 7, 7, 1, 1, R}},
        {"dravo in",
         "Orvo Dravo",
         2,
         0,
         true,
         {0, 1, 2, 3, 4, 5, 6, 7, N, N, 8, 9, 10, 11, 12, 13, 14, 15, R}},
        {"glendo in", "Orvo Fenno", 1, 0, true, {0, 1, 2, 3, 8, 9, N, N, R}},
        {"glendo out", "Orvo Glendo", 1, 0, false, {2, 2, 6, 6, 7, 7, 1, 1, R}},
        {"zel banks 1 and 3 in",
         "Orvo Zel3",
         1,
         0xA,
         true,
         {8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31, F}},
        {"karvomk3 single A ADAT B TOSLINK in",
         "Orvo Karvomk3",
         1,
         0x1 | 0x2 | 0x100000,
         true,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, N, N, N, N, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, R}},
        {"karvomk3 double A disabled out", "Orvo Karvomk3", 2, 0, false, {1,  1,  2,  2,  3,  3,  4,
                                                                          4,  0,  0,  5,  5,  11, 11,
                                                                          12, 12, 11, 11, 12, 12, F}},
        {"karvomk3 single A TOSLINK out", "Orvo Vizodi", 1, 0x40100, false, {1,  1,  2,  2,  3,  3,  4,  4,
                                                                             0,  0,  6,  6,  5,  5,  7,  7,
                                                                             11, 11, 12, 12, 13, 13, 14, 14,
                                                                             12, 12, 13, 13, 14, 14, F}},
        {"briskomk3 quad in", "Orvo Briskomk3", 4, 0, true, {0, 1, 2, 3, 4, 5, 6, 7, N, N, R}},
        {"briskomk3 quad out", "Orvo Briskomk3", 4, 0, false, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, F}},
        {"briskomk3 double A TOSLINK in",
         "Orvo Briskomk3 Hybrid",
         2,
         0x10001,
         true,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, N, N, 12, 13, R}},
        {"briskomk3 double disabled out", "Orvo Briskomk3", 2, 0, false, {0,  0,  1,  1,  2,  2,  3, 3,
                                                                          4,  4,  5,  5,  6,  6,  8, 8,
                                                                          12, 12, 13, 13, 13, 13, F}},
        {"pexar mk3 quad out", "Orvo Pexar mk3", 4, 0, false, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 6, 6, F}},
        {"pexar mk3 double in", "Orvo Pexar mk3 Hybrid", 2, 0, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, N, N, R}},
        {"molvan mk3 quad in",
         "Orvo Molvan mk3",
         4,
         0x3,
         true,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, N, N, N, N, F}},
        {"molvan mk3 single A ADAT B TOSLINK out",
         "Orvo Molvan mk3",
         1,
         0x100 | 0x200 | 0x400000,
         false,
         {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, F}},
        {"molvan mk3 double A TOSLINK B ADAT out",
         "Orvo Molvan mk3",
         2,
         0x40100 | 0x200,
         false,
         {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, F}},
        {"sorvik single TOSLINK in",
         "Orvo Sorvik",
         1,
         0x10001 | 0x40100,
         true,
         {0, 1, 2, 3, 4, 5, 6, 7, N, N, N, N, 8, 9, R}},
        {"sorvik single TOSLINK out",
         "Orvo Sorvik",
         1,
         0x10001 | 0x40100,
         false,
         {0, 0, 1, 1, 2, 2, 3, 3, F}},
        {"sorvik quad out", "Orvo Sorvik", 4, 0x100, false, {0, 0, 1, 1, 2, 2, F}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Model m(c.name, c.multiplier, {{"AudioBankControlKey", static_cast<int32_t>(c.banks)}});
        // Channels count from 1 and the table from 0. The last entry is the first channel past the
        // stream, so the border is tested along with the valid channels.
        for (uint32_t channel = 1; channel <= c.from1.size(); ++channel)
        {
            SCOPED_TRACE("channel " + std::to_string(channel));
            EXPECT_EQ(Convert(m.device.get(), c.input, channel), c.from1[channel - 1]);
        }
        // Channel 0 must be reported the same way as the first channel past the end. An
        // implementation that subtracts 1 first has to watch for the wrap to a huge unsigned
        // number.
        const uint32_t past = c.from1.back();
        EXPECT_EQ(Convert(m.device.get(), c.input, 0), past == N ? F : past) << "channel 0 is outside";
    }
    // Zel: a channel above 32 raises.
    Model zel("Orvo Zel4", 1, {{"AudioBankControlKey", 0xF0F}});
    // With all four banks on, channel 32 is the last one, input 31. The table has the other
    // border: with two banks on, channel 17 answers false, because it is below 33 but beyond the
    // enabled banks.
    EXPECT_EQ(Convert(zel.device.get(), true, 32), 31u);
    EXPECT_EQ(Convert(zel.device.get(), true, 33), kRaises);
    EXPECT_EQ(Convert(zel.device.get(), false, 33), kRaises);
}

// The capability depends on the key being there and, if it is a number, on that number not being
// 0. Karvo answers false even with the key present, so the key counts on models that look at it.
TEST(ModelClasses, ZozovozAudioCapability)
{
    Model absent("Orvo Zozovoz2", 1);
    EXPECT_FALSE(absent->GetDeviceIsAudioCapable());
    Model text("Orvo Zozovoz2", 1);
    // Added after the device was attached to the engine, so the answer holds only if the registry
    // is read at the time of the call and not kept from earlier.
    text.engine.fTexts["AudioCapableKey"] = "yes";
    EXPECT_TRUE(text->GetDeviceIsAudioCapable()) << "present but no number";
    Model zero("Orvo Zozovoz2", 1, {{"AudioCapableKey", 0}});
    EXPECT_FALSE(zero->GetDeviceIsAudioCapable());
    Model base("Orvo Karvo", 1);
    base.engine.fTexts["AudioCapableKey"] = "yes";
    EXPECT_FALSE(base->GetDeviceIsAudioCapable());
}

// ---- a sequencer's mixer requests

// What the model sent as one "Set" list, as text: each change's property and its value's keys.
std::string Describe(CFTypeRef v)
{
    // Lets a change that carries no value appear in the text instead of being handed to
    // CFGetTypeID, which needs a real object.
    if (!v)
        return "none";
    // Booleans have their own type in Core Foundation and two shared instances, so comparing the
    // pointer is enough. They print as words, which keeps true apart from the number 1.
    if (CFGetTypeID(v) == CFBooleanGetTypeID())
        return v == kCFBooleanTrue ? "true" : "false";
    if (CFGetTypeID(v) == CFNumberGetTypeID())
    {
        // Read as a 64-bit integer, so a float sent by its bit pattern prints as that integer: 0.5
        // has the pattern 0x3F000000 and appears as 1056964608.
        int64_t n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
        return std::to_string(n);
    }
    if (CFGetTypeID(v) == CFStringGetTypeID())
        return Text(static_cast<CFStringRef>(v));
    if (CFGetTypeID(v) == CFArrayGetTypeID())
    {
        // Elements are described by recursion, with a space between them, so lists of dictionaries
        // come out nested in their original order.
        std::string out = "[";
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(v)); ++i)
            out += (i ? " " : "") + Describe(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(v), i));
        return out + "]";
    }
    if (CFGetTypeID(v) == CFDictionaryGetTypeID())
    {
        std::string out = "{";
        // A dictionary has no order of its own, so the keys are asked for in a fixed one to get a
        // stable text. Keys outside this list do not appear in the text; a new key has to be added
        // here before a row can check it.
        for (const char* key : {"Property", "Reset", "Enable", "Input", "Output", "Volume", "Pan", "Value"})
        {
            CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
            // The value is borrowed from the dictionary and must not be released. The text starts
            // as "{", so a size above 1 means that an entry is already there and a space is due.
            if (CFTypeRef x = CFDictionaryGetValue(static_cast<CFDictionaryRef>(v), k))
                out += std::string(out.size() > 1 ? " " : "") + key + "=" + Describe(x);
            // The key string was created in this round and belongs to it, so it is released
            // whether or not the dictionary had it.
            CFRelease(k);
        }
        return out + "}";
    }
    return "?";
}

// Keeps reads as they are and replaces the log of writes. The base class would reduce a change
// list to the number 0; this one stores the key and the full description in fSets, and fSent stays
// empty.
class Recording : public Engine
{
public:
    std::vector<std::string> fSets;
    void SendProperty(CFStringRef key, CFTypeRef value) override
    {
        fSets.push_back(Text(key) + " " + Describe(value));
    }
};

// Requests are collected until one has the commit bit, and then go out as a single "Set" whose
// last entry is an Action. The table covers merging, clamping, number formats and the requests
// that have to be refused by an exception.
TEST(SequencerMixer, RequestsBecomeOneChangeListPerCommit)
{
    using V = OrvoCoreAudio::VardexControl;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        const char* model;
        // Each request is its flag bits, input channel, output channel, volume and pan. In the
        // rows 0x1 commits, 0x2 routes, 0x4 unroutes, 0x8 sets the volume, 0x10 the pan, 0x20
        // turns the overlay on and 0x80 resets. So 0x19 is volume and pan with a commit, and 0x8
        // alone stays queued.
        std::vector<V> requests;
        bool refused; // the last request
        // One string for each commit that had something to send. A commit with nothing pending
        // sends no list at all, and neither does a refused request.
        std::vector<std::string> sets;
        // The Zel rows need the bank word, because their input conversion depends on the enabled
        // banks; without banks channel 1 would have no input to change.
        std::map<std::string, int32_t> numbers = {}; // the driver's registry numbers
    };
    // Channels pass through the conversions first: input 1 is Input=0 on Pexar but Input=8 on
    // Zozovoz2, and output 3 on Pexar is bus 2. Integer models scale the volume by 32768, so 0.5
    // gives 16384 and 1.5 is cut to 32768. Karvomk3 gets float patterns, with the pan moved from
    // 0..1 to -1..1: 0.75 becomes 0.5, sent as 1056964608, and 0.25 becomes -0.5, sent as
    // -1090519040. Zel3 and Zel4 get integers, 0.25 as 32. A repeated volume is dropped, while an
    // unroute, Output=65535, is sent each time.
    const Case cases[] = {
        {"same volume twice: one entry",
         "Orvo Pexar",
         {{0x8, 1, 0, 0.5f, 0}, {0x8, 1, 0, 0.5f, 0}, {0x1, 0, 0, 0, 0}},
         false,
         {"Set [{Property=SequencerVardex Value={Input=0 Volume=16384}} {Property=Action Value=2}]"}},
        {"commit with nothing pending", "Orvo Pexar", {{0x1, 0, 0, 0, 0}}, false, {}},
        {"volume above 1 taken as 1",
         "Orvo Pexar",
         {{0x9, 2, 0, 1.5f, 0}},
         false,
         {"Set [{Property=SequencerVardex Value={Input=1 Volume=32768}} {Property=Action Value=2}]"}},
        {"pan as a float pattern on effects models",
         "Orvo Karvomk3",
         {{0x11, 1, 0, 0, 0.75f}},
         false,
         {"Set [{Property=SequencerVardex Value={Input=0 Pan=1056964608}} {Property=Action Value=2}]"}},
        {"volume and pan as float patterns on effects models",
         "Orvo Karvomk3",
         {{0x19, 1, 0, 0.5f, 0.25f}},
         false,
         {"Set [{Property=SequencerVardex Value={Input=0 Volume=1056964608 Pan=-1090519040}} "
          "{Property=Action Value=2}]"}},
        {"Zel3: the integers its box decodes",
         "Orvo Zel3",
         {{0x19, 1, 0, 0.5f, 0.25f}},
         false,
         {"Set [{Property=SequencerVardex Value={Input=0 Volume=16384 Pan=32}} {Property=Action Value=2}]"},
         {{"AudioBankControlKey", 0xF0F}}},
        {"Zel4: the same box, the same integers",
         "Orvo Zel4",
         {{0x19, 1, 0, 0.5f, 0.25f}},
         false,
         {"Set [{Property=SequencerVardex Value={Input=0 Volume=16384 Pan=32}} {Property=Action Value=2}]"},
         {{"AudioBankControlKey", 0xF0F}}},
        {"route",
         "Orvo Pexar",
         {{0x3, 1, 3, 0, 0}},
         false,
         {"Set [{Property=SequencerVardex Value={Input=0 Output=2}} {Property=Action Value=1}]"}},
        {"unroute every time",
         "Orvo Pexar",
         {{0x5, 1, 0, 0, 0}, {0x5, 1, 0, 0, 0}},
         false,
         {"Set [{Property=SequencerVardex Value={Input=0 Output=65535}} {Property=Action Value=1}]",
          "Set [{Property=SequencerVardex Value={Input=0 Output=65535}} {Property=Action Value=1}]"}},
        {"reset with route",
         "Orvo Pexar",
         {{0x83, 1, 3, 0, 0}},
         false,
         {"Set [{Property=SequencerVardex Value={Reset=true Input=0 Output=2}} {Property=Action Value=3}]"}},
        {"overlay on without conversions",
         "Orvo Karvo",
         {{0x21, 0, 0, 0, 0}},
         false,
         {"Set [{Property=SequencerVardex Value={Enable=true}} {Property=Action Value=1}]"}},
        {"route to an output the model cannot convert: nothing of the route is sent",
         "Orvo Zozovoz2",
         {{0x3, 1, 99, 0, 0}, {0xB, 1, 99, 0.5f, 0}},
         false,
         {"Set [{Property=SequencerVardex Value={Input=8 Volume=16384}} {Property=Action Value=2}]"}},
        {"a channel without conversions", "Orvo Karvo", {{0x9, 1, 0, 0.5f, 0}}, true, {}},
        {"even output", "Orvo Pexar", {{0x3, 1, 4, 0, 0}}, true, {}},
        {"negative volume", "Orvo Pexar", {{0x9, 1, 0, -0.1f, 0}}, true, {}},
        {"volume NaN", "Orvo Pexar", {{0x9, 1, 0, nan, 0.5f}}, true, {}},
        {"volume infinite", "Orvo Pexar", {{0x9, 1, 0, inf, 0.5f}}, true, {}},
        {"pan NaN", "Orvo Pexar", {{0x11, 1, 0, 0.5f, nan}}, true, {}},
        {"pan infinite", "Orvo Pexar", {{0x11, 1, 0, 0.5f, -inf}}, true, {}},
        {"route and unroute", "Orvo Pexar", {{0x7, 1, 3, 0, 0}}, true, {}},
        {"refused after a queued one: that one stays",
         "Orvo Pexar",
         {{0x8, 1, 0, 0.25f, 0}, {0x9, 1, 0, nan, 0}},
         true,
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Declared before the device so that it is destroyed after it. Model cannot be used here
        // because it contains a plain Engine, whose log would lose the change lists.
        Recording engine;
        engine.fNumbers = c.numbers;
        AudioDriverPlugInHostInfo info{};
        std::unique_ptr<PlugInDevice> d(CreateDeviceForName(c.model, info));
        d->SetEngineStandIn(&engine);
        for (size_t i = 0; i < c.requests.size(); ++i)
        {
            // Just the last request of a row may be refused. Those before it have to return 0, so
            // a failure can be tied to the one request the row is about.
            const bool last = i + 1 == c.requests.size();
            if (last && c.refused)
            {
                // A request that returns normally reaches the recorded failure; one that throws
                // skips it and has its kind and error checked. The failure is non-fatal, so the
                // comparison of the sent lists still runs.
                try
                {
                    d->ControlVardex(c.requests[i]);
                    ADD_FAILURE() << "not refused";
                }
                catch (const OrvoException& e)
                {
                    EXPECT_EQ(e.fKind, kOrvoHALError);
                    EXPECT_EQ(e.fError, kAudioHardwareIllegalOperationError);
                }
            }
            else
                EXPECT_EQ(d->ControlVardex(c.requests[i]), 0);
        }
        // Also shows that a refused request sends nothing of itself or of what was queued before
        // it: in the last row the volume of 0.25 is waiting without a commit, and no list goes
        // out.
        EXPECT_EQ(engine.fSets, c.sets);
    }
}
} // namespace
