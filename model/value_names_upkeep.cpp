// The members' names and what follows them: a value renamed, the fill character that indents the
// long labels changed, and the per-value attribute records, cell addresses and recorded hides kept
// naming the same members; a value's attribute records dropped with it.
//
// State owned: none of its own; it works on the model record, its DimensionRecords and the
// object's lists. Invariants kept:
//  1. A text that named a member by its value name or long label (an attribute record's VALUE, a
//     cell address, a recorded hide's address item) names the same member after a rename or a
//     fill character change.
//  2. Attribute item numbers follow member positions: after a member is dropped, the "DIM%d" and
//     "LBLDM%d" items of the members behind it carry their new positions.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attribute_record_lists.h"
#include "cell_attributes.h"
#include "grid_index.h"
#include "model_internal.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

// The ADDRESS sublist of a cell attribute node's list, or null.
HostListRecord* cell_address(const CellAttributeNode* node) {
  HostListRecord* list = host_list_record(node->attributes.list_id);
  int32_t address_id = 0;
  if (list == nullptr || host_list_get_named_sublist(list, "ADDRESS", 7, 1, 1, &address_id) != 0)
    return nullptr;
  return host_list_record(address_id);
}

bool value_item_equals(int32_t list_id, const char* value, int32_t length) {
  const char* text = nullptr;
  int32_t text_length = 0;
  HostListRecord* list = host_list_record(list_id);
  if (list == nullptr || host_list_get_named_char(list, "VALUE", 5, 1, 1, &text, &text_length) != 0)
    return false;
  return text_length == length && std::memcmp(text, value, static_cast<std::size_t>(length)) == 0;
}

// Calls visit(list, item) for every address item of a recorded hide (HIDEROW, HIDECOL) that names a
// member of d: the item named after d or, unnamed, standing at d's place in the axis's display order.
template <class Visit>
void visit_hide_items(ConsolidationModelRecord* model, const DimensionRecord* d, Visit visit) {
  const std::string_view dimension = strip(std::string_view(d->name, 8));
  for (const bool rows : {true, false}) {
    HostListRecord* hidden =
        host_list_record(rows ? model->hidden_rows_list_id : model->hidden_columns_list_id);
    const int32_t first = rows ? 0 : model->row_dimension_count;
    const int32_t end = rows ? model->row_dimension_count : model->displayed_dimension_count;
    for (HostListItem* hide = hidden != nullptr ? hidden->first_item : nullptr; hide != nullptr;
         hide = hide->next) {
      HostListRecord* address = hide->type == 'L' ? host_list_record(hide->sublist) : nullptr;
      int32_t position = first;
      for (HostListItem* item = address != nullptr ? address->first_item : nullptr; item != nullptr;
           item = item->next, ++position) {
        if (!item->is_character()) continue;
        const std::string_view name = strip(std::string_view(item->name));
        const bool named = !name.empty() && std::equal(name.begin(), name.end(), dimension.begin(),
                                                       dimension.end(), [](char a, char b) {
                                                         return std::toupper(static_cast<unsigned char>(a)) ==
                                                                std::toupper(static_cast<unsigned char>(b));
                                                       });
        const bool placed = name.empty() && position < end && model->dimension_at(position) == d;
        if (named || placed) visit(address, item);
      }
    }
  }
}

}  // namespace

// --- rename and drop ---

