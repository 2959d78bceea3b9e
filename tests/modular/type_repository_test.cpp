// The module type repository: categories, first registration wins, lookups, removal, type records.
#include "modular/module.h"
#include "modular/type_repository.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

std::vector<std::string> allTypeIds(const CTypeRepository& repository)
{
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < repository.typeCount(); ++i)
        ids.push_back(repository.typeAt(i)->id());
    return ids;
}

// Checks that category() finds an existing category or creates one, and that the match on the name
// is exact, case included.
TEST(TypeRepository, CategoriesAreFoundOrCreatedByExactName)
{
    CTypeRepository repository;
    // A fresh repository reports version 1 before anything is registered.
    EXPECT_EQ(repository.version(), 1);
    CCategory* filters = repository.category("Filters");
    EXPECT_EQ(repository.category("Filters"), filters);
    // "filters" differs from "Filters" only in case, yet it gets a second category, so the count
    // below is 2.
    CCategory* lower = repository.category("filters");
    EXPECT_NE(lower, filters);
    EXPECT_EQ(repository.categoryCount(), 2u);
    // Categories are listed in creation order, and an index past the end gives null.
    EXPECT_EQ(repository.categoryAt(0), filters);
    EXPECT_EQ(repository.categoryAt(1), lower);
    EXPECT_EQ(repository.categoryAt(2), nullptr);
    EXPECT_EQ(repository.findCategory("Filters"), filters);
    // findCategoryForUse, like findCategory, returns null for an unknown name; the unchanged count
    // shows that neither lookup creates the category.
    EXPECT_EQ(repository.findCategoryForUse("Effects"), nullptr);
    EXPECT_EQ(repository.categoryCount(), 2u); // finding creates nothing
    EXPECT_STREQ(filters->name(), "Filters");
    EXPECT_EQ(filters->parent(), nullptr);

    // Sub-categories: their own list, their types found through the repository, not listed by the parent.
    CCategory* inputs = repository.category("In/Out")->subCategory("Inputs");
    // subCategory is also find-or-create: asking again for "Inputs" under "In/Out" returns the
    // same pointer.
    EXPECT_EQ(repository.category("In/Out")->subCategory("Inputs"), inputs);
    EXPECT_EQ(inputs->parent(), repository.findCategory("In/Out"));
    // findCategory looks only at top-level names, so "Inputs", which lives under "In/Out", is not
    // found.
    EXPECT_EQ(repository.findCategory("Inputs"), nullptr);
    // A type made through a sub-category still enters the repository-wide table, so typeById finds
    // it and reports the sub-category as its home.
    ASSERT_NE(inputs->newType("audio_in"), nullptr);
    EXPECT_EQ(repository.typeById("audio_in")->category(), inputs);
    // The parent's own type list stays empty because the type is counted only in the sub-category,
    // and the parent lists one sub-category.
    EXPECT_EQ(repository.findCategory("In/Out")->typeCount(), 0u);
    EXPECT_EQ(repository.findCategory("In/Out")->subCategoryCount(), 1u);
    EXPECT_EQ(repository.findCategory("In/Out")->subCategoryAt(0), inputs);
    EXPECT_EQ(repository.findCategory("In/Out")->subCategoryAt(1), nullptr);
}

