// Registration of the built-in catalogue and of the extra module types.
#include "modules/registry/module_types.h"

#include "modular/diagnostic.h"

#include <array>
#include <utility>

namespace qel {

static_assert(extraRowMatches<MonoTimeSaver>("mono_time_saver"));
static_assert(extraRowMatches<MultichannelAudioIn>("multichannel_audio_in"));
static_assert(extraRowMatches<GenericParamModulationMatrix<8, 4>>("generic_param_modulation_matrix_8_4"));
static_assert(extraRowMatches<GenericParamModulationMatrix<4, 4>>("generic_param_modulation_matrix_4_4"));
static_assert(extraRowMatches<GenericParamModulationMatrix<1, 1>>("generic_param_modulation_matrix_1_1"));
static_assert(extraRowMatches<ParamModulationMatrix>("param_modulation_matrix"));
static_assert(extraRowMatches<WQ3ParamModulationMatrix>("wq3_param_modulation_matrix"));
static_assert(extraRowMatches<DirectModulationMatrixModule>("DirectModulationMatrixModule"));

namespace {

// The category every built-in catalogue starts with; none of its types has ports or a factory.
void registerDefaultTypes(QELTypeRepositoryFill& repository)
{
    QELCategoryFill* category = repository.category("Default");
    if (QELModuleTypeFill* mover = category->newType("mover")) {
        mover->addMessage(1, "on", "Make the mover moving...");
        mover->addMessage(2, "level", "Don't....");
        mover->setNames("Mover", "Mover", "???");
        mover->addIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
        mover->addFloatParameter("Resonance Freq", 3.0f, 0.5f, 10.0f, 1);
        mover->addFloatParameter("Q Factor", 0.1f, 0.001f, 10.0f, 1);
    }
    if (QELModuleTypeFill* mult = category->newType("mult")) {
        mult->setNames("Mult", "Mult", "");
        addCommonConstructionParameters(*mult);
    }
    if (QELModuleTypeFill* send = category->newType("audio_send"))
        send->addMessage(1, "On/Off", "Switch the output on or off");
}

// Creating a type whose module class is not built yet: one creator per row, so that the
// diagnostic can name the type.
template <std::size_t Row>
CModule* createUnbuiltExtraType(const char*) noexcept
{
    setEngineDiagnostic("can't create module of type %s: its module class is not part of this build yet\n",
                        kExtraModuleTypes[Row].typeId);
    return nullptr;
}

template <std::size_t... Rows>
constexpr auto unbuiltCreators(std::index_sequence<Rows...>)
{
    return std::array<ModuleFactory, sizeof...(Rows)>{&createUnbuiltExtraType<Rows>...};
}

constexpr auto kUnbuiltCreators = unbuiltCreators(std::make_index_sequence<kExtraModuleTypeCount>());

} // namespace

void addCommonConstructionParameters(QELModuleTypeFill& type)
{
    type.addIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
    type.addIntParameter("Buffer Size", 1024, 256, 4096, 0);
}

void registerModuleTypes(QELTypeRepositoryFill& repository)
{
    registerDefaultTypes(repository);
}

void registerExtraModuleTypes(QELTypeRepositoryFill& repository)
{
    for (std::size_t i = 0; i < kExtraModuleTypeCount; ++i) {
        const ExtraModuleType& row = kExtraModuleTypes[i];
        QELModuleTypeFill* type = repository.category(kExtraModuleCategory)->newType(row.typeId);
        if (!type)
            continue;
        type->setNames(row.typeId, row.typeId, kExtraModuleHelp);
        type->setFactory(row.factory ? row.factory : kUnbuiltCreators[i]);
        for (int k = 0; k < row.inputs; ++k)
            type->addInput("In");
        for (int k = 0; k < row.outputs; ++k)
            type->addOutput("Out");
    }
}

void fillModuleTypeRepository(QELTypeRepositoryFill& repository)
{
    registerModuleTypes(repository);
    registerExtraModuleTypes(repository);
}

} // namespace qel
