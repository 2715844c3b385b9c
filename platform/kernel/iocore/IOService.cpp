// Services, matching, notifications and the driver catalogue.
#include "iocore/IOService.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "iocore/IOUserClient.h"
#include "workloop/IOWorkLoop.h"

namespace
{
// Bits of fState. Each change in this file is made under the matching lock, while isRegistered and
// isInactive read the atomic without it. kStateInactive is set by terminate and not cleared again
// here.
enum : UInt32
{
    kStateRegistered = 0x1,
    kStateInactive = 0x2,
    // Set by matchDrivers once start has returned true, and cleared by terminate, which calls stop
    // when it finds the bit set.
    kStateStarted = 0x4,
};

// Symbols are interned: equal text gives the same object. That is why the notification types below
// can be compared by pointer.
const OSSymbol* Sym(const char* s)
{
    return OSSymbol::withCString(s);
}
} // namespace

// The first two types are told of a service when it registers, the next two right after them, once
// drivers have been tried; notifyPublished fixes that order.
const OSSymbol* gIOPublishNotification = Sym("IOServicePublish");
const OSSymbol* gIOFirstPublishNotification = Sym("IOServiceFirstPublish");
const OSSymbol* gIOMatchedNotification = Sym("IOServiceMatched");
const OSSymbol* gIOFirstMatchNotification = Sym("IOServiceFirstMatch");
const OSSymbol* gIOTerminatedNotification = Sym("IOServiceTerminate");
const OSSymbol* gIOGeneralInterest = Sym("IOGeneralInterest");

OSDefineMetaClassAndAbstractStructors(IONotifier, OSObject)
OSDefineMetaClassAndStructors(IOService, IORegistryEntry)

// ---- notifiers

class IOServiceMatchNotifier : public IONotifier
{
    OSDeclareDefaultStructors(IOServiceMatchNotifier)

public:
    // Compared by pointer, so it must be one of the global symbols above; MakeNotifier refuses
    // others.
    const OSSymbol* fType;
    // A private copy made by MakeNotifier and released in free, so later changes to the caller's
    // dictionary have no effect.
    OSDictionary* fMatching;
    // One of the two handlers is set, depending on whether addMatchingNotification or
    // addNotification made the notifier. This kind also receives the notifier itself.
    IOServiceMatchingNotificationHandler fHandler;
    IOServiceNotificationHandler fOldHandler;
    // Handed back to the handler untouched, like fRef; neither is retained here, so the caller
    // keeps them valid until the notifier is removed.
    void* fTarget;
    void* fRef;
    // Higher values are told first; notifiers of equal priority keep the order in which they were
    // added.
    SInt32 fPriority;
    bool fEnabled;
    // Goes from false to true once. It stops deliveries from snapshots that were taken before the
    // notifier left the list.
    bool fRemoved;
    std::set<uint64_t>* fReported; // entry ids already told (publish and match kinds)

    void remove() override;
    bool disable() override;
    void enable(bool was) override;
    // Tells the handler about service if the notifier is live, the matching dictionary fits and
    // the service was not reported before.
    void deliver(IOService* service);

protected:
    void free() override
    {
        OSSafeReleaseNULL(fMatching);
        delete fReported;
        fReported = nullptr;
        IONotifier::free();
    }
};

OSDefineMetaClassAndStructors(IOServiceMatchNotifier, IONotifier)

class IOServiceInterestNotifier : public IONotifier
{
    OSDeclareDefaultStructors(IOServiceInterestNotifier)

public:
    // Becomes null when the notifier is removed or the owner is freed; messageClient then treats
    // the notifier as silent.
    IOService* fOwner; // not retained: the owner holds this notifier
    IOServiceInterestHandler fHandler;
    void* fTarget;
    void* fRef;
    bool fEnabled;

    void remove() override;
    bool disable() override
    {
        // Returns the earlier state so that the caller can pass it to enable and nest such pairs:
        // an inner disable returns false, and enable(false) leaves the notifier off.
        bool was = fEnabled;
        fEnabled = false;
        return was;
    }
    void enable(bool was) override { fEnabled = was; }
};

OSDefineMetaClassAndStructors(IOServiceInterestNotifier, IONotifier)

// Registry-wide matching state: notifiers and driver personalities.
class IORegistryMatching
{
public:
    static IORegistryMatching& Get()
    {
        // Made on first use and never deleted, so it stays usable while static objects are being
        // destroyed.
        static auto* m = new IORegistryMatching;
        return *m;
    }

    // One lock for the notifier list, the personalities, the services' state bits, their open
    // clients and interest lists. It is recursive because code holding it calls methods that take
    // it again.
    std::recursive_mutex& lock() { return fLock; }

    // Notifiers of a type (retained snapshot), highest priority first.
    std::vector<IOServiceMatchNotifier*> notifiers(const OSSymbol* type)
    {
        // The snapshot lets notify call handlers with this lock released, so a handler may add or
        // remove notifiers. The caller must release each element.
        std::lock_guard<std::recursive_mutex> g(fLock);
        std::vector<IOServiceMatchNotifier*> out;
        for (IOServiceMatchNotifier* n : fNotifiers)
            if (n->fType == type && !n->fRemoved)
            {
                n->retain();
                out.push_back(n);
            }
        // Stable, so priorities 0, 10, 0 come out as the 10 first and then the two zeros in the
        // order they were added.
        std::stable_sort(out.begin(), out.end(),
                         [](IOServiceMatchNotifier* a, IOServiceMatchNotifier* b)
                         { return a->fPriority > b->fPriority; });
        return out;
    }

