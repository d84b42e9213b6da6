/*
 * Sends mail with settings held in memory by replacing property values on their way to the inner
 * component. PutProperty swaps in the shown value for the setting properties and passes other
 * values through, remembering the sender name as it goes by. Sender must therefore be put before
 * SenderAddress, which is built from that name.
 */
#include "ShownMailSettings.h"

#include "mail/LocalName.h"
#include "mail/MailSender.h"

namespace quillon {
namespace {

// As the mail sender reads the port setting: anything but a port gives 0,
// which the component refuses with a note.
int portNumber(const QString& text) {
    // Blanks around the number are accepted: " 587 " gives 587, while "0", "70000" and "smtp" all
    // give 0.
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

} // namespace

ShownSettingsComponent::ShownSettingsComponent(SmtpComponent& inner, ShownMailSettings shown)
    : m_inner(inner), m_shown(std::move(shown)) {
    // Listeners connect to this wrapper, so the inner component's signals are passed on as its
    // own.
    connect(&inner, &SmtpComponent::PacketReceived, this, &SmtpComponent::PacketReceived);
    connect(&inner, &SmtpComponent::WSAError, this, &SmtpComponent::WSAError);
    connect(&inner, &SmtpComponent::Notice, this, &SmtpComponent::Notice);
}

void ShownSettingsComponent::PutProperty(int dispId, const QVariant& value) {
    namespace Id = SmtpDispId;
    switch (dispId) {
    case Id::HostName:
        return m_inner.PutProperty(dispId, m_shown.mailHost);
    case Id::HostAddress:
        return m_inner.PutProperty(dispId, m_shown.hostAddress);
    case Id::Port:
        return m_inner.PutProperty(dispId, portNumber(m_shown.port));
    case Id::Sender:
        m_sender = value.toString();
        return m_inner.PutProperty(dispId, value);
    case Id::AdditionalHeaders:
        // The incoming value is dropped; the text is built afresh from the shown administrator
        // address.
        return m_inner.PutProperty(dispId, additionalHeaderText(m_shown.adminEmail));
    case Id::SenderAddress:
        return m_inner.PutProperty(dispId, senderAddressFor(m_sender, m_shown.fromAddress,
                                                            m_shown.adminEmail,
                                                            LocalName::fullyQualified()));
    case Id::Security:
        return m_inner.PutProperty(dispId, m_shown.security);
    case Id::AuthUser:
        return m_inner.PutProperty(dispId, m_shown.user);
    case Id::AuthPassword:
        return m_inner.PutProperty(dispId, m_shown.password);
    default:
        return m_inner.PutProperty(dispId, value);
    }
}

} // namespace quillon
