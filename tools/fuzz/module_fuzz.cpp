// A bounded fuzz driver for the module records' outside inputs: for every registered type it
// hands the factory hostile construction lines, then builds one record, wires every port, and
// for a number of rounds loads mutated forms of its own saved state, delivers messages of any
// kind, id and value, and runs blocks of odd sizes. A memory fault shows under the sanitizers
// (tools/sanitize.sh); a non-finite output sample on finite inputs before anything hostile reached
// the record ends the run with the type, the seed and what the record went through.
//
//   korvex_fuzz_modules [rounds per type] [seed] [type id pattern]
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/module_state.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "product_common/lua_synth_graph.h"
#include "product_common/product_module_types.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qel;

// Each record's port buffers hold kBlock samples and every construction line names kBlock as the
// block size. runBlock fills the sources for all kBlock samples but processes at most this many,
// so its largest size, 512, uses the whole buffer.
constexpr int kBlock = 512;

// Construction values a type may need after rate and block size, after the defaults its
// catalogue row gives; the first that creates wins.
const char* const kValueCandidates[] = {"",
                                        "2",
                                        "8",
                                        "2 0 4",
                                        "2 3",
                                        "0.5 2",
                                        "-20",
                                        "0",
                                        "0.25 1.5 0.7 2",
                                        "0.01 0.1 0.02 0.2 0.015 0.05 0.01 0.15 1"};

// Number texts that overflow int or float ranges, are not numbers at all, or are empty. mutate and
// hostileConstruction splice them into text, and message sends one as a text value.
const char* const kHostileNumbers[] = {"nan", "inf", "-inf", "-1", "0", "1e30", "-1e30", "2147483648",
                                       "-2147483649", "1e-45", "99999999999999999999", "0x7fffffff",
                                       "abc", "", "-0", "127", "128", "-128", "65536", "3.5"};

// Values for messages that carry a float: NaN, both infinities, a subnormal (1e-40f) and
// 2147483648, which is above the int32 maximum.
const float kHostileFloats[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), -1.0f, 0.0f, 1.0f, 2.0f, 127.0f,
                                128.0f, 1e30f, -1e30f, 0.5f, 1e-40f, 2147483648.0f};
// Both int32 extremes plus values just inside and just past the 6-, 7- and 8-bit ranges. They
// serve as position values and as the parameter id one message in eight gets.
const int kHostileInts[] = {-2147483647 - 1, -1, 0, 1, 2, 63, 64, 127, 128, 255, 1000, 65536, 2147483647};

// Walks depth first, appending a category's own types before those of its subcategories. A given
// repository therefore always yields the same order, and main's per-type seeds depend on that
// order.
void collect(const QELCategoryUse& category, std::vector<const QELModuleTypeUse*>& types)
{
    for (uint32_t i = 0; i < category.typeCount(); ++i)
        types.push_back(category.typeAt(i));
    for (uint32_t i = 0; i < category.subCategoryCount(); ++i)
        collect(*category.subCategoryAt(i), types);
}

// random_ is seeded once per type, so hostileConstruction, workingValues' record creation and
// every fuzzRecord round all draw from one sequence in call order. The same seed replays the same
// type run exactly; trace_ starts over for each record.
class TypeFuzzer {
public:
    TypeFuzzer(const QELModuleTypeUse& type, uint32_t seed) : type_(type), random_(seed) {}

    // False when the type misbehaved (said on stderr).
    bool run(int rounds)
    {
        // Runs before workingValues, so its four hostileNumber draws come first in the replayed
        // sequence. Records it manages to create are freed at once and never used.
        hostileConstruction();
        const std::string values = workingValues();
        // "-" is workingValues' mark for no candidate creating; such a type counts as fuzzed but
        // not created, and never fails.
        if (values == "-")
            return true; // not creatable in this build
        // Read by main only after run returns, to count types that had a working construction
        // line.
        created = true;
        for (int round = 0; round < rounds; ++round)
            if (!fuzzRecord(values))
                return false;
        return true;
    }

private:
    // Takes a 32-bit draw modulo n, so n must be above zero and the result lies in 0..n-1.
    int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    const char* hostileNumber() { return kHostileNumbers[pick(static_cast<int>(std::size(kHostileNumbers)))]; }

