// The module type repository: categories of module types with their port names, construction
// parameters, messages, role flags and factories. Filled once by the registrations, then read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qel {

// CModule is only named here: ModuleFactory takes a construction line and returns a CModule
// pointer, and the pointer type needs nothing more than this declaration.
struct CModule;
using ModuleFactory = CModule* (*)(const char* constructionLine);

// Declared ahead so QELModuleTypeUse::category can return it before the category interfaces are
// defined.
class QELCategoryUse;

// A construction parameter: one value of a type's construction line.
class QELParameter {
public:
    virtual ~QELParameter() = default;
    virtual const char* name() const = 0;
    virtual int32_t kind() const = 0; // 0 integer, 1 float
    // A parameter stores an integer triple and a float triple side by side; kind tells a reader
    // which of the two to consult.
    virtual float floatDefault() const = 0;
    virtual float floatMax() const = 0;
    virtual float floatMin() const = 0;
    virtual int32_t intDefault() const = 0;
    virtual int32_t intMax() const = 0;
    virtual int32_t intMin() const = 0;
    // The flag byte has the same type as the flag argument of addIntParameter and
    // addFloatParameter; this header gives it no meaning.
    virtual uint8_t flag() const = 0;
    virtual void setName(const char* name) = 0;
    virtual void setKind(int32_t kind) = 0;
    virtual void setFloatDefault(float value) = 0;
    virtual void setFloatMax(float value) = 0;
    virtual void setFloatMin(float value) = 0;
    virtual void setIntDefault(int32_t value) = 0;
    virtual void setIntMax(int32_t value) = 0;
    virtual void setIntMin(int32_t value) = 0;
    virtual void setFlag(uint8_t flag) = 0;
};

// A controllable parameter of a type: the id that messages to its modules address.
class QELMessage {
public:
    virtual ~QELMessage() = default;
    // This is the id that messageById and messageByIdForUse on a module type search for.
    virtual int32_t id() const = 0;
    virtual const char* name() const = 0;
    virtual const char* help() const = 0;
    virtual void setId(int32_t id) = 0;
    virtual void setName(const char* name) = 0;
    virtual void setHelp(const char* help) = 0;
};

// The write side of one module type, handed out by QELCategoryFill::newType; a registration
// describes a type only through these calls.
class QELModuleTypeFill {
public:
    virtual ~QELModuleTypeFill() = default;
    // CModuleType stores the pointer as given, so a later call replaces an earlier one.
    virtual void setFactory(ModuleFactory factory) = 0;
    virtual void setNames(const char* label, const char* title, const char* help) = 0;
    // CModuleType ignores the layout and its panelLayout always returns null, so nothing set here
    // can be read back.
    virtual void setPanelLayout(const char* layout) = 0;
    // inputName and outputName index these names by position.
    virtual void addInput(const char* name) = 0;
    virtual void addOutput(const char* name) = 0;
    // Integer and float parameters go into one list in CModuleType, so parameterAt indexes both
    // kinds together.
    virtual void addIntParameter(const char* name, int32_t defaultValue, int32_t minimum, int32_t maximum,
                                 uint8_t flag) = 0;
    virtual void addFloatParameter(const char* name, float defaultValue, float minimum, float maximum,
                                   uint8_t flag) = 0;
    virtual void addMessage(int32_t id, const char* name, const char* help) = 0;
    // Each mark call sets one of ten role flags; the interface has no call that clears a flag, so
    // once marked a flag stays set.
    virtual void markOutlet() = 0;
    virtual void markInlet() = 0;
    virtual void markSpare1() = 0;
    virtual void markPolyKeyboard() = 0;
    virtual void markPolymixer() = 0;
    virtual void markAudioOutput() = 0;
    virtual void markAudioInput() = 0;
    virtual void markSpare2() = 0;
    virtual void markSpare3() = 0;
    virtual void markTenthFlag() = 0;

    // The names the catalogue's registrations use for three of the flags.
    void markKeyboard() { markPolyKeyboard(); }
    void markPolyMixer() { markPolymixer(); }
    void markFlag10() { markTenthFlag(); }
};