    void addNotifier(IOServiceMatchNotifier* n)
    {
        std::lock_guard<std::recursive_mutex> g(fLock);
        n->retain();
        fNotifiers.push_back(n);
    }

    void removeNotifier(IOServiceMatchNotifier* n)
    {
        std::lock_guard<std::recursive_mutex> g(fLock);
        // A notifier that is no longer listed is left alone, so the list's reference is dropped
        // only once.
        auto it = std::find(fNotifiers.begin(), fNotifiers.end(), n);
        if (it != fNotifiers.end())
        {
            fNotifiers.erase(it);
            n->release();
        }
    }

    // Every registered, active service below the root (retained snapshot).
    std::vector<IOService*> registeredServices()
    {
        // The caller must release every element, also those it has no use for.
        std::vector<IOService*> out;
        std::lock_guard<std::recursive_mutex> g(fLock);
        collect(IORegistryEntry::getRegistryRoot(), out);
        return out;
    }

    void notify(const OSSymbol* type, IOService* service)
    {
        for (IOServiceMatchNotifier* n : notifiers(type))
        {
            n->deliver(service);
            n->release();
        }
    }

    void notifyPublished(IOService* service)
    {
        // Each type is a separate pass, so every publish handler has run before the first match
        // handler is called.
        notify(gIOFirstPublishNotification, service);
        notify(gIOPublishNotification, service);
        notify(gIOFirstMatchNotification, service);
        notify(gIOMatchedNotification, service);
    }

    OSArray* personalities()
    {
        std::lock_guard<std::recursive_mutex> g(fLock);
        // A new array that retains its elements: a personality stays valid for the holder even if
        // resetPersonalities empties the catalogue meanwhile.
        return OSArray::withArray(fPersonalities);
    }

    void addPersonalities(OSArray* list)
    {
        std::lock_guard<std::recursive_mutex> g(fLock);
        // Elements that are not dictionaries are skipped without an error. Duplicates are kept;
        // adding the same personality twice makes it compete twice.
        for (unsigned int i = 0; i < list->getCount(); ++i)
            if (OSDynamicCast(OSDictionary, list->getObject(i)))
                fPersonalities->setObject(list->getObject(i));
    }

    void resetPersonalities()
    {
        std::lock_guard<std::recursive_mutex> g(fLock);
        fPersonalities->flushCollection();
    }

    static void matchDrivers(IOService* nub);

    // Takes the notifier off its owner's list. Clearing fOwner first makes a second call do
    // nothing, as does a call after the owner's free has cleared the field, provided someone still
    // holds the notifier.
    static void dropInterest(IOServiceInterestNotifier* n)
    {
        std::lock_guard<std::recursive_mutex> g(Get().lock());
        IOService* owner = n->fOwner;
        n->fOwner = nullptr;
        if (owner && owner->fInterests)
        {
            unsigned int i = owner->fInterests->getNextIndexOfObject(n, 0);
            // An index of -1 cast to unsigned means the notifier was not found in the list.
            if (i != static_cast<unsigned int>(-1))
                owner->fInterests->removeObject(i); // may free n
        }
    }

private:
    IORegistryMatching() : fPersonalities(OSArray::withCapacity(8)) {}

    // Depth-first walk below e. Entries that are not services, or not registered, are left out
    // themselves but still searched for services beneath them. The caller holds fLock.
    void collect(IORegistryEntry* e, std::vector<IOService*>& out)
    {
        OSArray* kids = e->copyChildren();
        for (unsigned int i = 0; kids && i < kids->getCount(); ++i)
        {
            auto* child = OSDynamicCast(IORegistryEntry, kids->getObject(i));
            // A service with several parents is reached once through each of them; the search in
            // out keeps it from being listed twice.
            if (auto* s = OSDynamicCast(IOService, child))
                if (s->isRegistered() && !s->isInactive() &&
                    std::find(out.begin(), out.end(), s) == out.end())
                {
                    s->retain();
                    out.push_back(s);
                }
            collect(child, out);
        }
        OSSafeRelease(kids);
    }

    std::recursive_mutex fLock;
    std::vector<IOServiceMatchNotifier*> fNotifiers;
    OSArray* fPersonalities;
};

void IOServiceMatchNotifier::deliver(IOService* service)
{
    {
        // A first check that spares the matching work. The state may change while matching runs
        // without the lock, so it is tested again below.
        std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
        if (fRemoved || !fEnabled)
            return;
    }
    // Matching may run family code: not under the registry's lock.
    if (!service->passiveMatch(fMatching))
        return;
    {
        std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
        if (fRemoved || !fEnabled)
            return;
        // The id is recorded only after a match on an enabled notifier, so a service that did not
        // fit, or came while the notifier was disabled, can still be reported later. Termination
        // is not filtered.
        if (fType != gIOTerminatedNotification && !fReported->insert(service->getRegistryEntryID()).second)
            return; // told before
    }
    // Called without the lock, so the handler may remove this notifier or register services.
    // Callers keep a reference to the notifier across the call.
    if (fHandler)
        fHandler(fTarget, fRef, service, this);
    else if (fOldHandler)
        fOldHandler(fTarget, fRef, service);
}

void IOServiceMatchNotifier::remove()
{
    {
        std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
        if (fRemoved)
            return;
        // Set before the notifier leaves the list, so a delivery still holding it from a snapshot
        // stops at its next check.
        fRemoved = true;
    }
    // Drops the list's reference, which may be the last one; nothing may touch the object after
    // this.
    IORegistryMatching::Get().removeNotifier(this);
}

bool IOServiceMatchNotifier::disable()
{
    std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
    bool was = fEnabled;
    fEnabled = false;
    return was;
}

