// The records of an FDB description: the stored bytes and their in-memory slots.
//
// An FDB catalog entry starts with the description (representation header, header length word,
// FdbHeader, then per dimension an FdbDimension record with its member tables) and ends with the
// engine data. The stored records below are byte-exact: every field sits at the offset the stored
// format fixes (checked by the static_asserts), with 4-byte packing so that the doubles of the
// header sit at offsets 300 to 348 as stored. Those doubles are not 8-aligned: read and write them
// by value (copy them into a double), never bind a reference or a pointer to them.
//
// In memory, a reader keeps each dimension in an FdbDimension: the 344 stored bytes (the base
// FdbDimensionStored) followed by the decoded tables and code arrays, chained in key-position order
// through `next`. The engine and the class modules read these slots; the reader fills the tables,
// the per-member doubles, the three code arrays, the level labels and the link; the other fields
// start at zero and belong to the modules that use them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t FDB_FORMAT_VERSION = 61202;         // 0xEF12
inline constexpr int32_t kFdbPreviousFormatVersion = 61201;  // read only to convert Summary Data Objects
inline constexpr int32_t kFdbHeaderLength = 896;
inline constexpr int32_t kFdbDimensionLength = 344;
inline constexpr int32_t kFdbLevelLabelLength = 85;
inline constexpr int32_t kFdbCarriedTailLength = 12;  // bytes after each record layout, never converted

#pragma pack(push, 4)

// The header record (896 bytes).
struct FdbHeader {
  char identification[32];          //   0 carried unchanged
  char description[200];            //  32 _GET_DESCRIPTION_ / _SET_DESCRIPTION_
  int32_t version;                  // 232 FDB_FORMAT_VERSION
  int32_t fdb_type;                 // 236 types 2 and above carry per-member doubles on dimension 1
  int32_t dimension_count;          // 240
  int32_t inserted_cells;           // 244 cells inserted into the stored trie when it was saved
  int32_t largest_member_count;     // 248 largest member count of any dimension
  int32_t work_size;                // 252 work size requested by the saving method
  int32_t work_size_per_unit;       // 256 work_size / work_divisor, or work_size when the divisor is 0
  int32_t work_buffer_size;         // 260 largest stored table or record, rounded up to 8
  int32_t stored_int_size;          // 264 4
  int32_t stored_double_size;       // 268 8
  int32_t work_divisor;             // 272 0 in the Consolidation Model
  int32_t dimension_record_length;  // 276 344
  int32_t level_label_length;       // 280 85
  int32_t reserved_284[4];          // 284
  double reserved_300;              // 300
  double created;                   // 308 host date-time of the last write
  double missing_marker;            // 316 value that marks an absent cell in the stored trie
  double reserved_324;              // 324 (the end marker of cell-record FDBs)
  double engine_data_start;         // 332 position of the engine data in the entry
  double item_stream_length;        // 340
  double engine_data_length;        // 348 item stream plus index stream
  uint8_t reserved_356[5];          // 356
  uint8_t pad_361[3];               // 361 alignment of the next word, carried unchanged
  int32_t reserved_364[5];          // 364
  char reserved_384[500];           // 384
  uint8_t carried_884[12];          // 884 outside the record layout
};

// One level's display settings, stored per level after a dimension's member codes (85 bytes).
struct LevelLabelRecord {
  char color[8];
  char background[8];
  char border_color[8];
  char border_style[6];
  char border_width[5];
  char font[50];
};

