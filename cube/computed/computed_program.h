// The computed-value program on the model's side: the program's variables and data image, the
// binding of the parent's compiled image to a run-time frame (with the task's frame slot cache),
// one run per computed cell, and the cells of computed values in a cell set.
//
// Data image (model->program_image, program_image_size = 16 + 200 x (n + 1) bytes for n class
// descriptors): VALUE (double) at 0, BLANK_OK (double) at 8, the class variables (200 characters
// each, descriptor order) from 16, STRING (200 characters) at program_data_size = 16 + 200 x n.
// A caller of run_computed_value_program puts one cell's class values into the image, sets VALUE
// (and BLANK_OK, STRING) empty, runs, and reads the results from the image.
//
// Requests: a method called from outside any program run, while no viewer draws the table, begins
// a request (begin_program_request; a viewer asks for a table row by row, all one request). The
// request reports a failed program once. A program may ask its own model for another computed
// cell: each cell of the request (a run that starts when no run is in progress, with every run it
// causes, in any model) nests at most kMaxProgramRuns deep per model and makes at most
// kMaxRunsPerRequest runs: a program that reads cells computed by itself more than once could
// otherwise branch into billions of runs. A cell that reaches either bound logs so once; its later
// runs are not made (their cells stay missing). Each nested run gets a frame of its own, and the
// outer run's bound variables and data-image copy are as they were when the nested run returns. A
// caller that fills the image while a run is in progress keeps the outer cell's image with a
// ProgramImageGuard.
#pragma once

#include <cstdint>
#include <span>

#include "cube/database/crossing_query.h"
#include "cube/object/zell_model.h"
#include "voqhost/program_runtime.h"

namespace voq::cube {

inline constexpr int32_t kProgramField = 200;     // characters of a class variable and of STRING
inline constexpr int32_t kProgramImageHead = 16;  // VALUE and BLANK_OK
inline constexpr int32_t kMaxProgramRuns = 26;
inline constexpr int64_t kMaxRunsPerRequest = 10000;
inline constexpr const char* kStatusBlank = " ";  // the status of a run not yet failed

// Codes of prepare_program_frame.
inline constexpr int kFrameNoImage = 0x80;
inline constexpr int kFrameImageBusy = 0x130;
inline constexpr int kFrameNoRuntime = 0x82;
inline constexpr int kFrameNoLoad = 0x161;
inline constexpr int kFrameNotCreated = 0x83;
inline constexpr int kSlotsNotGrown = 0x1e;

// The character variable of descriptor i in the image.
inline int32_t class_variable_offset(int32_t i) {
  return kProgramImageHead + kProgramField * i;
}

// Binds the parent's compiled image to a frame (taking a work area of the task's frame slot cache
// when the parent asks for it), attaches the binding chain and looks up the labels and the
// variables. 0 or a kFrame* code; callers ignore it (a program that is not bound does not run).
int prepare_program_frame(HostEnvironment* environment, ProgramParentData* parent, int zero, int zero2);
// Grows the ring to `count` slots, linking the new ones in after its tail. 0 or kSlotsNotGrown.
int grow_frame_slots(int32_t count, HostPool* pool, FrameSlotRing* ring);
// Carries one run: the copy's values into the bindings, the request's section run, the results
// back into the copy. 1 when variables were copied back (or the run could not start), else 0.
int exchange_program_data(ProgramRunRequest* request, char* copy, int mode);

// Begins a new request when called from outside any program run while no viewer draws the table.
void begin_program_request(const ZellModelRecord* model);
// How many runs on this thread have failed or were not made (a bound reached, an interrupt) so
// far: a caller whose output must not keep a cell left missing by a failed run compares the count
// before and after the run.
int64_t program_run_failures();
// How many runs on this thread logged an error of their own (a CALL SEND whose method failed) so
// far. Such a run counts among program_run_failures too.
int64_t program_run_errors();
// Runs the program for the cell whose class values are in model->program_image.
void run_computed_value_program(ZellModelRecord* model, ProgramParentData* parent, TaskAnchor* anchor);
// True while the object's computed-value program runs (a cell is being computed for a table that
// is drawn or written, or for a query): what ends, replaces or reshapes the model's table or
// database is then refused.
bool model_runs_its_program(HostObject* object);

// The parent data of the model's object (null when its class has no program parent).
ProgramParentData* program_parent(ZellModelRecord* model);

// Puts one class value into its class variable: at most 200 characters, blank-padded.
void set_class_variable(ZellModelRecord* model, int32_t descriptor_index, const char* text, int32_t length);

// Keeps the data image of an outer run while a nested caller fills and reads it.
class ProgramImageGuard {
 public:
  explicit ProgramImageGuard(ZellModelRecord* model);
  ~ProgramImageGuard();
  ProgramImageGuard(const ProgramImageGuard&) = delete;
  ProgramImageGuard& operator=(const ProgramImageGuard&) = delete;

 private:
  ZellModelRecord* model_;
  char* saved_ = nullptr;
};

// One class of a table with computed values: its key position in the cell set and its
// descriptor.
struct ComputedClassKey {
  int32_t key_position = 0;
  const ClassDescriptor* descriptor = nullptr;
};

// For each class in order and each of its computed values in the order they were added, adds to
// the cell set a copy of every cell that was there before this call: the computed value at the
// class's key position, every statistic `missing`, the computed mark set. A key that is there
// already is not added again. 0, or -1 after 146/3 (the cells added so far stay).
int add_computed_cells(CellSet* cells, std::span<const ComputedClassKey> classes, double missing);

// 1 when the key holds, at one of the classes' key positions, a computed value of that class.
int key_has_computed_value(const int32_t* key, std::span<const ComputedClassKey> classes);

// Shows the task's pending host message when it holds text, else forgets it.
void put_out_pending_message(TaskAnchor* anchor);

// _SET_SOURCE_ (slot 102), in program_source.cpp.
int zell_set_source(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);

}  // namespace voq::cube
