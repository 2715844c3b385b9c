// Item tree: children, the name index, the changed flag and extra attributes.
#include "XML/XMLSerializable.h"
#include "XML/XMLWriter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/TextHelpers.h"

using namespace Zorbine;

namespace
{

using testsupport::U;

// Writing an item clears changed flags; this writes into a throw-away document.
void WriteAway(Item& item)
{
    std::ostringstream out;
    Writer writer(out, Name(""), UString(), UString());
    item.Write(writer);
}

} // namespace

TEST(ItemTree, LookupFindsOnlyTheChildAddedLastUnderAName)
{
    auto set = CreateContainer(U("s"));
    auto text = set->AddUStringItem(U("a"), U("t"));
    // Both children stay in the list, but a name leads to one of them. Asking for the text under
    // "a" meets the double and answers null instead of searching on.
    auto number = set->AddDoubleItem(U("a"), 1.5);
    // The double took the name over: the text is reachable by position only.
    EXPECT_EQ(set->GetUStringItem(U("a")), nullptr);
    EXPECT_EQ(set->GetDoubleItem(U("a")), number);
    EXPECT_EQ(set->GetNthItem(0), text);
    EXPECT_EQ(set->GetNthItem(1), number);
    EXPECT_EQ(set->GetNumItems(), 2u);
    EXPECT_EQ(set->GetNthItem(2), nullptr);
    EXPECT_EQ(set->GetUStringItemValue(U("missing")), UString());
    EXPECT_EQ(set->GetContainerItem(U("a")), nullptr);

    auto first = set->AddUStringItem(U("b"), U("1"));
    auto second = set->AddUStringItem(U("b"), U("2"));
    EXPECT_EQ(set->GetUStringItem(U("b")), second);
    // Removing the child that held the name uncovers the earlier one with the same name, so "b"
    // now leads to "1".
    set->RemoveItem(second);
    EXPECT_EQ(set->GetUStringItem(U("b")), first);
    EXPECT_EQ(set->GetUStringItemValue(U("b")), U("1"));
    // Removing what is not a child (or nothing) changes nothing.
    set->RemoveItem(second);
    set->RemoveItem(boost::shared_ptr<Item>());
    // The three are text, number and first.
    EXPECT_EQ(set->GetNumItems(), 3u);
    // Positions after a removal are those of the remaining children.
    set->RemoveItem(text);
    EXPECT_EQ(set->GetNthItem(0), number);
    EXPECT_EQ(set->GetDoubleItem(U("a")), number);
    EXPECT_EQ(set->GetUStringItem(U("b")), first);
}

TEST(ItemTree, ManyNamesInAnyOrderStayFindable)
{
    auto set = CreateContainer(U("s"));
    const int count = 5000;
    // 7919 and 5000 have no common factor, so the products modulo 5000 give each number from 0 to
    // 4999 once, in scattered order: 1 gives "2919" and 2 gives "838". The largest product, about
    // 39.6 million, fits an int.
    for (int i = count - 1; i >= 0; --i)
    {
        set->AddItem(CreateSInt32(NumToUString(i * 7919 % count, kDecimalFormat), i));
    }
    for (int i = 0; i < count; ++i)
    {
        // The same formula yields the name under which i was stored, so the value found must be i
        // again.
        auto found = set->GetItem(Item::kSInt32Type, NumToUString(i * 7919 % count, kDecimalFormat));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(boost::static_pointer_cast<SInt32Item>(found)->fValue, i);
    }
    // The name "0" exists, but as a number; a lookup with another type finds nothing.
    EXPECT_EQ(set->GetItem(Item::kUStringType, U("0")), nullptr);
}

TEST(ItemTree, LookupRulesHoldForSmallAndIndexedContainers)
{
    // Small containers are searched, larger ones indexed: the rules are the same either side
    // of the change, and when a removal brings a container back under it.
    for (int filler : {0, 6, 7, 8, 40})
    {
        SCOPED_TRACE(filler);
        // Each round grows from filler children to filler plus three and shrinks back; with 6 it
        // goes up to 9 and down again, with lookups on the way.
        auto set = CreateContainer(U("s"));
        for (int i = 0; i < filler; ++i)
        {
            set->AddItem(CreateSInt32(NumToUString(i, kDecimalFormat), i));
        }
        auto first = set->AddUStringItem(U("k"), U("1"));
        auto second = set->AddUStringItem(U("k"), U("2"));
        EXPECT_EQ(set->GetUStringItem(U("k")), second);
        auto number = set->AddDoubleItem(U("k"), 3.0);
        EXPECT_EQ(set->GetUStringItem(U("k")), nullptr);
        EXPECT_EQ(set->GetDoubleItem(U("k")), number);
        // Taken away in the reverse order of adding, so each removal must bring back the child
        // that held the name before: second after number, then first.
        set->RemoveItem(number);
        EXPECT_EQ(set->GetUStringItem(U("k")), second);
        set->RemoveItem(second);
        EXPECT_EQ(set->GetUStringItem(U("k")), first);
        // The numbered children must still be found by name after others were added and removed.
        for (int i = 0; i < filler; ++i)
        {
            auto found = set->GetItem(Item::kSInt32Type, NumToUString(i, kDecimalFormat));
            ASSERT_NE(found, nullptr) << i;
            EXPECT_EQ(boost::static_pointer_cast<SInt32Item>(found)->fValue, i);
        }
        set->RemoveItem(first);
        EXPECT_EQ(set->GetUStringItem(U("k")), nullptr);
        EXPECT_EQ(set->GetNumItems(), static_cast<unsigned long>(filler));
    }
}