int rename_dimension_value(ConsolidationModelRecord* model, DimensionRecord* d, const char* old_name,
                           int32_t member, const char* new_name, int32_t new_length) {
  NameTable* served = d->value_names.names == d->long_labels.names    ? &d->long_labels
                      : d->value_names.names == d->short_labels.names ? &d->short_labels
                                                                      : &d->ids;
  const bool with_levels = served == &d->long_labels;
  if (new_length > d->value_names.width) {
    const int32_t width = new_length;
    auto* table = static_cast<char*>(
        ymalloc(model->fdb->pool, static_cast<std::size_t>(width) * std::max(d->member_count, 1), 0));
    if (table == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return -1;
    }
    for (int32_t m = 0; m < d->member_count; ++m)
      vzstmov(table + static_cast<int64_t>(m) * width, width, d->value_names.name_of(m),
              d->value_names.width);
    // The old table stays in the handle's pool (it may be a piece of a larger block).
    served->names = table;
    served->width = width;
    served->tree = nullptr;
    served->key_node = nullptr;
    if (served == &d->long_labels) {
      d->fdb_dimension->long_labels = table;
      d->fdb_dimension->long_width = width;
    } else if (served == &d->short_labels) {
      d->fdb_dimension->short_labels = table;
      d->fdb_dimension->short_width = width;
    } else {
      d->fdb_dimension->ids = table;
      d->fdb_dimension->id_width = width;
    }
    if (build_name_tree(model->fdb, d, served, with_levels, false) < 0) {
      ypmlog(voq::msg146::kOutOfMemory);
      return -1;
    }
    d->value_names = *served;
  } else if (find_member_by_value(d, new_name, new_length, 0) >= 0) {
    char text[201];
    std::snprintf(text, sizeof text, "%.*s", new_length, new_name);
    ypmlog(voq::msg583::kValueNameTaken, d->value_names.width, text, host_trim(d->name, 8));
    return -1;
  }
  // Find the old name's node with the lookup key, its leading fill characters taken as levels or, as
  // the lookup does, fewer of them.
  const int32_t width = d->value_names.width;
  MemberNameNode* key = d->value_names.key_node;
  int32_t leading = 0;
  while (leading < width && old_name[leading] == d->fill_character) ++leading;
  MemberNameNode* node = nullptr;
  for (int32_t pad = leading; node == nullptr && pad >= 0; --pad) {
    key->pad_count = pad;
    vzstmov(key->name, width, old_name + pad, std::max(0, vzstrip(old_name, 200) - pad));
    node =
        static_cast<MemberNameNode*>(host_index_find(&d->value_names.tree, key, width + 4, kMemberKeyOffset));
  }
  if (node == nullptr) {
    const int old_length = vzstrip(old_name, 200);
    log_member_not_found(d, std::string_view(old_name, static_cast<std::size_t>(old_length)),
                         MemberNaming::kValueName, voq::msg583::kValueNotFound);
    return -1;
  }
  vzstmov(d->value_names.names + static_cast<int64_t>(member) * width, width, new_name, new_length);
  const int32_t new_pad = name_key_pad(d, member, new_name, new_length, with_levels);
  node->pad_count = new_pad;
  vzstmov(node->name, width, new_name + new_pad, new_length - new_pad);
  // Re-key: flatten and insert every node again.
  void* chain = d->value_names.tree;
  host_index_flatten(&chain);
  void* root = nullptr;
  for (auto* n = static_cast<TreeNodeHeader*>(chain); n != nullptr;) {
    TreeNodeHeader* next = n->left;
    *n = TreeNodeHeader();
    host_index_insert(&root, n, width + 4, kMemberKeyOffset);
    n = next;
  }
  d->value_names.tree = root;
  served->tree = root;
  if (d->added_count > 0) store_added_item(d);
  return 0;
}

void change_fill_character(ConsolidationModelRecord* model, DimensionRecord* d, char fill) {
  NameTable& labels = d->long_labels;
  const char old_fill = d->fill_character;
  if (!labels.present() || old_fill == 0 || old_fill == fill) {
    d->fill_character = fill;
    return;
  }
  // The texts that name a member by its long label, found while the old fill still reads them.
  struct Naming {
    HostListRecord* list;
    HostListItem* item;
    int32_t member;
  };
  std::vector<Naming> namings;
  auto member_named = [&](const HostListItem* item) {
    return item->is_character() ? find_member_by_long_label(d, item->text(), item->text_length(), 1) : -1;
  };
  for (AttributeRecord** records : {d->value_label_attributes, d->value_attributes}) {
    for (int32_t m = 0; records != nullptr && m < d->member_count; ++m) {
      HostListRecord* list = records[m] != nullptr ? host_list_record(records[m]->list_id) : nullptr;
      for (HostListItem* item = list != nullptr ? list->first_item : nullptr; item != nullptr;
           item = item->next) {
        if (strip(std::string_view(item->name)) != "VALUE") continue;
        if (member_named(item) == m) namings.push_back({list, item, m});
        break;
      }
    }
  }
  walk_cell_tree(model, [&](CellAttributeNode* node) {
    HostListRecord* address = cell_address(node);
    for (HostListItem* item = address != nullptr ? address->first_item : nullptr; item != nullptr;
         item = item->next) {
      if (find_dimension(model, item->name.data(), static_cast<int32_t>(item->name.size()), nullptr, 0) != d)
        continue;
      if (const int32_t m = member_named(item); m >= 0) namings.push_back({address, item, m});
    }
    return true;
  });
  // The recorded hides (HIDEROW, HIDECOL): a hidden row or column stays hidden, and its hide names
  // it still.
  visit_hide_items(model, d, [&](HostListRecord* address, HostListItem* item) {
    if (const int32_t m = member_named(item); m >= 0) namings.push_back({address, item, m});
  });

  // Only a label's indentation (as many characters as its level) is fill: a label whose own text
  // begins with the fill character, as a member of a flat dimension may, keeps it.
  for (int32_t m = 0; m < d->member_count; ++m) {
    char* name = labels.names + static_cast<int64_t>(m) * labels.width;
    const int32_t indent = std::clamp(d->level_of(m), 0, labels.width);
    for (int32_t k = 0; k < indent && name[k] == old_fill; ++k) name[k] = fill;
  }
  // The search trees key the names without their indentation, so they stay valid.
  d->fill_character = fill;

  for (const Naming& n : namings) {
    const std::string_view label = member_name(labels, n.member);
    host_list_replace_text(n.list, n.item, label.data(), static_cast<int32_t>(label.size()));
  }
}

