// Reading and writing a large item tree (about 200,000 items), each measured in the same run
// against libxml2 alone doing the same work. The ratios are reported as counters named x_<baseline>:
// our time / baseline time (lower is faster; 1.0 would be no overhead at all).
//
// Read baseline: a bare pull-reader pass over the same document that fetches everything the
// tree is made from (each element's local name and empty flag, every attribute's name and
// value, every text node's value) and frees the reader. Each side reads from a string stream
// of its own, made and freed inside its timing; the tree side is timed up to and including
// freeing the tree.
//
// Write baseline: the text writer producing the same bytes from a prepared list of calls whose
// texts are ready as UTF-8 but whose numbers (integers, doubles, the hexadecimal lines of raw
// bytes) are formatted inside the timed pass, with std::to_chars and a digit table.
#include "XML/XMLSerializable.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorbine;

namespace
{

// With the sets and the top container this makes 1000 * 201 + 1 = 201,001 items, 40 of each of the
// five kinds in every set.
const int kSets = 1000;
const int kItemsPerSet = 200;

UString U(std::string const& text)
{
    return UString(text, UString::kUTF8Encoding);
}

boost::shared_ptr<ContainerItem> MakeTree()
{
    auto top = CreateContainer(U("configurations"));
    for (int s = 0; s < kSets; ++s)
    {
        auto set = top->AddContainerItem(U("set " + std::to_string(s)));
        for (int i = 0; i < kItemsPerSet; ++i)
        {
            const std::string name = "item" + std::to_string(i);
            switch (i % 5)
            {
            case 0:
                // Values run from -1000 to 195 * 999 - 1000 = 193,805, so both signs and several
                // lengths of number occur.
                set->AddItem(CreateSInt32(U(name), i * s - 1000));
                break;
            case 1:
                // Gives whole and broken values: item 21 is exactly 3, item 6 is 0.857142... The
                // two are written with different precision.
                set->AddDoubleItem(U(name), i / 7.0);
                break;
            case 2:
                // The ampersand makes both writers escape the text and both readers resolve it
                // again.
                set->AddUStringItem(U(name), U("Text value number " + std::to_string(i) + " & more"));
                break;
            case 3:
                set->AddItem(CreateOSType(U(name), ItemCode("abcd")));
                break;
            default:
            {
                // 24 bytes fill one line of 16 and leave a shorter one of 8, so the uneven last
                // line is covered too.
                auto buffer = boost::make_shared<RawDataBuffer>(24);
                for (unsigned long b = 0; b < 24; ++b)
                {
                    // The cast keeps the low eight bits: b = 23 and i = 199 give 4577, which is
                    // stored as 225.
                    buffer->fBytes[b] = static_cast<unsigned char>(b * i);
                }
                set->AddItem(CreateRawData(U(name), buffer));
            }
            }
        }
    }
    return top;
}

// The text-writer calls that produce our document, with UTF-8 arguments ready.
struct Call
{
    enum Kind
    {
        kRaw,
        kStart,
        kAttribute,
        kIntegerAttribute, // "value" with `integer` in decimal
        kDoubleAttribute,  // "value" with `real` as DoubleToUStringPrecise writes it
        kHexString,        // the bytes `a` as lowercase hexadecimal text
        kString,
        kEnd
    } kind;
    // What the two strings hold depends on the kind: `a` is the raw text, element name, attribute
    // name, bytes or string content, and `b` is used only as the value of a kAttribute call.
    std::string a;
    std::string b;
    long integer = 0;
    double real = 0;
};

std::string Break(int depth)
{
    return "\n" + std::string(static_cast<size_t>(depth), '\t');
}

// Walks the tree depth first and appends the calls in document order. The result has to match the
// tree's own output byte for byte, line breaks and tabs included, or BM_WriteItemTree refuses to
// run; a change to the written format must be repeated here.
void Prepare(Item const& item, int depth, std::vector<Call>& calls)
{
    const unsigned long t = item.GetType();
    // The type code is four characters packed with the first in the highest byte: 0x61626364
    // becomes the element name "abcd".
    const std::string type = {char(t >> 24), char(t >> 16), char(t >> 8), char(t)};
    calls.push_back({Call::kRaw, Break(depth), {}});
    calls.push_back({Call::kStart, type, {}});
    calls.push_back({Call::kAttribute, "name", item.GetName().utf8_str()});
    // Set once something has been put on lines of its own below the element, so that the end tag
    // gets its own line as well. String items leave it false, since a break before their end tag
    // would become part of the text.
    bool content = false;
    switch (t)
    {
    case Item::kSInt32Type:
        calls.push_back({Call::kIntegerAttribute, {}, {}, static_cast<SInt32Item const&>(item).fValue});
        break;
    case Item::kDoubleType:
        calls.push_back({Call::kDoubleAttribute, {}, {}, 0, static_cast<DoubleItem const&>(item).fValue});
        break;
    case Item::kOSTypeType:
        calls.push_back({Call::kAttribute, "value",
                         OSTypeToUString(static_cast<OSTypeItem const&>(item).fValue).utf8_str()});
        break;
    case Item::kUStringType:
        calls.push_back({Call::kString, static_cast<UStringItem const&>(item).fValue.utf8_str(), {}});
        break;
    case Item::kRawDataType:
    {
        RawDataBuffer const& buffer = *static_cast<RawDataItem const&>(item).fValue;
        // Attributes can only be written while the start tag is open, so the size must come before
        // the lines of bytes.
        calls.push_back({Call::kAttribute, "size", std::to_string(buffer.fSize)});
        for (unsigned long start = 0; start < buffer.fSize; start += 16)
        {
            // For 24 bytes the lines cover 0 to 16 and 16 to 24. An empty buffer yields no line at
            // all and leaves `content` false.
            const unsigned long end = start + 16 < buffer.fSize ? start + 16 : buffer.fSize;
            calls.push_back({Call::kRaw, Break(depth + 1), {}});
            // Built from a pair of pointers because the bytes may hold zeros, at which a C string
            // would end; the first byte of each of our buffers is one.
            calls.push_back({Call::kHexString,
                             std::string(reinterpret_cast<char const*>(buffer.fBytes.get()) + start,
                                         reinterpret_cast<char const*>(buffer.fBytes.get()) + end),
                             {}});
            content = true;
        }
        break;
    }
    case Item::kContainerType:
    {
        ContainerItem const& set = static_cast<ContainerItem const&>(item);
        for (unsigned long i = 0; i < set.GetNumItems(); ++i)
        {
            Prepare(*set.GetNthItem(i), depth + 1, calls);
            content = true;
        }
        break;
    }
    }
    if (content)
    {
        calls.push_back({Call::kRaw, Break(depth), {}});
    }
    calls.push_back({Call::kEnd, {}, {}});
}

// Returning the full length tells libxml2 that all the bytes were taken.
int WriteToString(void* context, char const* buffer, int length)
{
    static_cast<std::ostringstream*>(context)->write(buffer, length);
    return length;
}

// The streams belong to the callers, for reading as for writing, so closing has nothing to do but
// report success.
int CloseNothing(void*)
{
    return 0;
}

// The result points into the string and is valid only while that string lives unchanged.
xmlChar const* X(std::string const& s)
{
    return reinterpret_cast<xmlChar const*>(s.c_str());
}

xmlChar const* X(char const* s)
{
    return reinterpret_cast<xmlChar const*>(s);
}

std::string WriteWithTextWriter(std::vector<Call> const& calls)
{
    static const char kHex[] = "0123456789abcdef";
    // Large enough for the longest fixed double, 309 digits with sign, point and six decimals, and
    // for a line of 16 bytes as 32 hexadecimal digits, each with its closing zero.
    char number[400];
    std::ostringstream out;
    // The writer takes over the output buffer and frees it along with itself.
    xmlTextWriterPtr writer =
        xmlNewTextWriter(xmlOutputBufferCreateIO(WriteToString, CloseNothing, &out, nullptr));
    xmlTextWriterStartDocument(writer, nullptr, "UTF-8", nullptr);
    for (Call const& call : calls)
    {
        switch (call.kind)
        {
        case Call::kRaw:
            // Raw text is passed on without escaping, which suits the line breaks and tabs it is
            // used for.
            xmlTextWriterWriteRaw(writer, X(call.a));
            break;
        case Call::kStart:
            xmlTextWriterStartElement(writer, X(call.a));
            break;
        case Call::kAttribute:
            xmlTextWriterWriteAttribute(writer, X(call.a), X(call.b));
            break;
        case Call::kIntegerAttribute:
            *std::to_chars(number, number + sizeof number - 1, call.integer).ptr = 0;
            // std::to_chars writes no closing zero, so it is put at the returned end; the limit of
            // one less than the array keeps room for it.
            xmlTextWriterWriteAttribute(writer, X("value"), X(number));
            break;
        case Call::kDoubleAttribute:
        {
            double integral;
            // Whole values are written without decimals and others with six: 3.0 gives "3" and 6 /
            // 7.0 gives "0.857143".
            const int precision = std::modf(call.real, &integral) == 0.0 ? 0 : 6;
            *std::to_chars(number, number + sizeof number - 1, call.real, std::chars_format::fixed, precision)
                 .ptr = 0;
            xmlTextWriterWriteAttribute(writer, X("value"), X(number));
            break;
        }
        case Call::kHexString:
        {
            // Each byte becomes two digits, high half first: 0xA7 gives "a7". Without the cast to
            // unsigned char, a byte above 0x7F could be negative where char is signed and index
            // outside the table.
            char* p = number;
            for (char byte : call.a)
            {
                *p++ = kHex[static_cast<unsigned char>(byte) >> 4];
                *p++ = kHex[static_cast<unsigned char>(byte) & 0x0F];
            }
            *p = 0;
            xmlTextWriterWriteString(writer, X(number));
            break;
        }
        case Call::kString:
            xmlTextWriterWriteString(writer, X(call.a));
            break;
        case Call::kEnd:
            // An element that has received no content is closed here in the short form "/>".
            xmlTextWriterEndElement(writer);
            break;
        }
    }
    // Freeing the writer flushes what it still buffers into the stream, so it must come before the
    // string is taken.
    xmlFreeTextWriter(writer);
    return out.str();
}

// The last block may be short, and the read after it yields 0, which libxml2 takes as the end of
// the input.
int ReadFromStream(void* context, char* buffer, int length)
{
    std::istream* in = static_cast<std::istream*>(context);
    in->read(buffer, length);
    return static_cast<int>(in->gcount());
}

long PullReaderPass(std::string const& document)
{
    std::istringstream in(document);
    xmlTextReaderPtr reader =
        xmlReaderForIO(ReadFromStream, CloseNothing, &in, nullptr, nullptr, XML_PARSE_NOENT);
    // Touches each fetched text so that none of the calls can be left out.
    long sum = 0;
    auto touch = [&sum](xmlChar const* text) { sum += text != nullptr ? text[0] : 0; };
    // The reader returns 1 for each node, 0 at the end and -1 on an error, so either of the last
    // two ends the loop.
    while (xmlTextReaderRead(reader) == 1)
    {
        const int type = xmlTextReaderNodeType(reader);
        sum += type;
        if (type == XML_READER_TYPE_ELEMENT)
        {
            touch(xmlTextReaderConstLocalName(reader));
            // Asked while the reader still stands on the element, before it moves on to the
            // attributes.
            sum += xmlTextReaderIsEmptyElement(reader);
            for (int more = xmlTextReaderMoveToFirstAttribute(reader); more == 1;
                 more = xmlTextReaderMoveToNextAttribute(reader))
            {
                touch(xmlTextReaderConstName(reader));
                touch(xmlTextReaderConstValue(reader));
            }
            xmlTextReaderMoveToElement(reader);
        }
        else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA)
        {
            // The white space between elements has a node type of its own, so the indentation adds
            // only its type to the sum.
            touch(xmlTextReaderConstValue(reader));
        }
    }
    xmlFreeTextReader(reader);
    return sum;
}

