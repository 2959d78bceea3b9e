// Writing and reading module state text.
#include "modular/module_state.h"

#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/synth_queues.h"
#include "params/parameter.h"
#include "platform/c_locale.h"

#include <cctype>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace qel {

namespace {

// The tag is "_" followed by UUID groups of 8, 4, 4, 4 and 12 characters, each group preceded by
// "_": 1 + 8 + 1 + 4 + 1 + 4 + 1 + 4 + 1 + 12 = 37.
constexpr std::size_t kTagLength = 37;

const char* orEmpty(const char* text) noexcept { return text ? text : ""; }

void skipWhiteSpace(std::istream& in)
{
    while (in) {
        // Stops at the end of the text or at the first non-space character, which is left unread
        // for the caller to peek at.
        const int c = in.peek();
        if (c == std::char_traits<char>::eof() || !std::isspace(static_cast<unsigned char>(c)))
            return;
        in.get();
    }
}

bool containsWhiteSpace(const std::string& text) noexcept
{
    for (char c : text)
        if (std::isspace(static_cast<unsigned char>(c)))
            return true;
    return false;
}

void writeVersionHeader(std::ostream& out, const char* indent, const CModule* r, const char* tail)
{
    char number[16];
    // The version number goes through cSnprintf, so it is written the same way whatever the
    // stream's locale.
    cSnprintf(number, sizeof number, "%d", r->version);
    out << indent << orEmpty(r->typeName) << ' ' << orEmpty(r->instanceName) << " version " << number << tail;
}

// Skips a block whose opening word was read: up to the "}" that closes it, and one more character.
void skipBlock(std::istream& in)
{
    // depth starts at 1 because the opening "{" has already been read, and nested blocks raise it.
    // If the text ends before the closing "}", the function simply returns.
    int depth = 1;
    int c;
    while ((c = in.get()) != std::char_traits<char>::eof()) {
        if (c == '{')
            ++depth;
        else if (c == '}' && --depth == 0) {
            // The extra character taken after the closing "}" is normally the newline that
            // writeModuleState puts after it.
            in.get();
            return;
        }
    }
}

// Walks the start's siblings, then the last sibling's first child and that level's siblings, and
// so on downward. It only descends through the last sibling of each level, so it does not cover
// the whole tree. In exact mode the tag is removed from the saved name and the rest must equal the
// record's whole name; otherwise namesMatch decides.
CModule* findTarget(CModule* start, const char* savedName, bool exact) noexcept
{
    std::string stripped;
    if (exact)
        stripped = hasNameTag(savedName) ? std::string(savedName + kTagLength) : std::string(savedName);
    CModule* r = start;
    while (r) {
        if (exact ? (r->instanceName && stripped == r->instanceName) : namesMatch(r->instanceName, savedName))
            return r;
        r = r->nextSibling ? r->nextSibling : r->firstChild;
    }
    return nullptr;
}

} // namespace

bool hasNameTag(const char* name) noexcept
{
    // The name needs at least 38 characters, so something must follow the tag. Only the five "_"
    // positions are checked, and the characters between them are not.
    if (!name || std::strlen(name) < kTagLength + 1)
        return false;
    return name[0] == '_' && name[9] == '_' && name[14] == '_' && name[19] == '_' && name[24] == '_';
}

bool namesMatch(const char* recordName, const char* savedName) noexcept
{
    if (!recordName && !savedName)
        return true;
    if (!recordName || !savedName)
        return false;
    const bool recordTagged = hasNameTag(recordName);
    const bool savedTagged = hasNameTag(savedName);
    // When both names are tagged, only the tags are compared and the text after them may differ.
    // When only one is tagged, the part after its tag must equal the other name in full.
    if (recordTagged && savedTagged)
        return std::strncmp(recordName, savedName, kTagLength) == 0;
    if (recordTagged)
        return std::strcmp(recordName + kTagLength, savedName) == 0;
    if (savedTagged)
        return std::strcmp(recordName, savedName + kTagLength) == 0;
    return std::strcmp(recordName, savedName) == 0;
}

