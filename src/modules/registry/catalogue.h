// The built-in module catalogue as data: one row per type, grouped by the category that lists it.
#pragma once

#include "modular/type_repository.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

// One construction parameter. Integer parameters keep their numbers in the float fields (all of
// them are small enough to be exact there); the registration writes them as integers.
struct CatalogueParameter {
    const char* name;
    int32_t kind; // 0 integer, 1 float
    float defaultValue;
    float minimum;
    float maximum;
    uint8_t flag;
};

constexpr CatalogueParameter intParameter(const char* name, int32_t defaultValue, int32_t minimum, int32_t maximum,
                                          uint8_t flag = 1)
{
    return {name, 0, static_cast<float>(defaultValue), static_cast<float>(minimum), static_cast<float>(maximum), flag};
}

constexpr CatalogueParameter floatParameter(const char* name, float defaultValue, float minimum, float maximum,
                                            uint8_t flag = 1)
{
    return {name, 1, defaultValue, minimum, maximum, flag};
}

struct CatalogueMessage {
    int32_t id;
    const char* name;
    const char* help;
};

// What a type's construction parameters begin with, before the ones its row lists.
enum class ConstructionStart : uint8_t {
    common,              // "Sampling Rate" and "Buffer Size"
    midiChannelHandling, // "Sampling Rate", then "New MIDI Channel Handling" where "Buffer Size" would be
    bufferSizeOnly,      // "Buffer Size" without "Sampling Rate"
    none,                // the row lists every parameter the type has
};

enum CatalogueFlag : uint32_t {
    kCatalogueKeyboard = 1u << 0,
    kCataloguePolyMixer = 1u << 1,
    kCatalogueAudioOutput = 1u << 2,
    kCatalogueAudioInput = 1u << 3,
    kCatalogueFlag10 = 1u << 4,
    // No module is ever built from the type: it is listed and found, and has no factory at all.
    kCatalogueWithoutFactory = 1u << 5,
};

struct CatalogueType {
    const char* typeId = nullptr;
    const char* label = nullptr;
    const char* title = nullptr; // null: the label
    const char* help = nullptr;
    std::initializer_list<const char*> inputs = {};
    std::initializer_list<const char*> outputs = {};
    ConstructionStart start = ConstructionStart::common;
    std::initializer_list<CatalogueParameter> parameters = {};
    std::initializer_list<CatalogueMessage> messages = {};
    uint32_t flags = 0;
    // Null while the type's module has not landed: the type is still registered, and creating it
    // fails with an engine diagnostic naming the type.
    ModuleFactory factory = nullptr;
};

// The rows one category (or one sub-category) registers, in registration order.
struct CatalogueGroup {
    const char* category;
    const char* subCategory; // null: the rows are the category's own types
    std::span<const CatalogueType> types;
    const ModuleFactory* waitingCreators; // one per row, for the rows without a factory yet
};

// Writes "can't create module of type <id>: its module class is not part of this build yet".
CModule* refuseUnbuiltType(const char* typeId) noexcept;

// A creator per row that only refuses: the construction line does not name the type, so each
// row needs a creator of its own to say which type is missing.
template <const auto& Rows, std::size_t Row>
CModule* createWaitingType(const char*) noexcept
{
    return refuseUnbuiltType(Rows[Row].typeId);
}

template <const auto& Rows, std::size_t... Row>
constexpr auto waitingCreatorsFor(std::index_sequence<Row...>)
{
    return std::array<ModuleFactory, sizeof...(Row)>{&createWaitingType<Rows, Row>...};
}

template <const auto& Rows>
constexpr auto waitingCreators()
{
    return waitingCreatorsFor<Rows>(std::make_index_sequence<std::size(Rows)>());
}

// "Sampling Rate" and "Buffer Size", the two construction values nearly every type begins with.
void addCommonConstructionParameters(QELModuleTypeFill& type);

// True when the row of typeId lists that many inputs and outputs. Where a module class gives its
// port counts as constants, the file of its row checks them with this in a static_assert.
template <std::size_t N>
constexpr bool catalogueRowHasPorts(const CatalogueType (&rows)[N], std::string_view typeId, int inputs, int outputs)
{
    for (const CatalogueType& row : rows)
        if (typeId == row.typeId)
            return static_cast<int>(row.inputs.size()) == inputs && static_cast<int>(row.outputs.size()) == outputs;
    return false;
}

// Registers each row of the group into its category, skipping ids registered before.
void registerCatalogueGroup(QELTypeRepositoryFill& repository, const CatalogueGroup& group);

const CatalogueGroup& generatorGroup();
const CatalogueGroup& resonatorGroup();
const CatalogueGroup& filterGroup();
const CatalogueGroup& envelopeGroup();
const CatalogueGroup& effectGroup();
const CatalogueGroup& inOutMidiGroup();
const CatalogueGroup& inOutInputsGroup();
const CatalogueGroup& inOutOutputsGroup();
const CatalogueGroup& inOutSyncGroup();
const CatalogueGroup& logicGroup();
const CatalogueGroup& sequencerGroup();
const CatalogueGroup& mixerGroup();
const CatalogueGroup& routingGroup();
const CatalogueGroup& midiGroup();

// Every group of rows in registration order. The "Default" types and the inlets and outlets of
// "In/Out" are registered by code of their own and have no rows.
std::vector<const CatalogueGroup*> catalogueGroups();

// The category registrations the root registration calls, each filling its category.
void registerGeneratorTypes(QELTypeRepositoryFill& repository);
void registerResonatorTypes(QELTypeRepositoryFill& repository);
void registerEnvelopeTypes(QELTypeRepositoryFill& repository);
void registerEffectTypes(QELTypeRepositoryFill& repository);
void registerSequencerTypes(QELTypeRepositoryFill& repository);
// "In/Out": no types of its own; its sub-categories in order, the inlets and outlets last.
void registerInOutTypes(QELTypeRepositoryFill& repository);

} // namespace qel
