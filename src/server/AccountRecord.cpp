/*
 * Value-initialises the record first, then fills three text fields over the zeros, so a field not
 * filled here stays zero.
 */
#include "AccountRecord.h"

#include "RecordText.h"

namespace quillon {

UserRecord newAccountRecord(const QString& userName, const QString& password,
                            const QString& securityProfile) {
    UserRecord record{};
    RecordText::fill(record.identity.userName, userName);
    RecordText::fill(record.password, password);
    RecordText::fill(record.securityProfiles[0], securityProfile);
    return record;
}

} // namespace quillon
