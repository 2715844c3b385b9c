/*
 * Drives service matching, notifications, termination and driver bundle loading with a fake bus
 * object and a driver whose behaviour is set by its personality. A typical test fills the
 * catalogue, attaches a nub below the resource service, registers it, and then looks at which
 * client the nub has gained. Drivers append their start, stop and message calls to one global
 * list, so a test can compare the exact order of events. The fixture empties the catalogue and
 * that list before a test, and afterwards terminates and releases the nubs made through it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "iocore/IOService.h"
#include "support/BoundedWait.h"
#include "support/TestPaths.h"

namespace
{
// Has no lock. TestDriver is what writes to it, and the test that registers from several threads
// adds no personalities, so no driver logs from those threads.
std::vector<std::string> gEvents;

// A bus object that drivers match against.
class TestNub : public IOService
{
    OSDeclareDefaultStructors(TestNub)

public:
    // Returns an initialised nub that is neither attached nor registered. The caller owns the one
    // reference and has to release it.
    static TestNub* make(const char* name, UInt32 model)
    {
        auto* n = new TestNub;
        n->init(nullptr);
        n->setName(name);
        n->setProperty("Model", model, 32);
        return n;
    }
    // Family matching: personalities may ask for a model.
    bool matchPropertyTable(OSDictionary* table, SInt32*) override { return compareProperty(table, "Model"); }
};

// Takes its behaviour from properties, which come from the matched personality: ScoreBonus raises
// the probe score, RefuseProbe withdraws the candidate and FailStart makes start fail.
class TestDriver : public IOService
{
    OSDeclareDefaultStructors(TestDriver)

public:
    // The score comes in holding the personality's own value and is adjusted in place: 50 with a
    // ScoreBonus of 1000 leaves as 1050. Returning null drops the candidate however high its score
    // is.
    IOService* probe(IOService* provider, SInt32* score) override
    {
        auto* bonus = OSDynamicCast(OSNumber, getProperty("ScoreBonus"));
        if (bonus)
            *score += static_cast<SInt32>(bonus->unsigned32BitValue());
        if (getProperty("RefuseProbe"))
            return nullptr;
        return IOService::probe(provider, score);
    }
    bool start(IOService* provider) override
    {
        // Logged before the FailStart check, so a failed attempt shows up in the event list too.
        // The fallback test depends on this.
        gEvents.push_back(std::string("start ") + getName());
        if (getProperty("FailStart"))
            return false;
        return IOService::start(provider);
    }
    void stop(IOService* provider) override
    {
        gEvents.push_back(std::string("stop ") + getName());
        IOService::stop(provider);
    }
    IOReturn message(UInt32 type, IOService* provider, void* arg) override
    {
        // The fixed text, the space and eight hex digits take 17 characters, which leaves room for
        // a name of 46. snprintf would cut off a longer one.
        char buf[64];
        std::snprintf(buf, sizeof buf, "message %s %08x", getName(), type);
        gEvents.push_back(buf);
        return IOService::message(type, provider, arg);
    }
};

// Builds a personality that binds TestDriver to a TestNub of the given model. The dictionary keeps
// its own reference to each value, so the local ones are dropped straight after insertion. The
// caller owns the result and normally hands it to AddPersonalities.
OSDictionary* Personality(const char* name, UInt32 model, UInt32 score)
{
    OSDictionary* p = OSDictionary::withCapacity(6);
    OSString* s = OSString::withCString("TestDriver");
    p->setObject(kIOClassKey, s);
    s->release();
    s = OSString::withCString("TestNub");
    p->setObject(kIOProviderClassKey, s);
    s->release();
    s = OSString::withCString(name);
    p->setObject("IORegistryEntryName", s);
    s->release();
    OSNumber* n = OSNumber::withNumber(model, 32);
    p->setObject("Model", n);
    n->release();
    n = OSNumber::withNumber(score, 32);
    p->setObject(kIOProbeScoreKey, n);
    n->release();
    return p;
}

// Takes over the caller's reference to each dictionary. Extra keys such as FailStart must
// therefore be set before this call, and the pointers should not be used after it.
void AddPersonalities(std::initializer_list<OSDictionary*> list)
{
    OSArray* a = OSArray::withCapacity(4);
    for (OSDictionary* p : list)
    {
        a->setObject(p);
        p->release();
    }
    IOCatalogueAddDrivers(a);
    a->release();
}

// Puts the nub in the registry without registering it, so no driver is matched yet. The caller's
// reference stays with the caller.
IOService* Attach(TestNub* nub)
{
    nub->attach(IOService::getResourceService());
    return nub;
}

// Collects the services a notification reports, in order of arrival. The pointers are not retained
// and serve for identity comparison. The notifier holds the address of this object, so it must be
// removed before the object goes out of scope.
struct Seen
{
    std::vector<IOService*> services;
    static bool Handler(void* target, void*, IOService* s, IONotifier*)
    {
        static_cast<Seen*>(target)->services.push_back(s);
        return true;
    }
};

// Copies the names into strings, so the result can still be compared after the clients have gone.
// Expects every client to be a registry entry, because the cast result is used unchecked.
std::vector<std::string> ClientNames(IOService* s)
{
    std::vector<std::string> out;
    OSIterator* it = s->getClientIterator();
    while (OSObject* o = it->getNextObject())
        out.push_back(OSDynamicCast(IORegistryEntry, o)->getName());
    it->release();
    return out;
}

class Registry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IOCatalogueReset();
        gEvents.clear();
    }
    void TearDown() override
    {
        for (TestNub* n : fNubs)
        {
            // Termination comes before the release: it stops attached drivers and takes the nub
            // out of matching, whereas dropping this reference alone would leave the nub attached
            // and visible to the next test. A nub that the test already terminated just returns
            // false here.
            n->terminate();
            n->release();
        }
        IOCatalogueReset();
    }
    // Makes and attaches a nub but leaves registering to the test, which can then pick the moment
    // when matching happens. The fixture owns the reference, so tests must not release it.
    TestNub* nub(const char* name, UInt32 model)
    {
        TestNub* n = TestNub::make(name, model);
        Attach(n);
        fNubs.push_back(n);
        return n;
    }
    std::vector<TestNub*> fNubs;
};
} // namespace

// Personalities and matching dictionaries name classes by string, and these definitions are what
// make "TestNub" and "TestDriver" known to the runtime under those names.
OSDefineMetaClassAndStructors(TestNub, IOService)
OSDefineMetaClassAndStructors(TestDriver, IOService)

TEST_F(Registry, TheBestProbeScoreStartsAndTheOthersGo)
{
    // Four candidates compete for model 7. "low" stays at 100, "high" reaches 50 + 1000 = 1050,
    // "refused" has 5000 but its probe returns null, and "other" has 9000 but asks for model 8. So
    // "high" must win.
    OSDictionary* low = Personality("low", 7, 100);
    OSDictionary* high = Personality("high", 7, 50);
    OSNumber* bonus = OSNumber::withNumber(1000, 32);
    high->setObject("ScoreBonus", bonus); // probe raises it above "low"
    bonus->release();
    OSDictionary* refused = Personality("refused", 7, 5000);
    refused->setObject("RefuseProbe", kOSBooleanTrue);
    OSDictionary* otherModel = Personality("other", 8, 9000);
    AddPersonalities({low, high, refused, otherModel});

    TestNub* n = nub("nub", 7);
    // Matching, probing and starting are done when this returns, which is why the checks that
    // follow need no wait.
    n->registerService();
    EXPECT_EQ(gEvents, (std::vector<std::string>{"start high"}));
    EXPECT_EQ(ClientNames(n), (std::vector<std::string>{"high"}));
    // The started driver carries its personality.
    IOService* drv = n->getClient();
    // Still 50, not 1050: the bonus changed the score passed through probe and left the
    // personality's property alone.
    EXPECT_EQ(OSDynamicCast(OSNumber, drv->getProperty(kIOProbeScoreKey))->unsigned32BitValue(), 50u);
    EXPECT_EQ(drv->getProvider(), n);
}

// "first" leads with 900 against 100, so it is tried first, logs its start and returns false. The
// next best candidate then gets its turn, and the failed one must not remain attached as a client.
TEST_F(Registry, AFailedStartFallsBackToTheNextCandidate)
{
    OSDictionary* first = Personality("first", 3, 900);
    first->setObject("FailStart", kOSBooleanTrue);
    AddPersonalities({first, Personality("second", 3, 100)});
    TestNub* n = nub("nub", 3);
    n->registerService();
    EXPECT_EQ(gEvents, (std::vector<std::string>{"start first", "start second"}));
    EXPECT_EQ(ClientNames(n), (std::vector<std::string>{"second"}));
}

TEST_F(Registry, PersonalitiesFromAnInfoPlist)
{
    std::string path = std::string(std::getenv("HOME")) + "/Info.plist";
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before the catalogue reads the file.
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.example.testdriver</string>
  <key>IOKitPersonalities</key><dict>
    <key>Model 12</key><dict>
      <key>IOClass</key><string>TestDriver</string>
      <key>IOProviderClass</key><string>TestNub</string>
      <key>IORegistryEntryName</key><string>fromplist</string>
      <key>Model</key><integer>12</integer>
      <key>ForceFixedID</key><true/>
    </dict>
  </dict>
</dict></plist>)";
    ASSERT_TRUE(IOCatalogueAddDriversFromInfoPlist(path.c_str()));
    EXPECT_FALSE(IOCatalogueAddDriversFromInfoPlist((path + ".missing").c_str()));
    TestNub* n = nub("nub", 12);
    n->registerService();
    IOService* drv = n->getClient();
    ASSERT_NE(drv, nullptr);
    EXPECT_STREQ(drv->getName(), "fromplist");
    // A plist true value becomes the shared boolean object, so comparing pointers is enough.
    EXPECT_EQ(drv->getProperty("ForceFixedID"), kOSBooleanTrue);
    // The identifier stands at the top level of the plist, outside the personality, so loading has
    // to copy it into each personality for the driver to carry it.
    EXPECT_TRUE(
        OSDynamicCast(OSString, drv->getProperty("CFBundleIdentifier"))->isEqualTo("com.example.testdriver"));
}

TEST_F(Registry, PublishNotificationsReportExistingAndNewServices)
{
    TestNub* a = nub("a", 21);
    TestNub* b = nub("b", 22);
    a->registerService();
    b->registerService();
    // Attached but never registered, so it must not appear in any of the lists below.
    TestNub* unregistered = nub("c", 23);
    (void)unregistered;

    Seen seen;
    OSDictionary* m = IOService::serviceMatching("TestNub");
    IONotifier* note = IOService::addMatchingNotification(gIOPublishNotification, m, Seen::Handler, &seen);
    ASSERT_NE(note, nullptr);
    // Both nubs registered before the notification existed, so they were delivered during the call
    // that added it, in registration order.
    EXPECT_EQ(seen.services, (std::vector<IOService*>{a, b}));
    TestNub* d = nub("d", 24);
    d->registerService();
    d->registerService(); // a second registration is not a second arrival
    EXPECT_EQ(seen.services, (std::vector<IOService*>{a, b, d}));

    Seen gone;
    // Uses the same matching dictionary a second time. The test keeps its own reference throughout
    // and gives it up at the end.
    IONotifier* term = IOService::addMatchingNotification(gIOTerminatedNotification, m, Seen::Handler, &gone);
    EXPECT_TRUE(gone.services.empty()); // nothing has gone yet
    b->terminate();
    EXPECT_EQ(gone.services, (std::vector<IOService*>{b}));
    // A second termination reports false and, as the list above was already checked, the fixture
    // can terminate this nub again during teardown.
    EXPECT_FALSE(b->terminate());

    // Both notifiers go before the test body ends, because teardown terminates the remaining nubs
    // and would otherwise call handlers that point at the destroyed Seen objects. Registering "e"
    // afterwards shows that removal works: the count stays at 3.
    note->remove();
    term->remove();
    nub("e", 25)->registerService();
    EXPECT_EQ(seen.services.size(), 3u);
    m->release();
}

TEST_F(Registry, MatchingByClassNamePropertyAndLocation)
{
    TestNub* a = nub("alpha", 31);
    TestNub* b = nub("beta", 32);
    a->setLocation("1f");
    a->registerService();
    b->registerService();

    // Takes over the dictionary passed in and releases it, so calls can build one inline. Counting
    // is limited to TestNub objects, since a query for a base class may also return other
    // services.
    auto count = [](OSDictionary* m)
    {
        unsigned n = 0;
        OSIterator* it = IOService::getMatchingServices(m);
        while (OSObject* o = it->getNextObject())
            n += OSDynamicCast(TestNub, o) ? 1 : 0;
        it->release();
        m->release();
        return n;
    };
    const OSSymbol* model = OSSymbol::withCString("Model");
    // The first 32 is the value, equal to the model of "beta", and the second is the width in
    // bits.
    OSNumber* v32 = OSNumber::withNumber(32, 32);
    OSDictionary* byLocation = IOService::serviceMatching("TestNub");
    OSString* loc = OSString::withCString("1f");
    // Adds a location to the class match, and both have to hold: two nubs fit the class, but just
    // "alpha" has location "1f".
    byLocation->setObject(kIOLocationMatchKey, loc);
    loc->release();
    EXPECT_EQ(count(IOService::serviceMatching("TestNub")), 2u);
    // Class matching accepts subclasses, so asking for the base class finds both nubs as well.
    EXPECT_EQ(count(IOService::serviceMatching("IOService")), 2u);
    EXPECT_EQ(count(IOService::serviceMatching("NoSuchClass")), 0u);
    EXPECT_EQ(count(IOService::nameMatching("beta")), 1u);
    EXPECT_EQ(count(IOService::propertyMatching(model, v32)), 1u);
    EXPECT_EQ(count(byLocation), 1u);
    EXPECT_STREQ(a->getLocation(), "1f");
    EXPECT_EQ(b->getLocation(), nullptr);
    v32->release();
    model->release();

    b->terminate();
    EXPECT_EQ(count(IOService::serviceMatching("TestNub")), 1u);
}

TEST_F(Registry, TerminationTellsStopsAndDetachesClients)
{
    AddPersonalities({Personality("drv", 41, 10)});
    TestNub* n = nub("nub", 41);
    n->registerService();
    IOService* drv = n->getClient();
    ASSERT_NE(drv, nullptr);
    // Termination drops the references that the registry holds. Without this extra one the driver
    // could be destroyed before the checks below look at it.
    drv->retain();
    // Discards the "start drv" entry so that the next comparison sees the message alone.
    gEvents.clear();

    n->messageClients(0x1234);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"message drv 00001234"}));
    gEvents.clear();

    EXPECT_TRUE(n->terminate());
    char terminated[64];
    std::snprintf(terminated, sizeof terminated, "message drv %08x", kIOMessageServiceIsTerminated);
    // Order matters here: the client hears that its provider is terminated before it is stopped.
    EXPECT_EQ(gEvents, (std::vector<std::string>{terminated, "stop drv"}));
    EXPECT_TRUE(drv->isInactive());
    EXPECT_EQ(drv->getProvider(), nullptr);
    EXPECT_EQ(n->getClient(), nullptr);
    EXPECT_EQ(drv->getRetainCount(), 1); // only this test's reference is left
    drv->release();
}

TEST_F(Registry, OpenIsExclusiveAndInterestHandlersHearMessages)
{
    TestNub* n = nub("nub", 51);
    // The two clients are never attached to anything. They serve as identities for open and close,
    // and the test releases them itself.
    TestNub* c1 = TestNub::make("c1", 0);
    TestNub* c2 = TestNub::make("c2", 0);
    EXPECT_TRUE(n->open(c1));
    EXPECT_TRUE(n->open(c1));
    EXPECT_FALSE(n->open(c2));
    EXPECT_TRUE(n->isOpen(c1));
    // Repeated opens by the same client are not counted: "c1" opened twice, yet a single close is
    // enough for "c2" to get in.
    n->close(c1);
    EXPECT_TRUE(n->open(c2));
    n->close(c2);

    struct Heard
    {
        std::vector<UInt32> types;
        static IOReturn Handler(void* t, void*, UInt32 type, IOService*, void*, size_t)
        {
            static_cast<Heard*>(t)->types.push_back(type);
            return kIOReturnSuccess;
        }
    } heard;
    // The handler receives the address of a local object, so the notifier is removed within the
    // test. Message 7 arrives while it is active, and 8 is sent after removal and must not be
    // heard.
    IONotifier* note = n->registerInterest(gIOGeneralInterest, Heard::Handler, &heard);
    n->messageClients(7);
    note->remove();
    n->messageClients(8);
    EXPECT_EQ(heard.types, (std::vector<UInt32>{7}));
    c1->release();
    c2->release();
}

TEST_F(Registry, ParentAndChildIterationAndLookupByID)
{
    TestNub* parent = nub("parent", 61);
    // Made directly instead of through the fixture, so this test has to detach and release it.
    TestNub* child = TestNub::make("child", 0);
    ASSERT_TRUE(child->attach(parent));
    EXPECT_TRUE(parent->isParentOf(child));
    EXPECT_EQ(ClientNames(parent), (std::vector<std::string>{"child"}));
    OSIterator* it = child->getProviderIterator();
    EXPECT_EQ(it->getNextObject(), parent);
    EXPECT_EQ(it->getNextObject(), nullptr);
    it->release();
    IORegistryEntry* found = IORegistryEntry::copyEntryWithID(child->getRegistryEntryID());
    EXPECT_EQ(found, child);
    // The lookup returned a reference of its own, which has to be given back.
    OSSafeRelease(found);
    child->detach(parent);
    // The object is still alive through the test's reference, but after detaching it can no longer
    // be found by its ID.
    EXPECT_EQ(IORegistryEntry::copyEntryWithID(child->getRegistryEntryID()), nullptr);
    EXPECT_FALSE(child->inPlane());
    child->release();
}

TEST_F(Registry, ConcurrentRegistrationAndNotificationsStayConsistent)
{
    struct Counter
    {
        std::atomic<int> n{0};
        static bool Handler(void* target, void*, IOService*, IONotifier*)
        {
            static_cast<Counter*>(target)->n++;
            return true;
        }
    } published, terminated;
    OSDictionary* m = IOService::serviceMatching("TestNub");
    const OSSymbol* model = OSSymbol::withCString("Model");
    OSNumber* v77 = OSNumber::withNumber(77, 32);
    // Adds the model to the existing class match, so the counters see nothing but the nubs with
    // model 77 made by the threads.
    IOService::propertyMatching(model, v77, m);
    model->release();
    v77->release();
    IONotifier* pub =
        IOService::addMatchingNotification(gIOPublishNotification, m, Counter::Handler, &published);
    IONotifier* term =
        IOService::addMatchingNotification(gIOTerminatedNotification, m, Counter::Handler, &terminated);
    std::vector<std::thread> threads;
    // Four threads make 50 nubs each, giving 200 publications. Those with an odd index are
    // terminated, 25 per thread, giving 100 terminations.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            []
            {
                for (int i = 0; i < 50; ++i)
                {
                    // Made without the fixture's helper, whose vector has no lock.
                    TestNub* n = TestNub::make("racer", 77);
                    Attach(n);
                    n->registerService();
                    OSDictionary* all = IOService::serviceMatching("TestNub");
                    OSIterator* it = IOService::getMatchingServices(all);
                    // Walks the live services while other threads add and remove them. The results
                    // are ignored, as the walk itself is what is being exercised.
                    while (it->getNextObject())
                    {
                    }
                    it->release();
                    all->release();
                    if (i % 2)
                        n->terminate();
                    // Drops the creator's reference. A nub that was not terminated lives on
                    // through its attachment to the registry.
                    n->release();
                }
            });
    for (auto& t : threads)
        testsupport::JoinWithin(t, testsupport::kGuardMs, "a thread publishing and terminating services");
    EXPECT_EQ(published.n.load(), 200);
    EXPECT_EQ(terminated.n.load(), 100);
    pub->remove();
    term->remove();
    // Clean up the survivors.
    OSIterator* it = IOService::getMatchingServices(m);
    // The survivors are gathered first and terminated after the iterator is released, so the
    // registry does not change during the walk. The fixture does not know these nubs, so teardown
    // would leave them behind.
    std::vector<IOService*> left;
    while (OSObject* o = it->getNextObject())
        left.push_back(OSDynamicCast(IOService, o));
    it->release();
    EXPECT_EQ(left.size(), 100u);
    for (IOService* s : left)
        s->terminate();
    m->release();
}

TEST_F(Registry, DriverBundlesLoadTheirClassesAndPersonalities)
{
    namespace fs = std::filesystem;
    fs::path bundle = fs::path(std::getenv("HOME")) / "TestDriver.kext";
    fs::create_directories(bundle / "Contents" / "Linux");
    // The file name must equal CFBundleExecutable in the plist below. Overwriting lets the test
    // run again with the same home directory.
    fs::copy_file(testsupport::BuildPath(TEST_DRIVER_BUNDLE_OBJECT),
                  bundle / "Contents" / "Linux" / "TestDriver", fs::copy_options::overwrite_existing);
    std::ofstream(bundle / "Contents" / "Info.plist") << R"(<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.example.bundle</string>
  <key>CFBundleExecutable</key><string>TestDriver</string>
  <key>IOKitPersonalities</key><dict>
    <key>Bundle</key><dict>
      <key>IOClass</key><string>TestBundleDriver</string>
      <key>IOProviderClass</key><string>TestNub</string>
      <key>Model</key><integer>88</integer>
    </dict>
  </dict>
</dict></plist>)";
    // Shows that the class is not part of the test program, so finding it later proves that the
    // bundle supplied it.
    EXPECT_EQ(OSMetaClass::getMetaClassWithName("TestBundleDriver"), nullptr);
    TestNub* n = nub("waiting", 88);
    n->registerService(); // no driver yet
    EXPECT_EQ(n->getClient(), nullptr);

    ASSERT_TRUE(IOCatalogueLoadDriverBundle(bundle.c_str()));
    const OSMetaClass* meta = OSMetaClass::getMetaClassWithName("TestBundleDriver");
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(meta->getSuperClass()->getClassName(), "IOService");
    // The service registered before the bundle came is matched when it arrives.
    IOService* drv = n->getClient();
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(drv->getMetaClass(), meta);
    EXPECT_EQ(drv->getProperty("StartedFromBundle"), kOSBooleanTrue);
    EXPECT_FALSE(IOCatalogueLoadDriverBundle((bundle / "missing").c_str()));
}
