#pragma once

#include <QString>

namespace quillon {

// Every text that shows the program's version, built from the build's numbers.
namespace Version {

int major();
int minor();
int revision();

// "Quillon Utils " + " v. " + major + "." + minor + " Build " + revision
QString mainWindowCaption();
// "Version " + major + "." + minor + "." + revision
QString versionText();
// "Quillon Utils" + " v. " + major + "." + minor: the program line of outgoing mail
QString mailerName();

} // namespace Version

// Title of message boxes that name none of their own.
inline const QString ProgramTitle = QStringLiteral("Quillon Utils");

} // namespace quillon
