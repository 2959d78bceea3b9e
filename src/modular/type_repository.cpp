// The module type repository, its categories and type records.
#include "modular/type_repository.h"

#include <algorithm>
#include <cstring>

namespace qel {

// A null text marks the value absent and empties it; passing back the pointer it already holds
// returns without copying.
void OwnedText::set(const char* text)
{
    if (!text) {
        present_ = false;
        text_.clear();
        return;
    }
    if (present_ && text == text_.c_str())
        return;
    text_ = text;
    present_ = true;
}

namespace {

template <class T>
T* entryAt(const std::vector<std::unique_ptr<T>>& list, uint32_t i)
{
    // This is a bounds-checked, non-owning lookup that gives null past the end, so callers can
    // walk the indexes until they get null.
    return i < list.size() ? list[i].get() : nullptr;
}

template <class T>
void removeAt(std::vector<T>& list, uint32_t i)
{
    // An out-of-range index is ignored.
    if (i < list.size())
        list.erase(list.begin() + i);
}

} // namespace

// ---- CModuleType

CModuleType::CModuleType(const char* id, CCategory* category) : id_(id ? id : ""), category_(category) {}

CModuleType::~CModuleType()
{
    while (inputCount() > 0)
        removeInput(0);
    while (outputCount() > 0)
        removeOutput(0);
    while (messageCount() > 0)
        removeMessage(0);
    while (parameterCount() > 0)
        removeParameter(0);
}

// Each null argument clears that text rather than keeping the old one.
void CModuleType::setNames(const char* label, const char* title, const char* help)
{
    label_.set(label);
    title_.set(title);
    help_.set(help);
}

// A null name is stored as an empty string; addOutput does the same.
void CModuleType::addInput(const char* name) { inputs_.emplace_back(name ? name : ""); }

void CModuleType::addOutput(const char* name) { outputs_.emplace_back(name ? name : ""); }

void CModuleType::addIntParameter(const char* name, int32_t defaultValue, int32_t minimum, int32_t maximum,
                                  uint8_t flag)
{
    auto parameter = std::make_unique<CParameter>();
    parameter->setName(name);
    // Kind 0 marks an int parameter and kind 1 a float one (see addFloatParameter). The list keeps
    // insertion order, and that order is the index parameterAtForUse uses.
    parameter->setKind(0);
    parameter->setIntDefault(defaultValue);
    parameter->setIntMax(maximum);
    parameter->setIntMin(minimum);
    parameter->setFlag(flag);
    parameters_.push_back(std::move(parameter));
}

void CModuleType::addFloatParameter(const char* name, float defaultValue, float minimum, float maximum, uint8_t flag)
{
    auto parameter = std::make_unique<CParameter>();
    parameter->setName(name);
    parameter->setKind(1);
    parameter->setFloatDefault(defaultValue);
    parameter->setFloatMax(maximum);
    parameter->setFloatMin(minimum);
    parameter->setFlag(flag);
    parameters_.push_back(std::move(parameter));
}

void CModuleType::addMessage(int32_t id, const char* name, const char* help)
{
    // Message ids are not compared with existing ones; lookups by id return the first one added.
    auto message = std::make_unique<CMessage>();
    message->setId(id);
    message->setName(name);
    message->setHelp(help);
    messages_.push_back(std::move(message));
}

const char* CModuleType::inputName(uint32_t i) const { return i < inputs_.size() ? inputs_[i].c_str() : nullptr; }

const char* CModuleType::outputName(uint32_t i) const
{
    return i < outputs_.size() ? outputs_[i].c_str() : nullptr;
}

CParameter* CModuleType::parameterAtForUse(uint32_t i) const { return entryAt(parameters_, i); }

CMessage* CModuleType::messageByIdForUse(int32_t id) const
{
    for (const auto& message : messages_)
        if (message->id() == id)
            return message.get();
    return nullptr;
}

CMessage* CModuleType::messageAtForUse(uint32_t i) const { return entryAt(messages_, i); }

QELMessage* CModuleType::messageById(int32_t id) const
{
    // Walks the indexes until messageAtForUse runs off the end and returns null, so an unknown id
    // gives null.
    for (uint32_t i = 0;; ++i) {
        QELMessage* message = messageAtForUse(i);
        if (!message || message->id() == id)
            return message;
    }
}

QELCategoryUse* CModuleType::category() const { return category_; }

CModule* CModuleType::createInstance(const char* constructionLine) const
{
    // Without a factory no instance is made and null is returned.
    return factory_ ? factory_(constructionLine) : nullptr;
}

void CModuleType::removeInput(uint32_t i) { removeAt(inputs_, i); }

void CModuleType::removeOutput(uint32_t i) { removeAt(outputs_, i); }

void CModuleType::removeParameter(uint32_t i) { removeAt(parameters_, i); }

void CModuleType::removeMessage(uint32_t i) { removeAt(messages_, i); }

// ---- CCategory

CCategory::CCategory(const char* name, CTypeRepository* repository, CCategory* parent)
    : name_(name ? name : ""), repository_(repository), parent_(parent)
{
}

CCategory::~CCategory()
{
    // Each type is removed from the repository's id map and full list before it is destroyed, so
    // those lookups never hold a pointer to a freed type. The subcategories' own destructors do
    // the same for their types.
    for (auto& type : types_) {
        if (repository_)
            repository_->forget(type.get());
        type.reset();
    }
    types_.clear();
    for (auto& sub : subCategories_)
        sub.reset();
    subCategories_.clear();
}

CModuleType* CCategory::newType(const char* id)
{
    // A null id, or one the repository already knows, yields null; a category without a repository
    // skips the duplicate test. The category owns the type, while the repository keeps only lookup
    // pointers to it.
    if (!id || (repository_ && repository_->typeById(id)))
        return nullptr;
    auto type = std::make_unique<CModuleType>(id, this);
    CModuleType* created = type.get();
    types_.push_back(std::move(type));
    if (repository_)
        repository_->enter(created);
    return created;
}

CCategory* CCategory::subCategory(const char* name)
{
    // Find-or-create: a null name matches the empty name, and a new child shares this repository
    // and has this category as its parent.
    const char* wanted = name ? name : "";
    for (const auto& sub : subCategories_)
        if (sub->name_ == wanted)
            return sub.get();
    subCategories_.push_back(std::make_unique<CCategory>(wanted, repository_, this));
    return subCategories_.back().get();
}

CModuleType* CCategory::typeAtForUse(uint32_t i) const { return entryAt(types_, i); }

void CCategory::detachType(const char* id)
{
    if (!id)
        return;
    // Only the first type with that id is moved.
    auto it = std::find_if(types_.begin(), types_.end(),
                           [id](const std::unique_ptr<CModuleType>& type) { return std::strcmp(type->id(), id) == 0; });
    if (it == types_.end())
        return;
    // Ownership moves to the repository's detached list. The type stays in the id map and the full
    // list, so typeById still finds it, and its category pointer is unchanged.
    std::unique_ptr<CModuleType> type = std::move(*it);
    types_.erase(it);
    if (repository_)
        repository_->adoptDetached(std::move(type));
}

CCategory* CCategory::subCategoryAtForUse(uint32_t i) const { return entryAt(subCategories_, i); }

// ---- CTypeRepository

CTypeRepository::~CTypeRepository()
{
    // Categories are destroyed first, while idMap_ and allTypes_ still exist, because their
    // destructors call forget on this repository.
    for (auto& category : categories_)
        category.reset();
    categories_.clear();
    idMap_.clear();
    allTypes_.clear();
    detached_.clear();
}

CCategory* CTypeRepository::category(const char* name)
{
    // Top-level find-or-create by name, with null meaning the empty name.
    if (CCategory* found = findCategoryForUse(name))
        return found;
    categories_.push_back(std::make_unique<CCategory>(name, this, nullptr));
    return categories_.back().get();
}

CModuleType* CTypeRepository::typeByIdForUse(const char* id) const
{
    if (!id)
        return nullptr;
    auto it = idMap_.find(id);
    return it == idMap_.end() ? nullptr : it->second;
}

// Types come in the order they were entered, detached ones included.
CModuleType* CTypeRepository::typeAtForUse(uint32_t i) const { return i < allTypes_.size() ? allTypes_[i] : nullptr; }

CCategory* CTypeRepository::findCategoryForUse(const char* name) const
{
    const char* wanted = name ? name : "";
    for (const auto& category : categories_)
        if (std::strcmp(category->name(), wanted) == 0)
            return category.get();
    return nullptr;
}

CCategory* CTypeRepository::categoryAtForUse(uint32_t i) const { return entryAt(categories_, i); }

void CTypeRepository::enter(CModuleType* type)
{
    // emplace keeps an existing entry for the same id; newType calls this only after its duplicate
    // test.
    idMap_.emplace(type->id(), type);
    allTypes_.push_back(type);
}

void CTypeRepository::forget(CModuleType* type)
{
    // The id entry is erased only if it still maps to this very type, so another type filed under
    // the same id keeps its entry.
    auto entry = idMap_.find(type->id());
    if (entry != idMap_.end() && entry->second == type)
        idMap_.erase(entry);
    auto it = std::find(allTypes_.begin(), allTypes_.end(), type);
    if (it != allTypes_.end())
        allTypes_.erase(it);
}

void CTypeRepository::adoptDetached(std::unique_ptr<CModuleType> type) { detached_.push_back(std::move(type)); }

} // namespace qel