// Checks that an id can be registered once in the whole repository, whatever category the later
// attempts use.
TEST(TypeRepository, TheFirstRegistrationOfAnIdWins)
{
    CTypeRepository repository;
    CModuleType* first = repository.category("Filters")->newType("vlowpass2");
    ASSERT_NE(first, nullptr);
    first->setNames("VLowpass 2", "VLowpass 2", "help");
    // A clash with an existing id returns null, whether it comes from another category or from the
    // same one.
    EXPECT_EQ(repository.category("Effects")->newType("vlowpass2"), nullptr);
    EXPECT_EQ(repository.category("Filters")->newType("vlowpass2"), nullptr);
    // The count stays at 1, so the refused calls added nothing; "Effects" was still created by
    // category() and holds no type.
    EXPECT_EQ(repository.typeCount(), 1u);
    EXPECT_EQ(repository.typeById("vlowpass2"), first);
    EXPECT_EQ(repository.typeByIdForUse("vlowpass2"), first);
    EXPECT_EQ(first->category(), repository.findCategory("Filters"));
    EXPECT_EQ(repository.findCategory("Filters")->typeCount(), 1u);
    EXPECT_EQ(repository.findCategory("Effects")->typeCount(), 0u);
    EXPECT_STREQ(first->label(), "VLowpass 2");

    // Ids are matched byte for byte.
    for (const char* id : {"VLowpass2", "vlowpass", "vlowpass2 ", ""})
        EXPECT_EQ(repository.typeById(id), nullptr) << id;
    // A null id gives null rather than a match.
    EXPECT_EQ(repository.typeById(nullptr), nullptr);
    // typeAt with an index equal to the count returns null.
    EXPECT_EQ(repository.typeAt(repository.typeCount()), nullptr);
}

// Checks that destroying a category takes its types and its sub-categories' types out of the
// repository, and leaves the other types in their original order.
TEST(TypeRepository, DeletingACategoryRemovesItsTypesKeepingTheOthersInOrder)
{
    CTypeRepository repository;
    repository.category("A")->newType("a1");
    // T is built directly with the repository and a null parent, not through category(), so the
    // unique_ptr owns it; its types still join the repository's global list.
    auto temporary = std::make_unique<CCategory>("T", &repository, nullptr);
    temporary->newType("t1");
    repository.category("A")->newType("a2");
    temporary->subCategory("S")->newType("t2");
    temporary->newType("t3");
    repository.category("B")->newType("b1");
    // The global list follows registration order across categories, so T's types sit between A's
    // and B's.
    EXPECT_EQ(allTypeIds(repository), (std::vector<std::string>{"a1", "t1", "a2", "t2", "t3", "b1"}));

    // Destroying T also removes S; t1, t2 and t3 leave the list while a1, a2 and b1 keep their
    // relative order.
    temporary.reset();
    EXPECT_EQ(allTypeIds(repository), (std::vector<std::string>{"a1", "a2", "b1"}));
    EXPECT_EQ(repository.typeCount(), 3u);
    for (const char* id : {"t1", "t2", "t3"})
        EXPECT_EQ(repository.typeById(id), nullptr) << id;
    // A deleted type's id can be registered again.
    EXPECT_NE(repository.category("B")->newType("t1"), nullptr);
}

// Checks that detachType removes a type from its category's list but leaves it registered in the
// repository.
TEST(TypeRepository, ADetachedTypeLeavesItsCategoryOnly)
{
    CTypeRepository repository;
    CCategory* category = repository.category("A");
    category->newType("x");
    CModuleType* y = category->newType("y");
    category->detachType("x");
    // An id the category does not hold is ignored.
    category->detachType("missing");
    EXPECT_EQ(category->typeCount(), 1u);
    EXPECT_EQ(category->typeAt(0), y);
    // x is still known to the repository, so newType("x") below is refused; a detached id stays
    // taken, unlike the id of a deleted type.
    ASSERT_NE(repository.typeById("x"), nullptr);
    EXPECT_EQ(repository.typeCount(), 2u);
    EXPECT_EQ(category->newType("x"), nullptr);
}