void writeModuleState(CModule* record, std::ostream& out, const char* indent)
{
    const std::string outer = orEmpty(indent);
    const std::string inner = outer + "  ";
    // Records that are not saved are left out together with their whole subtree. A record's own
    // saveState text comes before its children's blocks, and both go inside its braces, indented
    // two more spaces.
    for (CModule* r = record; r; r = r->nextSibling) {
        if (r->saved) {
            writeVersionHeader(out, outer.c_str(), r, "\n");
            out << outer << "{\n";
            if (r->saveState)
                r->saveState(r, out, inner.c_str());
            writeModuleState(r->firstChild, out, inner.c_str());
            out << outer << "}\n";
        }
        if (outer.empty())
            break;
    }
}

void setLoadedModuleVersion(CModule* record, const char* savedTypeName, int savedVersion) noexcept
{
    if (!record)
        return;
    // For the same type, the loaded version is the lower of the two: saved 3 with current 5 gives
    // 3, and saved 7 gives 5. A different or missing type name means the current version is used.
    if (savedTypeName && record->typeName && std::strcmp(savedTypeName, record->typeName) == 0)
        record->loadedVersion = savedVersion < record->version ? savedVersion : record->version;
    else
        record->loadedVersion = record->version;
}

void loadModuleBlock(CModule* record, std::istream& in, const char* savedTypeName, int savedVersion)
{
    // Each voice copy rereads the same block text from this position, so the stream must be
    // seekable.
    const std::istream::pos_type start = in.tellg();
    setLoadedModuleVersion(record, savedTypeName, savedVersion);
    if (record->loadState)
        record->loadState(record, in);
    for (ModuleLink* l = record->voiceCopies; l; l = l->next) {
        // clear() is needed because the previous reader may have left eof or fail set, and seekg
        // would fail in that state.
        in.clear();
        in.seekg(start);
        setLoadedModuleVersion(l->record, savedTypeName, savedVersion);
        if (l->record->loadState)
            l->record->loadState(l->record, in);
    }
}

void readModuleState(CModule* record, std::istream& in, bool search)
{
    // version lives outside the loop, so a header without the word "version" reuses the previous
    // block's number, or 1 for the first block. If the number fails to parse, the previous value
    // is kept as well.
    int version = 1;
    while (true) {
        skipWhiteSpace(in);
        if (!in)
            return;
        const int c = in.peek();
        if (c == std::char_traits<char>::eof() || c == '}')
            return;
        std::string type, name, third, opening;
        if (!(in >> type >> name >> third))
            return;
        if (third == "version") {
            std::string number;
            if (!(in >> number >> opening))
                return;
            int parsed = 1;
            if (cParseInt(number.c_str(), parsed))
                version = parsed;
        } else {
            opening = third;
        }
        CModule* target = record;
        // With search, a loose namesMatch lookup comes first and the exact tag-stripped match is
        // the fallback. Without search, the given record takes every block.
        if (search) {
            target = findTarget(record, name.c_str(), false);
            if (!target)
                target = findTarget(record, name.c_str(), true);
        }
        // The block is skipped when no target was found, when the target is not saved, or when
        // loadProtected and loadGuard are both positive.
        if (target && target->saved && !(target->loadProtected > 0 && target->loadGuard > 0))
            loadModuleBlock(target, in, type.c_str(), version);
        else
            skipBlock(in);
        skipWhiteSpace(in);
    }
}

bool isEndOfBlock(std::istream& in)
{
    skipWhiteSpace(in);
    if (!in)
        return true;
    const int c = in.peek();
    // The closing "}" is consumed here, unlike readModuleState, which leaves it in the stream.
    if (c == '}') {
        in.get();
        return true;
    }
    // The end of the text ends the block too, so a module's load loop can't spin on it.
    return c == std::char_traits<char>::eof();
}

int defaultSaveParameters(CModule* record, std::ostream& out, const char* indent)
{
    if (!record || !record->parameters)
        return 0;
    // Entries are skipped when they have no parameter, carry kEntryNeverSaved, or have an empty
    // name or empty value text. The function always returns 0.
    for (ParameterEntry* e = record->parameters->first; e; e = e->next) {
        Parameter* p = e->parameter;
        if (!p || (e->flags & kEntryNeverSaved))
            continue;
        const char* name = p->getName();
        if (!name || !*name)
            continue;
        const std::string text = p->valueToString();
        if (text.empty())
            continue;
        const std::string nameText = name;
        if (containsWhiteSpace(nameText) || containsWhiteSpace(text)) {
            // It would read back as other words: leave this one line out and say so.
            setEngineDiagnostic("state text: %s of %s not written: white space in its name or value\n", name,
                                orEmpty(record->instanceName));
            continue;
        }
        out << orEmpty(indent) << ' ' << name << ' ' << text << '\n';
    }
    return 0;
}