// The stored part of a dimension (344 bytes).
struct FdbDimensionStored {
  char name[32];               //   0 first 8 characters: the name, upper case, blank-padded
  int32_t member_count;        //  32
  int32_t long_width;          //  36 long-label width
  int32_t short_width;         //  40 0 = no short labels
  int32_t id_width;            //  44 0 = no IDs
  int32_t level_count;         //  48 0 = no short labels, IDs, codes or level labels stored
  int32_t deepest_level;       //  52
  int32_t long_table_length;   //  56 stored (enciphered) lengths
  int32_t short_table_length;  //  60
  int32_t id_table_length;     //  64
  int32_t reserved_68[2];      //  68
  char type_letter;            //  76 'A' account, 'O', 'T', 'J', 'C', 'P', ...
  uint8_t pad_77[3];           //  77 alignment of the doubles, carried unchanged
  double reserved_80[3];       //  80
  uint8_t reserved_104[5];     // 104
  uint8_t pad_109[3];          // 109
  int32_t reserved_112[5];     // 112
  char reserved_132[200];      // 132
  uint8_t carried_332[12];     // 332 outside the record layout
};

#pragma pack(pop)

static_assert(sizeof(FdbHeader) == kFdbHeaderLength);
static_assert(offsetof(FdbHeader, description) == 32);
static_assert(offsetof(FdbHeader, version) == 232);
static_assert(offsetof(FdbHeader, fdb_type) == 236);
static_assert(offsetof(FdbHeader, dimension_count) == 240);
static_assert(offsetof(FdbHeader, inserted_cells) == 244);
static_assert(offsetof(FdbHeader, largest_member_count) == 248);
static_assert(offsetof(FdbHeader, work_size) == 252);
static_assert(offsetof(FdbHeader, work_size_per_unit) == 256);
static_assert(offsetof(FdbHeader, work_buffer_size) == 260);
static_assert(offsetof(FdbHeader, stored_int_size) == 264);
static_assert(offsetof(FdbHeader, stored_double_size) == 268);
static_assert(offsetof(FdbHeader, work_divisor) == 272);
static_assert(offsetof(FdbHeader, dimension_record_length) == 276);
static_assert(offsetof(FdbHeader, level_label_length) == 280);
static_assert(offsetof(FdbHeader, reserved_284) == 284);
static_assert(offsetof(FdbHeader, reserved_300) == 300);
static_assert(offsetof(FdbHeader, created) == 308);
static_assert(offsetof(FdbHeader, missing_marker) == 316);
static_assert(offsetof(FdbHeader, reserved_324) == 324);
static_assert(offsetof(FdbHeader, engine_data_start) == 332);
static_assert(offsetof(FdbHeader, item_stream_length) == 340);
static_assert(offsetof(FdbHeader, engine_data_length) == 348);
static_assert(offsetof(FdbHeader, reserved_356) == 356);
static_assert(offsetof(FdbHeader, reserved_364) == 364);
static_assert(offsetof(FdbHeader, reserved_384) == 384);
static_assert(offsetof(FdbHeader, carried_884) == 884);

static_assert(sizeof(LevelLabelRecord) == kFdbLevelLabelLength);
static_assert(offsetof(LevelLabelRecord, background) == 8);
static_assert(offsetof(LevelLabelRecord, border_color) == 16);
static_assert(offsetof(LevelLabelRecord, border_style) == 24);
static_assert(offsetof(LevelLabelRecord, border_width) == 30);
static_assert(offsetof(LevelLabelRecord, font) == 35);

static_assert(sizeof(FdbDimensionStored) == kFdbDimensionLength);
static_assert(offsetof(FdbDimensionStored, member_count) == 32);
static_assert(offsetof(FdbDimensionStored, long_width) == 36);
static_assert(offsetof(FdbDimensionStored, short_width) == 40);
static_assert(offsetof(FdbDimensionStored, id_width) == 44);
static_assert(offsetof(FdbDimensionStored, level_count) == 48);
static_assert(offsetof(FdbDimensionStored, deepest_level) == 52);
static_assert(offsetof(FdbDimensionStored, long_table_length) == 56);
static_assert(offsetof(FdbDimensionStored, short_table_length) == 60);
static_assert(offsetof(FdbDimensionStored, id_table_length) == 64);
static_assert(offsetof(FdbDimensionStored, reserved_68) == 68);
static_assert(offsetof(FdbDimensionStored, type_letter) == 76);
static_assert(offsetof(FdbDimensionStored, reserved_80) == 80);
static_assert(offsetof(FdbDimensionStored, reserved_104) == 104);
static_assert(offsetof(FdbDimensionStored, reserved_112) == 112);
static_assert(offsetof(FdbDimensionStored, reserved_132) == 132);
static_assert(offsetof(FdbDimensionStored, carried_332) == 332);