// Adds reads and removals to the fill side. In CModuleType each plain accessor (parameterAt,
// messageAt) forwards to its ForUse twin, so both return the same object.
class QELModuleTypeUse : public QELModuleTypeFill {
public:
    // Counts are signed while the index arguments are unsigned; CModuleType derives each count by
    // casting a vector size.
    virtual int32_t inputCount() const = 0;
    virtual int32_t outputCount() const = 0;
    virtual int32_t parameterCount() const = 0;
    virtual int32_t messageCount() const = 0;
    virtual bool isOutlet() const = 0;
    virtual bool isInlet() const = 0;
    virtual bool isSpare1() const = 0;
    virtual bool isPolyKeyboard() const = 0;
    virtual bool isPolymixer() const = 0;
    virtual bool isAudioOutput() const = 0;
    virtual bool isAudioInput() const = 0;
    virtual bool isSpare2() const = 0;
    virtual bool isSpare3() const = 0;
    virtual bool isTenthFlag() const = 0;
    virtual const char* id() const = 0;
    virtual const char* label() const = 0;
    virtual const char* title() const = 0;
    virtual const char* help() const = 0;
    virtual const char* panelLayout() const = 0;
    virtual const char* inputName(uint32_t i) const = 0;
    virtual const char* outputName(uint32_t i) const = 0;
    virtual QELParameter* parameterAtForUse(uint32_t i) const = 0;
    virtual QELParameter* parameterAt(uint32_t i) const = 0;
    virtual QELMessage* messageByIdForUse(int32_t id) const = 0;
    virtual QELMessage* messageAtForUse(uint32_t i) const = 0;
    virtual QELMessage* messageAt(uint32_t i) const = 0;
    virtual QELMessage* messageById(int32_t id) const = 0;
    // The category whose list the type was created in.
    virtual QELCategoryUse* category() const = 0;
    virtual CModule* createInstance(const char* constructionLine) const = 0;
    virtual ModuleFactory factory() const = 0;
    // Removals address entries by position, the same position the matching name or At accessor
    // uses.
    virtual void removeInput(uint32_t i) = 0;
    virtual void removeOutput(uint32_t i) = 0;
    virtual void removeParameter(uint32_t i) = 0;
    virtual void removeMessage(uint32_t i) = 0;
};

// The write side of a category, reached from QELTypeRepositoryFill::category during registration.
class QELCategoryFill {
public:
    virtual ~QELCategoryFill() = default;
    // Null when the id is registered anywhere in the repository.
    virtual QELModuleTypeFill* newType(const char* id) = 0;
    // Returns the fill side of a nested category, so registrations can build a tree of categories.
    virtual QELCategoryFill* subCategory(const char* name) = 0;
};

// Adds reads over this category's own types and sub-categories; unlike the repository's lookups,
// typeAt here counts only this category's list.
class QELCategoryUse : public QELCategoryFill {
public:
    virtual const char* name() const = 0;
    virtual uint32_t typeCount() const = 0;
    virtual QELModuleTypeUse* typeAtForUse(uint32_t i) const = 0;
    virtual QELModuleTypeUse* typeAt(uint32_t i) const = 0;
    virtual void detachType(const char* id) = 0;
    virtual uint32_t subCategoryCount() const = 0;
    virtual QELCategoryUse* subCategoryAtForUse(uint32_t i) const = 0;
    virtual QELCategoryUse* subCategoryAt(uint32_t i) const = 0;
};

// The entry point for registrations: take a category by name, then create types in it with
// newType.
class QELTypeRepositoryFill {
public:
    virtual ~QELTypeRepositoryFill() = default;
    // CTypeRepository reports a fixed version of 1.
    virtual int version() const = 0;
    // Found or created at the end of the top-level list.
    virtual QELCategoryFill* category(const char* name) = 0;
};

