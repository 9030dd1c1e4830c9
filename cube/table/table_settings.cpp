// Table value settings (multiplier, format), the text of one cell and the position paths of a
// cell named by class values.
//
// State owned here: the model's multiplier and value format (format_code, format_width,
// format_decimals, flag kModelDefaultFormatWidth) and their object items MULTIPLIER and FORMAT,
// which always hold what the getters answer.
#include <algorithm>
#include <cstring>
#include <string>

#include "cube/object/zell_method.h"
#include "cube/table/class_methods.h"
#include "cube/table/tables.h"
#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

// Gets and sets the number settings that the model applies to table values, and answers questions
// about one cell of the current table. A setter checks its argument, stores it in the model, files
// the same setting as a named item on the object, and then tells the viewers to update. The two
// cell methods change no settings: they bring the table's axes up to date first, then turn an
// address given as lists into row and column paths. From those paths one method fetches the cell's
// text, while the other hands the positions themselves back.
int zell_set_multiplier(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kNumber});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const std::optional<double> factor = method.args.number(1);
  // A missing or special value is refused before anything is stored, so the previous multiplier
  // stays in force. No message is logged here.
  if (!factor || host_is_special(*factor)) return -1;
  model->multiplier = *factor;
  host_list_set_named_number(object, *factor, "MULTIPLIER", 10);
  inform_viewers(model, method.call.context(), "_UPDATE_");
  return 0;
}

int zell_get_multiplier(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kResult});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  return method.args.set_number(1, model->multiplier);
}

// A blank text resets the model to no format. Any other text must pass the check, the split and
// the name lookup before a model field is written, so a text refused by one of those three leaves
// the earlier format in place.
int zell_set_format(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const std::string_view given = method.args.text(1).value_or(std::string_view());
  char field[16];
  // Text beyond 16 characters is cut off, as the field has no room for more and carries no
  // terminator.
  const int length = std::min<int>(static_cast<int>(given.size()), 16);
  vzstmov(field, 16, given.data(), length);
  vztxxlt(field, length, 'U');
  const int stripped = vzstrip(field, 16);
  int status = 0;
  if (stripped == 0) {
    model->format_code = 0;
    model->format_width = 10;
    model->format_decimals = 2;
    // Sent after the new fields are stored, so whatever handles the message already finds the new
    // settings in the model.
    status = send_to_self(model, method.call.context(), "_CLEAR_SOFT_RESIZES_");
    host_list_set_named_char(object, " ", 1, "FORMAT", 6);
  } else {
    // The text handed on is the 16-character field: a longer text is never read past it.
    const int code = host_format_check(field, length, 'N', 'F', 0);
    if (code <= 0) {
      ypmlog(msg146::kFormatRefused, std::string(field, 16));
      return -1;
    }
    char name[16];
    int width = 0, decimals = 0;
    FormatInfo info{};
    if (host_format_split(field, length, name, &width, &decimals) != 0 ||
        yfname(name, 'F', &info, nullptr) != 0) {
      ypmlog(msg146::kFormatRefused, std::string(field, 16));
      return -1;
    }
    model->format_code = code;
    // Width 0 means the text named no width. The format's own default is stored for use, and the
    // flag records that it was not asked for, which zell_get_format needs to rebuild the text.
    if (width == 0) {
      model->format_width = info.default_width;
      model->flags |= kModelDefaultFormatWidth;
    } else {
      model->format_width = width;
      model->flags &= ~kModelDefaultFormatWidth;
    }
    model->format_decimals = decimals;
    status = send_to_self(model, method.call.context(), "_CLEAR_SOFT_RESIZES_");
    host_list_set_named_char(object, field, stripped, "FORMAT", 6);
  }
  if (status != 0) {
    ypmlog(msg146::kFormatRefused, std::string(field, 16));
    return -1;
  }
  inform_viewers(model, method.call.context(), "_UPDATE_");
  return 0;
}

// Rebuilds the text from the stored code, width and flag instead of reading the FORMAT item. Code
// 0 is answered as a single blank.
int zell_get_format(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kResult});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (model->format_code == 0) return method.args.set_text(1, " ");
  FormatDescriptor descriptor{};
  std::memset(descriptor.name, ' ', 8);
  // The last two decimal digits of the code hold the decimals and the rest identifies the format:
  // 1202 is looked up as 1200 and gives 2 decimals. If the lookup finds nothing, the name stays
  // blank.
  if (const FormatRecord* record = yfshow(model->format_code - model->format_code % 100))
    std::memcpy(descriptor.name, record->name, 8);
  descriptor.width =
      static_cast<int16_t>((model->flags & kModelDefaultFormatWidth) != 0 ? 0 : model->format_width);
  descriptor.decimals = static_cast<int16_t>(model->format_code % 100);
  char text[16];
  int length = 0;
  host_format_text(&descriptor, 'F', text, 16, &length);
  // The reported length is held to 0 to 16, so the view cannot reach outside the buffer.
  return method.args.set_text(1, std::string_view(text, static_cast<std::size_t>(std::clamp(length, 0, 16))));
}