// A dimension in memory: the stored record followed by what the reader decodes and what the engine
// and the class modules keep per dimension. Tables are member-major: member i at i × width.
struct FdbDimension : FdbDimensionStored {
  char* long_labels = nullptr;       // member_count × long_width characters, deciphered
  char* short_labels = nullptr;      // member_count × short_width, or null
  char* ids = nullptr;               // member_count × id_width, or null
  double* member_doubles = nullptr;  // first dimension of FDB types 2 and above, else null
  int16_t* signs = nullptr;          // SIGN code per member: 1, -1 (999 is stored as 1), or null
  int16_t* levels = nullptr;         // level per member (0 = top), or null
  int16_t* account_types = nullptr;  // account type code per member, type letter 'A' only
  int16_t* map_to = nullptr;         // map-to target per member (0x7fff none); set by the modules
  int16_t* mapped_counts = nullptr;  // members mapped onto each member; set by the modules
  // The consolidation's parent-table capacity. The 32-bit record kept a remap source's member remap
  // array in the same word; here it has a field of its own (remap_array).
  int32_t parent_capacity = 0;
  int32_t* remap_array = nullptr;            // one member of the target per member of this dimension
  LevelLabelRecord* level_labels = nullptr;  // level_count records, or null
  FdbDimension* remap_source = nullptr;      // dimension whose remap_array maps onto this one
  int32_t remap_key_position = 0;
  FdbDimension* next = nullptr;  // next dimension in key-position order
};

static_assert(sizeof(FdbDimension) > sizeof(FdbDimensionStored));

// Member codes: level + 100 × account type + 10000 × s, s = 1 for a positive sign (1 or 999).
inline constexpr int32_t kFdbDeepestLevel = 99;  // the deepest level a member code can hold
inline int32_t fdb_member_code(int32_t level, int32_t account_type, int32_t sign) {
  return level + 100 * account_type + (sign > 0 ? 10000 : 0);
}
inline int32_t fdb_code_level(int32_t code) {
  return code % 100;
}
inline int32_t fdb_code_account_type(int32_t code) {
  return (code / 100) % 100;
}
inline int32_t fdb_code_sign(int32_t code) {
  return code / 10000 != 0 ? 1 : -1;
}

// Account types. An account stores the code of its type letter: the letter's position in
// kAccountTypeLetters, blank (the default) being 0. The code's balance class decides how the account
// rolls up the period dimension, in the build and in the period functions of formulas alike:
//   flow (blank R E S Q A L F G H I, codes 0-10)  a period holds the sum of its child periods;
//   opening (O B J K M N P T, codes 11-18)        its first child period's value;
//   closing (C D U V W X Y Z, codes 19-26)        its last child period's value.
inline constexpr char kAccountTypeLetters[] = " RESQALFGHIOBJKMNPTCDUVWXYZ";
enum AccountBalanceClass : int { kFlowAccount = 0, kOpeningAccount = 1, kClosingAccount = 2 };
inline AccountBalanceClass account_balance_class(int32_t code) {
  return code >= 19 ? kClosingAccount : code >= 11 ? kOpeningAccount : kFlowAccount;
}
// The class of a type letter (either case). A letter that names no type counts as blank, the type of
// an account that was given none: a flow account.
inline AccountBalanceClass account_letter_balance_class(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  for (int32_t code = 1; kAccountTypeLetters[code] != '\0'; ++code)
    if (kAccountTypeLetters[code] == letter) return account_balance_class(code);
  return kFlowAccount;
}
