// Dependency structures: formulas defined under keys "DIMENSION:member" and checked for cycles.
//
// A structure (FormulaRepositoryEntry) belongs to the task's repository under a name. Defining a
// formula turns each of its cell references into a FormulaDefinition (the dimensions the reference
// fixes and, per dimension, a member, a relative offset "+n"/"-n", or a range ":first:last"); a formula
// without references gets the constant definition ("!CONST" per dimension). The check starts from every
// key, follows the cells its formula reads through the formulas that compute those cells, and reports
// the first key from which a cycle is reached.
//
// Every change is all or nothing: a definition or removal that the check refuses is undone, and the
// structure is left exactly as it was.
//
// A structure is made for a model: its dimensions are the model's, in precedence order, and relative
// offsets and ranges walk the model's hierarchies, cached per structure on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compute_context.h"
#include "formula_repository.h"
#include "key_table.h"

namespace voq::compute {

inline constexpr std::string_view kConstMarker = "!CONST";
inline constexpr std::string_view kBlankMarker = "!BLANK";
inline constexpr std::size_t kKeyTextCapacity = 256;
inline constexpr std::size_t kKeyCompareLength = 250;
inline constexpr std::size_t kMemberKeyCapacity = 40;

struct FormulaDefinition {
  std::vector<std::string> dimensions;
  std::vector<std::string> members;
  FormulaDefinition* next = nullptr;
};

struct FormulaKey {
  char text[kKeyTextCapacity] = {};  // "DIMENSION:member", zero-filled
  FormulaDefinition* definitions = nullptr;
};

struct HierarchyMember {
  char key[kMemberKeyCapacity] = {};  // the member's ID, zero-filled
  HierarchyMember* parent = nullptr;
  int16_t has_next_sibling = 0;
  HierarchyMember* next_at_level = nullptr;
  int16_t has_prev_sibling = 0;
  HierarchyMember* prev_at_level = nullptr;
  HierarchyMember* first_child = nullptr;
  int32_t level = 0;     // from 0
  int32_t position = 0;  // within its level, from 0
};

struct DimensionHierarchy {
  KeyTable members;
  int32_t levels = 0;
  std::vector<HierarchyMember*> first_at_level;
  std::vector<HierarchyMember*> last_at_level;
  ~DimensionHierarchy();
};

struct FormulaRepositoryEntry {
  KeyTable keys;
  std::vector<std::string> dimensions;  // the model's dimensions in precedence order, trimmed
  std::vector<std::string> hierarchy_names;
  std::vector<std::unique_ptr<DimensionHierarchy>> hierarchies;
  ~FormulaRepositoryEntry();
};

// Defines the compiled tree under "dimension:member" in the named structure (created for the context's
// model when there is none). 0; -1 no structure could be made; -2 refused (no reference names the key's
// own dimension, or the check failed; the earlier definition stays); -3 out of memory. With option 0
// the structure is checked after the change.
int32_t define_formula(std::string_view dimension, std::string_view member, std::string_view structure,
                       const FormulaNode* tree, int32_t option, ComputeContext* ctx);
// Removes the definition of "dimension:member": 0, or -1 when the check refuses the removal (undone).
int32_t delete_formula(std::string_view dimension, std::string_view member, std::string_view structure,
                       ComputeContext* ctx);
// Deletes every named structure that exists, the names taken from the last to the first.
void delete_structures(const std::vector<std::string>& names);
// Checks a structure: -1 no such structure; 0 every key passes; 1 a cycle, *first and *second the
// failing key's dimension and member.
int32_t check_structure(std::string_view structure, std::string* first, std::string* second);

// Creates a structure for the context's model; its position, or -1 (no model, the model gives no
// dimensions, or the object's _CREATE_DEP_STRUCT_ failed or answered non-zero).
int32_t create_structure(std::string_view name, FormulaRepository* repository, ComputeContext* ctx,
                         int32_t option);
// Makes sure the dimension's hierarchy is cached in the structure: 0, or -1.
int32_t dimension_hierarchy(std::string_view dimension, FormulaRepositoryEntry* entry, ComputeContext* ctx);

// The check (0 pass, 1 cycle with *failing set, -1 error).
int32_t check_dependencies(FormulaRepositoryEntry* entry, FormulaKey** failing);

// Key table callbacks of the structures.
int formula_key_compare(const void* a, const void* b);
int member_key_compare(const void* a, const void* b);
uint32_t formula_key_hash(const void* key);
uint32_t member_key_hash(const void* key);
void release_formula_key(void* key);
void release_member(void* member);

}  // namespace voq::compute
