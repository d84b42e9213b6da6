#pragma once

#include <QString>

namespace quillon {

// How one mail ended, as the mail sender saw it: the callers decide from it
// what to record, retry or say.
struct MailOutcome {
    enum class Result {
        Sent,
        TransientFailure, // not taken; worth trying again later
        PermanentRefusal, // the server refused this mail for good (5xx to RCPT or DATA)
    };
    // The step the exchange ended at; Data for a sent mail.
    enum class Step { Connect, Hello, Mail, Recipient, Data };

    Result result = Result::TransientFailure;
    Step step = Step::Connect;
    // The server's reply code when it refused the step, else 0.
    int replyCode = 0;
    // The last line the server sent during that step, as shown; may be empty.
    QString replyLine;
    // The mail client's own explanation when it said why the step failed.
    QString explanation;
    // The whole text had left for the server when the exchange ended: a mail
    // that then got no answer may have been taken.
    bool textLeft = false;
    // The exchange was cut short because the program is stopping.
    bool givenUpForStop = false;
    // A refusal of the operator's own setup (the relay refused the client,
    // its login or its sender), not of this mail or its recipient: worth
    // trying again once the setup is mended.
    bool setupRefusal = false;
    // Not delivered yet but kept in the outbox, which tries it again later.
    bool keptForRetry = false;

    bool sent() const { return result == Result::Sent; }
    bool refusedForGood() const { return result == Result::PermanentRefusal; }
    // Not answered after its text had left: the server may have it.
    bool uncertain() const { return result == Result::TransientFailure && textLeft; }
};

} // namespace quillon