// Read access across the whole repository. typeById finds a type no matter which category holds
// it, detached types included.
class QELTypeRepositoryUse : public QELTypeRepositoryFill {
public:
    virtual uint32_t typeCount() const = 0;
    virtual QELModuleTypeUse* typeByIdForUse(const char* id) const = 0;
    virtual QELModuleTypeUse* typeById(const char* id) const = 0;
    virtual QELModuleTypeUse* typeAtForUse(uint32_t i) const = 0;
    virtual QELModuleTypeUse* typeAt(uint32_t i) const = 0;
    virtual uint32_t categoryCount() const = 0;
    // Unlike category(), this lookup is const, so it can never create the category it searches
    // for.
    virtual QELCategoryUse* findCategoryForUse(const char* name) const = 0;
    virtual QELCategoryUse* findCategory(const char* name) const = 0;
    virtual QELCategoryUse* categoryAtForUse(uint32_t i) const = 0;
    virtual QELCategoryUse* categoryAt(uint32_t i) const = 0;
};

// A copied text that can also be absent (a text never set reads as null).
class OwnedText {
public:
    // Copies the text, so the caller's buffer need not outlive the object.
    void set(const char* text);
    // The pointer comes from text_.c_str(), so it stays valid only until the next set or until the
    // owner is destroyed.
    const char* get() const noexcept { return present_ ? text_.c_str() : nullptr; }

private:
    std::string text_;
    // Keeps "never set" apart from "set to empty": in both cases text_ is an empty string, and
    // only present_ decides whether get returns null.
    bool present_ = false;
};

// Plain storage for one parameter. Until a setter runs, every number is zero and the name reads as
// null.
class CParameter final : public QELParameter {
public:
    const char* name() const override { return name_.get(); }
    int32_t kind() const override { return kind_; }
    float floatDefault() const override { return floatDefault_; }
    float floatMax() const override { return floatMax_; }
    float floatMin() const override { return floatMin_; }
    int32_t intDefault() const override { return intDefault_; }
    int32_t intMax() const override { return intMax_; }
    int32_t intMin() const override { return intMin_; }
    uint8_t flag() const override { return flag_; }
    void setName(const char* name) override { name_.set(name); }
    void setKind(int32_t kind) override { kind_ = kind; }
    void setFloatDefault(float value) override { floatDefault_ = value; }
    void setFloatMax(float value) override { floatMax_ = value; }
    void setFloatMin(float value) override { floatMin_ = value; }
    void setIntDefault(int32_t value) override { intDefault_ = value; }
    void setIntMax(int32_t value) override { intMax_ = value; }
    void setIntMin(int32_t value) override { intMin_ = value; }
    void setFlag(uint8_t flag) override { flag_ = flag; }

private:
    OwnedText name_;
    int32_t kind_ = 0;
    float floatDefault_ = 0.0f;
    float floatMax_ = 0.0f;
    float floatMin_ = 0.0f;
    int32_t intDefault_ = 0;
    int32_t intMax_ = 0;
    int32_t intMin_ = 0;
    uint8_t flag_ = 0;
};

// Plain storage for one message: id zero and null texts until the setters run.
class CMessage final : public QELMessage {
public:
    int32_t id() const override { return id_; }
    const char* name() const override { return name_.get(); }
    const char* help() const override { return help_.get(); }
    void setId(int32_t id) override { id_ = id; }
    void setName(const char* name) override { name_.set(name); }
    void setHelp(const char* help) override { help_.set(help); }

private:
    int32_t id_ = 0;
    OwnedText name_;
    OwnedText help_;
};

class CCategory;
class CTypeRepository;

// The single concrete module type, implementing both the fill and the use side. It is owned
// through a unique_ptr, either in its category's types_ or in the repository's detached_, while
// the repository indexes it by raw pointer. That is why copying is deleted: a copy would not be
// the object those pointers refer to.
class CModuleType final : public QELModuleTypeUse {
public:
    // Takes the id, which never changes afterwards, and a non-owning back-pointer to the creating
    // category.
    CModuleType(const char* id, CCategory* category);
    ~CModuleType() override;
    CModuleType(const CModuleType&) = delete;
    CModuleType& operator=(const CModuleType&) = delete;

