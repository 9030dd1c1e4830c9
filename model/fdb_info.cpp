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
#include "common/handle_error.h"
#include "methods.h"
#include "model_internal.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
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
  if (!p.empty()) std::memcpy(field8, p.data(), p.size());
  return true;
}

// The four header methods: one argument (a result, or the description to set), the record and an
// attached FDB. `work` gets the model and the arguments.
template <class Work>
int header_method(CallContext* context, HostObject* object, const char* method, voq::Arg type, Work work) {
  ModelMethod call(context, object, 1, {type}, method);
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  return work(*model->fdb, call.args);
}

}  // namespace

int get_fdb_type(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return header_method(context, object, "_GET_FDB_TYPE_", voq::Arg::kResult,
                       [](FdbHandle& fdb, const voq::MethodArguments& args) {
                         return args.set_number(1, static_cast<double>(fdb.header.fdb_type));
                       });
}

int get_creation_date(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return header_method(context, object, "_GET_CREATION_DATE_", voq::Arg::kResult,
                       [](FdbHandle& fdb, const voq::MethodArguments& args) {
                         return args.set_number(1, fdb.header.created);
                       });
}

int get_description(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return header_method(context, object, "_GET_DESCRIPTION_", voq::Arg::kResult,
                       [](FdbHandle& fdb, const voq::MethodArguments& args) {
                         const std::string_view description(fdb.header.description, kDescriptionLength);
                         if (strip(description).find_first_not_of('\0') == std::string_view::npos)
                           return args.set_text(1, " ");
                         return args.set_text(1, description);
                       });
}

int set_description(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return header_method(context, object, "_SET_DESCRIPTION_", voq::Arg::kText,
                       [](FdbHandle& fdb, const voq::MethodArguments& args) {
                         const std::string_view text = args.text(1).value_or("");
                         vzstmov(fdb.header.description, kDescriptionLength, text.data(),
                                 static_cast<int>(std::min<std::size_t>(text.size(), kDescriptionLength)));
                         return 0;
                       });
}

int set_passwords(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  voq::MethodArguments args(context, object, 3, {voq::Arg::kText, voq::Arg::kText, voq::Arg::kText});
  if (!args) return args.status();
  const std::string_view name = *args.text(1), first = *args.text(2), second = *args.text(3);
  PasswordRequest request;
  std::memset(&request, 0, sizeof request);
  // A password field holds 8 characters: a longer one is refused rather than cut, so that nobody
  // believes a longer password protects the entry.
  if (!password_field(first, request.current) || !password_field(second, request.replacement)) {
    std::memset(&request, 0, sizeof request);
    ypmlog(voq::msg583::kPasswordTooLong);
    return -1;
  }
  long status = 0;
  CatalogEntry* entry = open_fdb_catalog_entry(name.data(), static_cast<int32_t>(name.size()), kUpdateMode,
                                               request.current, &status);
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
  voq::MethodArguments args(frame.context(), object, 3, {voq::Arg::kText, voq::Arg::kText, voq::Arg::kText});
  if (!args) return args.status();
  const std::string_view name = *args.text(1), password = *args.text(2), description = *args.text(3);
  // Every failure ends the same way: the new version is discarded and _HANDLE_ERROR_ gets the code -1
  // with a blank text, as the message logged before it already gave the cause (no out-of-memory
  // text after a wrong password or a missing entry).
  auto fail = [&](CatalogEntry* entry) {
    if (entry != nullptr) ycclose(entry, 1);
    const ConsolidationModelRecord* model = model_of(object);
    send_handle_error(frame.anchor(), model != nullptr ? model->environment : nullptr, nullptr, object, -1,
                      voq::MessageId{});
    return 0;
  };
  char password8[8];
  if (!password_field(password, password8)) {
    ypmlog(voq::msg583::kPasswordTooLong);
    return fail(nullptr);
  }
  long status = 0;
  const bool has_password = !strip(password).empty();
  CatalogEntry* entry = open_fdb_catalog_entry(name.data(), static_cast<int32_t>(name.size()), kUpdateMode,
                                               has_password ? password8 : nullptr, &status);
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
  vzstmov(field, kDescriptionLength, description.data(),
          static_cast<int>(std::min<std::size_t>(description.size(), kDescriptionLength)));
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
