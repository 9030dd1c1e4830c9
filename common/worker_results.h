// Result codes of the FDB producers' workers: the routines behind the methods of the Consolidation
// Object and the Summary Data Object that each write one new FDB. A worker returns 0 or one of these;
// the method turns it into a numbered message and, for most codes, _HANDLE_ERROR_ sent to the object.
// The description reader (fdb_description.h), the FDB handle (fdb_handle.h) and the engine's jump
// (voqtrie/engine.h) have result families of their own whose values overlap these.
#pragma once

inline constexpr int kWorkerLogged = -1;                // reported already
inline constexpr int kWorkerNoHierarchyDimension = -2;  // a data set dimension is not in the input FDB
inline constexpr int kWorkerUnmappedMembers = -3;       // input members without a new member
inline constexpr int kWorkerNoEngine = -496;            // the engine module cannot be loaded
inline constexpr int kWorkerEngineFailed = -2000;       // structure mismatch, or a fatal engine failure
inline constexpr int kWorkerDataSet = -5000;            // data set read or structure error; no engine data
inline constexpr int kWorkerCatalog = -6000;            // catalog read or write error; damaged stored cells
inline constexpr int kWorkerNoMemory = -10000;          // out of memory (583/37)
inline constexpr int kWorkerNoWorkPool = -10001;        // the conversion's work pool could not be made
inline constexpr int kWorkerCannotCreate = -20000;      // the output cannot be created
inline constexpr int kWorkerBadHeader = -25000;         // stored header unusable
inline constexpr int kWorkerForeign = -35000;           // an FDB of a foreign representation
inline constexpr int kWorkerVersion = -55000;           // an FDB of another version
inline constexpr int kWorkerTooManyMembers = 5000;  // a dimension would get more than 65535 members (583/90)
