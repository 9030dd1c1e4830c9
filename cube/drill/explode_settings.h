// What was set on an explode alone, through its name, held as state of the explode
// (explode_settings.cpp): the values its classes show, renamed values, total labels, split
// characters, computed values added to it, its program, the order of its row classes and its display
// attributes. Class values are keyed by their identity, which no rename changes: a stored value by
// the text its detail rows hold, the total as the total, a computed value by the name it was added
// under. The state outlives the sub-object: an explode made again (the parent's settings changed, a
// saved definition replayed) takes it, and shows what applies to the values it holds now; a setting
// naming a value it does not hold waits, without a message, and applies once the value is there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cube/drill/drill_state.h"

namespace voq::cube {

// A class value by its identity: 'S' a stored value (its stored text), 'T' the total, 'C' a computed
// value (the name it was added under).
struct ExplodeValueKey {
  char kind = 'S';
  std::string text;
  bool operator==(const ExplodeValueKey&) const = default;
};

struct ExplodeClassSettings {
  std::string name;  // the class's name, upper case, trimmed
  bool has_displayed = false;
  std::vector<ExplodeValueKey> displayed;
  std::vector<std::pair<ExplodeValueKey, std::string>> renames;  // the value and the text it shows
  bool has_total_label = false;
  std::string total_label;  // empty: the default label
  bool has_split = false;
  char split = '\0';  // '\0': none
  std::vector<std::string> computed;
};

// A display attribute set on the explode: the slot's method and its arguments (texts, or copies of
// lists), the explode name left out. For a class value (`value_argument` > 0) that argument is
// the value's key instead of its text; a cell's address keeps the key of each value it names.
struct ExplodeAttributeSetting {
  std::string method;
  std::vector<std::string> texts;
  std::vector<std::shared_ptr<ScratchList>> lists;  // per argument: null for a text
  int value_argument = 0;
  ExplodeValueKey value;
  // A cell's address (lists[0] of a _SET_CELL_ method), item by item: the class value the item
  // names, by its key; kind '\0' for an item kept as given (the explode's name).
  std::vector<ExplodeValueKey> address;
};

struct ExplodeSettings {
  std::vector<ExplodeClassSettings> classes;
  bool has_source = false;
  std::string source, option;
  std::vector<std::string> row_order;  // the explode's row classes after its first, in order
  std::vector<ExplodeAttributeSetting> attributes;
};

// Gives the explode of the model's table, just made, the settings (taking them) and applies what
// applies to it now; keeps the saved form (the sub-object's EXPLODE_SETTINGS list) written from them.
void apply_explode_settings(ZellModelRecord* model, TableRecord* table, ExplodeRecord* explode,
                            std::unique_ptr<ExplodeSettings> settings);
// The settings of a saved explode: its EXPLODE_SETTINGS list read into state against the explode
// just made (which resolves the texts its values show).
std::unique_ptr<ExplodeSettings> read_explode_settings(ExplodeRecord* explode, HostListRecord* saved);
// Takes the explode's settings away from its record (null when it has none).
std::unique_ptr<ExplodeSettings> take_explode_settings(ExplodeRecord* explode);

}  // namespace voq::cube
