/*
 * Asks the consolidation model for its facts and cell values on behalf of the compute code, and
 * remembers the answers. ModelCall gathers arguments and runs the routine resolved from the model
 * interface, or goes by name through the host when there is none. Several of the model_ functions
 * look in the ModelReadCache first and store an answer there only after the model gave it.
 * bind_model_record has to come before cached or keyed reads, because it sets the record and
 * interface they go through; bind_cell_key follows it and fills the key that the keyed reads need.
 * Resolved functions and caches are held per thread.
 */
#include "model_calls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "formula_repository.h"
#include "model/model_interface.h"
#include "voqhost/lists.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

// Truncates toward zero, so 2.9 gives 2; a special value or one beyond 2147483647 in size gives 0.
// The tests come before the cast because converting a double that does not fit is undefined.
int32_t as_integer(double v) {
  return host_is_special(v) || std::fabs(v) > 2147483647.0 ? 0 : static_cast<int32_t>(v);
}

// The call of a model routine runs as a call to the model object, on the running task: the direct-call
// block the routine gets, with the task's call-state bits set around it.
class DirectCall {
 public:
  // The block points at the environment copy inside this same object, so the object has to stay
  // where it is; the scope member, which cannot be copied, makes this class uncopyable too.
  DirectCall(HostObject* object, EnvironmentRecord* environment, int32_t count,
             ArgumentDescriptor* descriptors)
      : state_(8 | voq::model::kModelReadCall, 0) {
    // Works on a copy, so that setting the handle, anchor and object below does not change the
    // caller's record.
    if (environment != nullptr) environment_ = *environment;
    environment_.environment_handle = &object->environment;
    environment_.task_anchor = state_.anchor();
    environment_.object = object;
    block_.count = static_cast<uint32_t>(count);
    block_.environment = &environment_;
    block_.descriptors = descriptors;
  }
  CallContext* block() { return &block_; }

 private:
  // Declared first, so the state bits are set before the other members exist and are put back
  // after those are gone.
  CallStateScope state_;
  EnvironmentRecord environment_;
  CallContext block_;
};

}  // namespace

// The model interface's functions, resolved from its registered vector.
struct ModelInterface {
  // Serves only to be compared with the registered vector; a difference makes resolved_interface
  // look the functions up again.
  const std::uintptr_t* vector = nullptr;  // the vector they were resolved from
  voq::model::RecordOfFn record_of = nullptr;
  voq::model::MethodRoutineFn method_routine = nullptr;
  voq::model::ComputingKeyFn computing_key = nullptr;
  voq::model::AddressMemberFn address_member = nullptr;
  voq::model::MemberInfoFn member_info = nullptr;
  voq::model::KeyedCellValueFn cell_value = nullptr;
  voq::model::FormulaListFn formula_list = nullptr;
  voq::model::DimensionPositionFn dimension_position = nullptr;
  voq::model::KeyedCellValuesFn cell_values = nullptr;
  voq::model::ComputeFailedFn compute_failed = nullptr;
  voq::model::ComputeUnscaledFn compute_unscaled = nullptr;
};

namespace {

// One per thread, refreshed in place: contexts keep its address (bind_model_record), so they see
// the newly resolved functions without being bound again.
thread_local ModelInterface keyed;

// The model interface's functions, resolved again only when another vector is registered.
const ModelInterface& resolved_interface() {
  using namespace voq::model;
  // With nothing registered the vector is null and equals the initial one, so the functions stay
  // null and callers take their fallback.
  if (const std::uintptr_t* vector = host_interface_vector(kModelInterfaceId); vector != keyed.vector) {
    keyed = ModelInterface{};
    keyed.vector = vector;
    auto word = [](int n) { return host_dispatch(kModelInterfaceId, n); };
    keyed.record_of = reinterpret_cast<RecordOfFn>(word(kModelRecordOf));
    keyed.method_routine = reinterpret_cast<MethodRoutineFn>(word(kModelMethodRoutine));
    keyed.computing_key = reinterpret_cast<ComputingKeyFn>(word(kModelComputingKey));
    keyed.address_member = reinterpret_cast<AddressMemberFn>(word(kModelAddressMember));
    keyed.member_info = reinterpret_cast<MemberInfoFn>(word(kModelMemberInfo));
    keyed.cell_value = reinterpret_cast<KeyedCellValueFn>(word(kModelKeyedCellValue));
    keyed.formula_list = reinterpret_cast<FormulaListFn>(word(kModelFormulaList));
    keyed.dimension_position = reinterpret_cast<DimensionPositionFn>(word(kModelDimensionPosition));
    keyed.cell_values = reinterpret_cast<KeyedCellValuesFn>(word(kModelKeyedCellValues));
    keyed.compute_failed = reinterpret_cast<ComputeFailedFn>(word(kModelComputeFailed));
    keyed.compute_unscaled = reinterpret_cast<ComputeUnscaledFn>(word(kModelComputeUnscaled));
  }
  return keyed;
}

// The model's implementation of a method, when the object is a model the interface knows.
MethodRoutine direct_routine(HostObject* object, std::string_view method) {
  const ModelInterface& model = resolved_interface();
  // A null result is not an error here: it sends ModelCall::run to the call by name.
  if (model.record_of == nullptr || model.method_routine == nullptr || model.record_of(object) == nullptr)
    return nullptr;
  return model.method_routine(method);
}

// Null when bind_model_record found no record for the context's model; callers that dereference it
// test that first.
voq::model::ConsolidationModelRecord* record_of(ComputeContext* ctx) {
  return static_cast<voq::model::ConsolidationModelRecord*>(ctx->model_record);
}

// The interface functions of a context whose key is bound (bind_cell_key checked them all).
const ModelInterface& interface_of(const ComputeContext* ctx) {
  return *ctx->model_interface;
}

}  // namespace