void IOServiceMatchNotifier::enable(bool was)
{
    std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
    fEnabled = was;
}

void IOServiceInterestNotifier::remove()
{
    IORegistryMatching::dropInterest(this);
}

// ---- the service

void IOService::free()
{
    OSSafeReleaseNULL(fOpenClients);
    if (fInterests)
    {
        // Notifiers can outlive the service when someone else retains them. Clearing the back
        // pointer keeps their remove from reaching into a freed owner.
        for (unsigned int i = 0; i < fInterests->getCount(); ++i)
            if (auto* n = OSDynamicCast(IOServiceInterestNotifier, fInterests->getObject(i)))
                n->fOwner = nullptr;
        OSSafeReleaseNULL(fInterests);
    }
    IORegistryEntry::free();
}

IOService* IOService::probe(IOService*, SInt32*)
{
    // Returning itself accepts the provider and leaves the score at the personality's value.
    // matchDrivers drops the driver on any other return value.
    return this;
}
bool IOService::start(IOService*)
{
    return true;
}
void IOService::stop(IOService*) {}
bool IOService::matchPropertyTable(OSDictionary* table, SInt32*)
{
    // The default form with a score forwards to the one without, so a subclass may override either
    // one and still be asked by passiveMatch.
    return matchPropertyTable(table);
}
bool IOService::matchPropertyTable(OSDictionary*)
{
    return true;
}

bool IOService::attach(IOService* provider)
{
    // A provider that is going away takes no new clients: terminate has already marked it, and a
    // late client would not be among those it stops.
    if (!provider || provider->isInactive())
        return false;
    return attachToParent(provider, gIOServicePlane);
}

void IOService::detach(IOService* provider)
{
    detachFromParent(provider, gIOServicePlane);
}

IOService* IOService::getProvider() const
{
    // Null also when the parent is not a service, as with the registry root.
    return OSDynamicCast(IOService, getParentEntry(gIOServicePlane));
}

IOService* IOService::getClient() const
{
    return OSDynamicCast(IOService, getChildEntry(gIOServicePlane));
}

OSIterator* IOService::getProviderIterator() const
{
    return getParentIterator(gIOServicePlane);
}

OSIterator* IOService::getClientIterator() const
{
    return getChildIterator(gIOServicePlane);
}

bool IOService::isRegistered() const
{
    return fState.load() & kStateRegistered;
}

bool IOService::isInactive() const
{
    return fState.load() & kStateInactive;
}

void IOService::registerService(IOOptionBits)
{
    {
        std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
        // Test and set happen under one lock, so of several callers only one goes on to match.
        // Registering again, or after termination, does nothing.
        if (fState & (kStateRegistered | kStateInactive))
            return;
        if (!inPlane(gIOServicePlane))
            return; // only services attached to the registry can be found
        fState |= kStateRegistered;
    }
    // A driver or a handler may terminate and detach this service during the calls below; the
    // extra reference keeps it alive until they are done.
    retain();
    // Drivers are matched before anyone is notified, so a handler finds the drivers that could
    // start already running.
    IORegistryMatching::matchDrivers(this);
    // A driver's probe or start may have terminated this service, which then must not be
    // announced.
    if (!isInactive())
        IORegistryMatching::Get().notifyPublished(this);
    release();
}

namespace
{
struct Candidate
{
    // Carries the reference from allocation until the driver is started or dropped.
    IOService* driver;
    SInt32 score;
    unsigned int order;
};

SInt32 NumberOr(OSObject* o, SInt32 fallback)
{
    // Missing values and other types give the fallback. The 32 bits are taken as signed, so a
    // stored 0xFFFFFFFF reads as -1.
    auto* n = OSDynamicCast(OSNumber, o);
    return n ? static_cast<SInt32>(n->unsigned32BitValue()) : fallback;
}

const char* CategoryOf(OSDictionary* d)
{
    // The returned text belongs to the dictionary and lives no longer than its entry; matchDrivers
    // copies it into a std::string at once.
    auto* s = OSDynamicCast(OSString, d ? d->getObject(kIOMatchCategoryKey) : nullptr);
    return s ? s->getCStringNoCopy() : kIODefaultMatchCategoryKey;
}

// True when a client of nub already serves this category.
bool CategoryTaken(IOService* nub, const std::string& category)
{
    bool taken = false;
    OSArray* kids = nub->copyChildren();
    for (unsigned int i = 0; kids && i < kids->getCount(); ++i)
    {
        auto* s = OSDynamicCast(IOService, kids->getObject(i));
        // User clients attach to the same service but are not drivers competing for it, and
        // inactive clients are already leaving; neither occupies a category.
        if (!s || OSDynamicCast(IOUserClient, s) || s->isInactive())
            continue;
        auto* cat = OSDynamicCast(OSString, s->getProperty(kIOMatchCategoryKey));
        auto* cls = s->getProperty(kIOClassKey);
        // A driver from the catalogue has its class key from the personality it was initialised
        // with. A child without one, such as a device published by a driver, does not block the
        // category.
        if (cls && category == (cat ? cat->getCStringNoCopy() : kIODefaultMatchCategoryKey))
            taken = true;
    }
    OSSafeRelease(kids);
    return taken;
}
} // namespace