    void setFactory(ModuleFactory newFactory) override { factory_ = newFactory; }
    void setNames(const char* label, const char* title, const char* help) override;
    // Deliberately empty, matching panelLayout, which returns null.
    void setPanelLayout(const char*) override {}
    void addInput(const char* name) override;
    void addOutput(const char* name) override;
    void addIntParameter(const char* name, int32_t defaultValue, int32_t minimum, int32_t maximum,
                         uint8_t flag) override;
    void addFloatParameter(const char* name, float defaultValue, float minimum, float maximum, uint8_t flag) override;
    void addMessage(int32_t id, const char* name, const char* help) override;
    void markOutlet() override { flags_[kOutlet] = true; }
    void markInlet() override { flags_[kInlet] = true; }
    void markSpare1() override { flags_[kSpare1] = true; }
    void markPolyKeyboard() override { flags_[kPolyKeyboard] = true; }
    void markPolymixer() override { flags_[kPolymixer] = true; }
    void markAudioOutput() override { flags_[kAudioOutput] = true; }
    void markAudioInput() override { flags_[kAudioInput] = true; }
    void markSpare2() override { flags_[kSpare2] = true; }
    void markSpare3() override { flags_[kSpare3] = true; }
    void markTenthFlag() override { flags_[kTenthFlag] = true; }

    int32_t inputCount() const override { return static_cast<int32_t>(inputs_.size()); }
    int32_t outputCount() const override { return static_cast<int32_t>(outputs_.size()); }
    int32_t parameterCount() const override { return static_cast<int32_t>(parameters_.size()); }
    int32_t messageCount() const override { return static_cast<int32_t>(messages_.size()); }
    bool isOutlet() const override { return flags_[kOutlet]; }
    bool isInlet() const override { return flags_[kInlet]; }
    bool isSpare1() const override { return flags_[kSpare1]; }
    bool isPolyKeyboard() const override { return flags_[kPolyKeyboard]; }
    bool isPolymixer() const override { return flags_[kPolymixer]; }
    bool isAudioOutput() const override { return flags_[kAudioOutput]; }
    bool isAudioInput() const override { return flags_[kAudioInput]; }
    bool isSpare2() const override { return flags_[kSpare2]; }
    bool isSpare3() const override { return flags_[kSpare3]; }
    bool isTenthFlag() const override { return flags_[kTenthFlag]; }
    const char* id() const override { return id_.c_str(); }
    const char* label() const override { return label_.get(); }
    const char* title() const override { return title_.get(); }
    const char* help() const override { return help_.get(); }
    const char* panelLayout() const override { return nullptr; }
    const char* inputName(uint32_t i) const override;
    const char* outputName(uint32_t i) const override;
    CParameter* parameterAtForUse(uint32_t i) const override;
    // Forwards to parameterAtForUse; the covariant return type gives callers of the concrete class
    // a CParameter directly.
    CParameter* parameterAt(uint32_t i) const override { return parameterAtForUse(i); }
    CMessage* messageByIdForUse(int32_t id) const override;
    CMessage* messageAtForUse(uint32_t i) const override;
    CMessage* messageAt(uint32_t i) const override { return messageAtForUse(i); }
    QELMessage* messageById(int32_t id) const override;
    QELCategoryUse* category() const override;
    CModule* createInstance(const char* constructionLine) const override;
    ModuleFactory factory() const override { return factory_; }
    void removeInput(uint32_t i) override;
    void removeOutput(uint32_t i) override;
    void removeParameter(uint32_t i) override;
    void removeMessage(uint32_t i) override;

private:
    // Each enumerator is an index into flags_. kFlagCount must stay last because it sizes the
    // array, so a flag added before it enlarges flags_ automatically.
    enum Flag { kOutlet, kInlet, kSpare1, kPolyKeyboard, kPolymixer, kAudioOutput, kAudioInput, kSpare2, kSpare3,
                kTenthFlag, kFlagCount };

    // A std::string rather than OwnedText, so id() never returns null.
    std::string id_;
    OwnedText label_;
    OwnedText title_;
    OwnedText help_;
    // Port names in the order they were added; the vector position is the index inputName and
    // outputName take.
    std::vector<std::string> inputs_;
    std::vector<std::string> outputs_;
    // Owned through unique_ptr, so the pointers parameterAt and messageAt return stay valid when
    // the vectors grow, as long as the entry itself is not removed.
    std::vector<std::unique_ptr<CParameter>> parameters_;
    std::vector<std::unique_ptr<CMessage>> messages_;
    // Non-owning back-pointer; the category outlives the types it owns.
    CCategory* category_;
    ModuleFactory factory_ = nullptr;
    // Value-initialised, so every role flag starts false.
    bool flags_[kFlagCount] = {};
};

