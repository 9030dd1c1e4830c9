// The state of one formula compilation and evaluation.
//
// A ComputeContext is a local of the method that compiles or evaluates; it lives for one call. The
// compiler fills `pending`, `nodes`, `root`, `sub_root` and `column`; every failure clears `message`,
// sets `error` and formats one catalog message into `message` (583/37 out of memory, 583/170 syntax
// error with the token and column, 583/11, /127, /168, /169 for references, ...). Callers read
// `error` and `message`; nothing in the compiler logs.
//
// The fields for evaluation against a model (time names, lists, the form-mode records) are kept here
// so that one context serves both; a context without a model has `has_model` 0 and skips the checks
// that need one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formula_tree.h"
#include "voqhost/message_ids.h"

struct EnvironmentRecord;
struct HostListRecord;
struct HostObject;

namespace voq::compute {

struct ModelInterface;
struct ModelReadCache;

// The largest message a context keeps (characters).
inline constexpr std::size_t kContextMessageCapacity = 1023;

// The member numbers of a cell, one per key position; short keys need no allocation.
class CellKey {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  int32_t* data() { return heap_.empty() ? inline_ : heap_.data(); }
  const int32_t* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  void clear() { resize(0); }
  // n members, to be filled by the caller.
  void resize(std::size_t n) {
    if (n > kInline)
      heap_.resize(n);
    else
      heap_.clear();
    size_ = n;
  }

 private:
  static constexpr std::size_t kInline = 16;
  int32_t inline_[kInline];
  std::vector<int32_t> heap_;
  std::size_t size_ = 0;
};

struct ComputeContext {
  FormulaNode* pending = nullptr;        // reference nodes whose sub-formulas are still to be parsed
  FormulaArena::Ptr nodes;               // every node of the current compilation; null once handed on
  FormulaNode* root = nullptr;           // tree of the last parse of a main text
  FormulaNode* sub_root = nullptr;       // tree of the last parse of a sub-formula text
  std::vector<std::string> time_names;   // names of the model's RP_TIME items (load_period_labels)
  std::vector<std::string> time_values;  // their values, in the same order
  int32_t time_labels_loaded = 0;        // 1 once load_period_labels read them
  std::string time_dimension;            // name of the model's time dimension (at most 39 characters)
  int32_t column = 0;                    // the scanner's column counter
  int32_t has_model = 0;                 // 1 when a model object is known
  std::string message;                   // text of the last failure
  int32_t error = 0;                     // 1 after any failure
  HostListRecord* model = nullptr;       // the model object
  void* model_record = nullptr;          // its instance record when the model interface knows it
  const ModelInterface* model_interface = nullptr;  // the model interface's functions (model_calls.cpp)
  std::shared_ptr<ModelReadCache> read_cache;       // the model's kept answers, once asked for
  double model_number = 0;                          // the model object's id as the model sent it
  HostObject* compute_object = nullptr;             // the compute-class object running the method
  HostListRecord* names_list = nullptr;             // dimension name -> member name of the current cell
  HostListRecord* ids_list = nullptr;               // dimension name -> member ID of the current cell
  EnvironmentRecord* environment = nullptr;
  int32_t year_level = 0;          // 0 until the evaluator resolves the year level
  const char* text_end = nullptr;  // end of the text being compiled
  int32_t form_mode = 0;           // 1 when computing for a form write-back
  void* audit_data_set = nullptr;
  void* form_cell = nullptr;
  void* form_axes = nullptr;
  int32_t depth = 0;                   // evaluator: nodes being evaluated, nested macro formulas included
  int32_t macro_depth = 0;             // evaluator: macro references being resolved, one inside the other
  std::vector<int32_t> address_lists;  // host lists of range ends made by the evaluation, still alive
  // The current cell's member numbers by key position, when the model reads cells by key for this
  // evaluation (a model the interface knows, no form write-back); empty otherwise.
  CellKey key;
  // The catalog message of the last failure and its inserts, when set_context_message made it.
  MessageId message_id;
  std::vector<std::string> message_inserts;
};

// Clears the message (and its catalog message) and sets `error` (the caller then formats its message
// into `message`).
void set_context_error(ComputeContext* ctx);
// Clears the message and `error`.
void clear_context_error(ComputeContext* ctx);
// set_context_error, then the catalog text of the message with its inserts, cut to the context's
// capacity; the message and its inserts are kept for a caller that logs them.
void set_context_message(ComputeContext* ctx, MessageId id, const std::vector<std::string>& inserts = {});

}  // namespace voq::compute
