// A synth whose graph the test builds by hand, a recording value writer and a message queue.
#pragma once

#include "modular/module.h"
#include "modular/module_registry.h"
#include "modular/synth.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "test_graph.h"

#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qel::test {

// build creates the root group, runs the builder, then assigns port buffers and builds the run
// list. Records must therefore be added and wired inside the builder to get buffers.
class HandBuiltSynth : public Synth {
public:
    using Builder = std::function<void(HandBuiltSynth&)>;
    explicit HandBuiltSynth(Builder builder) : builder_(std::move(builder)) {}
    ~HandBuiltSynth() override
    {
        // Teardown runs only when a registry exists.
        if (registry())
            teardown();
    }

    bool build() override
    {
        root = createGroupModule("44100 1024 0 0 main_synth ls");
        // The root takes its id from the registry, while add() numbers children from nextId,
        // starting at 600.
        root->id = registry_->nextId();
        registry_->setModule(root, root->id);
        root->saved = 1;
        builder_(*this);
        // Runs after the builder so that every record it added gets its port buffers. build
        // returns the result of building the run list.
        assignPortBuffers(bufferPool_, root);
        return buildRunList(root);
    }

    CModule* add(CModule* record)
    {
        record->id = nextId++;
        record->saved = 1;
        // Each record gets the synth's host writer, so its value messages reach the same writer.
        record->hostWriter = hostWriter_;
        registry_->setModule(record, record->id);
        appendChildModule(root, record);
        return record;
    }

    CModule* add(const char* name, int inputs, int outputs) { return add(makeRecord(name, inputs, outputs)); }

    void setTimeSaverOn(bool on) { timeSaverOn_ = on ? 1 : 0; }

    CModule* root = nullptr;
    int nextId = 600;

private:
    Builder builder_;
};

// Keeps a copy of every message. For a text copy it moves the text into texts, frees the heap
// string with std::free and nulls the stored pointer, so the kept message never points at freed
// memory.
struct RecordingWriter : QelGuiQueueWriter {
    std::vector<GuiValueMessage> messages;
    std::vector<std::string> texts;
    int write(GuiValueMessage* message) override
    {
        messages.push_back(*message);
        if (message->type == kGuiTextCopy) {
            texts.emplace_back(message->value.text);
            std::free(message->value.text);
            messages.back().value.text = nullptr;
        }
        return 0;
    }
};

// A FIFO queue. pop returns false when empty and leaves the entry untouched.
struct TestQueue : QelSynthQueue {
    std::deque<ParameterMessage> entries;
    bool pop(ParameterMessage* entry) override
    {
        if (entries.empty())
            return false;
        *entry = entries.front();
        entries.pop_front();
        return true;
    }
    void push(const ParameterMessage* entry) override { entries.push_back(*entry); }
};

} // namespace qel::test
