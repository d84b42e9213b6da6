#pragma once

#include "mail/SmtpComponent.h"

#include <QString>

namespace quillon {

// The mail settings as the setup dialog's fields show them, not yet saved.
struct ShownMailSettings {
    QString mailHost;
    QString hostAddress;
    QString port;
    QString security;
    QString user;
    QString password;
    QString fromAddress;
    QString adminEmail;
};

// A component that sends with the shown settings instead of the stored ones.
// The mail sender reads the store as it always does; each property it takes
// from a setting is replaced here on its way to `inner`, so the test mail
// needs no copy of the settings anywhere, and the password stays in memory.
class ShownSettingsComponent final : public SmtpComponent {
public:
    ShownSettingsComponent(SmtpComponent& inner, ShownMailSettings shown);
    Q_DISABLE_COPY_MOVE(ShownSettingsComponent)

    void PutProperty(int dispId, const QVariant& value) override;
    int Invoke(int dispId) override { return m_inner.Invoke(dispId); }

private:
    SmtpComponent& m_inner;
    ShownMailSettings m_shown;
    QString m_sender;
};

} // namespace quillon