// Answers the cell's text in argument 3 and, when a fourth argument is passed, the class name
// belonging to it.
int zell_get_cell_text(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 3, {Arg::kList, Arg::kList, Arg::kResult, Arg::kResult},
                    "_GET_CELL_TEXT_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  if (int rc = ensure_table_axes(model, table, 0, method.call.context()); rc != 0) return rc;
  uint32_t flags = 0;
  PathHolder row, column;
  if (parse_cell_address(model, method.args.list(1), method.args.list(2), "_GET_CELL_TEXT_", &flags, &row,
                         &column) != 0)
    return -1;
  char buffer[kCellTextCapacity];
  // The formatter receives the address of this pointer and may aim it at other storage, so the
  // result is read through text and not through buffer.
  char* text = buffer;
  int32_t length = kCellTextCapacity;
  std::string name;
  // An address flagged negative asks for the class heading instead of a value; only the column
  // path is used to find the class.
  if ((flags & kAddressNegative) != 0) {
    const ClassDescriptor* d = label_class_at(table, column.path, column.length);
    if (d == nullptr) {
      ypmlog(msg584::kBadColumnAddress, "_GET_CELL_TEXT_");
      return -1;
    }
    name = host_trim(d->name, 8);
    // A label that has been set is preferred, cut to the buffer's capacity. Otherwise the trimmed
    // class name serves as the text.
    if ((d->flags & kClassLabelSet) != 0 && d->label != nullptr) {
      length = std::min(d->label_length, kCellTextCapacity);
      std::memcpy(buffer, d->label, static_cast<std::size_t>(length));
    } else {
      length = static_cast<int32_t>(name.size());
      std::memcpy(buffer, name.data(), name.size());
    }
  } else {
    char class_name[8];
    int32_t class_name_length = 0;
    CellValueOutputs out;
    DisplayAttributes row_side, column_side;
    out.class_name = class_name;
    out.class_name_length = &class_name_length;
    out.row_side = &row_side;
    out.column_side = &column_side;
    if (int rc =
            format_cell_value(model, row.path, row.length, column.path, column.length, &text, &length, out);
        rc != 0) {
      ypmlog(msg146::kCellTextFailed, "_GET_CELL_TEXT_");
      return rc;
    }
    // The class name comes back as up to 8 characters with a separate length and is not read as a
    // terminated string.
    name.assign(class_name, static_cast<std::size_t>(std::clamp(class_name_length, 0, 8)));
  }
  int status =
      method.args.set_text(3, length > 0 ? std::string_view(text, static_cast<std::size_t>(length)) : " ");
  // Both results are combined with OR, so a failure to set either one shows in the returned
  // status.
  if (method.args.count() >= 4)
    status |= method.args.set_text(4, name.empty() ? std::string_view(" ") : std::string_view(name));
  return status;
}

// Turns class values into row and column positions, written to the lists in arguments 2 and 3.
int zell_get_class_address(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 3, {Arg::kList, Arg::kList, Arg::kList});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  HostListRecord* row_list = method.args.list(2);
  HostListRecord* column_list = method.args.list(3);
  // The output lists are emptied before the checks below, so a call that they refuse leaves no
  // positions from an earlier one.
  for (HostListRecord* list : {row_list, column_list})
    if (list != nullptr && list->item_count > 0) host_list_clear(list, 0, nullptr);
  if (require_current_table(model, "_GET_CLASS_ADDRESS_") != 0) return -1;
  TableRecord* table = model->current_table;
  if (int rc = ensure_table_axes(model, table, 0, method.call.context()); rc != 0) return rc;
  const bool free_mode = model->expansion_tables != nullptr || table->explodes != nullptr;
  HostListRecord* address = method.args.list(1);
  const int32_t items = address != nullptr ? address->item_count : 0;
  // With 3 table entries, 2 items are always refused, 3 are accepted, and 4 pass only when
  // expansion tables or explodes exist, since those can add classes to an address.
  if (items < table->entry_count || (items > table->entry_count && !free_mode)) {
    ypmlog(msg584::kBadClassList, "_GET_CLASS_ADDRESS_");
    return -1;
  }
  PathHolder row, column;
  if (int rc = resolve_class_address({.model = model,
                                      .table = table,
                                      .context = method.call.context(),
                                      .method = "_GET_CLASS_ADDRESS_",
                                      .address = address},
                                     &row, &column);
      rc != 0)
    return rc;
  const int32_t rows = row_class_total(table);
  // The column path must cover its classes exactly in either mode; only the row path may differ in
  // depth in free mode.
  if ((!free_mode && row.length != rows) || column.length != column_class_count(table)) {
    ypmlog(msg584::kBadClassList, "_GET_CLASS_ADDRESS_");
    return -1;
  }
  int status = 0;
  for (int32_t i = 0; i < row.length; ++i) status = host_list_insert_number(row_list, row.path[i], -1);
  // An axis without classes still has one position, so it is reported as 1 instead of an empty
  // list.
  if (row.length == 0 && rows == 0) status = host_list_insert_number(row_list, 1.0, -1);
  for (int32_t i = 0; i < column.length; ++i)
    status = host_list_insert_number(column_list, column.path[i], -1);
  if (column.length == 0 && column_class_count(table) == 0)
    status = host_list_insert_number(column_list, 1.0, -1);
  return status;
}

}  // namespace voq::cube
