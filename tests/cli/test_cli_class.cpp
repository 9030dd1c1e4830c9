// A class module for the command-line host tests: TEST.CLI.SUMMARY takes its arguments in the shape
// of the data-summarising methods (data set, output, list of class variables, analysis variable,
// then optional description, password, MB and KB), keeps what arrived as the object's GOT item, and
// reports a bad call to the object's _HANDLE_ERROR_ as those methods do. Its _TERM_ logs a line, so
// a test sees the objects ended at the end of a run. _SIGNAL_ raises a signal in the middle of a job.
#include <csignal>
#include <cstring>
#include <string>

#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"

namespace {

std::string text_of(const char* text, int32_t length) {
  return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

int cli_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  return host_method_pass_to_parent(object, 0, nullptr, 0, p1, p2, context, 0, 0x401);
}

int cli_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  ypslog("TEST.CLI.SUMMARY object %d ended", object->number);
  return host_method_pass_to_parent(object, 0, nullptr, 0, p1, p2, context, 0, 0x401);
}

// Sends (message, code) to the object's own _HANDLE_ERROR_; 0 when it was accepted.
int report_error(CallContext* context, HostObject* object, const std::string& message, double code) {
  unsigned char text[201] = {};
  std::size_t n = std::min<std::size_t>(message.size(), 200);
  text[0] = static_cast<unsigned char>(n);
  std::memcpy(text + 1, message.data(), n);
  uint8_t status = 0;
  CallContext block;
  block.count = 4;
  block.environment = context->environment;
  return host_method_send(context->environment->task_anchor, context->environment->environment_handle, object,
                          kSendByName, "_HANDLE_ERROR_", 14, &block, kGroupCountedText, text, 0, &status,
                          kGroupNumber, &code, &status);
}

// _SUMMARY_ (data set, output, class list, analysis variable[, description, password, MB, KB])
int cli_summary(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  const char *data = nullptr, *output = nullptr, *analysis = nullptr, *description = nullptr,
             *password = nullptr;
  int32_t data_length = 0, output_length = 0, analysis_length = 0, description_length = 0,
          password_length = 0;
  HostListRecord* classes = nullptr;
  int32_t memory_mb = 0, buffer_kb = 0, memory_missing = 0, buffer_missing = 0, count = 0;
  int rc = host_method_get_arguments(context, object, 4, 8, &count, kArgText, &data, &data_length, kArgText,
                                     &output, &output_length, kArgList, &classes, nullptr, kArgText,
                                     &analysis, &analysis_length, kArgText, &description, &description_length,
                                     kArgText, &password, &password_length, kArgInteger4, &memory_mb,
                                     &memory_missing, kArgInteger4, &buffer_kb, &buffer_missing);
  if (rc != 0) return rc;
  if (classes == nullptr || classes->item_count == 0)
    return report_error(context, object, "the class list is empty", -1) == 0 ? 0 : -1;
  std::string names;
  for (HostListItem* item = classes->first_item; item != nullptr; item = item->next) {
    if (!item->is_character())
      return report_error(context, object, "a class name is not a text", -2) == 0 ? 0 : -1;
    names += (names.empty() ? "" : ",") + text_of(item->text(), item->text_length());
  }
  std::string got = text_of(data, data_length) + "|" + text_of(output, output_length) + "|" + names + "|" +
                    text_of(analysis, analysis_length) + "|" + text_of(description, description_length) +
                    "|" + (password_length > 0 ? "password" : "") + "|" +
                    (memory_missing ? "." : std::to_string(memory_mb)) + "|" +
                    (buffer_missing ? "." : std::to_string(buffer_kb));
  host_list_set_named_char(object, got.data(), static_cast<int32_t>(got.size()), "GOT", 3);
  return 0;
}

// _SIGNAL_ (signal number[, entry LIB.MEMBER]): raises the signal, as a kill during the job would;
// with an entry, then writes a new version of LIB.MEMBER.TXT and commits it. 0, or -1 when the
// commit failed.
int cli_signal(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  int32_t number = 0, missing = 0, count = 0, entry_length = 0;
  const char* entry = nullptr;
  int rc = host_method_get_arguments(context, object, 1, 2, &count, kArgInteger4, &number, &missing, kArgText,
                                     &entry, &entry_length);
  if (rc != 0) return rc;
  std::raise(number);
  if (count < 2) return 0;
  const std::string name = text_of(entry, entry_length);
  const std::size_t dot = name.find('.');
  std::string descriptor = name.substr(0, dot);
  descriptor.resize(8, ' ');
  descriptor += name.substr(dot + 1);
  descriptor.resize(16, ' ');
  descriptor += "TXT     ";
  CatalogEntry* e = nullptr;
  if (ycopen(&e, descriptor.c_str(), kEntryCreate) != 0) return -1;
  const char text[] = "written after the signal\n";
  if (ycwrite(e, text, sizeof text - 1) != 0) {
    ycclose(e, 1);
    return -1;
  }
  return ycclose(e, 0) == 0 ? 0 : -1;
}

const MethodRoutine kRoutines[] = {&cli_init, &cli_term, &cli_summary, &cli_signal};

}  // namespace

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  HostClassSpec spec;
  spec.name = "TEST.CLI.SUMMARY";
  spec.module = "TESTCLI";
  spec.methods = {{"_INIT_", 0}, {"_TERM_", 1}, {"_SUMMARY_", 2}, {"_SIGNAL_", 3}};
  if (value != 0 && reply != nullptr) host_class_register(spec);
  return module_control_entry_for(kRoutines, 4, value, reply);
}

VOQ_DEFINE_MODULE(TESTCLI, &module_control_entry, 0x04, 0x2426);
