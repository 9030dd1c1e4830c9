// Consolidation of a trie along the dimensions' hierarchies (engine function 4).
//
// engine_consolidate(handle, &first, account, account_position, has_balance_accounts,
//                    journal_position, organization_position, partner_position, eliminate,
//                    display_signs, audit, options, pool) -> 0, -1 (engine failure, the handle's trie is
// then undefined and the caller discards it) or -3 (583/25: a member without parent; 583/162: mapped
// members without DUPD/DUPE journal members; 583/161: the result would pass the limit of one engine
// stream, found before any work; the handle is unchanged).
//
// REQUIRES: the caller has set on the handle missing_value, elim/dupd/dupe/jour/base/tota_member (-1
// when absent), currency_position (-1 none), local_currency_member, roll_local_currency and
// reclass_journals. organization_position, journal_position and partner_position are -1 when the
// dimension is absent; 0 is the first key position like any other.
//
// Passes, each reading a source trie and writing a complete destination that becomes the next source:
// eliminations (eliminate = 1 and an ELIM member), duplication of mapped organizations, journal
// reclassification, then one roll-up pass per level from the deepest up, and in non-optimization mode
// with balance accounts a period pass (within the last level pass where no cell the level passes make
// can hold the missing marker, which the period pass would drop). Optimization mode (macro symbol FRUNCON
// exactly "Y" or "y", or option kConsolidateIgnoreFruncon, and an account structure that passes its checks)
// reorders the dimensions by the number of consolidated members, re-keys the cells in a first pass and
// consolidates the period inside the level passes; the caller's dimension records are then relinked in the
// new order, *first receives the new first record and the trie's keys follow that order. Nothing else in the
// caller's records changes.
//
// Display signs ('-' per account member): both modes, with or without reordering, store '-' accounts
// negated and give the same cells.
#pragma once

#include <cstdint>

#include "voqtrie/engine_interface.h"

inline constexpr uint32_t kConsolidateNonOptimised = 0x1;
inline constexpr uint32_t kConsolidateNoReorder = 0x2;
inline constexpr uint32_t kConsolidateIgnoreFruncon = 0x4;
inline constexpr uint32_t kConsolidateTiming = 0x10;
inline constexpr uint32_t kConsolidateNoCompaction = 0x20;

// Worker threads of a consolidation call (each pass rolls up disjoint key ranges of its input on
// them, and the result's runs are merged on them): 0, the default, takes the machine's cores; 1 runs
// every pass on the calling thread. Every cell is bit-identical whatever the setting: its
// contributions are added in the same order. This is the process's one worker-thread setting
// (host_set_worker_threads, voqhost/parallel.h), which the summaries' reads take too. Returns the
// previous setting.
int engine_set_consolidation_threads(int threads);

inline constexpr int kConsolidateFailed = -1;
inline constexpr int kConsolidateRefused = -3;
