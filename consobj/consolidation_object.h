// The Consolidation Object class as the host knows it.
//
// The class is registered by the voqocons module's bind routine under kConsolidationObjectClassName
// with these methods (name -> slot):
//   _INIT_ 0 ([owner number])
//   _TERM_ 1
//   _BUILD_FDB_ 2 (data set[(options)], input FDB, output FDB[, description, input password, output
//                  password, memory MB, buffer, build option, audit data set, all currencies (1),
//                  option bits])
//   _REBUILD_FDB_ 3 (input FDB, output FDB[, password of both])
//   _SUMMARY_ 4, also _MERGE_FDBS_ and _CONVERT_FDB_: methods of the Summary Data Object that this
//                  class does not offer (583/49, -1)
//   _COMBINE_FDBS_ 6 (list of FDB names, output FDB[, description, list, text, memory MB, buffer])
// Slot 5 is empty. Failures of the FDB workers reach the object as _HANDLE_ERROR_ (text, code).
#pragma once

namespace voq::consobj {

inline constexpr const char* kConsolidationObjectClassName = "VOQ.CLASS.CONSOBJ";
inline constexpr const char* kConsolidationObjectModule = "VOQOCONS";

}  // namespace voq::consobj