    CModule* create(const std::string& line)
    {
        // Cleared before every attempt, so engineDiagnostic() afterwards tells why this particular
        // line failed.
        clearEngineDiagnostic();
        return type_.createInstance(line.c_str());
    }

    void hostileConstruction()
    {
        // Valid lines read rate, block size, values, then the trailing token "fz". These lines use
        // a zero, negative, NaN or infinite rate, a negative or zero block size, drop the token or
        // everything, carry a 5000-digit value, or are made of four random hostile numbers.
        const std::string lines[] = {"",
                                     "fz",
                                     "0 1024 fz",
                                     "-48000 1024 fz",
                                     "nan 1024 fz",
                                     "inf 1024 fz",
                                     "48000 -1 fz",
                                     "48000 0 fz",
                                     "48000 1024",
                                     "48000 1024 " + std::string(5000, '9') + " fz",
                                     std::string(hostileNumber()) + " " + hostileNumber() + " " + hostileNumber() +
                                         " " + hostileNumber() + " fz"};
        // Only memory faults matter here; whether a line creates or not is never checked.
        for (const std::string& line : lines)
            if (CModule* record = create(line))
                freeModuleTree(record);
    }

    std::string workingValues()
    {
        // The catalogue row's defaults are tried first, then kValueCandidates in order, and the
        // first that creates is returned. For example, "2 3 " is trimmed to "2 3" and tried as
        // "48000 1024 2 3 fz"; "" is tried as "48000 1024 fz".
        std::vector<std::string> candidates{defaultConstructionValues(type_)};
        candidates.insert(candidates.end(), std::begin(kValueCandidates), std::end(kValueCandidates));
        for (std::string values : candidates) {
            while (!values.empty() && values.back() == ' ')
                values.pop_back();
            // Always tried at rate 48000 and block 1024. fuzzRecord later builds at other rates
            // and block 512, and if that fails to create it reports the type as failing.
            CModule* record = create("48000 1024 " + values + (values.empty() ? "" : " ") + "fz");
            if (record) {
                freeModuleTree(record);
                return values;
            }
        }
        // Set this variable to have every type that no candidate creates say why on stderr.
        if (std::getenv("KORVEX_FUZZ_TELL_UNCREATED"))
            std::fprintf(stderr, "%s: not created: %s", type_.id(), engineDiagnostic());
        return "-";
    }

    std::string mutate(std::string text)
    {
        // One to four edits. The loop stops once the text is empty, because pick(size) needs a
        // size above zero.
        const int edits = 1 + pick(4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
            switch (pick(6)) {
            case 0: { // a number becomes a hostile one
                // Replaces the first run of digits, signs and dots at or after at, extended over
                // any 'e' characters, with a hostile number. For example, "gain 0.5\n" with at on
                // 'g' becomes "gain nan\n"; text with no digit after at is left as is.
                std::size_t start = text.find_first_of("-0123456789.", at);
                if (start == std::string::npos)
                    break;
                std::size_t end = text.find_first_not_of("-0123456789.e", start);
                text.replace(start, (end == std::string::npos ? text.size() : end) - start, hostileNumber());
                break;
            }
            case 1:
                // Truncates at at; when at is 0 the text becomes empty and the remaining edits are
                // skipped.
                text.resize(at);
                break;
            case 2:
                // Writes the low byte of a raw draw, which may be '\0', a newline or any byte
                // above 127.
                text[at] = static_cast<char>(random_());
                break;
            case 3: { // a line repeated
                // Finds the line around at (from just after the previous newline) and inserts a
                // copy of it, followed by a newline, in front of it.
                std::size_t start = text.rfind('\n', at);
                start = start == std::string::npos ? 0 : start + 1;
                std::size_t end = text.find('\n', at);
                const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
                text.insert(start, line + "\n");
                break;
            }
            case 4:
                text.insert(at, std::string(" ") + hostileNumber() + " ");
                break;
            default:
                // Erases 0 to 39 characters starting at at; std::string::erase stops at the end of
                // the text.
                text.erase(at, static_cast<std::size_t>(pick(40)));
                break;
            }
        }
        return text;
    }

