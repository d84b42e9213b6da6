#pragma once

#include <QLatin1StringView>

// The names of the settings store: application, sections and keys, exactly as
// stored. What each key holds and its default are in SettingsCatalogue.
namespace quillon::Settings {

inline constexpr QLatin1StringView Application{"QuillonUtil"};

inline constexpr QLatin1StringView Setup{"Setup"};
inline constexpr QLatin1StringView Stats{"Stats"};

namespace Key {
// Section "Setup"
inline constexpr QLatin1StringView DataPath{"DataPath"};
inline constexpr QLatin1StringView NInterval{"NInterval"};
inline constexpr QLatin1StringView ReserveNode{"ReserveNode"};
inline constexpr QLatin1StringView WChostname{"WChostname"};
inline constexpr QLatin1StringView MailHost{"MailHost"};
inline constexpr QLatin1StringView HostAddress{"HostAddress"};
inline constexpr QLatin1StringView From{"From"};
inline constexpr QLatin1StringView Subject{"Subject"};
inline constexpr QLatin1StringView AdminEmail{"AdminEmail"};
inline constexpr QLatin1StringView Numerics{"Numerics"};
inline constexpr QLatin1StringView UseMail{"UseMail"};
inline constexpr QLatin1StringView MailTo{"MailTo"};
inline constexpr QLatin1StringView MailPasswd{"MailPasswd"};
inline constexpr QLatin1StringView MailSecLev{"MailSecLev"};
inline constexpr QLatin1StringView SubConf{"SubConf"};
inline constexpr QLatin1StringView MailForward{"MailForward"};
inline constexpr QLatin1StringView MailNotify{"MailNotify"};
inline constexpr QLatin1StringView Pager{"Pager"};
inline constexpr QLatin1StringView PgSubject{"PgSubject"};
inline constexpr QLatin1StringView PgEmail{"PgEmail"};
inline constexpr QLatin1StringView PagerMaxPerScan{"PagerMaxPerScan"};
inline constexpr QLatin1StringView ScanForActivity{"ScanForActivity"};
inline constexpr QLatin1StringView ActivityTimer{"ActivityTimer"};
inline constexpr QLatin1StringView NoUse{"NoUse"};
inline constexpr QLatin1StringView BBSName{"BBSName"};
inline constexpr QLatin1StringView SysopName{"SysopName"};
// Mail relay settings beyond the original control (all optional)
inline constexpr QLatin1StringView MailFromAddress{"MailFromAddress"};
inline constexpr QLatin1StringView MailPort{"MailPort"};
inline constexpr QLatin1StringView MailSecurity{"MailSecurity"};
inline constexpr QLatin1StringView MailUser{"MailUser"};
inline constexpr QLatin1StringView MailAuthPass{"MailAuthPass"};
// The error log's rotation size
inline constexpr QLatin1StringView ErrorLogMaxMiB{"ErrorLogMaxMiB"};
// How long the delivery ledger keeps its entries
inline constexpr QLatin1StringView LedgerDays{"LedgerDays"};
// How long a mail that cannot be delivered for now waits in the outbox
inline constexpr QLatin1StringView OutboxHours{"OutboxHours"};
// Where bounces come back to (a return address per mail) and are read from
inline constexpr QLatin1StringView BounceAddress{"BounceAddress"};
inline constexpr QLatin1StringView BounceMaildir{"BounceMaildir"};
// When bounces hold the mail to an address
inline constexpr QLatin1StringView BounceDays{"BounceDays"};
inline constexpr QLatin1StringView BounceScore{"BounceScore"};

// Section "Stats"
inline constexpr QLatin1StringView Total{"Total"};
inline constexpr QLatin1StringView Personal{"Personal"};
inline constexpr QLatin1StringView Activity{"Activity"};
inline constexpr QLatin1StringView Subscribers{"Subscribers"};
inline constexpr QLatin1StringView MessagesFwd{"MessagesFwd"};
inline constexpr QLatin1StringView TotalSubscribers{"TotalSubscribers"};
inline constexpr QLatin1StringView Since{"Since"};
} // namespace Key

} // namespace quillon::Settings