// Finds drivers for nub. Fitting personalities are grouped by category, and in each free category
// the candidates are created, attached and probed, then started from the best score down until one
// start succeeds. So a nub can get one driver per category.
void IORegistryMatching::matchDrivers(IOService* nub)
{
    // The snapshot holds the dictionaries that byCategory points to without retaining, so it may
    // be released only at the very end.
    OSArray* all = Get().personalities();
    if (!all)
        return;
    // Candidates by category, in catalogue order.
    std::vector<std::string> categories;
    // Runs parallel to categories. Personalities A, B, C with categories X, Y, X give categories
    // {X, Y} and byCategory {{A, C}, {B}}.
    std::vector<std::vector<OSDictionary*>> byCategory;
    for (unsigned int i = 0; i < all->getCount(); ++i)
    {
        auto* p = OSDynamicCast(OSDictionary, all->getObject(i));
        if (!p || !nub->passiveMatch(p))
            continue;
        std::string cat = CategoryOf(p);
        auto it = std::find(categories.begin(), categories.end(), cat);
        if (it == categories.end())
        {
            categories.push_back(cat);
            byCategory.emplace_back();
            it = categories.end() - 1;
        }
        byCategory[it - categories.begin()].push_back(p);
    }
    // Starting a driver may terminate the nub, so its state is looked at before each category.
    for (size_t c = 0; c < categories.size() && !nub->isInactive(); ++c)
    {
        // Makes repeated matching harmless for running drivers: when the catalogue grows, only
        // categories without a live driver are tried.
        if (CategoryTaken(nub, categories[c]))
            continue;
        std::vector<Candidate> probed;
        unsigned int order = 0;
        for (OSDictionary* p : byCategory[c])
        {
            auto* cls = OSDynamicCast(OSString, p->getObject(kIOClassKey));
            if (!cls)
                continue;
            // Null when no class of that name is registered, for instance because the driver's
            // code is not loaded. The personality is then passed over and can succeed in a later
            // round.
            OSObject* obj = OSMetaClass::allocClassWithName(cls->getCStringNoCopy());
            IOService* drv = OSDynamicCast(IOService, obj);
            if (!drv)
            {
                OSSafeRelease(obj);
                continue;
            }
            // The driver gets its own copy, so what it does to its properties does not change the
            // catalogue.
            OSDictionary* table = OSDictionary::withDictionary(p);
            bool ok = table && drv->init(table);
            OSSafeRelease(table);
            // Attached before probe, so that the driver can already reach the nub through
            // getProvider. Each way out from here on must detach again.
            if (!ok || !drv->attach(nub))
            {
                drv->release();
                continue;
            }
            // The personality's score is the starting value; probe receives its address and may
            // raise or lower it.
            SInt32 score = NumberOr(p->getObject(kIOProbeScoreKey), 0);
            IOService* result = drv->probe(nub, &score);
            if (result != drv)
            {
                drv->detach(nub);
                drv->release();
                continue;
            }
            probed.push_back({drv, score, order++});
        }
        // Highest score first, ties in catalogue order: scores 1000, 5000, 1000 are tried as the
        // 5000, then the first 1000, then the second.
        std::stable_sort(probed.begin(), probed.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        bool started = false;
        for (Candidate& cand : probed)
        {
            // The first successful start wins. If the 5000 driver's start returns false it is
            // detached and the next one is tried; once one runs, the rest are detached without
            // being started.
            if (!started && !nub->isInactive() && cand.driver->start(nub))
            {
                started = true;
                {
                    // start ran without the lock; only the state bit is changed under it.
                    std::lock_guard<std::recursive_mutex> g(Get().lock());
                    cand.driver->fState |= kStateStarted;
                }
                cand.driver->release(); // the attachment keeps it
                continue;
            }
            cand.driver->detach(nub);
            cand.driver->release();
        }
    }
    all->release();
}

bool IOService::willTerminate(IOService*, IOOptionBits)
{
    return true;
}

bool IOService::didTerminate(IOService*, IOOptionBits, bool* defer)
{
    if (defer)
        *defer = false;
    return true;
}

// Takes this service and every client left without an active provider out of the registry. All are
// marked inactive in one step, then told, then stopped and detached, before the call returns.
// False means that termination had already begun.
bool IOService::terminate(IOOptionBits options)
{
    std::vector<IOService*> victims; // retained, providers before clients
    {
        std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
        if (fState & kStateInactive)
            return false;
        // Marked before the clients are examined, because the test below counts a provider as gone
        // by this bit.
        fState |= kStateInactive;
        retain();
        victims.push_back(this);
        // The list grows while it is walked, so that clients of clients are found too. It is
        // walked by index because push_back may move the storage and invalidate iterators.
        for (size_t i = 0; i < victims.size(); ++i)
        {
            OSArray* kids = victims[i]->copyChildren();
            for (unsigned int k = 0; kids && k < kids->getCount(); ++k)
            {
                auto* c = OSDynamicCast(IOService, kids->getObject(k));
                if (!c || (c->fState & kStateInactive))
                    continue;
                // A client goes when all its providers go.
                bool allGone = true;
                // With providers A and B, a client stays while B is active. If B is marked later
                // in the same walk, the client is met again among B's children and taken then.
                OSArray* provs = c->copyParents();
                for (unsigned int p = 0; provs && p < provs->getCount(); ++p)
                {
                    auto* ps = OSDynamicCast(IOService, provs->getObject(p));
                    if (ps && !(ps->fState & kStateInactive))
                        allGone = false;
                }
                OSSafeRelease(provs);
                if (allGone)
                {
                    // The mark also keeps the client from being added a second time through
                    // another provider.
                    c->fState |= kStateInactive;
                    c->retain();
                    victims.push_back(c);
                }
            }
            OSSafeRelease(kids);
        }
    }
    // Top down: clients hear of it and may prepare.
    for (IOService* v : victims)
    {
        // From here on the lock is released, since the calls go into driver code.
        OSArray* provs = v->copyParents();
        for (unsigned int p = 0; provs && p < provs->getCount(); ++p)
            if (auto* ps = OSDynamicCast(IOService, provs->getObject(p)))
                if (ps->isInactive())
                    v->willTerminate(ps, options);
        OSSafeRelease(provs);
        // Every client hears that its provider is going.
        v->messageClients(kIOMessageServiceIsTerminated);
    }
    // Sent while the services are still attached and not yet stopped, so handlers can still look
    // at their properties and providers.
    for (IOService* v : victims)
        IORegistryMatching::Get().notify(gIOTerminatedNotification, v);
    // Bottom up: stop and detach.
    for (auto it = victims.rbegin(); it != victims.rend(); ++it)
    {
        IOService* v = *it;
        // A copy, because the detach calls in the loop change the live list of parents.
        OSArray* provs = v->copyParents();
        for (unsigned int p = 0; provs && p < provs->getCount(); ++p)
        {
            auto* ps = OSDynamicCast(IOService, provs->getObject(p));
            if (!ps)
            {
                // The root or another plain entry: just leave it.
                v->detachFromParent(OSDynamicCast(IORegistryEntry, provs->getObject(p)), gIOServicePlane);
                continue;
            }
            bool defer = false;
            v->didTerminate(ps, options, &defer);
            bool wasStarted;
            {
                // Reading and clearing the bit together makes stop run once, even for a driver
                // with several providers.
                std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
                wasStarted = v->fState & kStateStarted;
                v->fState &= ~kStateStarted;
                // A client that goes no longer holds its provider open; otherwise a provider that
                // stays could not be opened by anyone else.
                if (ps->fOpenClients)
                    ps->fOpenClients->removeObject(v);
            }
            if (wasStarted)
                v->stop(ps);
            v->detach(ps);
        }
        OSSafeRelease(provs);
    }
    // The references taken while collecting were what kept detached services alive up to here; a
    // release may now free them.
    for (IOService* v : victims)
        v->release();
    return true;
}

// Exclusive access: one client at a time. Opening again by the same client succeeds without being
// counted, so a single close ends it.
bool IOService::open(IOService* forClient, IOOptionBits, void*)
{
    if (!forClient)
        return false;
    std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
    if (fState & kStateInactive)
        return false;
    if (!fOpenClients)
        fOpenClients = OSSet::withCapacity(1);
    if (fOpenClients->containsObject(forClient))
        return true;
    if (fOpenClients->getCount() > 0)
        return false; // held by another client
    return fOpenClients->setObject(forClient);
}

void IOService::close(IOService* forClient, IOOptionBits)
{
    std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
    // Only the client that holds the service open is affected; a close from another leaves the set
    // unchanged.
    if (fOpenClients)
        fOpenClients->removeObject(forClient);
}

bool IOService::isOpen(const IOService* forClient) const
{
    std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
    if (!fOpenClients)
        return false;
    // Null asks whether anyone has the service open, otherwise whether this particular client
    // does.
    return forClient ? fOpenClients->containsObject(forClient) : fOpenClients->getCount() > 0;
}

IOReturn IOService::message(UInt32, IOService*, void*)
{
    return kIOReturnUnsupported;
}

// Delivers one message to either kind of receiver: a service through its message method, an
// interest notifier through its handler. Only handlers get argSize.
IOReturn IOService::messageClient(UInt32 type, OSObject* client, void* argument, size_t argSize)
{
    if (auto* s = OSDynamicCast(IOService, client))
        return s->message(type, this, argument);
    if (auto* n = OSDynamicCast(IOServiceInterestNotifier, client))
    {
        // A disabled or ownerless notifier counts as a success, not as a bad receiver.
        if (!n->fEnabled || !n->fOwner)
            return kIOReturnSuccess;
        return n->fHandler ? n->fHandler(n->fTarget, n->fRef, type, this, argument, argSize)
                           : kIOReturnSuccess;
    }
    return kIOReturnBadArgument;
}

IOReturn IOService::messageClients(UInt32 type, void* argument, size_t argSize)
{
    // Child services hear first, then the interest notifiers. Both lists are copied, so a receiver
    // may detach or unregister during its call. Individual answers are dropped, and a child that
    // is not a service is simply not reached.
    OSArray* kids = copyChildren();
    for (unsigned int i = 0; kids && i < kids->getCount(); ++i)
        messageClient(type, kids->getObject(i), argument, argSize);
    OSSafeRelease(kids);
    OSArray* interests;
    {
        std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
        interests = fInterests ? OSArray::withArray(fInterests) : nullptr;
    }
    for (unsigned int i = 0; interests && i < interests->getCount(); ++i)
        messageClient(type, interests->getObject(i), argument, argSize);
    OSSafeRelease(interests);
    return kIOReturnSuccess;
}

// The interest type is not looked at: each handler gets every message sent through messageClients.
// The returned notifier is not retained for the caller and lasts until its remove or the owner's
// free.
IONotifier* IOService::registerInterest(const OSSymbol*, IOServiceInterestHandler handler, void* target,
                                        void* ref)
{
    if (!handler)
        return nullptr;
    auto* n = new IOServiceInterestNotifier;
    n->init();
    n->fOwner = this;
    n->fHandler = handler;
    n->fTarget = target;
    n->fRef = ref;
    n->fEnabled = true;
    // All fields are filled in before the notifier enters the list, where a message from another
    // thread may find it.
    std::lock_guard<std::recursive_mutex> g(IORegistryMatching::Get().lock());
    if (!fInterests)
        fInterests = OSArray::withCapacity(1);
    fInterests->setObject(n); // the list holds the registration
    n->release();
    return n;
}

// The power methods here are defaults that keep no state and report success, so drivers that call
// them carry on.
void IOService::PMinit() {}
void IOService::PMstop() {}
bool IOService::joinPMtree(IOService*)
{
    return true;
}
IOReturn IOService::registerPowerDriver(IOService*, IOPMPowerState*, unsigned long)
{
    return IOPMNoErr;
}
IOReturn IOService::setPowerState(unsigned long, IOService*)
{
    // Tells the caller that the change is complete and no later acknowledgement will come.
    return kIOPMAckImplied;
}
IOReturn IOService::powerStateWillChangeTo(IOPMPowerFlags, unsigned long, IOService*)
{
    return kIOPMAckImplied;
}
IOReturn IOService::powerStateDidChangeTo(IOPMPowerFlags, unsigned long, IOService*)
{
    return kIOPMAckImplied;
}
IOReturn IOService::changePowerStateTo(unsigned long)
{
    return IOPMNoErr;
}
IOReturn IOService::acknowledgeSetPowerChange(IOService*)
{
    return IOPMNoErr;
}

IOWorkLoop* IOService::getWorkLoop() const
{
    // Asks up the chain of providers until a class overrides this method. Where the chain ends,
    // all services share one loop, made on first use; the result is not retained for the caller.
    if (IOService* p = getProvider())
        return p->getWorkLoop();
    static IOWorkLoop* shared = IOWorkLoop::workLoop();
    return shared;
}

// Makes the client from the class named in this service's properties, then runs initWithTask,
// attach and start in that order, undoing the earlier steps on failure. On success the caller gets
// the creating reference.
IOReturn IOService::newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties,
                                  IOUserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    *handler = nullptr;
    OSObject* prop = copyProperty(kIOUserClientClassKey);
    auto* cls = OSDynamicCast(OSString, prop);
    if (!cls)
    {
        OSSafeRelease(prop);
        // Without a class name the shorter overload decides, which a subclass may override to
        // build its client itself.
        return newUserClient(owningTask, securityID, type, handler);
    }
    OSObject* obj = OSMetaClass::allocClassWithName(cls);
    // cls is the same object as prop, so it may be released only after the allocation has used the
    // name.
    prop->release();
    IOUserClient* client = OSDynamicCast(IOUserClient, obj);
    if (!client)
    {
        // Reached both for an unknown class name and for a class that is not a user client.
        OSSafeRelease(obj);
        return kIOReturnNoMemory;
    }
    if (!client->initWithTask(owningTask, securityID, type, properties))
    {
        client->release();
        return kIOReturnBadArgument;
    }
    if (!client->attach(this))
    {
        client->release();
        return kIOReturnError;
    }
    if (!client->start(this))
    {
        client->detach(this);
        client->release();
        return kIOReturnError;
    }
    *handler = client;
    return kIOReturnSuccess;
}