// A null model is accepted here and shows up only as -1 from run().
ModelCall::ModelCall(HostListRecord* model, EnvironmentRecord* environment)
    : object_(model != nullptr ? host_object_record(model->id) : nullptr), environment_(environment) {}

ModelCall& ModelCall::number(double value) {
  // An argument past the tenth is dropped without a sign. The first one goes to slot 0 and is read
  // back as number_at(1).
  if (count_ < kMaxArguments) numbers_[static_cast<std::size_t>(count_++)] = value;
  return *this;
}

ModelCall& ModelCall::text(std::string_view value) {
  if (count_ >= kMaxArguments) return *this;
  const auto i = static_cast<std::size_t>(count_++);
  // Byte 0 of a slot holds the length, which limits a text to 255 characters; longer ones are cut.
  // A five-letter text is stored as the byte 5 followed by its letters.
  const std::size_t n = std::min<std::size_t>(value.size(), 255);
  texts_[i][0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(texts_[i].data() + 1, value.data(), n);
  is_text_[i] = true;
  capacity_[i] = 256;
  return *this;
}

ModelCall& ModelCall::result_text(int capacity) {
  if (count_ >= kMaxArguments) return *this;
  const auto i = static_cast<std::size_t>(count_++);
  texts_[i][0] = 0;
  is_text_[i] = true;
  // The capacity counts the length byte, so 201 leaves room for 200 characters and 1 for none. The
  // lower bound of 1 keeps the capacity - 1 in run() from going negative.
  capacity_[i] = static_cast<int16_t>(std::clamp(capacity, 1, 256));
  return *this;
}

// Both ways leave the results in the same slots, numbers_ and texts_, so number_at and text_at
// work alike whichever way the method was reached.
int ModelCall::run(std::string_view method) {
  if (object_ == nullptr) return -1;
  if (MethodRoutine routine = direct_routine(object_, method)) {
    // The arguments start at entry 2, and entries 0 and 1 are not filled here. Three arguments
    // therefore use entries 2 to 4 and give a count of 5. The values point straight into this
    // object's slots, so the routine writes its results in place.
    ArgumentDescriptor descriptors[kMaxArguments + 2];
    for (int i = 0; i < count_; ++i) {
      ArgumentDescriptor& d = descriptors[i + 2];
      const auto k = static_cast<std::size_t>(i);
      if (is_text_[k]) {
        d.kind = kDescriptorText;
        d.capacity = capacity_[k];
        d.value = texts_[k].data();
      } else {
        d.kind = kDescriptorNumber;
        d.value = &numbers_[k];
      }
    }
    // Has to live until the routine returns: its destructor puts the task's state bits back.
    DirectCall call(object_, environment_, 2 + count_, descriptors);
    return routine(call.block(), object_, 0, 0);
  }
  // The host takes its own argument type, so the slots are copied into it and copied back after
  // the call.
  std::vector<HostCallArgument> arguments;
  for (int i = 0; i < count_; ++i) {
    const auto k = static_cast<std::size_t>(i);
    arguments.push_back(is_text_[k] ? HostCallArgument::str(std::string(
                                          reinterpret_cast<const char*>(texts_[k].data() + 1), texts_[k][0]))
                                    : HostCallArgument::num(numbers_[k]));
  }
  const int rc = host_call_method(object_, method, arguments);
  // Copies back whatever the return code is, so after a failed call the slots hold what the host
  // left in the arguments.
  for (int i = 0; i < count_; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (!is_text_[k]) {
      numbers_[k] = arguments[k].number;
      continue;
    }
    // Cuts the answer to the declared capacity: a result of capacity 40 keeps 39 characters. The
    // largest capacity, 256, gives 255, which still fits the length byte.
    const std::size_t n = std::min<std::size_t>(arguments[k].text.size(), capacity_[k] - 1);
    texts_[k][0] = static_cast<unsigned char>(n);
    if (n > 0) std::memcpy(texts_[k].data() + 1, arguments[k].text.data(), n);
  }
  return rc;
}

// Valid only for an argument added by text() or result_text(): the text slots are not initialized,
// so the length byte of another slot is undefined.
std::string ModelCall::text_at(int n) const {
  const auto& t = texts_[static_cast<std::size_t>(n - 1)];
  return host_trim(reinterpret_cast<const char*>(t.data() + 1), t[0]);
}

void bind_model_record(ComputeContext* ctx) {
  ctx->model_record = nullptr;
  // The cache belongs to the previous record. Left in place, it would be used for the new one,
  // since model_read_cache looks a cache up only when the context has none.
  ctx->read_cache.reset();
  HostObject* object = ctx->model != nullptr ? host_object_record(ctx->model->id) : nullptr;
  ctx->model_interface = &resolved_interface();
  // This local function pointer hides the helper of the same name, which only casts the record
  // already stored in the context.
  const auto record_of = ctx->model_interface->record_of;
  if (object != nullptr && record_of != nullptr) ctx->model_record = record_of(object);
}

bool model_compute_failed(ComputeContext* ctx, MessageId message, const std::vector<std::string>& inserts) {
  if (ctx->model_record == nullptr || ctx->model_interface == nullptr ||
      ctx->model_interface->compute_failed == nullptr)
    return false;
  ctx->model_interface->compute_failed(record_of(ctx), message, inserts);
  return true;
}

void model_compute_unscaled(ComputeContext* ctx) {
  if (ctx->model_record != nullptr && ctx->model_interface != nullptr &&
      ctx->model_interface->compute_unscaled != nullptr)
    ctx->model_interface->compute_unscaled(record_of(ctx));
}

ModelReadCache* model_read_cache(ComputeContext* ctx) {
  const auto* record = static_cast<const voq::model::ConsolidationModelRecord*>(ctx->model_record);
  // Stamp 0 means nothing can be kept. It is also the stamp of a new cache, so a new cache differs
  // from the record's stamp and gets stamped below on its first use.
  if (record == nullptr || record->layout_stamp == 0) return nullptr;
  if (ctx->read_cache == nullptr) {
    // One cache per model record and thread; records of models that ended are dropped once there are
    // many (a context keeps its own alive). The context finds it once.
    thread_local std::unordered_map<const void*, std::shared_ptr<ModelReadCache>> caches;
    auto it = caches.find(record);
    if (it == caches.end()) {
      // The 17th record on a thread empties the map. A context still holding a cache goes on with
      // it, while a later context of the same record starts a new one; each is checked against the
      // stamp on its own.
      if (caches.size() >= 16) caches.clear();
      it = caches.emplace(record, std::make_shared<ModelReadCache>()).first;
    }
    ctx->read_cache = it->second;
  }
  ModelReadCache& cache = *ctx->read_cache;
  if (cache.stamp != record->layout_stamp) {
    // Emptied in place: the cache keeps its address, but Dimension pointers and references to
    // entries taken earlier are no longer valid. Fetch them again after anything that may change
    // the layout.
    cache = ModelReadCache{};
    cache.stamp = record->layout_stamp;
  }
  return &cache;
}

// The first request for a name adds an empty entry, so a non-null result does not mean that an
// answer is there; test the field itself.
ModelReadCache::Dimension* kept_dimension(ComputeContext* ctx, std::string_view dimension) {
  ModelReadCache* cache = model_read_cache(ctx);
  return cache != nullptr ? &cache->dimension(dimension) : nullptr;
}

// For a model without a compute context; asks the model on each call, as there is no cache to
// reach.
std::string model_time_dimension(HostListRecord* model, EnvironmentRecord* environment) {
  ModelCall call(model, environment);
  call.result_text(40);
  if (call.run("_GET_TIME_DIMENSION_") != 0) return {};
  return call.text_at(1);
}

std::string model_time_dimension(ComputeContext* ctx) {
  ModelReadCache* cache = model_read_cache(ctx);
  // Tests whether an answer was stored, not whether it has text, so an empty time dimension is
  // remembered too.
  if (cache != nullptr && cache->time_dimension) return *cache->time_dimension;
  ModelCall call(ctx);
  call.result_text(40);
  if (call.run("_GET_TIME_DIMENSION_") != 0) return {};
  if (cache != nullptr) cache->time_dimension = call.text_at(1);
  return call.text_at(1);
}

int model_fdb_type(ComputeContext* ctx, double* type) {
  ModelReadCache* cache = model_read_cache(ctx);
  if (cache != nullptr && cache->fdb_type) {
    *type = *cache->fdb_type;
    return 0;
  }
  ModelCall call(ctx);
  // The argument goes in as missing and is read back as the result; on failure *type is left
  // untouched.
  call.number(host_missing_value());
  if (const int rc = call.run("_GET_FDB_TYPE_"); rc != 0) return rc;
  *type = call.number_at(1);
  if (cache != nullptr) cache->fdb_type = *type;
  return 0;
}

int model_dim_precedence(ComputeContext* ctx, int32_t list_id) {
  return ModelCall(ctx).number(list_id).run("_GET_DIM_PRECEDENCE_");
}

// The result is never null: a failure gives an empty vector, which is not kept, so the next call
// asks again.
std::shared_ptr<const std::vector<std::string>> model_precedence(ComputeContext* ctx) {
  ModelReadCache* cache = model_read_cache(ctx);
  if (cache != nullptr && cache->precedence) return cache->precedence;
  auto dimensions = std::make_shared<std::vector<std::string>>();
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  if (list == nullptr) return dimensions;
  const bool answered = model_dim_precedence(ctx, id) == 0;
  if (answered)
    for (const HostListItem* item = list->first_item; item != nullptr; item = item->next)
      if (item->is_character()) dimensions->push_back(host_trim(item->text(), item->text_length()));
  // The names were copied into strings above, so the temporary list can go; it is deleted whether
  // or not the model answered.
  host_list_delete_by_id(id, 0, nullptr);
  if (answered && cache != nullptr) cache->precedence = dimensions;
  return dimensions;
}

int model_dim_values(ComputeContext* ctx, std::string_view dimension, int32_t list_id) {
  return ModelCall(ctx).text(dimension).number(list_id).run("_GET_DIM_VALUES_");
}

std::shared_ptr<const std::vector<std::string>> model_dim_names(ComputeContext* ctx,
                                                                std::string_view dimension, int* status) {
  // This pointer is held across the model call below, which relies on read methods leaving the
  // layout stamp alone.
  ModelReadCache::Dimension* kept = kept_dimension(ctx, dimension);
  // *status is not written when the names come from the cache, so callers should judge success by
  // the returned pointer.
  if (kept != nullptr && kept->names) return kept->names;
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  if (list == nullptr) {
    *status = -1;
    return nullptr;
  }
  *status = model_dim_values(ctx, dimension, id);
  auto names = std::make_shared<std::vector<std::string>>();
  if (*status == 0) {
    names->reserve(static_cast<std::size_t>(list->item_count));
    // An item that is not character adds an empty name instead of being skipped, because a name's
    // index is its member number: with a numeric second item, names[1] is empty and the third item
    // stays at names[2].
    for (const HostListItem* item = list->first_item; item != nullptr; item = item->next)
      names->push_back(host_trim(item->text(), item->is_character() ? item->text_length() : 0));
  }
  host_list_delete_by_id(id, 0, nullptr);
  // Comes after the deletion, so the temporary list is released on failure too.
  if (*status != 0) return nullptr;
  if (kept != nullptr) kept->names = names;
  return names;
}

int model_number_of_levels(ComputeContext* ctx, std::string_view dimension, int32_t* levels) {
  ModelCall call(ctx);
  call.text(dimension).number(host_missing_value());
  const int rc = call.run("_GET_NUMBER_OF_LEVELS_");
  *levels = as_integer(call.number_at(2));
  // A call that succeeds but yields no positive number counts as failed: 0 levels gives -1.
  // *levels has been written in either case.
  return rc != 0 ? rc : (*levels > 0 ? 0 : -1);
}

int model_dim_value_level(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                          int32_t* level) {
  ModelReadCache::Dimension* kept = kept_dimension(ctx, dimension);
  // Levels are kept by the member name exactly as passed, so two spellings of one member are asked
  // for separately.
  if (kept != nullptr)
    if (const auto it = kept->levels.find(member); it != kept->levels.end()) {
      *level = it->second;
      return 0;
    }
  ModelCall call(ctx);
  call.text(dimension).text(member).number(host_missing_value());
  const int rc = call.run("_GET_DIM_VALUE_LEVEL_");
  *level = as_integer(call.number_at(3));
  if (rc != 0) return rc;
  // Levels start at 1, so 0, which is also what as_integer makes of a special value, is reported
  // as -1 and not kept.
  if (*level <= 0) return -1;
  if (kept != nullptr) kept->levels.emplace(member, *level);
  return 0;
}

int model_dim_value_id(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                       std::string* id) {
  ModelReadCache::Dimension* kept = kept_dimension(ctx, dimension);
  if (kept != nullptr)
    if (const auto it = kept->ids.find(member); it != kept->ids.end()) {
      *id = it->second;
      return 0;
    }
  ModelCall call(ctx);
  call.text(dimension).text(member).result_text(201);
  const int rc = call.run("_GET_DIM_VALUE_ID_");
  // On failure *id keeps its former value.
  if (rc != 0) return rc;
  *id = call.text_at(3);
  // A dimension without IDs (an FDB without hierarchies) addresses its members by their text.
  if (id->empty()) *id = host_trim(member.data(), static_cast<int>(member.size()));
  // The fallback text is kept as well, so a member without an ID is asked for only once per
  // layout: "East" is then stored with "East" as its ID.
  if (kept != nullptr) kept->ids.emplace(member, *id);
  return 0;
}

bool business_driver(double* object) {
  HostListRecord* task = task_host_list();
  // The 35 is the length of the name passed before it, so the two have to change together.
  return task != nullptr &&
         host_list_get_named_number(task, "LDW_BUSINESS_DRIVER_CALLBACK_OBJECT", 35, 1, 1, object) == 0;
}

void bind_cell_key(ComputeContext* ctx, HostListRecord* names, HostListRecord* ids) {
  using namespace voq::model;
  // An empty key is the sign for "not bound". Clearing it first makes each early return below
  // leave the context unbound.
  ctx->key.clear();
  voq::model::ConsolidationModelRecord* model = record_of(ctx);
  // The record is tested before interface_of dereferences the interface pointer; bind_model_record
  // sets the interface before it sets a record.
  if (model == nullptr || model->fdb == nullptr || names == nullptr || ids == nullptr || ctx->form_mode != 0)
    return;
  const ModelInterface& keyed = interface_of(ctx);
  // The keyed functions further down call these pointers without a test, so a function they come
  // to use has to be added to this check.
  if (keyed.computing_key == nullptr || keyed.address_member == nullptr || keyed.member_info == nullptr ||
      keyed.cell_value == nullptr || keyed.formula_list == nullptr || keyed.dimension_position == nullptr ||
      keyed.cell_values == nullptr)
    return;
  // A business driver answers for the cells itself, and cells of an FDB of type 1 are tested for
  // existence first: both are read through address lists.
  double callback = 0, fdb_type = 0;
  // If the FDB type cannot be read the key stays unbound as well, and the cell is left to the
  // address lists.
  if (business_driver(&callback) || model_fdb_type(ctx, &fdb_type) != 0 || fdb_type == 1) return;
  // At least one slot, even for a dimension count of 0, since a key of size 0 would read as
  // unbound.
  ctx->key.resize(static_cast<std::size_t>(std::max(model->dimension_count, 1)));
  // The call may have filled part of the key before failing, so the key is dropped as a whole.
  if (keyed.computing_key(model, names->id, ids->id, ctx->key.data()) != 0) ctx->key.clear();
}

int32_t model_key_position(ComputeContext* ctx, std::string_view dimension) {
  ModelReadCache* cache = model_read_cache(ctx);
  if (cache != nullptr)
    if (const auto it = cache->key_positions.find(dimension); it != cache->key_positions.end())
      return it->second;
  const int32_t position = interface_of(ctx).dimension_position(record_of(ctx), dimension);
  // The answer is kept whatever it is, including -1 for an unknown name, which saves asking again.
  if (cache != nullptr) cache->key_positions.emplace(std::string(dimension), position);
  return position;
}

bool set_key_member(ComputeContext* ctx, int32_t* key, std::string_view pair, int32_t* position) {
  // Splits at the first colon, so a member's text may hold more of them: "REGION:East:1" gives the
  // dimension REGION and the member "East:1".
  const std::size_t colon = pair.find(':');
  // Succeeds without touching the key or *position; a caller that needs the position has to preset
  // it.
  if (colon == std::string_view::npos) return true;
  ModelReadCache* cache = model_read_cache(ctx);
  if (cache != nullptr)
    if (const auto it = cache->address_members.find(pair); it != cache->address_members.end()) {
      // The pair holds the key position first and the member number second.
      key[it->second.first] = it->second.second;
      if (position != nullptr) *position = it->second.first;
      return true;
    }
  int32_t at = 0, member = 0;
  // A pair the model does not know leaves the key unchanged and is not kept.
  if (interface_of(ctx).address_member(record_of(ctx), pair.substr(0, colon), pair.substr(colon + 1), &at,
                                       &member) != 0)
    return false;
  key[at] = member;
  if (position != nullptr) *position = at;
  if (cache != nullptr) cache->address_members.emplace(std::string(pair), std::pair{at, member});
  return true;
}

int model_member_info(ComputeContext* ctx, int32_t position, int32_t member, int32_t* level,
                      std::string_view* address_text) {
  return interface_of(ctx).member_info(record_of(ctx), position, member, level, address_text);
}

uint64_t model_layout_stamp(const ComputeContext* ctx) {
  const auto* record = static_cast<const voq::model::ConsolidationModelRecord*>(ctx->model_record);
  return record != nullptr ? record->layout_stamp : 0;
}

// Fills only the gaps: after a call through member 2, one through member 4 grows the vector from 3
// to 5 entries and asks for members 3 and 4 alone. The returned pointer holds until this
// position's vector grows or the cache is emptied.
const int32_t* model_member_levels(ComputeContext* ctx, int32_t position, int32_t through,
                                   std::vector<int32_t>* scratch) {
  if (position < 0 || through < 0) return nullptr;
  ModelReadCache* cache = model_read_cache(ctx);
  const auto p = static_cast<std::size_t>(position), count = static_cast<std::size_t>(through) + 1;
  // Without a cache, an entry already in *scratch is taken as known, so pass it empty or with
  // levels of this same position.
  std::vector<int32_t>* levels = scratch;
  if (cache != nullptr) {
    if (p >= cache->member_levels.size()) cache->member_levels.resize(p + 1);
    levels = &cache->member_levels[p];
  }
  if (levels->size() < count) levels->resize(count, ModelReadCache::kLevelNotAsked);
  for (std::size_t m = 0; m < count; ++m) {
    int32_t& level = (*levels)[m];
    if (level != ModelReadCache::kLevelNotAsked) continue;
    int32_t answer = 0;
    // One failing member makes the whole result null, but the levels found before it stay and are
    // not asked for again.
    if (model_member_info(ctx, position, static_cast<int32_t>(m), &answer, nullptr) != 0) return nullptr;
    level = answer;
  }
  return levels->data();
}

int model_keyed_value(ComputeContext* ctx, const int32_t* key, bool compute, double* value,
                      std::string* text) {
  voq::model::ConsolidationModelRecord* model = record_of(ctx);
  // Without computing there is no nested run, so neither a call block nor the state bits are
  // needed.
  if (!compute) return interface_of(ctx).cell_value(model, key, nullptr, false, value, text);
  HostObject* object = ctx->model != nullptr ? host_object_record(ctx->model->id) : nullptr;
  if (object == nullptr) return -1;
  // No arguments are passed, hence no descriptors; the count of 2 is what run() passes for a call
  // without arguments. The scope keeps the state bits set until the cell has been read.
  DirectCall call(object, ctx->environment, 2, nullptr);
  return interface_of(ctx).cell_value(model, key, call.block(), true, value, text);
}

// The interface function is called without a test, so this may be used only after bind_cell_key
// has left ctx->key filled.
int model_keyed_values(ComputeContext* ctx, int32_t* key, int32_t position, const int32_t* members,
                       int32_t count, double* values, uint8_t* left) {
  return interface_of(ctx).cell_values(record_of(ctx), key, position, members, count, values, left);
}

int32_t model_formula_list(ComputeContext* ctx, bool with_cell) {
  // Uses the context's own bound key, not one a caller has altered, so the list is that of the
  // cell being computed.
  return interface_of(ctx).formula_list(record_of(ctx), ctx->key.data(), with_cell);
}

}  // namespace voq::compute