TEST(ItemTree, ARenamedChildKeepsItsPlaceAndLookupsFollowTheNewName)
{
    // Small and indexed containers alike.
    for (int filler : {2, 40})
    {
        auto set = CreateContainer(U("s"));
        for (int i = 0; i < filler; ++i)
            set->AddItem(CreateSInt32(NumToUString(i, kDecimalFormat), i));
        auto child = set->AddContainerItem(U("old"));
        auto later = set->AddUStringItem(U("z"), U("1"));
        // The rename goes through the parent, whose lookups have to drop the old name and learn
        // the new one.
        set->RenameItem(child, U("new"));
        EXPECT_EQ(child->GetName(), U("new"));
        EXPECT_EQ(set->GetContainerItem(U("new")), child) << filler;
        EXPECT_EQ(set->GetContainerItem(U("old")), nullptr) << filler;
        // The fillers take positions 0 to filler - 1, so the renamed child is still at filler,
        // ahead of later.
        EXPECT_EQ(set->GetNthItem(static_cast<unsigned long>(filler)), child) << "same place";
        EXPECT_EQ(set->GetUStringItem(U("z")), later);
        // What is not a child is left alone.
        auto stranger = CreateContainer(U("x"));
        set->RenameItem(stranger, U("y"));
        EXPECT_EQ(stranger->GetName(), U("x"));
    }
}

TEST(ItemTree, BadChildrenAreRejectedAndLeaveTheContainerAsItWas)
{
    auto top = CreateContainer(U("top"));
    auto middle = top->AddContainerItem(U("middle"));
    auto leaf = middle->AddContainerItem(U("leaf"));
    // Building the tree marked it as changed. Clearing that here lets the checks in the loop show
    // that a rejected child does not mark it again.
    WriteAway(*top);

    struct Case
    {
        char const* what;
        boost::shared_ptr<ContainerItem> into;
        boost::shared_ptr<Item> item;
    };
    // Besides the empty pointer, these are the additions that would make the tree contain itself:
    // top put into itself, its child or its grandchild.
    const Case cases[] = {
        {"itself", top, top},
        {"an empty pointer", top, boost::shared_ptr<Item>()},
        {"its parent", middle, top},
        {"its grandparent", leaf, top},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        unsigned long before = c.into->GetNumItems();
        try
        {
            // The error comes as a plain int. If nothing is thrown, FAIL on the next line ends the
            // test at once.
            c.into->AddItem(c.item);
            FAIL() << "no exception";
        }
        catch (int code)
        {
            EXPECT_EQ(code, -50);
        }
        EXPECT_EQ(c.into->GetNumItems(), before);
        EXPECT_FALSE(top->HasChanged());
    }
    // A container may still be added to a sibling branch.
    leaf->AddItem(CreateContainer(U("other")));
    // The addition happened two levels down, in leaf, and the mark travelled up through middle to
    // top.
    EXPECT_TRUE(top->HasChanged());
}

TEST(ItemTree, ChangedFlagFollowsSetAddAndWrite)
{
    auto top = CreateContainer(U("top"));
    EXPECT_FALSE(top->HasChanged());
    auto middle = top->AddContainerItem(U("m"));
    auto text = middle->AddUStringItem(U("t"), U("same"));
    EXPECT_TRUE(top->HasChanged());
    WriteAway(*top);
    EXPECT_FALSE(top->HasChanged());
    EXPECT_FALSE(text->HasChanged());

    // Setting the value it already has is no change, so nothing is marked; a different value below
    // marks the text and both containers above it.
    text->Set(U("same"));
    EXPECT_FALSE(top->HasChanged());
    text->Set(U("other"));
    EXPECT_EQ(text->fValue, U("other"));
    EXPECT_TRUE(text->HasChanged());
    EXPECT_TRUE(middle->HasChanged());
    EXPECT_TRUE(top->HasChanged());
    WriteAway(*top);
    EXPECT_FALSE(top->HasChanged());
}