IOReturn IOService::newUserClient(task_t, void*, UInt32, IOUserClient** handler)
{
    if (handler)
        *handler = nullptr;
    return kIOReturnUnsupported;
}

// ---- matching dictionaries

// Adds key = text to table, or to a new dictionary when there is no table.
static OSDictionary* MatchingWith(const char* key, const char* text, OSDictionary* table)
{
    // A null text gives null and leaves the caller's table as it was. Otherwise the answer is the
    // table passed in, or a new dictionary that the caller owns.
    if (!text)
        return nullptr;
    OSDictionary* d = table ? table : OSDictionary::withCapacity(2);
    OSString* s = OSString::withCString(text);
    if (d && s)
        d->setObject(key, s);
    OSSafeRelease(s);
    return d;
}

OSDictionary* IOService::serviceMatching(const char* className, OSDictionary* table)
{
    return MatchingWith(kIOProviderClassKey, className, table);
}

OSDictionary* IOService::serviceMatching(const OSString* className, OSDictionary* table)
{
    return className ? serviceMatching(className->getCStringNoCopy(), table) : nullptr;
}

OSDictionary* IOService::nameMatching(const char* name, OSDictionary* table)
{
    return MatchingWith(kIONameMatchKey, name, table);
}

OSDictionary* IOService::propertyMatching(const OSSymbol* key, const OSObject* value, OSDictionary* table)
{
    if (!key || !value)
        return nullptr;
    OSDictionary* d = table ? table : OSDictionary::withCapacity(2);
    OSDictionary* props = OSDictionary::withCapacity(1);
    if (d && props)
    {
        // The pair goes into a nested dictionary. Setting it replaces an earlier property match in
        // the same table, so two calls do not add up.
        props->setObject(key, value);
        d->setObject(kIOPropertyMatchKey, props);
    }
    OSSafeRelease(props);
    return d;
}