// Owns its types and sub-categories through unique_ptr. repository_ and parent_ are non-owning
// back-pointers that let a category report to the repository that indexes its types.
class CCategory final : public QELCategoryUse {
public:
    CCategory(const char* name, CTypeRepository* repository, CCategory* parent);
    // Removes its types from the repository, then deletes them and its sub-categories.
    ~CCategory() override;
    CCategory(const CCategory&) = delete;
    CCategory& operator=(const CCategory&) = delete;

    // The covariant return hands registrations the concrete CModuleType.
    CModuleType* newType(const char* id) override;
    CCategory* subCategory(const char* name) override;
    const char* name() const override { return name_.c_str(); }
    uint32_t typeCount() const override { return static_cast<uint32_t>(types_.size()); }
    CModuleType* typeAtForUse(uint32_t i) const override;
    CModuleType* typeAt(uint32_t i) const override { return typeAtForUse(i); }
    // The type leaves this category's list only: the repository still finds it (and keeps it).
    void detachType(const char* id) override;
    uint32_t subCategoryCount() const override { return static_cast<uint32_t>(subCategories_.size()); }
    CCategory* subCategoryAtForUse(uint32_t i) const override;
    CCategory* subCategoryAt(uint32_t i) const override { return subCategoryAtForUse(i); }

    CTypeRepository* repository() const noexcept { return repository_; }
    CCategory* parent() const noexcept { return parent_; }

private:
    std::string name_;
    CTypeRepository* repository_;
    CCategory* parent_;
    // This category's own types only; the repository's allTypes_ and idMap_ point into these
    // objects.
    std::vector<std::unique_ptr<CModuleType>> types_;
    std::vector<std::unique_ptr<CCategory>> subCategories_;
};

// Owns the top-level categories and, through them, every type. It also keeps two raw-pointer
// indexes over all types (allTypes_ in registration order and idMap_ by id), plus ownership of
// detached types.
class CTypeRepository final : public QELTypeRepositoryUse {
public:
    CTypeRepository() = default;
    ~CTypeRepository() override;
    CTypeRepository(const CTypeRepository&) = delete;
    CTypeRepository& operator=(const CTypeRepository&) = delete;

    int version() const override { return 1; }
    CCategory* category(const char* name) override;
    // Counts entries in idMap_, which include detached types, so the total can be larger than the
    // sum of the categories' own typeCount.
    uint32_t typeCount() const override { return static_cast<uint32_t>(idMap_.size()); }
    CModuleType* typeByIdForUse(const char* id) const override;
    CModuleType* typeById(const char* id) const override { return typeByIdForUse(id); }
    CModuleType* typeAtForUse(uint32_t i) const override;
    CModuleType* typeAt(uint32_t i) const override { return typeAtForUse(i); }
    uint32_t categoryCount() const override { return static_cast<uint32_t>(categories_.size()); }
    CCategory* findCategoryForUse(const char* name) const override;
    CCategory* findCategory(const char* name) const override { return findCategoryForUse(name); }
    CCategory* categoryAtForUse(uint32_t i) const override;
    CCategory* categoryAt(uint32_t i) const override { return categoryAtForUse(i); }

private:
    // The friendship lets CCategory, which creates and destroys types, keep allTypes_ and idMap_
    // in step through these private calls.
    friend class CCategory;
    void enter(CModuleType* type);
    void forget(CModuleType* type);
    // Takes the unique_ptr by value, so the repository becomes the owner of a type a category has
    // let go.
    void adoptDetached(std::unique_ptr<CModuleType> type);

    // Top-level categories in creation order, since category() appends any name it does not find.
    std::vector<std::unique_ptr<CCategory>> categories_;
    std::vector<CModuleType*> allTypes_; // registration order; owned by their categories
    // Keyed by id; std::map iterates in id order, which is generally not the registration order
    // that allTypes_ keeps.
    std::map<std::string, CModuleType*> idMap_;
    // Owns the types that detachType removed from a category's list, so the pointers in allTypes_
    // and idMap_ stay valid.
    std::vector<std::unique_ptr<CModuleType>> detached_;
};

} // namespace qel
