// Can-do texts and private request codes shared by the plug-in and the program's own hosts
// (the standalone program and the VST 3 wrapper), so that both sides use the same values.
#pragma once

#include <cstdint>

#include "platform/vst2/vst2_interface.h"

namespace qel::vst {

// Texts a host asks of the plug-in with effCanDo.
namespace plugCanDo {
inline constexpr char kReceiveVstEvent[] = "receiveVstEvent";
inline constexpr char kReceiveVstEvents[] = "receiveVstEvents";
inline constexpr char kReceiveVstMidiEvent[] = "receiveVstMidiEvent";
inline constexpr char kReceiveVstMidiEvents[] = "receiveVstMidiEvents";
inline constexpr char kReceiveVstTimeInfo[] = "receiveVstTimeInfo";
inline constexpr char kBypass[] = "bypass";
inline constexpr char kUseCocoa[] = "useCocoa";
inline constexpr char kHasCockosViewAsConfig[] = "hasCockosViewAsConfig";
inline constexpr char kNksCallbacks[] = "NKSCallbacks";
// Asked by the VST 3 wrapper: the plug-in learns that it runs inside it.
inline constexpr char kRunningOnVst3Wrapper[] = "qelIsRunningOnVST3Wrapper";
// Asked by the VST 3 wrapper: a plug-in that answers it declares its buses itself.
inline constexpr char kIoConfig[] = "qelIOConfig";
} // namespace plugCanDo

// The answer a plug-in gives to kHasCockosViewAsConfig when its editor can take the host's view.
inline constexpr intptr_t kCockosViewAsConfigAnswer = static_cast<intptr_t>(0xbeef0000u);

// Texts the plug-in asks of its host with audioMasterCanDo.
namespace hostCanDo {
inline constexpr char kSizeWindow[] = "sizeWindow";
inline constexpr char kNksVendorCallbacks[] = "NIMKPIVendorSpecificCallbacks";
} // namespace hostCanDo

// The program's own host recognition, through audioMasterVendorSpecific (index = the code, the
// other arguments 0 unless said): a host of ours answers kOwnHostQuery with kOwnHostReply, and
// kPluginFormatQuery (pointer = a 64-byte buffer) by writing the plug-in format text ("VST3")
// and answering non-zero. Other hosts answer 0 to both.
inline constexpr int32_t kOwnHostQuery = fourCharCode('Q', 'e', 'l', 'H');
inline constexpr int32_t kOwnHostReply = fourCharCode('Q', 'e', 'l', 'Y');
inline constexpr int32_t kPluginFormatQuery = fourCharCode('Q', 'e', 'l', 'F');
inline constexpr int32_t kPluginFormatBufferSize = 64;

// effVendorSpecific requests the plug-in serves (index = the code).
inline constexpr int32_t kVendorProductString = 0x6000;     // pointer: 16-byte text field
inline constexpr int32_t kVendorLongParameterName = 0x6010; // value: parameter, pointer: buffer, opt: its size
inline constexpr int32_t kVendorBusQuery = 0x69999;         // the VST 3 wrapper's bus query for "qelIOConfig"

} // namespace qel::vst
