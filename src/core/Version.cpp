/*
 * Joins the three build numbers into the version texts, reading them through major(), minor() and
 * revision().
 */
#include "Version.h"

#include "VersionNumbers.h"

namespace quillon::Version {

int major() {
    return BuildVersion::Major;
}
int minor() {
    return BuildVersion::Minor;
}
int revision() {
    return BuildVersion::Revision;
}

// Both literals bring a blank, so two stand before the "v.": 2, 1 and 7 give "Quillon Utils  v.
// 2.1 Build 7".
QString mainWindowCaption() {
    return QStringLiteral("Quillon Utils ") + QStringLiteral(" v. ") + QString::number(major()) +
           QLatin1Char('.') + QString::number(minor()) + QStringLiteral(" Build ") +
           QString::number(revision());
}

QString versionText() {
    return QStringLiteral("Version ") + QString::number(major()) + QLatin1Char('.') +
           QString::number(minor()) + QLatin1Char('.') + QString::number(revision());
}

// Leaves the revision out, so builds that differ only in it share one mailer name.
QString mailerName() {
    return QStringLiteral("Quillon Utils") + QStringLiteral(" v. ") + QString::number(major()) +
           QLatin1Char('.') + QString::number(minor());
}

} // namespace quillon::Version