// Checks the type's texts, its ports and its two kinds of parameter records.
TEST(ModuleType, TextsPortsAndParameters)
{
    CTypeRepository repository;
    CModuleType* type = repository.category("Filters")->newType("vlowpass2");
    EXPECT_STREQ(type->id(), "vlowpass2");
    // Texts that were never set read as null, not as empty strings.
    EXPECT_EQ(type->label(), nullptr);
    EXPECT_EQ(type->help(), nullptr);
    type->setNames("VLowpass 2", "Title", "{{\\b VLowpass 2} \\par}");
    EXPECT_STREQ(type->title(), "Title");
    // The label and title passed back are the type's own stored pointers, and they must survive
    // the call; the null help clears the help text.
    type->setNames(type->label(), type->title(), nullptr); // its own texts handed back stay
    EXPECT_STREQ(type->label(), "VLowpass 2");
    EXPECT_STREQ(type->title(), "Title");
    EXPECT_EQ(type->help(), nullptr);
    type->setPanelLayout("layout");
    EXPECT_EQ(type->panelLayout(), nullptr);

    type->addInput("In 1");
    type->addInput("In 2");
    type->addInput("In 3");
    type->addOutput("Out");
    EXPECT_EQ(type->inputCount(), 3);
    // Port names are indexed from 0 here, so index 2 is the third input, and an index past the end
    // gives null.
    EXPECT_STREQ(type->inputName(2), "In 3");
    EXPECT_EQ(type->inputName(3), nullptr);
    EXPECT_STREQ(type->outputName(0), "Out");
    EXPECT_EQ(type->outputName(1), nullptr);
    // removeInput(1) removes the second input, "In 2", so "In 3" moves to index 1; removeInput(7)
    // is out of range and changes nothing.
    type->removeInput(1);
    type->removeInput(7);
    type->removeOutput(0);
    EXPECT_EQ(type->inputCount(), 2);
    EXPECT_STREQ(type->inputName(1), "In 3");
    EXPECT_EQ(type->outputCount(), 0);

    // An int parameter has kind 0 and a float parameter kind 1; the last argument is the flag, and
    // the fields of the other kind read zero.
    type->addIntParameter("Buffer Size", 1024, 256, 4096, 0);
    type->addFloatParameter("Resonance", 1.0f, 0.001f, 50.0f, 1);
    ASSERT_EQ(type->parameterCount(), 2);
    const QELParameter* size = type->parameterAt(0);
    EXPECT_STREQ(size->name(), "Buffer Size");
    EXPECT_EQ(size->kind(), 0);
    EXPECT_EQ(size->intDefault(), 1024);
    EXPECT_EQ(size->intMax(), 4096);
    EXPECT_EQ(size->intMin(), 256);
    EXPECT_EQ(size->floatDefault(), 0.0f);
    EXPECT_EQ(size->floatMax(), 0.0f);
    EXPECT_EQ(size->floatMin(), 0.0f);
    EXPECT_EQ(size->flag(), 0);
    // parameterAtForUse gives the same record as parameterAt.
    const QELParameter* resonance = type->parameterAtForUse(1);
    EXPECT_EQ(resonance->kind(), 1);
    EXPECT_EQ(resonance->floatDefault(), 1.0f);
    EXPECT_EQ(resonance->floatMax(), 50.0f);
    EXPECT_EQ(resonance->floatMin(), 0.001f);
    EXPECT_EQ(resonance->intDefault(), 0);
    EXPECT_EQ(resonance->intMax(), 0);
    EXPECT_EQ(resonance->intMin(), 0);
    EXPECT_EQ(resonance->flag(), 1);
    EXPECT_EQ(type->parameterAt(2), nullptr);
    // Removing parameter 0 moves the float record to index 0 at the same address.
    type->removeParameter(0);
    EXPECT_EQ(type->parameterAt(0), resonance);
}

// Checks that messages are reached by position or by their id, and that ids may repeat.
TEST(ModuleType, MessagesByIndexAndById)
{
    CTypeRepository repository;
    CModuleType* type = repository.category("A")->newType("t");
    type->addMessage(1, "on", "help one");
    // Two messages share id 7, and messageById returns the earlier one, which sits at index 1.
    type->addMessage(7, "first seven", "");
    type->addMessage(7, "second seven", "");
    ASSERT_EQ(type->messageCount(), 3);
    EXPECT_EQ(type->messageAt(3), nullptr);
    EXPECT_EQ(type->messageById(7), type->messageAt(1));
    EXPECT_EQ(type->messageByIdForUse(7), type->messageAt(1));
    EXPECT_EQ(type->messageById(2), nullptr);
    EXPECT_EQ(type->messageByIdForUse(2), nullptr);
    EXPECT_STREQ(type->messageAt(0)->help(), "help one");
    // removeMessage takes an index: removing index 1 drops "first seven", so id 7 now finds
    // "second seven".
    type->removeMessage(1);
    EXPECT_STREQ(type->messageById(7)->name(), "second seven");
    // Index 5 is out of range, and the count stays at 2.
    type->removeMessage(5);
    EXPECT_EQ(type->messageCount(), 2);
}

