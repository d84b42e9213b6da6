#pragma once

#include "RecordingMainWindow.h"
#include "TestEnvironment.h"

#include "core/SettingsStore.h"
#include "mail/MailSender.h"
#include "mail/SmtpClient.h"

#include <chrono>
#include <memory>

namespace quillon::test {

// The mail sender and our component, with settings of the test's own that point
// at a server on 127.0.0.1 ("localhost" as its name); the window records what
// the operator would see.
class MailFixture : public TestEnvironment {
protected:
    // Generous: the peer may be slow to answer on a loaded machine.
    static constexpr std::chrono::milliseconds PatientTimeout{30000};

    void SetUp() override;

    // Stores a setting of section "Setup".
    void set(const char* key, const QString& value);
    bool send(const OutgoingMail& mail);

    std::unique_ptr<SettingsStore> store;
    SmtpClient client;
    RecordingMainWindow window;
};

} // namespace quillon::test