struct Fixture
{
    // Initialised before the constructor's body runs, which relies on the tree being complete.
    boost::shared_ptr<ContainerItem> tree = MakeTree();
    std::vector<Call> calls;
    std::string document;

    Fixture()
    {
        // These calls and the resource_list element make up the frame around the tree, which is
        // therefore prepared at depth 1.
        calls.push_back({Call::kRaw, "\n", {}});
        calls.push_back({Call::kRaw, "\n", {}});
        calls.push_back({Call::kStart, "resource_list", {}});
        Prepare(*tree, 1, calls);
        calls.push_back({Call::kRaw, "\n", {}});
        calls.push_back({Call::kEnd, {}, {}});
        // The tree's own writer produces the document, which serves both as the input of the read
        // benchmark and as the bytes the write baseline has to match.
        std::ostringstream out;
        tree->WriteToFile(&out);
        document = out.str();
    }
};

// Both benchmarks use the one fixture, so the tree is built once, on the first call, and neither
// of them may change it.
Fixture& Shared()
{
    static Fixture sFixture;
    return sFixture;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_ReadItemTree(benchmark::State& state)
{
    Fixture& f = Shared();
    // The first read of a process pays for the memory the heap takes from the system: one
    // untimed pass of each kind first.
    benchmark::DoNotOptimize(PullReaderPass(f.document));
    {
        std::istringstream in(f.document);
        benchmark::DoNotOptimize(ReadContainerFromFile(&in, kLanguageEnglishUS));
    }
    double ours = 0, baseline = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(PullReaderPass(f.document));
        auto t1 = std::chrono::steady_clock::now();
        // Declared outside the block so that the result of the check survives it; the block's end
        // frees the tree and the stream before t2 is taken.
        bool whole = false;
        {
            std::istringstream in(f.document);
            auto tree = ReadContainerFromFile(&in, kLanguageEnglishUS);
            whole = tree != nullptr && tree->GetNumItems() == static_cast<unsigned long>(kSets);
        }
        auto t2 = std::chrono::steady_clock::now();
        if (!whole)
        {
            // A failed read ends the run before its times are added. If it is the first iteration,
            // the baseline is still 0 and the ratio below falls back to 0.
            state.SkipWithError("the tree did not read back");
            break;
        }
        baseline += Seconds(t1 - t0);
        ours += Seconds(t2 - t1);
    }
    state.counters["x_pull_reader"] = baseline > 0 ? ours / baseline : 0;
    state.counters["pull_reader_ms"] =
        benchmark::Counter(baseline * 1000, benchmark::Counter::kAvgIterations);
    state.counters["item_tree_ms"] = benchmark::Counter(ours * 1000, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.document.size()));
}