bool IOService::compareProperty(OSDictionary* matching, const char* key) const
{
    if (!matching || !key)
        return false;
    OSObject* want = matching->getObject(key);
    // A key that the matching dictionary does not mention sets no condition. If it is mentioned,
    // this service must have an equal value.
    if (!want)
        return true;
    OSObject* have = copyProperty(key);
    bool ok = have && want->isEqualTo(have);
    OSSafeRelease(have);
    return ok;
}

bool IOService::compareProperty(OSDictionary* matching, const OSString* key) const
{
    return key && compareProperty(matching, key->getCStringNoCopy());
}

// True when every listed key passes compareProperty; an empty list passes. A key that is not a
// string becomes null in the cast and fails.
bool IOService::compareProperties(OSDictionary* matching, OSCollection* keys) const
{
    if (!matching || !keys)
        return false;
    for (unsigned int i = 0;; ++i)
    {
        OSObject* k = keys->iteratorObjectAt(i);
        if (!k)
            return true;
        if (!compareProperty(matching, OSDynamicCast(OSString, k)))
            return false;
    }
}

// Each wanted property must be present and equal; further properties of the service do not matter.
// Wanting {a: 1, b: 2} fits a service with a=1, b=2, c=3 but not one with only a=1. An empty
// dictionary fits all.
static bool PropertiesMatch(const IOService* s, OSDictionary* wanted)
{
    if (!wanted)
        return false;
    for (unsigned int i = 0;; ++i)
    {
        auto* k = OSDynamicCast(OSString, wanted->iteratorObjectAt(i));
        if (!k)
            return true;
        OSObject* have = s->copyProperty(k->getCStringNoCopy());
        bool ok = have && wanted->getObject(k)->isEqualTo(have);
        OSSafeRelease(have);
        if (!ok)
            return false;
    }
}