    void message(CModule* record)
    {
        ParameterMessage m;
        // 99 is not a named kind and tests how a record handles an unknown kind. Parameter ids are
        // 0..63 seven times in eight, otherwise a hostile int.
        const int kinds[] = {kMessageEmpty, kMessagePosition, kMessagePositionFloat, kMessageText, kMessageValue, 99};
        m.kind = kinds[pick(6)];
        m.parameterId = pick(8) == 0 ? kHostileInts[pick(static_cast<int>(std::size(kHostileInts)))] : pick(64);
        m.moduleId = record->id;
        // m.value.text points at this local string, so it has to outlive deliverModuleMessage; the
        // trace reuses the same text.
        std::string text = hostileNumber();
        // Text kind gets a string pointer and position kind an int. Every other kind, including
        // empty and 99, gets a float, and the trace below reads back the same member.
        if (m.kind == kMessageText)
            m.value.text = &text;
        else if (m.kind == kMessagePosition)
            m.value.i = kHostileInts[pick(static_cast<int>(std::size(kHostileInts)))];
        else
            m.value.f = kHostileFloats[pick(static_cast<int>(std::size(kHostileFloats)))];
        deliverModuleMessage(record, &m);
        trace_ += "message kind " + std::to_string(m.kind) + " id " + std::to_string(m.parameterId) + " value " +
                  (m.kind == kMessageText ? text
                   : m.kind == kMessagePosition ? std::to_string(m.value.i)
                                                : std::to_string(m.value.f)) +
                  "\n";
    }

    bool fuzzRecord(const std::string& values)
    {
        const int rates[] = {22050, 44100, 48000, 96000, 192000};
        const int rate = rates[pick(5)];
        const std::string line =
            std::to_string(rate) + " " + std::to_string(kBlock) + " " + values + (values.empty() ? "" : " ") + "fz";
        // The record and every wiring record become children of this group. freeModuleTree(group)
        // is then the only free of any of them; the record is freed on its own only when the group
        // failed.
        CModule* group = createGroupModule("44100 1024 0 0 main_synth fuzz");
        CModule* record = create(line);
        if (!group || !record) {
            std::fprintf(stderr, "%s: \"%s\" created once but not again: %s\n", type_.id(), line.c_str(),
                         engineDiagnostic());
            if (record)
                freeModuleTree(record);
            freeModuleTree(group);
            return false;
        }
        // messages copy record->id into moduleId, so every message is addressed to id 700.
        record->id = 700;
        record->saved = 1;
        appendChildModule(group, record);
        std::vector<CModule*> sources;
        // Ports are numbered from 1. Each input port k gets its own record with no inputs and one
        // output, named "in" + k, wired from its output 1 into port k.
        for (int k = 1; k <= record->inputCount; ++k) {
            CModule* source = allocateModuleRecord(0);
            initModule(source, 0, 1);
            setModuleInstanceName(source, ("in" + std::to_string(k)).c_str());
            appendChildModule(group, source);
            connectPorts(source, 1, record, k);
            sources.push_back(source);
        }
        std::vector<CModule*> sinks;
        for (int k = 1; k <= record->outputCount; ++k) {
            CModule* sink = allocateModuleRecord(0);
            initModule(sink, 1, 0);
            setModuleInstanceName(sink, ("out" + std::to_string(k)).c_str());
            appendChildModule(group, sink);
            connectPorts(record, k, sink, 1);
            sinks.push_back(sink);
        }
        // Buffers are assigned only after all wiring, so every connected port of the group gets a
        // kBlock buffer from the pool.
        BufferPool* pool = createBufferPool(kBlock);
        assignPortBuffers(pool, group);

        std::ostringstream saved;
        // The classic locale keeps '.' as the decimal mark for both the save and the load,
        // matching mutate's digit set whatever the user's locale is.
        saved.imbue(std::locale::classic());
        writeModuleState(record, saved, "");
        // Every load starts from this state as first saved, so the edits of one load never stack
        // onto those of an earlier one.
        const std::string ownText = saved.str();
        trace_ = "created by \"" + line + "\"\n";

        bool clean = true;
        bool pristine = true;
        // 4 to 15 steps; a failed block ends the loop early.
        const int steps = 4 + pick(12);
        for (int s = 0; s < steps && clean; ++s) {
            switch (pick(5)) {
            case 0: {
                // Until something hostile reaches it, a record sounds finite: a hostile value
                // may stay in force where the saved state does not name it.
                const bool own = pick(4) == 0;
                // pristine stays true only while every load was the unmutated own state. Once
                // false it never returns, so later blocks skip the finite check.
                pristine = pristine && own;
                std::istringstream in(own ? ownText : mutate(ownText));
                in.imbue(std::locale::classic());
                readModuleState(record, in, true);
                if (own && record->reset)
                    record->reset(record);
                // A mutated load is traced with its full text, so a failure can be replayed by
                // hand.
                trace_ += own ? "load own state and reset\n" : "load:\n" + in.str() + "\n";
                break;
            }
            case 1:
                // Any message ends the finite check, even one whose value is finite.
                pristine = false;
                message(record);
                break;
            case 2: {
                // Rate changes and resets leave pristine as it is; all five rates are ordinary
                // ones.
                const int newRate = rates[pick(5)];
                if (record->setSampleRate)
                    record->setSampleRate(record, newRate);
                trace_ += "rate " + std::to_string(newRate) + "\n";
                break;
            }
            case 3:
                if (record->reset)
                    record->reset(record);
                trace_ += "reset\n";
                break;
            default:
                clean = runBlock(record, sources, sinks, pristine);
                break;
            }
        }
        // The trace is printed only when a block failed.
        if (!clean)
            std::fprintf(stderr, "%s", trace_.c_str());
        if (clean) {
            std::ostringstream again;
            again.imbue(std::locale::classic());
            writeModuleState(record, again, ""); // saving whatever was loaded must not fault
        }
        // The group, and with it the record, is freed before the pool whose buffers its ports
        // point into is destroyed.
        freeModuleTree(group);
        destroyBufferPool(pool);
        return clean;
    }

