// FDB information and entry maintenance: the attached database's type, creation date and
// description, and two methods that work on any FDB entry without attaching it (its passwords and
// its stored description).
//
// State owned: none beyond the FdbHeader of the attached handle (the description set by
// _SET_DESCRIPTION_ reaches the entry at the next save). The entry methods keep their entry open
// for the call only, in update mode: the change is written to a new version that is committed at
// close only when every step succeeded, so a failure leaves the stored entry as it was.
// Passwords are never logged or echoed.
#include <cstring>
#include <string>

#include "common/fdb_entry.h"
#include "methods.h"
#include "model_internal.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

constexpr int32_t kUpdateMode = 0x408;
constexpr int32_t kDescriptionOffset = 32;  // of the description inside the FdbHeader
constexpr int32_t kDescriptionLength = 200;

// A password argument as an 8-character blank-padded field. False when it is longer than 8
// characters (trailing blanks not counted).
bool password_field(std::string_view text, char* field8) {
  const std::string_view p = strip(text);
  if (p.size() > 8) return false;
  std::memset(field8, ' ', 8);
  std::memcpy(field8, p.data(), p.size());
  return true;
}

// The common start of the four header methods: arguments, record and attached FDB.
struct HeaderCall {
  MethodFrame frame;
  ConsolidationModelRecord* model = nullptr;
  int status = 0;
  explicit HeaderCall(CallContext* context) : frame(context) {}
};

ConsolidationModelRecord* header_model(HeaderCall& call, HostObject* object, const char* method, int type,
                                       const char** text = nullptr, int32_t* length = nullptr) {
  int32_t count = 0;
  call.status =
      type == kArgText && text != nullptr
          ? host_method_get_arguments(call.frame.context(), object, 1, 1, &count, kArgText, text, length)
          : host_method_get_arguments(call.frame.context(), object, 1, 1, &count, type, nullptr, nullptr);
  if (call.status != 0) return nullptr;
  ConsolidationModelRecord* model = call.frame.model(object);
  if (model == nullptr || !require_fdb(model, method)) {
    call.status = -1;
    return nullptr;
  }
  return model;
}

}  // namespace

int get_fdb_type(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  HeaderCall call(context);
  ConsolidationModelRecord* model = header_model(call, object, "_GET_FDB_TYPE_", kArgNumber);
  if (model == nullptr) return call.status;
  return set_number(call.frame.context(), 1, static_cast<double>(model->fdb->header.fdb_type));
}

int get_creation_date(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  HeaderCall call(context);
  ConsolidationModelRecord* model = header_model(call, object, "_GET_CREATION_DATE_", kArgNumber);
  if (model == nullptr) return call.status;
  return set_number(call.frame.context(), 1, model->fdb->header.created);
}

int get_description(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  HeaderCall call(context);
  ConsolidationModelRecord* model = header_model(call, object, "_GET_DESCRIPTION_", kArgText);
  if (model == nullptr) return call.status;
  const char* description = model->fdb->header.description;
  const bool unset = std::all_of(description, description + kDescriptionLength,
                                 [](char c) { return c == ' ' || c == '\0'; });
  if (unset) return set_text(call.frame.context(), 1, " ", 1);
  return set_text(call.frame.context(), 1, description, kDescriptionLength);
}

int set_description(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  HeaderCall call(context);
  const char* text = nullptr;
  int32_t length = 0;
  ConsolidationModelRecord* model = header_model(call, object, "_SET_DESCRIPTION_", kArgText, &text, &length);
  if (model == nullptr) return call.status;
  vzstmov(model->fdb->header.description, kDescriptionLength, text != nullptr ? text : "",
          std::min(length, kDescriptionLength));
  return call.status;
}

int set_passwords(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  const char *name = nullptr, *first = nullptr, *second = nullptr;
  int32_t name_length = 0, first_length = 0, second_length = 0, count = 0;
  if (int rc = host_method_get_arguments(context, object, 3, 3, &count, kArgText, &name, &name_length,
                                         kArgText, &first, &first_length, kArgText, &second, &second_length);
      rc != 0)
    return rc;
  PasswordRequest request;
  std::memset(&request, 0, sizeof request);
  // A password field holds 8 characters: a longer one is refused rather than cut, so that nobody
  // believes a longer password protects the entry.
  if (!password_field(view(first, first_length), request.current) ||
      !password_field(view(second, second_length), request.replacement)) {
    std::memset(&request, 0, sizeof request);
    ypmlog(voq::msg583::kPasswordTooLong);
    return -1;
  }
  long status = 0;
  CatalogEntry* entry = open_fdb_catalog_entry(name, name_length, kUpdateMode, request.current, &status);
  if (entry == nullptr) {
    std::memset(&request, 0, sizeof request);
    return -1;
  }
  const int changed = ycpwmod(entry, &request);
  std::memset(&request, 0, sizeof request);
  if (changed < 0) {
    ycclose(entry, 1);
    return -1;
  }
  return ycclose(entry, 0) < 0 ? -1 : 0;
}

int set_fdb_description(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  const char *name = nullptr, *password = nullptr, *description = nullptr;
  int32_t name_length = 0, password_length = 0, description_length = 0, count = 0;
  if (int rc = host_method_get_arguments(frame.context(), object, 3, 3, &count, kArgText, &name, &name_length,
                                         kArgText, &password, &password_length, kArgText, &description,
                                         &description_length);
      rc != 0)
    return rc;
  // Every failure ends the same way: the new version is discarded and _HANDLE_ERROR_ reports it.
  auto fail = [&](CatalogEntry* entry) {
    if (entry != nullptr) ycclose(entry, 1);
    handle_error(model_of(object), frame.anchor(), object, voq::msg146::kOutOfMemory, -1);
    return 0;
  };
  char password8[8];
  if (!password_field(view(password, password_length), password8)) {
    ypmlog(voq::msg583::kPasswordTooLong);
    return fail(nullptr);
  }
  long status = 0;
  const bool has_password = strip(view(password, password_length)).size() > 0;
  CatalogEntry* entry =
      open_fdb_catalog_entry(name, name_length, kUpdateMode, has_password ? password8 : nullptr, &status);
  std::memset(password8, 0, sizeof password8);
  if (entry == nullptr) return fail(nullptr);

  // Reading the whole description checks the representation header (583/48), the version
  // (583/114) and every stored size before anything is written.
  HostPool* pool = ympoolc(32700, 32700, 0);
  if (pool == nullptr) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return fail(entry);
  }
  FdbArena arena(pool);
  FdbDescription stored;
  const int read = fdb_read_description(entry, arena, FdbReadOptions{}, &stored);
  fdb_close_converters(&stored);
  ympoold(pool);
  if (read != 0) return fail(entry);
  const int64_t header_position =
      kRepresentationHeaderLength + (int64_t{1} << (stored.stored_header[5] >> 4));  // after the length word
  char field[kDescriptionLength];
  vzstmov(field, kDescriptionLength, description != nullptr ? description : "",
          std::min(description_length, kDescriptionLength));
  if (long rc = ycpoint(entry, header_position + kDescriptionOffset); rc != 0) {
    yprlog(rc);
    return fail(entry);
  }
  if (long rc = ycwrite(entry, field, kDescriptionLength); rc != 0) {
    yprlog(rc);
    return fail(entry);
  }
  if (ycclose(entry, 0) != 0) return fail(nullptr);
  return 0;
}

}  // namespace voq::model
