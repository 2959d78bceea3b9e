// Registration of the catalogue's rows, the category registrations and the inlets and outlets of "In/Out".
#include "modules/registry/catalogue.h"

#include "modular/diagnostic.h"
#include "platform/c_locale.h"

#include <string>

namespace qel {

namespace {

// Adds the leading parameters the row's start names, before registerRow adds the row's own
// parameters.
void addConstructionStart(QELModuleTypeFill& type, ConstructionStart start)
{
    switch (start) {
    case ConstructionStart::common:
        addCommonConstructionParameters(type);
        break;
    case ConstructionStart::midiChannelHandling:
        // The synth writes 1024 in this place like in any other line; the keyboards read it as
        // their channel handling.
        type.addIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
        type.addIntParameter("New MIDI Channel Handling", 1, 0, 4096, 0);
        break;
    case ConstructionStart::bufferSizeOnly:
        // Same limits as addCommonConstructionParameters, without the sampling rate in front.
        type.addIntParameter("Buffer Size", 1024, 256, 4096, 0);
        break;
    case ConstructionStart::none:
        break;
    }
}

// Fills one type from a row in a fixed order: names, inputs, outputs, leading parameters, the
// row's parameters, messages, marks, factory. Port and parameter order therefore follow the row.
void registerRow(QELCategoryFill& category, const CatalogueType& row, ModuleFactory waiting)
{
    QELModuleTypeFill* type = category.newType(row.typeId);
    if (!type)
        return; // the first registration of an id holds
    type->setNames(row.label, row.title ? row.title : row.label, row.help);
    for (const char* name : row.inputs)
        type->addInput(name);
    for (const char* name : row.outputs)
        type->addOutput(name);
    addConstructionStart(*type, row.start);
    for (const CatalogueParameter& p : row.parameters) {
        // Integers stored as floats in the row are cast back; any kind other than 0 registers as a
        // float.
        if (p.kind == 0)
            type->addIntParameter(p.name, static_cast<int32_t>(p.defaultValue), static_cast<int32_t>(p.minimum),
                                  static_cast<int32_t>(p.maximum), p.flag);
        else
            type->addFloatParameter(p.name, p.defaultValue, p.minimum, p.maximum, p.flag);
    }
    for (const CatalogueMessage& m : row.messages)
        type->addMessage(m.id, m.name, m.help);
    // Each flag bit maps to one mark on its own, so a row may carry several marks.
    if (row.flags & kCatalogueKeyboard)
        type->markKeyboard();
    if (row.flags & kCataloguePolyMixer)
        type->markPolyMixer();
    if (row.flags & kCatalogueAudioOutput)
        type->markAudioOutput();
    if (row.flags & kCatalogueAudioInput)
        type->markAudioInput();
    if (row.flags & kCatalogueFlag10)
        type->markFlag10();
    // A row marked without a factory gets none. Any other row gets its own factory or, while that
    // is null, the group's refusing creator for that row, so creating it sets a diagnostic naming
    // the type.
    if (!(row.flags & kCatalogueWithoutFactory))
        type->setFactory(row.factory ? row.factory : waiting);
}

// A printf-style template filled with n, n, plural, plural, n: n = 3 gives "Inlet3", "3 inputs"
// and "outputs".
constexpr const char* kInletHelp =
    R"({{\b Inlet%d} \par This module creates %d input%s for a subpatch.  After selecting the \par )"
    R"(module, connect the output%s of the {\b Inlet%d} module to the inputs in \par )"
    R"(your subpatch which you want to connect to another patch.  Subpatches \par )"
    R"(may have between 0 and 12 inputs, 0 and 12 outputs, but at least one \par )"
    R"(input or output.  A patch with an {\b Inlet} module will automatically \par )"
    R"(be considered as a subpatch. \par} )";

// Same arguments in the same order; the plural suffix goes to "output" first, then to "input".
constexpr const char* kOutletHelp =
    R"({{\b Outlet%d} \par This module creates %d output%s for a subpatch.  After selecting the \par )"
    R"(module, connect the outputs in your subpactch which you want to connect \par )"
    R"(to another patch, to the input%s of the {\b Outlet%d} module.  Subpatches \par )"
    R"(may have between 0 and 12 inputs, 0 and 12 outputs, but at least one \par )"
    R"(input or output.  A patch with an {\b Outlet} module will automatically \par )"
    R"(be considered as a subpatch. \par} )";

// Matches the 12-port limit the help texts state.
constexpr int kMaxSubpatchPorts = 12;

// Inlet N brings N signals into a sub-patch (N outputs), outlet N takes N out (N inputs).
// Neither has construction parameters, messages or a factory.
void registerSubpatchPorts(QELCategoryFill& category, bool inlets)
{
    // Ids run inlet_1 to inlet_12 (or outlet_1 to outlet_12); an id already registered is skipped,
    // not refilled.
    for (int n = 1; n <= kMaxSubpatchPorts; ++n) {
        const std::string id = cFormat(inlets ? "inlet_%d" : "outlet_%d", n);
        QELModuleTypeFill* type = category.newType(id.c_str());
        if (!type)
            continue;
        if (inlets)
            type->markInlet();
        else
            type->markOutlet();
        // Single digits get an extra blank so labels line up: "Inlet  5" against "Inlet 10".
        const char* blank = n <= 9 ? " " : "";
        const char* plural = n == 1 ? "" : "s";
        const std::string label = cFormat(inlets ? "Inlet %s%d" : "Outlet %s%d", blank, n);
        const std::string help = cFormat(inlets ? kInletHelp : kOutletHelp, n, n, plural, plural, n);
        // The id doubles as the title.
        type->setNames(label.c_str(), id.c_str(), help.c_str());
        for (int k = 1; k <= n; ++k) {
            const std::string port = cFormat(inlets ? "inlet #%d" : "outlet #%d", k);
            // An inlet's ports are outputs and an outlet's are inputs, numbered from 1: "inlet #1"
            // to "inlet #n".
            if (inlets)
                type->addOutput(port.c_str());
            else
                type->addInput(port.c_str());
        }
    }
}

} // namespace

void addCommonConstructionParameters(QELModuleTypeFill& type)
{
    type.addIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
    type.addIntParameter("Buffer Size", 1024, 256, 4096, 0);
}

CModule* refuseUnbuiltType(const char* typeId) noexcept
{
    // Returns null with the diagnostic set, so creation fails.
    setEngineDiagnostic("can't create module of type %s: its module class is not part of this build yet\n", typeId);
    return nullptr;
}

void registerCatalogueGroup(QELTypeRepositoryFill& repository, const CatalogueGroup& group)
{
    QELCategoryFill* category = repository.category(group.category);
    if (group.subCategory)
        category = category->subCategory(group.subCategory);
    // waitingCreators is indexed in step with types, so it must hold at least one entry per row.
    for (std::size_t i = 0; i < group.types.size(); ++i)
        registerRow(*category, group.types[i], group.waitingCreators[i]);
}

std::vector<const CatalogueGroup*> catalogueGroups()
{
    // This order is the registration order; registerInOutTypes registers the four In/Out groups in
    // the same relative order.
    return {&generatorGroup(), &resonatorGroup(),  &filterGroup(),     &envelopeGroup(),  &effectGroup(),
            &inOutMidiGroup(), &inOutInputsGroup(), &inOutOutputsGroup(), &inOutSyncGroup(), &logicGroup(),
            &sequencerGroup(), &mixerGroup(),       &routingGroup(),    &midiGroup()};
}

void registerGeneratorTypes(QELTypeRepositoryFill& repository) { registerCatalogueGroup(repository, generatorGroup()); }

void registerResonatorTypes(QELTypeRepositoryFill& repository) { registerCatalogueGroup(repository, resonatorGroup()); }

void registerEnvelopeTypes(QELTypeRepositoryFill& repository) { registerCatalogueGroup(repository, envelopeGroup()); }

void registerEffectTypes(QELTypeRepositoryFill& repository) { registerCatalogueGroup(repository, effectGroup()); }

void registerSequencerTypes(QELTypeRepositoryFill& repository) { registerCatalogueGroup(repository, sequencerGroup()); }

void registerInOutTypes(QELTypeRepositoryFill& repository)
{
    // Resolved here only for the Inlets and Outlets sub-categories; each group resolves its own
    // category and sub-category.
    QELCategoryFill* inOut = repository.category("In/Out");
    registerCatalogueGroup(repository, inOutMidiGroup());
    registerCatalogueGroup(repository, inOutInputsGroup());
    registerCatalogueGroup(repository, inOutOutputsGroup());
    registerCatalogueGroup(repository, inOutSyncGroup());
    // Inlets and outlets come after every row-based In/Out type.
    registerSubpatchPorts(*inOut->subCategory("Inlets"), true);
    registerSubpatchPorts(*inOut->subCategory("Outlets"), false);
}

} // namespace qel
