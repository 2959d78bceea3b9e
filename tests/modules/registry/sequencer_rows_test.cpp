// The "Sequencers" rows: their help texts word for word, and the records their factories build
// against the ports, messages and panel the rows describe.
#include "modular/module.h"
#include "modular/type_repository.h"
#include "modules/registry/catalogue.h"
#include "modules/registry/module_types.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

// The ids of the Sequencers rows with their exact help texts. The texts use rich-text markup such
// as \b, \i and \par, and every line ends in "\par " with a trailing space. Adjacent raw literals
// join into one string, so any change in spacing or wording breaks the comparison. The same table
// drives both tests below, so adding a row here also makes the factory test build that type.
const struct {
    // Looked up with typeById in the repository that registerModuleTypes fills. A missing id stops
    // that row's checks with a failed assertion.
    const char* id;
    // Compared as a whole std::string against the registered help. The final "\par} " closes the
    // outer group and keeps its trailing space.
    const char* help;
} kSequencerHelp[] = {
    {"sequencer_dg_s",
     R"({{\b Dual Gate Sequencer with Song Mode} \par )"
     R"(This module is a 16-step dual gate sequencer which means that it plays \par )"
     R"(sequences or patterns of 16 steps in loop and can output two gate \par )"
     R"(signals on each step. It also has a song mode so it can play sequences \par )"
     R"(of different patterns to create complex rhythmic structures. \par )"
     R"(\par )"
     R"(This module has three inputs and five outputs. \par )"
     R"(\par )"
     R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
     R"(or from the first input of any other sequencer. The second input \par )"
     R"(is a signal that will start playing the sequence when it goes from \par )"
     R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
     R"(0 volt. It can come from the second output of another sequencer or \par )"
     R"(from the gate output of a keyboard. The third input is a signal that \par )"
     R"(will make the sequencer start from the beginning when it goes from \par )"
     R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
     R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
     R"(another sequencer. \par )"
     R"(\par )"
     R"(The first three outputs can be connected to the first three inputs \par )"
     R"(of another sequencer so that they are synced. The last two outputs \par )"
     R"(are the two gate signals that can be used to trigger other modules. \par} )"},
    {"sequencer_dg",
     R"({{\b Dual Gate Sequencer} \par )"
     R"(This module is a 16-step dual gate sequencer which means that it plays \par )"
     R"(sequences or patterns of 16 steps in loop and can output two gate \par )"
     R"(signals on each step. \par )"
     R"(\par )"
     R"(This module has three inputs and five outputs. \par )"
     R"(\par )"
     R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
     R"(or from the first input of any other sequencer. The second input \par )"
     R"(is a signal that will start playing the sequence when it goes from \par )"
     R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
     R"(0 volt. It can come from the second output of another sequencer or \par )"
     R"(from the gate output of a keyboard. The third input is a signal that \par )"
     R"(will make the sequencer start from the beginning when it goes from \par )"
     R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
     R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
     R"(another sequencer. \par )"
     R"(\par )"
     R"(The first three outputs can be connected to the first three inputs \par )"
     R"(of another sequencer so that they are synced. The last two outputs \par )"
     R"(are the two gate signals that can be used to trigger other modules. \par} )"},
    {"sequencer_sg_s",
     R"({{\b Single Gate Sequencer with Song Mode} \par )"
     R"(This module is a 16-step gate sequencer which means that it plays \par )"
     R"(sequences or patterns of 16 steps in loop and can output one gate \par )"
     R"(signal on each step. It also has a song mode so it can play sequences \par )"
     R"(of different patterns to create complex rhythmic structures. \par )"
     R"(\par )"
     R"(This module has three inputs and four outputs. \par )"
     R"(\par )"
     R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
     R"(or from the first input of any other sequencer. The second input \par )"
     R"(is a signal that will start playing the sequence when it goes from \par )"
     R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
     R"(0 volt. It can come from the second output of another sequencer or \par )"
     R"(from the gate output of a keyboard. The third input is a signal that \par )"
     R"(will make the sequencer start from the beginning when it goes from \par )"
     R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
     R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
     R"(another sequencer. \par )"
     R"(\par )"
     R"(The first three outputs can be connected to the first three inputs \par )"
     R"(of another sequencer so that they are synced. The last output \par )"
     R"(is a gate signal that can be used to trigger other modules. \par} )"},
    {"sequencer_sg",
     R"({{\b Single Gate Sequencer} \par )"
     R"(This module is a 16-step gate sequencer which means that it plays \par )"
     R"(sequences or patterns of 16 steps in loop and can output one gate \par )"
     R"(signal on each step. \par )"
     R"(\par )"
     R"(This module has three inputs and four outputs. \par )"
     R"(\par )"
     R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
     R"(or from the first input of any other sequencer. The second input \par )"
     R"(is a signal that will start playing the sequence when it goes from \par )"
     R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
     R"(0 volt. It can come from the second output of another sequencer or \par )"
     R"(from the gate output of a keyboard. The third input is a signal that \par )"
     R"(will make the sequencer start from the beginning when it goes from \par )"
     R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
     R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
     R"(another sequencer. \par )"
     R"(\par )"
     R"(The first three outputs can be connected to the first three inputs \par )"
     R"(of another sequencer so that they are synced. The last output \par )"
     R"(is a gate signal that can be used to trigger other modules. \par} )"},
    {"sequencer_cv_s",
     R"({{\b Control Voltage Sequencer with Song Mode} \par )"
     R"(This module is a 16-step CV sequencer which means that it plays \par )"
     R"(sequences or patterns of 16 steps in loop and can output a different \par )"
     R"(voltage on each step. It also has a song mode so it can play sequences \par )"
     R"(of different patterns to create complex voltage changes. \par )"
     R"(\par )"
     R"(This module has three inputs and four outputs. \par )"
     R"(\par )"
     R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
     R"(or from the first input of any other sequencer. The second input \par )"
     R"(is a signal that will start playing the sequence when it goes from \par )"
     R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
     R"(0 volt. It can come from the second output of another sequencer or \par )"
     R"(from the gate output of a keyboard. The third input is a signal that \par )"
     R"(will make the sequencer start from the beginning when it goes from \par )"
     R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
     R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
     R"(another sequencer. \par )"
     R"(\par )"
     R"(The first three outputs can be connected to the first three inputs \par )"
     R"(of another sequencer so that they are synced. The last output \par )"
     R"(is a voltage that can be used as an envelope or as a LFO. \par} )"},
    {"sequencer_cv",
     R"({{\b Control Voltage Sequencer} \par )"
     R"(This module is a 16-step CV sequencer which means that it plays \par )"
     R"(sequences or patterns of 16 steps in loop and can output a different \par )"
     R"(voltage on each step. \par )"
     R"(\par )"
     R"(This module has three inputs and four outputs. \par )"
     R"(\par )"
     R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
     R"(or from the first input of any other sequencer. The second input \par )"
     R"(is a signal that will start playing the sequence when it goes from \par )"
     R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
     R"(0 volt. It can come from the second output of another sequencer or \par )"
     R"(from the gate output of a keyboard. The third input is a signal that \par )"
     R"(will make the sequencer start from the beginning when it goes from \par )"
     R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
     R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
     R"(another sequencer. \par )"
     R"(\par )"
     R"(The first three outputs can be connected to the first three inputs \par )"
     R"(of another sequencer so that they are synced. The last output \par )"
     R"(is a voltage that can be used as an envelope or as a LFO. \par} )"},
    {"sequencer",
     R"({{\b Multi Sequencer} \par )"
     R"(This module is a 16-step sequencer which means that it plays \par )"
     R"(sequences or patterns of 16 notes in loop. It also has a song \par )"
     R"(mode so it can play sequences of different patterns to create \par )"
     R"(complete melodies. \par )"
     R"(\par )"
     R"(This module has three inputs and seven outputs. \par )"
     R"(\par )"
     R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
     R"(or from the first input of any other sequencer. The second input \par )"
     R"(is a signal that will start playing the sequence when it goes from \par )"
     R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
     R"(0 volt. It can come from the second output of another sequencer or \par )"
     R"(from the gate output of a keyboard. The third input is a signal that \par )"
     R"(will make the sequencer start from the beginning when it goes from \par )"
     R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
     R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
     R"(another sequencer. \par )"
     R"(\par )"
     R"(The first three outputs can be connected to the first three inputs \par )"
     R"(of another sequencer so that they are synced. The next three \par )"
     R"(outputs simulate the outputs of a Vkeyboard module. The last output \par )"
     R"(is a gate that can trigger a Portamento module for a sliding effect \par )"
     R"(between two notes. \par} )"},
};