TEST(ItemTree, AttributesKeepOnePairPerNameInFirstSeenOrder)
{
    auto item = CreateSInt32(U("x"), 1);
    UString value;
    EXPECT_FALSE(item->FindAttribute(U("lang"), value));
    item->AddAttribute(U("lang"), U("dede"));
    item->AddAttribute(U("other"), U("o"));
    // The second "lang" overwrites the value of the first in place: there are still two pairs,
    // "lang" keeps index 0 and now reads "frfr".
    item->AddAttribute(U("lang"), U("frfr"));
    ASSERT_NE(item->GetAttributes(), nullptr);
    ASSERT_EQ(item->GetAttributes()->size(), 2u);
    EXPECT_EQ((*item->GetAttributes())[0].fName, U("lang"));
    EXPECT_TRUE(item->FindAttribute(U("lang"), value));
    EXPECT_EQ(value, U("frfr"));
    // Names are compared with regard to case.
    EXPECT_FALSE(item->FindAttribute(U("Lang"), value));

    // The first of two pairs with one name wins a lookup.
    std::unique_ptr<std::vector<AttributePair>> list(new std::vector<AttributePair>);
    list->push_back(AttributePair(U("k"), U("1")));
    list->push_back(AttributePair(U("k"), U("2")));
    // The adopted list replaces the old one, so "lang" is gone, and it is taken as it stands, with
    // both pairs named "k". AddAttribute would have merged them.
    item->AdoptAttributes(std::move(list));
    EXPECT_TRUE(item->FindAttribute(U("k"), value));
    EXPECT_EQ(value, U("1"));
    EXPECT_FALSE(item->FindAttribute(U("lang"), value));

    // Whatever the units, the list comes back as it was given: empty texts, a lone surrogate,
    // a value longer than 65535 units.
    const unsigned short loneUnits[] = {0xD800, 'a'};
    // The length is passed because the array has no terminating zero. 0xD800 is the first half of
    // a surrogate pair and "a" cannot be its second half, so this is not well-formed UTF-16.
    const UString lone(loneUnits, 2);
    const UString longValue(UTF16String(70000, 'v'));
    // The earlier move left list empty, so it gets a new vector to own before it is given away
    // again.
    list.reset(new std::vector<AttributePair>{AttributePair(U(""), U("")), AttributePair(lone, lone),
                                              AttributePair(U("long"), longValue)});
    item->AdoptAttributes(std::move(list));
    auto back = item->GetAttributes();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[1].fName, lone);
    EXPECT_EQ((*back)[1].fValue, lone);
    EXPECT_EQ((*back)[2].fValue, longValue);
    // An empty name is a name like others: the pair is found, and its value is empty too.
    EXPECT_TRUE(item->FindAttribute(U(""), value));
    EXPECT_TRUE(value.empty());
    EXPECT_TRUE(item->FindAttribute(lone, value));
    EXPECT_EQ(value, lone);

    // Adopting no list leaves the item without one; adding starts a new one.
    item->AdoptAttributes(nullptr);
    EXPECT_EQ(item->GetAttributes(), nullptr);
    EXPECT_FALSE(item->FindAttribute(U("k"), value));
    item->AddAttribute(U("k"), U("3"));
    EXPECT_TRUE(item->FindAttribute(U("k"), value));
    EXPECT_EQ(value, U("3"));
}

TEST(ItemTree, CastsAnswerOnlyForTheirOwnClass)
{
    // Held as pointers to the base class, so the cast functions have to decide by what the object
    // really is. A wrong kind or an empty pointer gives null.
    boost::shared_ptr<Item> text = CreateUString(U("t"), U("v"));
    boost::shared_ptr<Item> number = CreateDouble(U("d"), 2.0);
    boost::shared_ptr<Item> set = CreateContainer(U("s"));
    EXPECT_NE(UStringFromItem(text), nullptr);
    EXPECT_EQ(UStringFromItem(number), nullptr);
    EXPECT_NE(DoubleFromItem(number), nullptr);
    EXPECT_EQ(DoubleFromItem(set), nullptr);
    EXPECT_NE(ContainerFromItem(set), nullptr);
    EXPECT_EQ(ContainerFromItem(text), nullptr);
    EXPECT_EQ(ContainerFromItem(boost::shared_ptr<Item>()), nullptr);
    EXPECT_EQ(text->GetType(), ItemCode("TEXT"));
    EXPECT_EQ(set->GetType(), ItemCode("XSET"));
}

TEST(ItemTree, ThrowAlwaysThrowsMinusFifty)
{
    // The code passed in does not matter, not even 0: what arrives is -50 each time.
    for (int code : {0, 1, -43, -50})
    {
        // The inner handler checks the value and throws it on; without that, EXPECT_THROW would
        // see no exception and fail.
        EXPECT_THROW(
            try { Item::Throw(code); } catch (int thrown) {
                EXPECT_EQ(thrown, -50);
                throw;
            },
            int);
    }
    EXPECT_STREQ(Item::ErrorType(), "XMLSerializable");
}
