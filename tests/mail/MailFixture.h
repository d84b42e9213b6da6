#pragma once

#include "RecordingMainWindow.h"
#include "TestEnvironment.h"

#include "core/SettingsStore.h"
#include "engine/MailReport.h"
#include "mail/MailSender.h"
#include "mail/SmtpClient.h"

#include <chrono>
#include <memory>

namespace quillon::test {

// The mail sender and our component, with settings of the test's own that point
// at a server on 127.0.0.1 ("localhost" as its name); the window records what
// the operator would see, the component's events reaching it as in the program.
class MailFixture : public TestEnvironment {
protected:
    // Generous: the peer may be slow to answer on a loaded machine.
    static constexpr std::chrono::milliseconds PatientTimeout{30000};

    void SetUp() override;

    // Stores a setting of section "Setup".
    void set(const char* key, const QString& value);
    // Sends with the stored settings, the outcome reported to the window as the
    // engine reports it and kept in `outcome`; whether the mail was sent.
    bool send(const OutgoingMail& mail);
    // The same with settings as given (the setup dialog's test mail gives the
    // fields as typed, unchecked).
    bool sendWith(const MailSettings& settings, const OutgoingMail& mail);

    std::unique_ptr<SettingsStore> store;
    SmtpClient client;
    RecordingMainWindow window;
    MailOutcome outcome;
};

} // namespace quillon::test