// Fills the repository with registerModuleTypes alone, not the product fill, and requires each
// Sequencers row to exist with non-null help. The help must equal the table text character for
// character. A null help is caught before conversion to std::string, which could not take a null
// pointer.
TEST(SequencerRows, HelpTextsWordForWord)
{
    CTypeRepository repository;
    registerModuleTypes(repository);
    for (const auto& row : kSequencerHelp) {
        const CModuleType* type = repository.typeById(row.id);
        ASSERT_NE(type, nullptr) << row.id;
        ASSERT_NE(type->help(), nullptr) << row.id;
        EXPECT_EQ(std::string(type->help()), row.help) << row.id;
    }
}

// Builds one record per Sequencers row and compares it with what the row registered. Its input and
// output counts must equal the type's, and its type name must equal the row id. Every registered
// message must be answered with 0 by the record's message handler. Each record is freed before the
// next row, so a failure in one row does not affect the others.
TEST(SequencerRows, EachFactoryBuildsTheRecordItsRowDescribes)
{
    CTypeRepository repository;
    registerModuleTypes(repository);
    for (const auto& row : kSequencerHelp) {
        const CModuleType* type = repository.typeById(row.id);
        ASSERT_NE(type, nullptr) << row.id;
        // Rate and block size followed directly by the instance name. The line carries no extra
        // construction values, so these factories must work without them.
        CModule* record = type->createInstance("44100 1024 probe");
        ASSERT_NE(record, nullptr) << row.id;
        // The port counts are compared with what the type declares, not with the counts named in
        // the help text.
        EXPECT_EQ(record->inputCount, type->inputCount()) << row.id;
        EXPECT_EQ(record->outputCount, type->outputCount()) << row.id;
        EXPECT_STREQ(record->typeName, row.id);
        // Every message the row registers is one the record handles.
        for (int32_t i = 0; i < type->messageCount(); ++i) {
            // Each message is sent as a position message with integer value 0, addressed by the id
            // the row gave it. The handler must return 0 for every id the row lists.
            ParameterMessage m;
            m.kind = kMessagePosition;
            m.parameterId = type->messageAt(static_cast<uint32_t>(i))->id();
            m.value.i = 0;
            EXPECT_EQ(record->handleMessage(record, &m), 0) << row.id << " message " << m.parameterId;
        }
        // Each record is freed inside the loop, so records from earlier rows are not kept while
        // later rows are built.
        freeModuleTree(record);
    }
}

} // namespace
} // namespace qel