void BM_WriteItemTree(benchmark::State& state)
{
    Fixture& f = Shared();
    // Besides checking the bytes, this gives the baseline its untimed first pass; the block below
    // does the same for the tree's writer.
    if (WriteWithTextWriter(f.calls) != f.document)
    {
        state.SkipWithError("the baseline does not write the same bytes");
        return;
    }
    {
        std::ostringstream out;
        f.tree->WriteToFile(&out);
    }
    double ours = 0, baseline = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(WriteWithTextWriter(f.calls).size());
        auto t1 = std::chrono::steady_clock::now();
        std::ostringstream out;
        f.tree->WriteToFile(&out);
        // Takes the finished string out of the stream, as WriteWithTextWriter does on returning,
        // so both sides pay for that copy.
        benchmark::DoNotOptimize(out.str().size());
        auto t2 = std::chrono::steady_clock::now();
        baseline += Seconds(t1 - t0);
        ours += Seconds(t2 - t1);
    }
    state.counters["x_text_writer"] = baseline > 0 ? ours / baseline : 0;
    state.counters["text_writer_ms"] =
        benchmark::Counter(baseline * 1000, benchmark::Counter::kAvgIterations);
    state.counters["item_tree_ms"] = benchmark::Counter(ours * 1000, benchmark::Counter::kAvgIterations);
    // The library works out the rate over the whole iteration, which holds both passes, so it is
    // not the speed of the tree's writer alone.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.document.size()));
}

} // namespace

BENCHMARK(BM_ReadItemTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteItemTree)->Unit(benchmark::kMillisecond);
