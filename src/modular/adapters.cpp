// The forwarding callbacks of adapted records and the shared part of the factory sequence.
#include "modular/adapters.h"

#include "platform/c_locale.h"

#include <locale>
#include <sstream>
#include <string>

namespace qel {

void adapterProcessBlock(CModule* record, int n) { adaptedModule(record)->processWithGateSplit(n, true); }

void adapterReset(CModule* record) { adaptedModule(record)->reset(); }

void adapterParameterChanged(CModule* record, int parameterId, int cause)
{
    adaptedModule(record)->parameterChanged(parameterId, cause);
}

void adapterDestroy(CModule* record)
{
    StandardModule* object = adaptedModule(record);
    object->release();
    object->~StandardModule(); // the memory belongs to the record's owner
}

int adapterAttachService(CModule* record, int kind, ...)
{
    va_list arguments;
    va_start(arguments, kind);
    // The cursor points at arguments, so va_end has to wait until attachService has finished
    // reading through it.
    ServiceArguments cursor(&arguments);
    const bool taken = adaptedModule(record)->attachService(kind, cursor);
    va_end(arguments);
    return taken ? 1 : 0;
}

int adapterAcceptsService(CModule* record, int kind) { return adaptedModule(record)->acceptsService(kind); }

int adapterLoadState(CModule* record, std::istream& in)
{
    StandardModule* object = adaptedModule(record);
    int result = 0;
    // saved is the record's own loadState from before finishAdaptedModule replaced it, so that
    // loading still runs; afterLoad follows either way.
    if (LoadCallback saved = object->savedLoadState())
        result = saved(record, in);
    object->afterLoad();
    return result;
}

int adapterNotify(CModule* record, const char* text, int argument)
{
    return adaptedModule(record)->notify(text, argument);
}

CModule* finishAdaptedModule(CModule* record, StandardModule* object, const char* typeId, int inputs, int outputs,
                             const char* constructionLine) noexcept
{
    auto refuse = [&](const char* why) -> CModule* {
        setEngineDiagnostic("can't create module %s from \"%.120s\": %s\n", typeId, constructionLine ? constructionLine : "",
                            why);
        // Ports and callbacks may not be there yet: destroy the object here, then the record.
        if (record->destroy == adapterDestroy)
            record->destroy = nullptr;
        object->release();
        object->~StandardModule();
        freeModuleRecord(record);
        return nullptr;
    };
    if (!initModule(record, inputs, outputs))
        return refuse("out of memory");
    // Must come before loadState is overwritten below, or adapterLoadState would lose the record's
    // own loader.
    object->setSavedLoadState(record->loadState);
    record->processBlock = adapterProcessBlock;
    record->reset = adapterReset;
    record->parameterChanged = adapterParameterChanged;
    record->destroy = adapterDestroy;
    record->attachService = adapterAttachService;
    record->acceptsService = adapterAcceptsService;
    record->loadState = adapterLoadState;
    record->notify = adapterNotify;
    setModuleTypeName(record, typeId);

    try {
        std::istringstream in(constructionLine ? constructionLine : "");
        // The classic locale keeps the numbers independent of the global locale's separators.
        in.imbue(std::locale::classic());
        std::string rateWord, bufferWord;
        in >> rateWord >> bufferWord;
        int rate = 0;
        // A null line reads as empty, so like "0" or "-1" it is refused here.
        if (!cParseInt(rateWord.c_str(), rate) || rate <= 0)
            return refuse("the sample rate must be a positive integer");
        object->bindRecord(record, rate);
        object->setUp(in);
        // Checked before the name is read, so a line that ends right after the set-up values is
        // accepted with an empty instance name.
        if (in.fail())
            return refuse("a construction value is missing");
        std::string name;
        in >> name;
        setModuleInstanceName(record, name.c_str());
    } catch (...) {
        return refuse("set-up failed");
    }
    return record;
}

} // namespace qel
