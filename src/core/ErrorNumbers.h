#pragma once

// Every error number the program raises, in one table. Where a platform the
// program grew up on has a well-known number for the same failure, that number
// is kept, so records in an existing error log read the same.
namespace quillon::ErrorNumber {

// Run-time library
inline constexpr int Overflow = 6;      // a node number setting beyond 32 bits
inline constexpr int TypeMismatch = 13; // a counter that is not a whole number
inline constexpr int FileNotFound = 53;
inline constexpr int PathNotFound = 76;
inline constexpr int FileAccessError = 75;
inline constexpr int LibraryLoadFailed = 48;   // the server library could not be loaded
inline constexpr int EntryPointNotFound = 453; // a function missing from the server library
inline constexpr int InternalError = 51;       // an error that is not one of ours

// A conference count the server refused, taken as an array bound.
inline constexpr int SubscriptOutOfRange = 9;

// Settings store
inline constexpr int SettingsWriteFailed = 30001;

// BBS server: the system login was refused (no system key, or another BBS's)
inline constexpr int SystemLoginRefused = 30101;

// Subscriber database (numbers of the database engine the table format comes from)
inline constexpr int NoCurrentRecord = 3021;
inline constexpr int DuplicateValue = 3022;
inline constexpr int NotADatabase = 3343; // "Unrecognized database format"
inline constexpr int FieldTooSmall = 3163;
inline constexpr int RequiredFieldMissing = 3314;
inline constexpr int ZeroLengthText = 3315;
inline constexpr int DatabaseOpenFailed = 3044;
inline constexpr int DatabaseEngineError = 3000;
inline constexpr int UpdateWithoutEdit = 3020;
inline constexpr int InvalidUseOfNull = 94; // a field read as text holds no value
inline constexpr int DatabaseFileNotFound = 3024;
inline constexpr int RecordSourceNotFound = 3078; // no table Names, or another record source
inline constexpr int InvalidBookmark = 3159;
inline constexpr int RecordIsDeleted = 3167; // deleted by another binding meanwhile
inline constexpr int DatabaseExists = 3204;  // creation never overwrites a file
inline constexpr int RecordLocked = 3260;    // another connection kept the file locked
inline constexpr int ItemNotFound = 3265;    // no field of that name or number
inline constexpr int ObjectClosed = 3420;    // the binding is not open

// SMTP client component: the automation errors a caller of the component can
// get, under the numbers the automation runtime gives them.
inline constexpr int ObjectDoesNotSupport = 438; // no property or method under that identifier
inline constexpr int MailComponentBusy = 30210;  // called again while a step still waits

} // namespace quillon::ErrorNumber