const char* stored_long_labels(const DimensionRecord& d, std::vector<char>* copy) {
  const NameTable& labels = d.long_labels;
  const char fill = d.fill_character;
  if (!labels.present() || fill == 0 || fill == kStoredFillCharacter) return labels.names;
  const std::size_t width = static_cast<std::size_t>(labels.width);
  copy->assign(labels.names, labels.names + width * static_cast<std::size_t>(std::max(d.member_count, 0)));
  for (int32_t m = 0; m < d.member_count; ++m) {
    char* name = copy->data() + static_cast<std::size_t>(m) * width;
    // A label's indentation is its level (none in a flat dimension): a label whose text begins with
    // the fill character keeps that character.
    const std::size_t most = std::min<std::size_t>(std::max(d.level_of(m), 0), width);
    for (std::size_t k = 0; k < most && name[k] == fill; ++k) name[k] = kStoredFillCharacter;
  }
  return copy->data();
}

void follow_value_names(ConsolidationModelRecord* model, DimensionRecord* d,
                        const std::vector<std::string>& before) {
  auto member_named = [&](const HostListItem* item) -> int32_t {
    if (!item->is_character()) return -1;
    const std::string_view text =
        strip(std::string_view(item->text(), static_cast<std::size_t>(item->text_length())));
    for (int32_t m = 0; m < d->member_count && m < static_cast<int32_t>(before.size()); ++m)
      if (before[static_cast<std::size_t>(m)] == text) return m;
    return -1;
  };
  auto rename = [&](HostListRecord* list, HostListItem* item) {
    if (const int32_t m = member_named(item); m >= 0) {
      const std::string_view now = member_name(d->value_names, m);
      host_list_replace_text(list, item, now.data(), static_cast<int32_t>(now.size()));
    }
  };
  for (AttributeRecord** records : {d->value_label_attributes, d->value_attributes})
    for (int32_t m = 0; records != nullptr && m < d->member_count; ++m) {
      HostListRecord* list = records[m] != nullptr ? host_list_record(records[m]->list_id) : nullptr;
      for (HostListItem* item = list != nullptr ? list->first_item : nullptr; item != nullptr;
           item = item->next)
        if (strip(std::string_view(item->name)) == "VALUE") {
          rename(list, item);
          break;
        }
    }
  const int name_length = vzstrip(d->name, 8);
  walk_cell_tree(model, [&](CellAttributeNode* node) {
    HostListRecord* address = cell_address(node);
    for (HostListItem* item = address != nullptr ? address->first_item : nullptr; item != nullptr;
         item = item->next)
      if (strip(item->name) == std::string_view(d->name, static_cast<std::size_t>(name_length)))
        rename(address, item);
    return true;
  });
  visit_hide_items(model, d, rename);
}