int defaultLoadParameters(CModule* record, std::istream& in)
{
    if (!record)
        return 0;
    // A module with children holds child blocks instead of name/value pairs. The closing "}" of
    // its own block is consumed here so the caller resumes after it.
    if (record->firstChild) {
        readModuleState(record->firstChild, in, true);
        skipWhiteSpace(in);
        if (in && in.peek() == '}')
            in.get();
        return 0;
    }
    while (true) {
        std::string name;
        // A "}" read in the name position ends the loop after it has been consumed. An unknown
        // name still has its value read, so the pairs stay aligned.
        if (!(in >> name) || name.empty() || name == "}")
            break;
        std::string value;
        if (!(in >> value))
            break;
        ParameterEntry* e = findParameterByName(record, name.c_str());
        if (!e || (e->flags & kEntryNeverLoaded))
            continue;
        // Entries flagged kEntryLoadedUnguarded are only loaded while no load guard is raised.
        if ((e->flags & kEntryLoadedUnguarded) && record->loadGuard > 0)
            continue;
        e->parameter->valueFromString(value);
        if (record->parameterChanged)
            record->parameterChanged(record, e->parameter->getIndex(), kChangeLoaded);
    }
    // Every parameter is reported to the host, not only the ones just loaded. Entries with
    // kEntryReportsText send display text, and all others send their queried value.
    if (record->saved && record->hostWriter && record->parameters) {
        for (ParameterEntry* e = record->parameters->first; e; e = e->next) {
            if (!e->parameter)
                continue;
            if (e->flags & kEntryReportsText)
                record->hostWriter->writeString(record, e->parameter->getIndex(),
                                                e->parameter->getDisplayText().c_str());
            else
                record->hostWriter->writeQueriedValue(record, e->parameter->getIndex());
        }
    }
    return 0;
}

void writeModuleStateAlt(CModule* record, std::ostream& out, const char* indent, int extra)
{
    const std::string outer = orEmpty(indent);
    const std::string inner = outer + "  ";
    // Follows the same rules as writeModuleState, but the header carries no version and the
    // module's own text comes from saveStateAlt with extra.
    for (CModule* r = record; r; r = r->nextSibling) {
        if (r->saved) {
            out << outer << orEmpty(r->typeName) << ' ' << orEmpty(r->instanceName) << '\n';
            out << outer << "{\n";
            if (r->saveStateAlt)
                r->saveStateAlt(r, out, inner.c_str(), extra);
            writeModuleStateAlt(r->firstChild, out, inner.c_str(), extra);
            out << outer << "}\n";
        }
        if (outer.empty())
            break;
    }
}

void readModuleStateAlt(CModule* record, std::istream& in, int extra)
{
    if (!record)
        return;
    while (true) {
        skipWhiteSpace(in);
        if (!in)
            return;
        const int c = in.peek();
        if (c == std::char_traits<char>::eof() || c == '}')
            return;
        std::string type, name, opening;
        if (!(in >> type >> name >> opening))
            return;
        // No name lookup is done and saved is not checked, so each block goes to this record and
        // then to each of its voice copies, all reading from the same position.
        const std::istream::pos_type start = in.tellg();
        if (record->loadStateAlt)
            record->loadStateAlt(record, in, extra);
        for (ModuleLink* l = record->voiceCopies; l; l = l->next) {
            in.clear();
            in.seekg(start);
            if (l->record->loadStateAlt)
                l->record->loadStateAlt(l->record, in, extra);
        }
    }
}

void writeModuleHeaders(std::ostream& out, CModule* record)
{
    // Writes only the nested header lines and braces, with no indent and no parameter text. Unlike
    // writeModuleState, this also follows the siblings of the top record.
    for (CModule* r = record; r; r = r->nextSibling) {
        if (!r->saved)
            continue;
        writeVersionHeader(out, "", r, " {\n");
        writeModuleHeaders(out, r->firstChild);
        out << "}\n";
    }
}

} // namespace qel
