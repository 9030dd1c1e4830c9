// The parts of _EXPLODE_ (explode.cpp) that stand in files of their own: the where clause on the
// detail data set (explode_where.cpp), the display state and ranges the sub-table takes from the
// parent (explode_sub_table.cpp) and the versions of what it read (explode_inputs.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "cube/table/tables.h"

namespace voq::cube {

// Appends the term "class = value" of a class to the clause ("(where=(" before the first term, " and "
// before later ones). A value that restricts nothing writes nothing. -1 after 584/920 when the
// class name or its format is no valid name.
int append_where_term(std::string* clause, int32_t* terms, const ClassDescriptor* d, int32_t v);
// Appends the term "class in (values)" of a class the table's WHERE list restricts, as
// append_where_term does; a selection holding the total or a computed value restricts nothing.
int append_where_list_term(std::string* clause, int32_t* terms, const ClassDescriptor* d,
                           const ClassSelection& selection);

namespace explode {

inline bool is_pseudo(const TableClassEntry* e) {
  return (e->flags & (kEntryAnalysis | kEntryStatistics)) != 0;
}

// The stored value number of a class that a where term compares with, or -1 when the value (the
// total or a computed value) restricts nothing.
int32_t stored_value(const ClassDescriptor* d, int32_t v);

// The value of a parent's class (real, not a column class) in the sub-table: the same text among
// the sub-model's values, or the total when the parent shows its total or a computed value, or
// the text is not there.
int32_t sub_value_of(const ClassDescriptor* parent, int32_t v, const ClassDescriptor* sub);

// Shows exactly one value of a sub-table entry; `shown` forces it onto the display.
void show_single_value(TableClassEntry* e, int32_t value, bool shown);

// Copies the display state of a parent's class entry into the sub-table's entry of that class:
// computed values the sub-model lacks are added to it first, then displayed values, flags and
// subset follow (value numbers mapped past the total). 0, the failing _ADD_COMPUTED_VALUE_ status,
// or -1 after 146/3.
int copy_class_entry_state(ZellModelRecord* sub, TableClassEntry* target, const TableClassEntry* source);

// Renames the parent made to a class's values are made on the sub-object too, for the values the
// sub-object holds.
void replay_value_renames(ZellModelRecord* sub, HostObject* sub_object, const ClassDescriptor* source);

// The value ranges and total display the parent keeps (its pairs' RANGE lists), given to the
// sub-model as the parent shows them.
void take_parent_ranges(ZellModelRecord* model, ZellModelRecord* sub, HostObject* sub_object);

}  // namespace explode

}  // namespace voq::cube