// Checks that every setter raises exactly one bit and that every getter reads exactly one bit.
TEST(ModuleType, EachFlagSetterSetsItsOwnFlag)
{
    using Setter = void (QELModuleTypeFill::*)();
    using Getter = bool (QELModuleTypeUse::*)() const;
    // The last three rows are second setters for bits 3, 4 and 9, paired with the same getters as
    // the first setters of those bits.
    const struct {
        Setter set;
        Getter get;
        int flag; // the flag word's bit both name
    } flags[] = {
        {&QELModuleTypeFill::markOutlet, &QELModuleTypeUse::isOutlet, 0},
        {&QELModuleTypeFill::markInlet, &QELModuleTypeUse::isInlet, 1},
        {&QELModuleTypeFill::markSpare1, &QELModuleTypeUse::isSpare1, 2},
        {&QELModuleTypeFill::markPolyKeyboard, &QELModuleTypeUse::isPolyKeyboard, 3},
        {&QELModuleTypeFill::markPolymixer, &QELModuleTypeUse::isPolymixer, 4},
        {&QELModuleTypeFill::markAudioOutput, &QELModuleTypeUse::isAudioOutput, 5},
        {&QELModuleTypeFill::markAudioInput, &QELModuleTypeUse::isAudioInput, 6},
        {&QELModuleTypeFill::markSpare2, &QELModuleTypeUse::isSpare2, 7},
        {&QELModuleTypeFill::markSpare3, &QELModuleTypeUse::isSpare3, 8},
        {&QELModuleTypeFill::markTenthFlag, &QELModuleTypeUse::isTenthFlag, 9},
        {&QELModuleTypeFill::markKeyboard, &QELModuleTypeUse::isPolyKeyboard, 3},
        {&QELModuleTypeFill::markPolyMixer, &QELModuleTypeUse::isPolymixer, 4},
        {&QELModuleTypeFill::markFlag10, &QELModuleTypeUse::isTenthFlag, 9},
    };
    // Each setter gets a fresh repository and type, so all flags start clear before the setter
    // runs.
    for (std::size_t i = 0; i < std::size(flags); ++i) {
        CTypeRepository repository;
        CModuleType* type = repository.category("A")->newType("t");
        // Named first: g++ 12's bounds check of an element indexed inside a member-pointer call
        // reads an index it never set.
        const auto& entry = flags[i];
        (type->*entry.set)();
        // Every getter is checked, not only the matching one: a getter must read true exactly when
        // its bit equals the setter's bit, so both rows of a shared bit expect true.
        for (const auto& other : flags)
            EXPECT_EQ((type->*other.get)(), other.flag == entry.flag) << "setter " << i;
    }
}

// A factory for the test: each call returns the same static record, with the construction line
// stored as its instance name.
CModule* probeFactory(const char* line)
{
    // The record is static so the returned pointer stays valid after the call; later calls reuse
    // it.
    static CModule record{};
    setModuleInstanceName(&record, line);
    return &record;
}

TEST(ModuleType, CreateInstanceCallsTheFactory)
{
    CTypeRepository repository;
    CModuleType* type = repository.category("A")->newType("t");
    EXPECT_EQ(type->factory(), nullptr);
    // Without a factory, createInstance returns null.
    EXPECT_EQ(type->createInstance("44100 1024 a"), nullptr);
    type->setFactory(probeFactory);
    // factory() hands back exactly the function pointer that was set.
    EXPECT_EQ(type->factory(), &probeFactory);
    CModule* record = type->createInstance("44100 1024 a");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->instanceName, "44100 1024 a");
    // The instance name on the shared static record is set to null so the record does not keep
    // this test's line.
    setModuleInstanceName(record, nullptr);
}

} // namespace
} // namespace qel
