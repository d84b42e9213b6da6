/*
 * Prepares a store, a client and a window before each test; both ways of sending share them, and
 * the last outcome stays readable afterwards.
 */
#include "MailFixture.h"

namespace quillon::test {

void MailFixture::SetUp() {
    TestEnvironment::SetUp();
    store = std::make_unique<SettingsStore>(nullptr);
    client.setStepTimeout(PatientTimeout);
    connectMailEvents(client, window);
    set("MailHost", QStringLiteral("localhost"));
    set("HostAddress", QStringLiteral("127.0.0.1"));
}

void MailFixture::set(const char* key, const QString& value) {
    store->WriteSetting(QStringLiteral("Setup"), QLatin1String(key), value);
}

bool MailFixture::send(const OutgoingMail& mail) {
    // Settings are read anew at each send, so a set() between two sends counts for the second.
    return sendWith(MailSettings::read(*store), mail);
}

bool MailFixture::sendWith(const MailSettings& settings, const OutgoingMail& mail) {
    outcome =
        MailSender(client, settings, mail, reportingTo(window, [this] { window.processEvents(); }));
    return outcome.sent();
}

} // namespace quillon::test