// Each kind of key that is present must fit, and absent ones set no condition. Within a name or
// property array, one fitting element is enough. The service's own matchPropertyTable has the last
// word.
bool IOService::passiveMatch(OSDictionary* matching, bool)
{
    if (!matching)
        return false;
    if (OSObject* cls = matching->getObject(kIOProviderClassKey))
    {
        auto* s = OSDynamicCast(OSString, cls);
        // metaCast also succeeds for base classes, so naming a base class finds its subclasses. A
        // value that is not a string fits nothing.
        if (!s || !metaCast(s->getCStringNoCopy()))
            return false;
    }
    if (OSObject* names = matching->getObject(kIONameMatchKey))
    {
        const char* mine = getName();
        // Stays false for a value that is neither string nor array, and for an empty array, so
        // both refuse the service.
        bool any = false;
        if (auto* s = OSDynamicCast(OSString, names))
            any = s->isEqualTo(mine);
        else if (auto* a = OSDynamicCast(OSArray, names))
            for (unsigned int i = 0; !any && i < a->getCount(); ++i)
                if (auto* n = OSDynamicCast(OSString, a->getObject(i)))
                    any = n->isEqualTo(mine);
        if (!any)
            return false;
    }
    if (OSObject* props = matching->getObject(kIOPropertyMatchKey))
    {
        bool any = false;
        if (auto* d = OSDynamicCast(OSDictionary, props))
            any = PropertiesMatch(this, d);
        else if (auto* a = OSDynamicCast(OSArray, props))
            for (unsigned int i = 0; !any && i < a->getCount(); ++i)
                any = PropertiesMatch(this, OSDynamicCast(OSDictionary, a->getObject(i)));
        if (!any)
            return false;
    }
    if (OSObject* loc = matching->getObject(kIOLocationMatchKey))
    {
        auto* s = OSDynamicCast(OSString, loc);
        // Compares with the location as text; there is no array form here.
        if (!s || !s->isEqualTo(getLocation()))
            return false;
    }
    // The score is needed for the call but dropped afterwards; candidates are ranked by probe in
    // matchDrivers.
    SInt32 score = 0;
    return matchPropertyTable(matching, &score);
}

// Looks at services that are registered and active at this moment. When none fits, the result is
// an iterator without elements, not null; the caller releases it.
OSIterator* IOService::getMatchingServices(OSDictionary* matching)
{
    if (!matching)
        return nullptr;
    OSArray* found = OSArray::withCapacity(4);
    for (IOService* s : IORegistryMatching::Get().registeredServices())
    {
        if (s->passiveMatch(matching))
            found->setObject(s);
        // Balances the reference from the snapshot; the array holds its own for those that fit.
        s->release();
    }
    OSIterator* it = OSCollectionIterator::withCollection(found);
    found->release();
    return it;
}

IOService* IOService::copyMatchingService(OSDictionary* matching)
{
    OSIterator* it = getMatchingServices(matching);
    // Takes the first fit in the order of the registry walk when there are several.
    IOService* s = it ? OSDynamicCast(IOService, it->getNextObject()) : nullptr;
    // Retained before the iterator goes, since that may drop the last reference that keeps the
    // service alive.
    if (s)
        s->retain();
    OSSafeRelease(it);
    return s;
}

static IOServiceMatchNotifier* MakeNotifier(const OSSymbol* type, OSDictionary* matching, SInt32 priority)
{
    if (!type || !matching)
        return nullptr;
    // Compared by pointer, which works because symbols are unique. Other types, gIOGeneralInterest
    // among them, give null.
    if (type != gIOPublishNotification && type != gIOFirstPublishNotification &&
        type != gIOMatchedNotification && type != gIOFirstMatchNotification &&
        type != gIOTerminatedNotification)
        return nullptr;
    auto* n = new IOServiceMatchNotifier;
    n->init();
    n->fType = type;
    n->fMatching = OSDictionary::withDictionary(matching);
    n->fPriority = priority;
    n->fEnabled = true;
    n->fReported = new std::set<uint64_t>;
    return n;
}

static IONotifier* Install(IOServiceMatchNotifier* n)
{
    IORegistryMatching& m = IORegistryMatching::Get();
    // Added before the existing services are looked through, so one that registers in between is
    // not missed. It may be met on both paths; fReported lets only one of them report it.
    m.addNotifier(n);
    n->release(); // the registration keeps it
    if (n->fType != gIOTerminatedNotification)
    {
        // Services registered already are reported at once.
        n->retain();
        // The handler may thus run before the installing call has returned, and may remove the
        // notifier; the extra reference covers this loop.
        for (IOService* s : m.registeredServices())
        {
            n->deliver(s);
            s->release();
        }
        n->release();
    }
    // Not retained for the caller: the pointer is good until remove is called, which drops the
    // registration's reference.
    return n;
}

