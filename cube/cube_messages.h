// Numbered messages of the ZELL Model: catalog 584 (its own) and the class-common catalog 146.
// Code and tests name a message by these constants; the texts are in host/messages/584/.
#pragma once

namespace voq::cube {

inline constexpr int kCatalogZell = 584;
inline constexpr int kCatalogClasses = 146;

namespace msg584 {
inline constexpr int kClassRepeatedInHierarchy = 5;  // %1 the hierarchy's class names
inline constexpr int kNoOutputName = 8;              // the output database has no name
inline constexpr int kWriteFailed = 13;              // a write of the member failed (%1 the write's number)
inline constexpr int kNwayWritten = 14;              // %1 NWAY cells written
inline constexpr int kHierarchyWritten = 15;         // %1 hierarchy, %2 its source, %3 cells
inline constexpr int kSumwgtWithoutWeight = 23;      // %1 variable: SUMWGT dropped
inline constexpr int kUnknownHierarchyClass = 30;    // %1 class, %2 hierarchy
inline constexpr int kTotalLabel = 37;               // the default label of every class's total value
inline constexpr int kMemberNotOpened = 48;          // the database member cannot be opened
inline constexpr int kDataSetNotOpened = 49;         // the input data set cannot be opened
inline constexpr int kOrderNotCharacter = 52;        // a class's sort order is not a character value
inline constexpr int kUnknownOrder = 53;             // %1 length, %2 the sort order given
inline constexpr int kHierarchyNotList = 54;         // %1 hierarchy
inline constexpr int kUnknownStatistic = 55;         // %1 the statistic given
inline constexpr int kHierarchyChosen = 56;          // %1 hierarchy read, %2 its cell count
inline constexpr int kOutOfMemory = 58;              // out of memory in the database code
inline constexpr int kPasswordNotEnciphered = 59;
inline constexpr int kBlockNotEnciphered = 60;
inline constexpr int kPasswordRefused = 61;  // password wrong, missing, or given without one
inline constexpr int kPasswordNotDeciphered = 62;
inline constexpr int kBlockNotDeciphered = 63;
inline constexpr int kClassRepeated = 65;  // %1 class
inline constexpr int kBadDatabaseName = 68;
inline constexpr int kBadDisplayValue = 69;        // %1 hierarchy: DISPLAY neither YES nor NO
inline constexpr int kAnalysisNotNumeric = 70;     // %1 variable
inline constexpr int kAnalysisRepeated = 71;       // %1 variable
inline constexpr int kStatisticNotCharacter = 72;  // a statistic or weight item is not a text
inline constexpr int kEmptyHierarchy = 73;         // %1 hierarchy
inline constexpr int kNoStatistics = 78;           // the database holds no statistics
inline constexpr int kNoObservations = 82;         // the data set has no observation
inline constexpr int kNoHierarchy = 83;            // warning: the database holds no hierarchy
inline constexpr int kDuplicateValue = 85;
inline constexpr int kBlankPassword =
    91;  // the database gets no password   // %1 width, %2 value: two values of a class are equal
inline constexpr int kNoCell = 86;           // no cell for the request
inline constexpr int kPasswordTooLong = 92;  // a password has at most 8 characters
inline constexpr int kCannotOpen = 96;       // damaged, other version or private to another model
inline constexpr int kNotAvailable = 900;    // %1 method: not available in this build
}  // namespace msg584

namespace msg146 {
inline constexpr int kOutOfMemory = 3;
inline constexpr int kPrerequisite = 396;         // %1 the method to run first, %2 the method called
inline constexpr int kVariableNotFound = 411;     // %1 length, %2 name
inline constexpr int kNoClassVariables = 407;     // %1 the method
inline constexpr int kNoAnalysisVariables = 408;  // %1 the method
inline constexpr int kNoInstance = 476;           // %1 the class ("ZELL Model")
}  // namespace msg146

inline constexpr const char* kZellModelInsert = "ZELL Model";

}  // namespace voq::cube
