/*
 * Fills a MailSettings from the store in one braced list, so the keys must stand in the order in
 * which the struct declares its fields.
 */
#include "MailSettings.h"

#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"

namespace quillon {

MailSettings MailSettings::read(const SettingsStore& store) {
    using namespace Settings::Key;
    const auto setup = [&store](QLatin1StringView key) { return Settings::setupValue(store, key); };
    return {setup(MailHost), setup(HostAddress),  setup(MailPort),        setup(MailSecurity),
            setup(MailUser), setup(MailAuthPass), setup(MailFromAddress), setup(AdminEmail)};
}

} // namespace quillon