IONotifier* IOService::addMatchingNotification(const OSSymbol* type, OSDictionary* matching,
                                               IOServiceMatchingNotificationHandler handler, void* target,
                                               void* ref, SInt32 priority)
{
    if (!handler)
        return nullptr;
    IOServiceMatchNotifier* n = MakeNotifier(type, matching, priority);
    if (!n)
        return nullptr;
    // The handler and its arguments must be in place before Install, which may call the handler at
    // once.
    n->fHandler = handler;
    n->fTarget = target;
    n->fRef = ref;
    return Install(n);
}

IONotifier* IOService::addNotification(const OSSymbol* type, OSDictionary* matching,
                                       IOServiceNotificationHandler handler, void* target, void* ref,
                                       SInt32 priority)
{
    if (!handler)
        return nullptr;
    IOServiceMatchNotifier* n = MakeNotifier(type, matching, priority);
    if (!n)
        return nullptr;
    n->fOldHandler = handler;
    n->fTarget = target;
    n->fRef = ref;
    return Install(n);
}

// ---- resources and the catalogue

// The provider of personalities that need no hardware.
class IOResources : public IOService
{
    OSDeclareDefaultStructors(IOResources)
};

OSDefineMetaClassAndStructors(IOResources, IOService)

IOService* IOService::getResourceService()
{
    // The static makes the service once, even with several threads calling. It is attached but not
    // yet registered; IOCatalogueAddDrivers does that.
    static IOService* resources = []
    {
        IOService* r = new IOResources;
        r->init(nullptr);
        r->setName(kIOResourcesClass);
        // Attached to the root through the entry method, because attach wants a service as
        // provider. Without a place in the plane registerService would do nothing.
        r->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
        return r;
    }();
    return resources;
}

// Adds the personalities and, if asked, tries them on everything registered. True means that the
// list was taken, not that a driver was found.
bool IOCatalogueAddDrivers(OSArray* personalities, bool doMatching)
{
    if (!personalities)
        return false;
    IORegistryMatching::Get().addPersonalities(personalities);
    if (!doMatching)
        return true;
    // Match what is registered already (the resource service included).
    IOService* res = IOService::getResourceService();
    // Only the first call has an effect and matches right there. On later calls the loop below
    // picks up the resource service with the others.
    res->registerService();
    for (IOService* s : IORegistryMatching::Get().registeredServices())
    {
        // A driver started earlier in this loop may have terminated a service from the snapshot.
        if (!s->isInactive())
            IORegistryMatching::matchDrivers(s);
        s->release();
    }
    return true;
}

// Returns the file's top dictionary, owned by the caller, or null if the file cannot be opened or
// holds something else at the top.
static OSDictionary* ReadPlist(const char* path)
{
    if (!path)
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    OSObject* o = OSUnserializeXML(text.c_str(), text.size());
    auto* d = OSDynamicCast(OSDictionary, o);
    // Any other object is dropped here. On success d is o itself and carries its reference out.
    if (!d)
        OSSafeRelease(o);
    return d;
}

bool IOCatalogueAddDriversFromInfoPlist(const char* path, bool doMatching)
{
    OSDictionary* info = ReadPlist(path);
    if (!info)
        return false;
    OSArray* list = OSArray::withCapacity(4);
    // Borrowed from info, which therefore has to live until the loop is over.
    auto* bundleID = OSDynamicCast(OSString, info->getObject("CFBundleIdentifier"));
    if (auto* pers = OSDynamicCast(OSDictionary, info->getObject(kIOKitPersonalitiesKey)))
        for (unsigned int i = 0;; ++i)
        {
            auto* key = OSDynamicCast(OSString, pers->iteratorObjectAt(i));
            if (!key)
                break;
            auto* p = OSDynamicCast(OSDictionary, pers->getObject(key));
            if (!p)
                continue;
            // The bundle identifier is added to a copy, and only where the personality has none of
            // its own.
            OSDictionary* copy = OSDictionary::withDictionary(p);
            if (bundleID && !copy->getObject("CFBundleIdentifier"))
                copy->setObject("CFBundleIdentifier", bundleID);
            list->setObject(copy);
            copy->release();
        }
    info->release();
    // A file without personalities gives an empty list, which still counts as a success and still
    // runs the matching if asked.
    bool ok = IOCatalogueAddDrivers(list, doMatching);
    list->release();
    return ok;
}

// Loads the driver's code first and adds its personalities second: matching creates drivers by
// class name, and those classes exist only once the object is loaded.
bool IOCatalogueLoadDriverBundle(const char* bundlePath)
{
    if (!bundlePath)
        return false;
    std::string base(bundlePath);
    std::string plist = base + "/Contents/Info.plist";
    OSDictionary* info = ReadPlist(plist.c_str());
    if (!info)
        return false;
    auto* exe = OSDynamicCast(OSString, info->getObject("CFBundleExecutable"));
    // For bundle path "Foo.kext" and executable "Foo" this is "Foo.kext/Contents/Linux/Foo". The
    // text is copied, as exe goes away with info. Without an executable only the personalities are
    // added.
    std::string exePath = exe ? base + "/Contents/Linux/" + exe->getCStringNoCopy() : std::string();
    info->release();
    if (!exePath.empty())
    {
        // The driver's classes register themselves while the object loads; it stays loaded.
        if (!dlopen(exePath.c_str(), RTLD_NOW | RTLD_GLOBAL))
            return false;
    }
    return IOCatalogueAddDriversFromInfoPlist(plist.c_str(), true);
}

void IOCatalogueReset()
{
    // Affects only future matching: drivers already started keep running, and notifiers stay
    // installed.
    IORegistryMatching::Get().resetPersonalities();
}
