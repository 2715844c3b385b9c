/*
 * Checks how user client calls are validated against their declared argument shapes, and how
 * privileges depend on the calling task. TableClient provides an old-style table of six methods
 * which record or return what they were handed. Args packs one call into the argument structure,
 * and externalMethod either looks up the table by selector or follows a dispatch record passed to
 * it. The tests send fitting and misfitting calls down both routes and compare return codes,
 * output sizes and results.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "iocore/IOUserClient.h"
#include "libkern/KernelTask.h"

namespace
{
// Old-style methods of every kind, recording what they were given.
class TableClient : public IOUserClient
{
    OSDeclareDefaultStructors(TableClient)

public:
    // Kept in the object because getTargetAndMethodForIndex hands out pointers to its entries,
    // which must stay valid after that call returns.
    IOExternalMethod fMethods[6];
    uint8_t fLastIn[16];
    IOByteCount fLastInSize;

    bool initWithTask(task_t t, void* sec, UInt32 type) override
    {
        if (!IOUserClient::initWithTask(t, sec, type))
            return false;
        // The last two numbers depend on the kind: byte sizes for structures, counts for scalars.
        // Entry 0 takes 8 bytes and gives 4, while entry 5 takes two scalars and gives one. The
        // cast hides each method's real signature, so kind and parameter list have to be kept in
        // step by hand.
        IOExternalMethod m[6] = {
            {nullptr, (IOMethod)&TableClient::StructInOut, kIOUCStructIStructO, 8, 4},
            {nullptr, (IOMethod)&TableClient::ScalarInStructIn, kIOUCScalarIStructI, 0, 4},
            {nullptr, (IOMethod)&TableClient::ScalarInStructOut, kIOUCScalarIStructO, 0, 12},
            {nullptr, (IOMethod)&TableClient::NoArguments, kIOUCScalarIScalarO, 0, 0},
            {nullptr, (IOMethod)&TableClient::VariableIn, kIOUCStructIStructO, kIOUCVariableStructureSize, 8},
            {nullptr, (IOMethod)&TableClient::AddScalars, kIOUCScalarIScalarO, 2, 1},
        };
        std::memcpy(fMethods, m, sizeof m);
        return true;
    }
    // Null for an index past the table is what makes selector 6 come back as unsupported.
    IOExternalMethod* getTargetAndMethodForIndex(IOService** target, UInt32 index) override
    {
        if (index >= 6)
            return nullptr;
        *target = this;
        return &fMethods[index];
    }

    // The two sizes travel differently: the input size is the number itself carried in a
    // pointer-sized argument, while the output size is a real pointer through which the method
    // reports how much it wrote.
    IOReturn StructInOut(void* in, void* out, void* inSize, void* outSize)
    {
        uint32_t a, b;
        std::memcpy(&a, in, 4);
        std::memcpy(&b, static_cast<uint8_t*>(in) + 4, 4);
        uint32_t sum = a + b;
        std::memcpy(out, &sum, 4);
        fLastInSize = reinterpret_cast<uintptr_t>(inSize);
        *static_cast<IOByteCount*>(outSize) = 4;
        return kIOReturnSuccess;
    }
    IOReturn ScalarInStructIn(void* in, void* inSize)
    {
        fLastInSize = reinterpret_cast<uintptr_t>(inSize);
        // The table fixes this input at 4 bytes, so a checked call stays well within the 16-byte
        // buffer.
        std::memcpy(fLastIn, in, fLastInSize);
        return kIOReturnSuccess;
    }
    IOReturn ScalarInStructOut(void* out, void* outSize)
    {
        std::memset(out, 0x5A, 12);
        *static_cast<IOByteCount*>(outSize) = 12;
        return kIOReturnSuccess;
    }
    // Returns a code that no size check in these tests gives, so the caller can tell that the
    // method itself ran.
    IOReturn NoArguments() { return kIOReturnNoPower; }
    IOReturn VariableIn(void*, void* out, void* inSize, void* outSize)
    {
        uint64_t n = reinterpret_cast<uintptr_t>(inSize);
        // Hands the received input size back as the output, which lets the test see what a
        // variable-size entry was told.
        std::memcpy(out, &n, 8);
        *static_cast<IOByteCount*>(outSize) = 8;
        return kIOReturnSuccess;
    }
    // Scalars arrive by value in the pointer arguments, and just the result is a real address: 40
    // and 2 store 42.
    IOReturn AddScalars(void* a, void* b, void* result)
    {
        *static_cast<uint64_t*>(result) = reinterpret_cast<uintptr_t>(a) + reinterpret_cast<uintptr_t>(b);
        return kIOReturnSuccess;
    }
};

// Stores the pointers without copying the data, so the buffers must outlive the call. Fields not
// named here are zero.
IOExternalMethodArguments Args(const uint64_t* scalars, uint32_t nScalars, const void* in, uint32_t inSize,
                               uint64_t* scalarOut, uint32_t nOut, void* out, uint32_t outSize)
{
    IOExternalMethodArguments a{};
    a.scalarInput = scalars;
    a.scalarInputCount = nScalars;
    a.structureInput = in;
    a.structureInputSize = inSize;
    a.scalarOutput = scalarOut;
    a.scalarOutputCount = nOut;
    a.structureOutput = out;
    a.structureOutputSize = outSize;
    return a;
}
} // namespace

OSDefineMetaClassAndStructors(TableClient, IOUserClient)

TEST(IOUserClient, OldStyleTablesAreCheckedAgainstTheirSizes)
{
    auto* uc = new TableClient;
    // Goes through the base type because the three-argument override in TableClient hides the
    // four-argument overload. The table still has to be filled on this path, as the calls below
    // depend on it.
    ASSERT_TRUE(static_cast<IOUserClient*>(uc)->initWithTask(kernel_task, nullptr, 0, nullptr));
    // Two little-endian 32-bit numbers, 1 and 2, which entry 0 adds up to 3.
    uint8_t in[32] = {1, 0, 0, 0, 2, 0, 0, 0};
    uint8_t out[32] = {};
    uint64_t scalars[3] = {40, 2, 9};
    uint64_t sOut[2] = {};
    struct Case
    {
        uint32_t selector;
        uint32_t nScalars, inSize, nOut, outSize;
        IOReturn expect;
        uint32_t expectOutSize;
    } cases[] = {
        {0, 0, 8, 0, 4, kIOReturnSuccess, 4},     {0, 0, 7, 0, 4, kIOReturnBadArgument, 4}, // input too small
        {0, 0, 8, 0, 8, kIOReturnBadArgument, 8}, // output of the wrong size
        {0, 1, 8, 0, 4, kIOReturnBadArgument, 4}, // scalars where none are taken
        {1, 0, 4, 0, 0, kIOReturnSuccess, 0},     {1, 0, 5, 0, 0, kIOReturnBadArgument, 0},
        {2, 0, 0, 0, 12, kIOReturnSuccess, 12},   {2, 0, 0, 0, 11, kIOReturnBadArgument, 11},
        {3, 0, 0, 0, 0, kIOReturnNoPower, 0}, // the method's own result
        {3, 0, 1, 0, 0, kIOReturnBadArgument, 0}, {4, 0, 0, 0, 8, kIOReturnSuccess, 8}, // any input size
        {4, 0, 24, 0, 8, kIOReturnSuccess, 8},    {5, 2, 0, 1, 0, kIOReturnSuccess, 0},
        {5, 3, 0, 1, 0, kIOReturnBadArgument, 0}, {5, 2, 0, 2, 0, kIOReturnBadArgument, 0},
        {6, 0, 0, 0, 0, kIOReturnUnsupported, 0}, // no such method
    };
    for (const Case& c : cases)
    {
        std::memset(out, 0, sizeof out);
        auto a = Args(scalars, c.nScalars, in, c.inSize, sOut, c.nOut, out, c.outSize);
        EXPECT_EQ(uc->externalMethod(c.selector, &a), c.expect) << "selector " << c.selector;
        // A rejected call leaves the size as the caller gave it: 11 bytes offered to selector 2
        // fail and remain 11.
        EXPECT_EQ(a.structureOutputSize, c.expectOutSize) << "selector " << c.selector;
    }
    // What the methods saw and gave.
    auto a = Args(nullptr, 0, in, 8, nullptr, 0, out, 4);
    uc->externalMethod(0, &a);
    uint32_t sum;
    std::memcpy(&sum, out, 4);
    EXPECT_EQ(sum, 3u);
    EXPECT_EQ(uc->fLastInSize, 8u);
    a = Args(nullptr, 0, in, 24, nullptr, 0, out, 8);
    uc->externalMethod(4, &a);
    uint64_t seenSize;
    std::memcpy(&seenSize, out, 8);
    EXPECT_EQ(seenSize, 24u);
    a = Args(scalars, 2, nullptr, 0, sOut, 1, nullptr, 0);
    EXPECT_EQ(uc->externalMethod(5, &a), kIOReturnSuccess);
    EXPECT_EQ(sOut[0], 42u);
    uc->release();
}

TEST(IOUserClient, DispatchRecordsAreCheckedExactly)
{
    auto* uc = new TableClient;
    ASSERT_TRUE(static_cast<IOUserClient*>(uc)->initWithTask(kernel_task, nullptr, 0, nullptr));
    // Static because the handler below has to convert to a plain function pointer and so cannot
    // capture a local variable.
    static int calls;
    // Reset by hand, since a static keeps its value if the test is repeated in the same process.
    calls = 0;
    IOExternalMethodDispatch d{[](OSObject*, void*, IOExternalMethodArguments* args) -> IOReturn
                               {
                                   calls++;
                                   args->scalarOutput[0] = args->scalarInput[0] * 2;
                                   return kIOReturnSuccess;
                               },
                               1, 0, 1, 0};
    uint64_t in[2] = {21, 0};
    uint64_t out[2] = {};
    auto ok = Args(in, 1, nullptr, 0, out, 1, nullptr, 0);
    // The record takes the place of the table: selector 0 there wants 8 bytes of structure, yet
    // this call with one scalar each way succeeds and doubles 21 to 42.
    EXPECT_EQ(uc->externalMethod(0, &ok, &d, uc, nullptr), kIOReturnSuccess);
    EXPECT_EQ(out[0], 42u);
    auto extra = Args(in, 2, nullptr, 0, out, 1, nullptr, 0);
    EXPECT_EQ(uc->externalMethod(0, &extra, &d, uc, nullptr), kIOReturnBadArgument);
    uint8_t s[4];
    auto withStruct = Args(in, 1, s, 4, out, 1, nullptr, 0);
    EXPECT_EQ(uc->externalMethod(0, &withStruct, &d, uc, nullptr), kIOReturnBadArgument);
    // Still 1 after two rejected calls, so a mismatch is caught before the handler runs.
    EXPECT_EQ(calls, 1);
    IOExternalMethodDispatch empty{nullptr, 0, 0, 0, 0};
    // The call passes one scalar where this record declares none, yet the answer is unsupported
    // and not bad argument: the absent function decides first.
    EXPECT_EQ(uc->externalMethod(0, &ok, &empty, uc, nullptr), kIOReturnUnsupported);
    uc->release();
}

TEST(IOUserClient, PrivilegeFollowsTheTaskUser)
{
    task root{0, 1, false};
    task user{1000, 2, false};
    EXPECT_EQ(IOUserClient::clientHasPrivilege(&root, "root"), kIOReturnSuccess);
    EXPECT_EQ(IOUserClient::clientHasPrivilege(&user, "root"), kIOReturnNotPrivileged);
    EXPECT_EQ(IOUserClient::clientHasPrivilege(kernel_task, "root"), kIOReturnSuccess);
    // A task that is refused "root" is still granted this one, so the outcome depends on the
    // privilege asked for as well as on the task.
    EXPECT_EQ(IOUserClient::clientHasPrivilege(&user, "foreground"), kIOReturnSuccess);
}
