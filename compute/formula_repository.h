// The formula repository: what outlives one method call of the compute class.
//
// One repository per host task, shared by every compute-class object of that task. It comes into
// being at the first request of the task (normally _INIT_ of its first object) and ends when the last
// object that uses it releases it (_TERM_); while it lives, the task's host list holds its number in
// the item QX_REPOSITORY_POINTER.
//
// Stored formulas are named by references: positive integers handed out once and never again (a host
// list holds them as doubles without loss). A reference is only ever looked up, never dereferenced, so
// an unknown, freed or foreign reference finds nothing, and every method that receives one fails with
// 583/172 instead of touching memory. Each stored formula owns its tree (its whole arena) and a copy of
// its source text.
//
// The repository also holds the named dependency structures (formula_dependencies.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formula_program.h"
#include "formula_tree.h"

struct HostListRecord;

namespace voq::compute {

struct FormulaRepositoryEntry;

// Kind of the formulas that compile_formula stores.
inline constexpr int32_t kStoredByCompile = 2;

struct StoredFormula {
  FormulaArena::Ptr arena;  // every node and text of the tree
  FormulaNode* tree = nullptr;
  int32_t kind = kStoredByCompile;
  std::string source_text;
  std::unique_ptr<FormulaProgram> program;  // for numeric formulas that need no tree walk, else null
};

struct FormulaRepository {
  int32_t number = 0;                         // the value of QX_REPOSITORY_POINTER
  std::map<int32_t, StoredFormula> formulas;  // by reference, so in the order stored
  std::set<int32_t> users;                    // numbers of the compute-class objects using it
  std::vector<std::string> structure_names;
  std::vector<std::unique_ptr<FormulaRepositoryEntry>> structures;  // in the order of the names

  FormulaRepository();
  ~FormulaRepository();
  FormulaRepository(const FormulaRepository&) = delete;
  FormulaRepository& operator=(const FormulaRepository&) = delete;
};

inline constexpr const char* kRepositoryItem = "QX_REPOSITORY_POINTER";

// The running task's own host list (where QX_ items live), or null when the task is unknown.
HostListRecord* task_host_list();

// The running task's repository, created when the task has none; null only when the running task is
// unknown to the host or memory runs out.
FormulaRepository* formula_repository();
// The running task's repository, or null (nothing is created).
FormulaRepository* existing_repository();

// Counts the object as a user of the running task's repository (creating it); a second call for the
// same object changes nothing.
void add_repository_user(int32_t object_number);
// Takes the object's use away; when no user is left the repository and everything in it is freed and
// QX_REPOSITORY_POINTER removed. An object that was never counted changes nothing.
void release_repository(int32_t object_number);

// The tree and source text of a stored formula of the running task; null when the task's repository
// has no formula with that reference (0 included).
const FormulaNode* stored_formula_tree(int32_t reference);
const std::string* stored_formula_text(int32_t reference);
// The stored formula of the running task with that reference, or null.
const StoredFormula* find_stored_formula(int32_t reference);
// Frees a stored formula: 0, or -1 when there is none with that reference.
int32_t free_stored_formula(int32_t reference);
// Renames a member in a stored formula of the running task: every cell reference of the dimension
// (named in any case) whose member text is old_text (blanks around it aside) names new_text instead,
// in the tree and in the source text. The number of references renamed, or -1 when the task has no
// formula with that reference.
int32_t rename_stored_formula_member(int32_t reference, std::string_view dimension, std::string_view old_text,
                                     std::string_view new_text);

}  // namespace voq::compute