void rename_value_in_attributes(ConsolidationModelRecord* model, DimensionRecord* d, const char* old_name,
                                int32_t old_length, const char* new_name, int32_t new_length) {
  // A recorded hide follows the rename: the row or column stays hidden, and its hide names it.
  visit_hide_items(model, d, [&](HostListRecord* address, HostListItem* item) {
    if (strip(std::string_view(item->text(), static_cast<std::size_t>(item->text_length()))) ==
        strip(std::string_view(old_name, static_cast<std::size_t>(old_length))))
      host_list_replace_text(address, item, new_name, new_length);
  });
  for (AttributeRecord** records : {d->value_label_attributes, d->value_attributes}) {
    for (int32_t m = 0; records != nullptr && m < d->member_count; ++m) {
      if (records[m] == nullptr || records[m]->list_id == 0) continue;
      if (!value_item_equals(records[m]->list_id, old_name, old_length)) continue;
      // Replaces the VALUE item, so that a named read never finds the old value again.
      host_list_set_named_char(host_list_record(records[m]->list_id), new_name, new_length, "VALUE", 5);
    }
  }
  const int name_length = vzstrip(d->name, 8);
  walk_cell_tree(model, [&](CellAttributeNode* node) {
    HostListRecord* address = cell_address(node);
    for (HostListItem* item = address != nullptr ? address->first_item : nullptr; item != nullptr;
         item = item->next) {
      if (!item->is_character() || item->name.size() < static_cast<std::size_t>(name_length)) continue;
      if (strip(item->name) != std::string_view(d->name, static_cast<std::size_t>(name_length))) continue;
      if (item->text_length() == old_length &&
          std::memcmp(item->text(), old_name, static_cast<std::size_t>(old_length)) == 0)
        host_list_replace_text(address, item, new_name, new_length);
    }
    return true;
  });
}

int drop_value_attributes(ConsolidationModelRecord* model, DimensionRecord* d, int32_t member,
                          const char* value, int32_t value_length) {
  HostListRecord* list = host_list_record(d->attribute_list_id);
  if (list == nullptr) return -1;
  int status = 0;
  const struct {
    AttributeRecord** records;
    const char* prefix;
  } families[] = {{d->value_label_attributes, "LBLDM"}, {d->value_attributes, "DIM"}};
  for (const auto& family : families) {
    if (family.records == nullptr) continue;
    for (int32_t m = 0; m < d->member_count; ++m) {
      AttributeRecord* r = family.records[m];
      if (r == nullptr || r->list_id == 0 || !value_item_equals(r->list_id, value, value_length)) continue;
      char item[24];
      const int n = std::snprintf(item, sizeof item, "%s%d", family.prefix, m + 1);
      if (int32_t position = host_list_find_name(list, item, n))
        status = host_list_delete_item(list, position);
      release_attribute_record(*r);
    }
    for (int32_t m = member + 1; m < d->member_count; ++m) {
      AttributeRecord* r = family.records[m];
      if (r == nullptr || r->list_id == 0) continue;
      char old_item[24], new_item[24];
      const int old_n = std::snprintf(old_item, sizeof old_item, "%s%d", family.prefix, m + 1);
      const int new_n = std::snprintf(new_item, sizeof new_item, "%s%d", family.prefix, m);
      if (int32_t position = host_list_find_name(list, old_item, old_n))
        status = host_list_get_item_name(list, position, nullptr, new_item, new_n);
    }
  }
  if (model->cell_attribute_tree != nullptr && model->cells_list_id != 0) {
    void* chain = model->cell_attribute_tree;
    host_index_flatten(&chain);
    model->cell_attribute_tree = nullptr;
    const int name_length = vzstrip(d->name, 8);
    for (auto* node = static_cast<CellAttributeNode*>(chain); node != nullptr;) {
      auto* next = reinterpret_cast<CellAttributeNode*>(node->links.left);
      node->links = TreeNodeHeader();
      bool names_value = false;
      if (HostListRecord* address = cell_address(node); address != nullptr) {
        const char* text = nullptr;
        int32_t length = 0;
        names_value = host_list_get_named_char(address, d->name, name_length, 1, 1, &text, &length) == 0 &&
                      length == value_length &&
                      std::memcmp(text, value, static_cast<std::size_t>(length)) == 0;
      }
      if (names_value) {
        // The CELLS item goes with the list it names: left behind, a saved or replayed definition
        // would find an entry without its address there.
        if (int32_t position =
                find_sublist_item(host_list_record(model->cells_list_id), node->attributes.list_id))
          host_list_delete_item(host_list_record(model->cells_list_id), position);
        release_attribute_record(node->attributes);
        ymfree(node->key);
        ymfree(node);
      } else {
        int32_t key = 0;
        std::memcpy(&key, node->key + 8 * d->key_position, 4);
        if (key > member) --key;
        std::memcpy(node->key + 8 * d->key_position, &key, 4);
        void* root = model->cell_attribute_tree;
        host_tree_insert(&root, node, &compare_cell_nodes, model);
        model->cell_attribute_tree = static_cast<CellAttributeNode*>(root);
      }
      node = next;
    }
  }
  return status;
}

}  // namespace voq::model
