// Named messages of the host catalogs (host/messages/<catalog>/*.txt).
//
// Every numbered message is logged and asserted through the constant that names it, never through a
// literal pair: `ypmlog(voq::msg583::kNoOutputName)`, `log.has(voq::msg583::kNoOutputName)`. Each
// catalog is one X-macro list of (name, number); a test checks that every constant has its line in
// the catalog and every catalog line has a constant. A message is added by adding its line to the
// catalog text and its entry here.
#pragma once

namespace voq {

// One numbered message: its catalog and its number in that catalog.
struct MessageId {
  // Declared before number because the list constants are filled by position, as in MessageId{132,
  // 400}. Swapping the two fields would still compile, but every id would then carry its number as
  // its catalog. The default 0 is none of the catalogs listed below, so MessageId{} compares
  // unequal to each constant defined here.
  int catalog = 0;
  // Means something only together with the catalog, since the lists reuse numbers: 433 is
  // kVariableMissing in catalog 132 and kBadDataSetName in catalog 146. It is a plain int so that
  // it passes unchanged to ypmlog_v, ypmstr_v and the recorder's has and find.
  int number = 0;
  // Compares both fields, so 132/480 and 146/480 are different messages although their numbers
  // agree. The compiler also derives != from it, and both work in constant expressions. As a
  // friend it leaves the struct an aggregate, which the brace initialisation of the constants
  // relies on; a private field would break that.
  friend constexpr bool operator==(MessageId, MessageId) = default;
};

// X is whatever macro the user of the list passes in, so the same entries can be expanded for
// several purposes. Every line but the last must end in a backslash: a blank line, or a line
// without one, ends the list early. A // comment between entries would swallow all that follows
// it, because continued lines are joined before comments are removed. The numbers need not ascend:
// 1757 stands between 453 and 454, next to the related column messages, and each constant is built
// from its own entry alone.
#define VOQ_MESSAGES_132(X)           \
  X(kLibraryNameRefused, 400)         \
  X(kLibraryUndefined, 401)           \
  X(kLibraryUnusable, 402)            \
  X(kNameRefused, 403)                \
  X(kEntryMissing, 404)               \
  X(kEntryUnopenable, 405)            \
  X(kEntryModeUnknown, 406)           \
  X(kEntryNotOpen, 407)               \
  X(kEntryNotCommitted, 408)          \
  X(kEntryRefused, 409)               \
  X(kEntryOptionsRefused, 410)        \
  X(kWorkLibraryFailed, 411)          \
  X(kEntryDiscarded, 412)             \
  X(kLibraryDirectoryMissing, 413)    \
  X(kEntryDamaged, 417)               \
  X(kEntryInUse, 418)                 \
  X(kEntryDiskFull, 419)              \
  X(kPasswordVariableUnset, 420)      \
  X(kNamePartTooLong, 421)            \
  X(kEntryDoesNotFitSums, 422)        \
  X(kOptionsNotClosed, 426)           \
  X(kEntryReplacedVersion, 427)       \
  X(kEntryVersionAccepted, 428)       \
  X(kDataSetMissing, 430)             \
  X(kDataSetUnopenable, 431)          \
  X(kDataSetFailed, 432)              \
  X(kVariableMissing, 433)            \
  X(kVariableRefused, 434)            \
  X(kDataSetOptionsRefused, 435)      \
  X(kDataSetModeUnknown, 436)         \
  X(kDataSetNotOpen, 437)             \
  X(kDataSetNoIndex, 438)             \
  X(kDataSetNoObservation, 439)       \
  X(kDataSetNotWritten, 440)          \
  X(kDataSetReadFailed, 441)          \
  X(kDataSetInUse, 442)               \
  X(kDataSetDiskFull, 443)            \
  X(kFileUnreadable, 450)             \
  X(kFileLineError, 451)              \
  X(kFileUnwritable, 452)             \
  X(kColumnReadAsText, 453)           \
  X(kColumnOfCommaAmounts, 1757)      \
  X(kNumberFormatRefused, 454)        \
  X(kColumnKeptAsWritten, 455)        \
  X(kCommandFailed, 460)              \
  X(kJobInterrupted, 461)             \
  X(kScriptInterrupted, 462)          \
  X(kScriptInterruptedAtEnd, 1823)    \
  X(kScriptInterruptedUnread, 1824)   \
  X(kScriptInterruptedAtStart, 1825)  \
  X(kInterruptedAgain, 463)           \
  X(kOutOfMemoryAtLimit, 470)         \
  X(kOutOfMemoryAtLimitArgument, 471) \
  X(kOutOfSystemMemory, 472)          \
  X(kOutOfSystemMemoryArgument, 473)  \
  X(kOutputNotWrittenAfterError, 480)

// Some names here also occur in other lists with other numbers: kOutOfMemory is 3 here and 58 in
// catalog 584, and kDataSetNotOpened is 435 here and 49 there. The namespace therefore decides
// which text is shown, and moving a call from one catalog's constant to the other's changes the
// message even though the name stays the same. The order is loose here too: 499 comes between 435
// and 409, so look through the whole list before taking a number as free.
#define VOQ_MESSAGES_146(X)     \
  X(kOutOfMemory, 3)            \
  X(kNoDataSetName, 149)        \
  X(kLastValueShown, 121)       \
  X(kFirstValueShown, 122)      \
  X(kFormatRefused, 271)        \
  X(kTableNotMade, 396)         \
  X(kCellTextFailed, 399)       \
  X(kTableNameTaken, 405)       \
  X(kTableNotFound, 406)        \
  X(kNoClassVariables, 407)     \
  X(kNoAnalysisVariables, 408)  \
  X(kBadDataSetName, 433)       \
  X(kDataSetExists, 434)        \
  X(kDataSetNotOpened, 435)     \
  X(kDropOntoItself, 499)       \
  X(kTooManyClasses, 409)       \
  X(kVariableNotInDataSet, 411) \
  X(kViewerNotAttached, 438)    \
  X(kViewerBadRequest, 439)     \
  X(kViewerBadRowRequest, 441)  \
  X(kInstanceMissing, 476)      \
  X(kDataSetUnreadable, 477)    \
  X(kFdbReadWriteFailed, 478)   \
  X(kDescriptionNotRead, 479)   \
  X(kNoFdbAttached, 480)        \
  X(kNotADimension, 481)        \
  X(kNotAValue, 482)            \
  X(kUnknownSide, 484)          \
  X(kUnknownBorderStyle, 485)   \
  X(kAddressCountDiffers, 490)  \
  X(kAddressNotCharacter, 491)  \
  X(kMemberNotFound, 492)       \
  X(kNoDisplayedValues, 493)    \
  X(kNotAPageDimension, 497)    \
  X(kUnknownBorderWidth, 501)

// kArgumentCount and kArgumentType are the 158/720 and 158/721 that MethodArguments describes as
// logged when a call has the wrong number or type of arguments. Its status() then holds a host
// status such as kHostArgumentCount, which is a separate value from the message number. If either
// entry is renumbered, the catalog line and the description in method_arguments.h must change with
// it.
#define VOQ_MESSAGES_158(X)       \
  X(kClassDefinitionInvalid, 710) \
  X(kClassNotCataloged, 711)      \
  X(kClassNotRegistered, 712)     \
  X(kClassLoadFailed, 713)        \
  X(kClassNoVector, 714)          \
  X(kClassSlotOutside, 715)       \
  X(kObjectNotCreated, 716)       \
  X(kArgumentCount, 720)          \
  X(kArgumentType, 721)           \
  X(kMethodNotFound, 722)         \
  X(kNearestMethod, 1758)         \
  X(kObjectMissing, 723)          \
  X(kArgumentGroupUnknown, 724)   \
  X(kPassThroughUnknown, 725)     \
  X(kHandledError, 730)           \
  X(kResultWantsText, 740)        \
  X(kResultWantsNumber, 741)      \
  X(kProgramNotCompiled, 250)     \
  X(kObjectLocked, 274)

// To append an entry, first give the present last line a backslash; the new last line goes without
// one. Otherwise the new X(...) falls outside the macro and is read as ordinary code at this
// point, where X has no meaning.
#define VOQ_MESSAGES_293(X) \
  X(kSaveStackFull, 39)     \
  X(kRunFailed, 97)

// The neighbours of an entry do not show which numbers are taken: 54 follows 56, 1035 follows 176,
// and 1005 follows 1032. Search the whole list for a number before using it. Two names with one
// number would compile, but they would compare equal and fetch the same catalog line, so a test
// using MessageRecorder::has could not tell which of them was logged. No severity is given here:
// it comes from the catalog line, and an entry without such a line counts as an error, even if it
// was meant as a note.
#define VOQ_MESSAGES_583(X)                  \
  X(kNoOutputName, 2)                        \
  X(kMemberNotInDimension, 10)               \
  X(kDimensionSelectedTwice, 11)             \
  X(kSelectionItemInvalid, 12)               \
  X(kAddressLengthDiffers, 13)               \
  X(kOutsidePermanentSubset, 14)             \
  X(kOutsideSubset, 15)                      \
  X(kValueExists, 16)                        \
  X(kNotRebuildable, 24)                     \
  X(kNoParent, 25)                           \
  X(kRollUpTicks, 26)                        \
  X(kCellsSoFar, 29)                         \
  X(kDimensionNotInFdb, 30)                  \
  X(kDataSetMismatch, 31)                    \
  X(kMemberUnmapped, 32)                     \
  X(kCellsCopied, 33)                        \
  X(kConsolidationDone, 34)                  \
  X(kFdbsMerged, 35)                         \
  X(kEngineOutOfMemory, 37)                  \
  X(kBadRepresentationHeader, 48)            \
  X(kNotAvailable, 49)                       \
  X(kFontClassNotLoaded, 50)                 \
  X(kFontObjectNotCreated, 51)               \
  X(kEntryExists, 52)                        \
  X(kCellEntryWithoutAddress, 55)            \
  X(kMemberSelectedTwice, 56)                \
  X(kLevelArgumentMissing, 54)               \
  X(kValueNameTaken, 57)                     \
  X(kValueNotFound, 58)                      \
  X(kUnknownPattern, 59)                     \
  X(kBadProtectFlag, 60)                     \
  X(kBadRangeList, 61)                       \
  X(kLevelMissing, 62)                       \
  X(kLevelNotInteger, 63)                    \
  X(kLevelOutOfRange, 64)                    \
  X(kBadPosition, 65)                        \
  X(kNoStatusKeyword, 67)                    \
  X(kEmptyValueList, 68)                     \
  X(kBadModeOrOption, 70)                    \
  X(kEncipherFailed, 72)                     \
  X(kOutputNotCreated, 73)                   \
  X(kDecipherFailed, 75)                     \
  X(kWrongMemberKind, 76)                    \
  X(kNameNotCharacter, 78)                   \
  X(kAddressIncomplete, 79)                  \
  X(kAddressValueNotFound, 80)               \
  X(kAddressItemMissing, 81)                 \
  X(kNotOnAxis, 82)                          \
  X(kValueOrIdNotFound, 83)                  \
  X(kColumnNotFound, 85)                     \
  X(kRowNotFound, 86)                        \
  X(kOnlySibling, 87)                        \
  X(kClassVariableTwice, 89)                 \
  X(kTooManyMembers, 90)                     \
  X(kHierarchyMismatch, 93)                  \
  X(kNoAccountTypes, 94)                     \
  X(kBadAxisWord, 95)                        \
  X(kBadColumnLetters, 96)                   \
  X(kPasswordTooLong, 97)                    \
  X(kSummaryDimensionCountsDiffer, 102)      \
  X(kSummaryDimensionsDiffer, 103)           \
  X(kSummaryMembersDiffer, 104)              \
  X(kMembersDiffer, 105)                     \
  X(kMergedWritten, 106)                     \
  X(kConvertedWritten, 107)                  \
  X(kOnlySummaryFdbs, 108)                   \
  X(kPasswordBlank, 109)                     \
  X(kNoInputFdb, 110)                        \
  X(kNoMergeFdb, 111)                        \
  X(kComputeTooDeep, 112)                    \
  X(kDescriptionUnreadable, 114)             \
  X(kNoHeaderAtPosition, 116)                \
  X(kDimensionCountsDiffer, 117)             \
  X(kDimensionsDiffer, 118)                  \
  X(kMemberCountsDiffer, 119)                \
  X(kMergeMembersDiffer, 120)                \
  X(kComputeClassNotLoaded, 121)             \
  X(kComputeObjectNotCreated, 122)           \
  X(kBadAccountType, 124)                    \
  X(kNotAccountDimension, 125)               \
  X(kMergeFailed, 126)                       \
  X(kBadCellReference, 127)                  \
  X(kForeignRepresentation, 128)             \
  X(kComputeCycle, 129)                      \
  X(kLevelStart, 130)                        \
  X(kConsolidationResult, 131)               \
  X(kComputeFailed, 132)                     \
  X(kIdNotFound, 133)                        \
  X(kNegativeMemoryLimit, 134)               \
  X(kNegativeBufferSize, 135)                \
  X(kBufferAboveLimit, 136)                  \
  X(kFdbNotMade, 137)                        \
  X(kComputedCellsCopied, 138)               \
  X(kAuditUnopenable, 151)                   \
  X(kAuditOpen, 152)                         \
  X(kAuditDropped, 153)                      \
  X(kOutputFailed, 154)                      \
  X(kStreamLimit, 160)                       \
  X(kConsolidationTooLarge, 161)             \
  X(kMappedWithoutJournals, 162)             \
  X(kHierarchyEmpty, 163)                    \
  X(kFormulaNotStored, 164)                  \
  X(kMacroNotResolved, 165)                  \
  X(kLabelWithoutMember, 166)                \
  X(kFunctionFailed, 167)                    \
  X(kRelativeOtherDimension, 168)            \
  X(kLabelNotOnTime, 169)                    \
  X(kFormulaSyntax, 170)                     \
  X(kNoFormulaRepository, 171)               \
  X(kNoStoredFormula, 172)                   \
  X(kFormatFailed, 173)                      \
  X(kLevelTime, 174)                         \
  X(kWriteTime, 175)                         \
  X(kFormulaTextTooLong, 176)                \
  X(kTableDataSetMissing, 1035)              \
  X(kMacroNameTooLong, 1061)                 \
  X(kNoCurrentMember, 1062)                  \
  X(kNoNotesObject, 1063)                    \
  X(kLevelSwapped, 181)                      \
  X(kLevelNodes, 182)                        \
  X(kSaveCellsTime, 183)                     \
  X(kCompactTime, 184)                       \
  X(kWriteItemsTime, 185)                    \
  X(kWriteHeadTime, 186)                     \
  X(kFlushIndexTime, 187)                    \
  X(kCopyTime, 188)                          \
  X(kWriteDescriptionTime, 189)              \
  X(kCopyBuffer, 190)                        \
  X(kCopyChunks, 191)                        \
  X(kReorganizations, 192)                   \
  X(kLevelSwapOuts, 193)                     \
  X(kLevelCells, 194)                        \
  X(kLevelListHits, 195)                     \
  X(kLevelReloads, 200)                      \
  X(kLevelTargets, 201)                      \
  X(kLevelSkipped, 202)                      \
  X(kAnalysisNotNumeric, 301)                \
  X(kHierarchyDimensionTwice, 302)           \
  X(kHierarchyIdTwice, 1750)                 \
  X(kPartnerOutOfPlace, 1751)                \
  X(kTotalOverOtherKinds, 1752)              \
  X(kAuditTextTooLong, 1754)                 \
  X(kFormulaSyntaxAtEnd, 1755)               \
  X(kNoPeriodDimension, 1756)                \
  X(kFdbDimensions, 1759)                    \
  X(kEntryTooShort, 1760)                    \
  X(kCollapseLeavesNoMember, 1801)           \
  X(kNoTableToDelete, 1821)                  \
  X(kDimensionsLeftOut, 1822)                \
  X(kFormulaQuoteDoubled, 1826)              \
  X(kFormulaMethodMissing, 1827)             \
  X(kSpecialPartAmbiguous, 1830)             \
  X(kLabelOnlyDots, 1831)                    \
  X(kShortLabelTwiceInBuild, 1832)           \
  X(kShortLabelTwice, 1833)                  \
  X(kEntryHoldsNoFdb, 1834)                  \
  X(kCopyOfNoMember, 1840)                   \
  X(kCopyOutsideOrganisations, 1841)         \
  X(kPartnerCopyUnlikeOrganisation, 1842)    \
  X(kCopiesInACircle, 1843)                  \
  X(kRebuildDiffers, 1850)                   \
  X(kCombinePartWithoutTrie, 1851)           \
  X(kHierarchyNoAccount, 901)                \
  X(kHierarchyUnreadable, 902)               \
  X(kNameTooLong, 903)                       \
  X(kBadRowNumber, 904)                      \
  X(kDimensionOnNoAxis, 940)                 \
  X(kEntryPasswordWrong, 941)                \
  X(kNoDatabaseOpen, 942)                    \
  X(kUnknownFunction, 943)                   \
  X(kArgumentTakes, 944)                     \
  X(kHierarchyOutOfStep, 945)                \
  X(kProgramFailed, 946)                     \
  X(kSumsOverflowed, 950)                    \
  X(kClassValuesMerged, 951)                 \
  X(kSumsOnMissingMarker, 952)               \
  X(kEliminationsNoOrganization, 960)        \
  X(kEliminationsNoJournal, 961)             \
  X(kEliminationsNoElimMember, 962)          \
  X(kReplayMemberLeftOut, 965)               \
  X(kReplayNotAttached, 966)                 \
  X(kVariableNameTooLong, 967)               \
  X(kVariableNotInNamedDataSet, 968)         \
  X(kReclassificationImpossible, 975)        \
  X(kPartnerWithoutOrganization, 976)        \
  X(kReclassificationWithoutDimensions, 977) \
  X(kLabelTwiceAtLevel, 984)                 \
  X(kInputValueIsMissingMarker, 985)         \
  X(kClassVariableEmpty, 1064)               \
  X(kOutputDiscardedAfterError, 1071)        \
  X(kFdbWithoutCellsNotAttached, 1072)       \
  X(kNearestValueName, 1015)                 \
  X(kTextIsAnId, 1016)                       \
  X(kTextIsAValueName, 1017)                 \
  X(kNearestId, 1018)                        \
  X(kMemberNotShown, 1019)                   \
  X(kFormulaNamesValueNames, 1020)           \
  X(kMemberLabelTwice, 1031)                 \
  X(kComputedCellFailedNothingWritten, 1032) \
  X(kComputedCellFailed, 1005)               \
  X(kFormWriteStopped, 1006)                 \
  X(kMultiplierZero, 1007)                   \
  X(kDisplayedTwice, 1008)                   \
  X(kFormulaTooDeep, 1009)                   \
  X(kColorUnknown, 1010)                     \
  X(kFillCharacterRefused, 1011)             \
  X(kNamingTableAbsent, 1081)                \
  X(kPositionListRefused, 1082)              \
  X(kResizePastAxis, 1083)                   \
  X(kReplayWithoutDimensions, 1084)          \
  X(kSavedTheSelection, 970)                 \
  X(kEntryChangedSinceAttach, 971)           \
  X(kFdbChangedUnderModel, 1097)             \
  X(kSelectionNotAList, 972)                 \
  X(kCellsOutsideMemberTable, 990)           \
  X(kInvalidMemberSkipped, 991)              \
  X(kInvalidCellsSkipped, 992)               \
  X(kTopLevelNotRebuilt, 993)                \
  X(kTemporaryDiskFull, 1000)                \
  X(kTemporaryUnusable, 1001)                \
  X(kTemporaryUnmade, 1002)

// Gaps can mislead here: kDragExplodeMismatch is 113 and the next entry is 119, yet 114 to 118 are
// all used elsewhere in the list, 114 by kAddressNoRow. The numbers 1750 to 1760 run across
// several catalogs without a repeat: 1753 is here, 1757 in 132, 1758 in 158 and the others in 583.
// The compiler does not enforce that, and lower numbers do repeat, such as 941, which is
// kWriteProgramError here and kEntryPasswordWrong in 583.
#define VOQ_MESSAGES_584(X)       \
  X(kClassRepeatedInHierarchy, 5) \
  X(kNoOutputName, 8)             \
  X(kWriteFailed, 13)             \
  X(kNwayWritten, 14)             \
  X(kHierarchyWritten, 15)        \
  X(kSumwgtWithoutWeight, 23)     \
  X(kUnknownClassValue, 24)       \
  X(kComputedValueExists, 28)     \
  X(kClassNotRequested, 30)       \
  X(kTotalLabel, 37)              \
  X(kMemberNotOpened, 48)         \
  X(kUnknownClass, 50)            \
  X(kDatabaseClasses, 1753)       \
  X(kDataSetNotOpened, 49)        \
  X(kOrderNotCharacter, 52)       \
  X(kUnknownOrder, 53)            \
  X(kHierarchyNotList, 54)        \
  X(kUnknownStatistic, 55)        \
  X(kHierarchyChosen, 56)         \
  X(kOutOfMemory, 58)             \
  X(kPasswordNotEnciphered, 59)   \
  X(kBlockNotEnciphered, 60)      \
  X(kPasswordRefused, 61)         \
  X(kPasswordNotDeciphered, 62)   \
  X(kBlockNotDeciphered, 63)      \
  X(kClassRepeated, 65)           \
  X(kNotComputedValue, 66)        \
  X(kBadDatabaseName, 68)         \
  X(kBadDisplayValue, 69)         \
  X(kAnalysisNotNumeric, 70)      \
  X(kAnalysisRepeated, 71)        \
  X(kStatisticNotCharacter, 72)   \
  X(kEmptyHierarchy, 73)          \
  X(kNoStatistics, 78)            \
  X(kNoObservations, 82)          \
  X(kNoHierarchy, 83)             \
  X(kDuplicateValue, 85)          \
  X(kNoCell, 86)                  \
  X(kBlankPassword, 91)           \
  X(kPasswordTooLong, 92)         \
  X(kProgramNesting, 95)          \
  X(kCannotOpen, 96)              \
  X(kExplodeFirstClass, 99)       \
  X(kNotAvailable, 900)           \
  X(kProgramRunsPerRequest, 901)  \
  X(kWriteProgramFailed, 930)     \
  X(kWriteProgramError, 941)      \
  X(kSpreadNotReliable, 943)      \
  X(kBadTotalDisplay, 931)        \
  X(kListItemUnnamed, 932)        \
  X(kOutputDatabaseExists, 940)   \
  X(kRangeBoundMissing, 960)      \
  X(kRangeEmpty, 961)             \
  X(kNoDragHere, 962)             \
  X(kReplayKeepsDatabase, 963)    \
  X(kNotExpandable, 964)          \
  X(kValueNotInTable, 27)         \
  X(kEmptyClassList, 32)          \
  X(kBadClassList, 33)            \
  X(kUnknownWhereValue, 34)       \
  X(kEmptyAddress, 36)            \
  X(kAddressBothAxes, 41)         \
  X(kAddressPositionZero, 42)     \
  X(kColumnAddressRefused, 43)    \
  X(kTableUnknown, 64)            \
  X(kBadWhereItem, 67)            \
  X(kNotDrillable, 79)            \
  X(kBadRowAddress, 80)           \
  X(kBadColumnAddress, 81)        \
  X(kTableNoHierarchy, 84)        \
  X(kBadTotalsFlag, 87)           \
  X(kNothingToCollapse, 89)       \
  X(kNoStatisticPair, 90)         \
  X(kWhereNotMatched, 93)         \
  X(kBadCurrentFlag, 94)          \
  X(kBadAxisWord, 46)             \
  X(kNoProgramRun, 47)            \
  X(kBadJustification, 97)        \
  X(kUnknownPattern, 77)          \
  X(kUnknownExplode, 98)          \
  X(kAddressNoRow, 114)           \
  X(kAddressIncomplete, 115)      \
  X(kNoNodeAtAddress, 106)        \
  X(kAddressUnusable, 107)        \
  X(kAddressMismatch, 108)        \
  X(kLastVisibleEntry, 109)       \
  X(kAddressUnknownValue, 110)    \
  X(kAddressWrongCount, 111)      \
  X(kLastVisibleInExplode, 122)   \
  X(kEmptyTotalDisplay, 105)      \
  X(kBadPosition, 74)             \
  X(kDragExplodeMissing, 112)     \
  X(kDragExplodeMismatch, 113)    \
  X(kOutsideExplodeRows, 119)     \
  X(kExplodeFirstRowClass, 120)   \
  X(kOutsideExplodeTarget, 121)   \
  X(kClassNamedTwice, 44)         \
  X(kExpansionEmpty, 45)          \
  X(kRowDrilled, 88)              \
  X(kAlreadyDrilled, 116)         \
  X(kClassOrderCount, 25)         \
  X(kValueNotInPermSubset, 26)    \
  X(kUnknownDisplayStatus, 35)    \
  X(kPseudoClassTotal, 38)        \
  X(kPagebyShowsMany, 76)         \
  X(kTooManyValues, 117)          \
  X(kValueListedTwice, 118)       \
  X(kClassValueTooLong, 910)      \
  X(kPagebyShowsNone, 911)        \
  X(kCannotExplode, 100)          \
  X(kExplodeClassNotLoaded, 101)  \
  X(kExplodeNotMade, 102)         \
  X(kBadSummaryFlag, 103)         \
  X(kNotExploded, 104)            \
  X(kWhereNameInvalid, 920)

// Each catalog's constants: msg<catalog>::<name>.
#define VOQ_MESSAGE_ID(name, number) inline constexpr MessageId name{kCatalog, number};
namespace msg132 {
// VOQ_MESSAGE_ID refers to kCatalog without a qualifier, so each expansion picks up the constant
// of the namespace it stands in. It must therefore be declared before the list is expanded. For
// the same reason no list may have an entry named kCatalog, as that would define the name twice.
inline constexpr int kCatalog = 132;
// Turns X(kLibraryNameRefused, 400) into a constant kLibraryNameRefused holding {132, 400}, and so
// on for each entry. There is no semicolon after the call because the macro already ends each
// definition with one. The constants are inline, so every source file that includes this header
// shares one definition and the linker sees no duplicates.
VOQ_MESSAGES_132(VOQ_MESSAGE_ID)
}  // namespace msg132
namespace msg146 {
// Must agree with the suffix of the list expanded below it. The compiler cannot check this: with
// 132 here, kTableNameTaken would become 132/405, which is the message kEntryUnopenable, and the
// wrong text would be looked up.
inline constexpr int kCatalog = 146;
// A constant such as kOutOfMemory, {146, 3}, selects the ypmlog and ypmstr overloads that take a
// MessageId, because the struct does not convert to int. They unpack it into catalog and number
// and turn the inserts into strings. The id does not record how many inserts its text expects, so
// a call must be matched by hand to the %1, %2 of the catalog line.
VOQ_MESSAGES_146(VOQ_MESSAGE_ID)
}  // namespace msg146
namespace msg158 {
// Each namespace has its own kCatalog, so the same name can hold 158 here and 146 above without a
// clash. Outside these namespaces it must be qualified, as in msg158::kCatalog.
inline constexpr int kCatalog = 158;
// A name listed twice in one catalog stops the build here as a redefinition, whereas a number
// listed twice passes unnoticed.
VOQ_MESSAGES_158(VOQ_MESSAGE_ID)
}  // namespace msg158
namespace msg293 {
// The namespaces sit inside voq, which is why the generated definitions can name MessageId without
// a qualifier.
inline constexpr int kCatalog = 293;
// The smallest expansion shows the whole result: kSaveStackFull becomes {293, 39} and kRunFailed
// becomes {293, 97}, and nothing else is generated.
VOQ_MESSAGES_293(VOQ_MESSAGE_ID)
}  // namespace msg293
namespace msg583 {
// Avoid using-directives for both this namespace and msg584 in one scope. kCatalog would then be
// ambiguous, and so would shared names such as kNoOutputName, kNotAvailable and kBadPosition.
// Writing msg583:: at each use also shows the reader which catalog is meant.
inline constexpr int kCatalog = 583;
// Removing or renaming an entry breaks the build wherever its constant is used, which makes stale
// uses easy to find. Changing only its number does not: callers compile as before and log the new
// number, so the catalog text has to be changed in the same step.
VOQ_MESSAGES_583(VOQ_MESSAGE_ID)
}  // namespace msg583
namespace msg584 {
// A new catalog needs three things in this header: its list macro, a namespace with its own
// kCatalog, and the expansion. Leaving out the expansion gives no error by itself, as an unused
// macro is legal; the constants are simply absent until something names one.
inline constexpr int kCatalog = 584;
// This has to be the last use of VOQ_MESSAGE_ID, which is undefined just below so that it does not
// leak into the files that include this header. The VOQ_MESSAGES_ lists stay defined, so other
// code can expand them with a macro of its own, for example to compare every name and number with
// the catalog text.
VOQ_MESSAGES_584(VOQ_MESSAGE_ID)
}  // namespace msg584
#undef VOQ_MESSAGE_ID

}  // namespace voq
