// The generic creator: the object is constructed in place, aligned, and named by its class constants.
#include "modular/module.h"
#include "modular/standard_module_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qel {
namespace {

class AlignedProbe : public StandardModule {
public:
    static constexpr const char* kTypeName = "aligned_probe";
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 3;

    void setUp(std::istream& in) override { in >> extra; }
    void process(int) override {}

    alignas(16) float coefficients[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::string label = "constructed";
    int extra = 0;
};

TEST(StandardModuleRecord, BuildsTheObjectInPlaceByItsClassConstants)
{
    CModule* record = createStandardModuleRecord<AlignedProbe>("48000 256 7 probe1");
    ASSERT_NE(record, nullptr);
    auto* probe = static_cast<AlignedProbe*>(adaptedModule(record));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(probe->coefficients) % 16, 0u);
    // Members hold what their initialisers give, not the allocation's zeros.
    EXPECT_EQ(probe->coefficients[0], 0.25f);
    EXPECT_EQ(probe->label, "constructed");
    EXPECT_EQ(probe->extra, 7);
    EXPECT_EQ(probe->record(), record);
    EXPECT_EQ(probe->sampleRate(), 48000);
    EXPECT_STREQ(record->typeName, "aligned_probe");
    EXPECT_STREQ(record->instanceName, "probe1");
    EXPECT_EQ(record->inputCount, 2);
    EXPECT_EQ(record->outputCount, 3);
    freeModuleTree(record);
}

} // namespace
} // namespace qel