    // Sources get kBlock uniform samples in [-1, 1) whatever n is, but only the first n samples of
    // each sink are checked. For example, n = 7 checks out[0..6].
    bool runBlock(CModule* record, std::vector<CModule*>& sources, std::vector<CModule*>& sinks, bool checkFinite)
    {
        const int sizes[] = {1, 2, 7, 64, 127, 511, 512};
        const int n = sizes[pick(7)];
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (CModule* source : sources) {
            float* samples = getOutputSamples(source, 1);
            for (int i = 0; i < kBlock; ++i)
                samples[i] = sample(random_);
        }
        if (record->processBlock)
            record->processBlock(record, n);
        trace_ += "block of " + std::to_string(n) + "\n";
        if (!checkFinite)
            return true;
        for (std::size_t k = 0; k < sinks.size(); ++k) {
            const float* out = getInputSamples(sinks[k], 1);
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(out[i])) {
                    // The output number is printed from 1, matching port numbers.
                    std::fprintf(stderr, "%s: output %zu sample %d is %g before anything hostile reached it\n", type_.id(), k + 1, i,
                                 static_cast<double>(out[i]));
                    return false;
                }
        }
        return true;
    }

public:
    bool created = false;

private:
    const QELModuleTypeUse& type_;
    std::mt19937 random_;
    std::string trace_; // what the current record went through, told when it fails
};

} // namespace

int main(int argc, char** argv)
{
    // Defaults to 20; a non-numeric argument gives 0, so only hostileConstruction and
    // workingValues run for each type.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1u;
    const std::string only = argc > 3 ? argv[3] : "";

    CTypeRepository repository;
    fillProductTypeRepository(repository);
    std::vector<const QELModuleTypeUse*> types;
    for (uint32_t i = 0; i < repository.categoryCount(); ++i)
        collect(*repository.categoryAt(i), types);

    int failures = 0;
    int fuzzed = 0;
    int created = 0;
    for (std::size_t t = 0; t < types.size(); ++t) {
        // The pattern is matched as a substring of the type id; an empty pattern takes every type.
        if (!only.empty() && std::string(types[t]->id()).find(only) == std::string::npos)
            continue;
        ++fuzzed;
        // The seed is seed*7919 + t, wrapping modulo 2^32, where t is the type's index among all
        // collected types, so filtering by pattern leaves each type's seed unchanged. For example,
        // seed 1 and t = 3 give 7922.
        TypeFuzzer fuzzer(*types[t], seed * 7919u + static_cast<uint32_t>(t));
        if (!fuzzer.run(rounds)) {
            std::fprintf(stderr, "type %s failed with seed %u\n", types[t]->id(), seed);
            ++failures;
        }
        created += fuzzer.created ? 1 : 0;
    }
    std::printf("%d types fuzzed, %d of them created, %d failed\n", fuzzed, created, failures);
    return failures == 0 ? 0 : 1;
}
