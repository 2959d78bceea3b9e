// The module's factory as a VST 3 host scans it: one instrument class, created through any of its faces.
#include "vst3_fixture.h"

#include <cstring>

#include "base/source/fstring.h"
#include "pluginterfaces/base/funknown.h"
#include "vst3/plugin_factory.h"
#include "vst3/utf16_text.h"

namespace qel::test {
namespace {

using namespace Steinberg;

// Checks the module's factory as a host sees it. GetPluginFactory must hand back one shared,
// reference-counted object. Its plain, version-2 and Unicode class listings must all describe a
// single class with the same id. createInstance must build a processor only for that id and a face
// it offers, without loading the plug-in. ModuleEntry and ModuleExit calls must balance. Each test
// releases every reference it takes, so the shared factory's count ends where it began.
TEST(Vst3Factory, EveryCallGivesTheSameFactoryWithOneMoreReference)
{
    IPluginFactory* first = GetPluginFactory();
    ASSERT_NE(first, nullptr);
    // addRef answers the new count, so subtracting one gives the count held right after the first
    // call; the next line drops the extra reference again.
    const uint32 afterFirst = first->addRef() - 1;
    first->release();
    IPluginFactory* second = GetPluginFactory();
    EXPECT_EQ(second, first);
    // The second GetPluginFactory must have added exactly one reference: if the count was 1 after
    // the first call, addRef now answers 3, and 3 - 1 equals 1 + 1.
    EXPECT_EQ(first->addRef() - 1, afterFirst + 1);
    // Three releases: one for the addRef just above, then one for each of the two GetPluginFactory
    // calls.
    first->release();
    second->release();
    first->release();
}

TEST(Vst3Factory, AnnouncesOneInstrumentClassInEveryForm)
{
    IPluginFactory* factory = GetPluginFactory();
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Qelmark");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    // Only the first seven bytes, the mailto: scheme, are compared.
    EXPECT_EQ(std::strncmp(info.email, "mailto:", 7), 0);
    EXPECT_EQ(factory->countClasses(), 1);

    FUID expectedId;
    // Parsing the class id text into a FUID lets each listing's cid be compared as a whole id.
    ASSERT_TRUE(expectedId.fromString(kVst3ClassIdText));
    PClassInfo plain;
    ASSERT_EQ(factory->getClassInfo(0, &plain), kResultOk);
    EXPECT_TRUE(FUID::fromTUID(plain.cid) == expectedId);
    EXPECT_STREQ(plain.category, "Audio Module Class");
    EXPECT_STREQ(plain.name, "Korvex 2");
    EXPECT_EQ(plain.cardinality, PClassInfo::kManyInstances);
    // Index 1 is past the single class, so the factory must refuse it.
    EXPECT_EQ(factory->getClassInfo(1, &plain), kInvalidArgument);

    IPluginFactory3* factory3 = nullptr;
    // The version-3 face comes from queryInterface on the same object; it adds a reference that is
    // released at the end of the test.
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)), kResultOk);
    PClassInfo2 info2;
    ASSERT_EQ(factory3->getClassInfo2(0, &info2), kResultOk);
    EXPECT_TRUE(FUID::fromTUID(info2.cid) == expectedId);
    EXPECT_STREQ(info2.subCategories, "Instrument");
    EXPECT_STREQ(info2.vendor, "");
    EXPECT_STREQ(info2.version, "2");
    EXPECT_STREQ(info2.sdkVersion, "VST 3.7.8");
    EXPECT_EQ(info2.classFlags, 0u);
    PClassInfoW wide;
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_TRUE(FUID::fromTUID(wide.cid) == expectedId);
    // The wide fields are UTF-16; converting up to 64 units back to 8-bit text lets them be
    // checked against the same strings as the plain forms.
    EXPECT_EQ(utf16ToUtf8(wide.name, 64), "Korvex 2");
    EXPECT_EQ(utf16ToUtf8(wide.version, 64), "2");
    EXPECT_EQ(utf16ToUtf8(wide.sdkVersion, 64), "VST 3.7.8");
    EXPECT_EQ(wide.vendor[0], 0);
    // The Unicode form keeps category and subCategories as 8-bit strings, so these compare
    // directly.
    EXPECT_STREQ(wide.category, "Audio Module Class");
    EXPECT_STREQ(wide.subCategories, "Instrument");
    factory3->release();
    factory->release();
}

TEST(Vst3Factory, CreatesProcessorsOnlyForItsClassAndWithoutLoadingThePlugin)
{
    IPluginFactory* factory = GetPluginFactory();
    const int instancesBefore = fakeControl().instanceCount;
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(reinterpret_cast<FIDString>(kVst3ClassId), Vst::IComponent::iid, &obj), kResultOk);
    auto* component = static_cast<Vst::IComponent*>(obj);
    Vst::IEditController* controller = nullptr;
    ASSERT_EQ(component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller)), kResultOk);
    // Both faces cast down to the same processor, so one object carries both the component and the
    // controller.
    EXPECT_EQ(static_cast<GenericVst3Processor*>(controller), static_cast<GenericVst3Processor*>(component));
    EXPECT_EQ(fakeControl().instanceCount, instancesBefore); // loading waits for initialize
    controller->release();
    // The controller reference was released first, so this release is the last one and must answer
    // zero.
    EXPECT_EQ(component->release(), 0u);

    TUID otherClass = {};
    // obj is made non-null first so the test can see that a refused call clears it.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(otherClass), Vst::IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // The right class asked for an interface it does not offer is refused in the same way.
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(kVst3ClassId), IPluginFactory::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    factory->release();
}

TEST(Vst3Factory, TheModuleEntryCountsBalancedCalls)
{
    // Two entries raise the count to two; two exits bring it back to zero, and a third exit has
    // nothing to close.
    EXPECT_TRUE(ModuleEntry(nullptr));
    EXPECT_TRUE(ModuleEntry(nullptr));
    EXPECT_TRUE(ModuleExit());
    EXPECT_TRUE(ModuleExit());
    EXPECT_FALSE(ModuleExit()); // one exit too many
}

} // namespace
} // namespace qel::test
