// The two logins' proofs, between a client and a server object: what passes,
// and that nothing a listener could record or a server could invent passes.

#include "Scram.h"
#include "Crypto.h"
#include "SystemLogin.h"

#include <gtest/gtest.h>

using namespace quillon::protocol;

namespace {

const std::string Binding(32, 'b');

// The password is normalised just as on the client side, or the derived keys would differ. The
// salt is random, so two calls with the same password give different credentials.
ScramCredentials credentials(const std::string& password, int iterations = 2) {
    const std::string salt = crypto::randomBytes(16);
    return credentialsFromSalted(
        crypto::pbkdf2Sha256(normalisedPassword(password), salt, iterations), salt, iterations);
}

// A run that stops early keeps these defaults, so an empty clientFinal means that the client sent
// no proof.
struct Outcome {
    std::string clientFinal;
    std::optional<std::string> serverFinal;
    bool clientAccepts = false;
};

// Plays both sides in protocol order. userOf has to come before firstMessage: it is the call that
// hands the server the client's opening message.
Outcome exchange(const ScramCredentials& stored, const std::string& password,
                 const std::string& clientBinding = Binding,
                 const std::string& serverBinding = Binding) {
    ScramClient client("7", normalisedPassword(password), clientBinding);
    ScramServer server(serverBinding);
    Outcome run;
    if (server.userOf(client.firstMessage()) != "7")
        return run;
    const auto final = client.finalMessage(server.firstMessage(stored));
    if (!final)
        return run;
    run.clientFinal = *final;
    run.serverFinal = server.finalMessage(*final);
    run.clientAccepts = run.serverFinal && client.acceptsServerFinal(*run.serverFinal);
    return run;
}

TEST(ScramTest, TheRightPasswordOnTheSameChannelAndNothingElse) {
    // Normalising removes letter case and padding, so "bRAMBLE   " matches credentials made from
    // "Bramble". Both binding cases use the right password, which leaves the channel alone to
    // decide them.
    const ScramCredentials stored = credentials("Bramble");
    const struct {
        const char* name;
        std::string password;
        std::string clientBinding;
        bool admitted;
    } cases[] = {
        {"right password", "Bramble", Binding, true},
        {"any letter case, padded", "bRAMBLE   ", Binding, true},
        {"wrong password", "Brambl", Binding, false},
        {"proof made for another TLS channel", "Bramble", std::string(32, 'x'), false},
        {"no channel binding", "Bramble", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = exchange(stored, c.password, c.clientBinding);
        EXPECT_EQ(run.serverFinal.has_value(), c.admitted);
        EXPECT_EQ(run.clientAccepts, c.admitted);
        EXPECT_EQ(run.clientFinal.find("BRAMBLE"), std::string::npos);
    }
}

TEST(ScramTest, ARecordedProofIsWorthNothingInAnotherExchange) {
    const ScramCredentials stored = credentials("pw");
    const Outcome recorded = exchange(stored, "pw");
    ASSERT_TRUE(recorded.serverFinal);

    ScramClient client("7", normalisedPassword("pw"), Binding);
    ScramServer server(Binding);
    ASSERT_TRUE(server.userOf(client.firstMessage()));
    // The message itself is not needed. The call moves this server on to expecting a proof, so the
    // recorded one is refused for its nonce and not for a skipped step.
    server.firstMessage(stored);
    EXPECT_FALSE(server.finalMessage(recorded.clientFinal)) << "a fresh server nonce";

    // And one proof per exchange: the right one cannot be tried twice.
    ScramClient again("7", normalisedPassword("pw"), Binding);
    ScramServer once(Binding);
    ASSERT_TRUE(once.userOf(again.firstMessage()));
    const auto final = again.finalMessage(once.firstMessage(stored));
    ASSERT_TRUE(final);
    // The same message is accepted here, so the refusal on the next line can only come from its
    // reuse.
    EXPECT_TRUE(once.finalMessage(*final));
    EXPECT_FALSE(once.finalMessage(*final));
}

TEST(ScramTest, TheClientRefusesAServerThatDoesNotHoldItsKeys) {
    // A server with credentials of another password signs wrongly; one that
    // changes the client's nonce or asks for absurd work is not answered.
    ScramClient client("7", normalisedPassword("pw"), Binding);
    ScramServer impostor(Binding);
    ASSERT_TRUE(impostor.userOf(client.firstMessage()));
    // The client still answers: it cannot tell from the server's first message that the
    // credentials belong to another password.
    const auto final = client.finalMessage(impostor.firstMessage(credentials("other")));
    ASSERT_TRUE(final);
    EXPECT_FALSE(impostor.finalMessage(*final));
    // Well-formed base64 of 32 bytes, so it must be refused for its value and not its form.
    EXPECT_FALSE(client.acceptsServerFinal("v=" + crypto::toBase64(std::string(32, 'v'))));

    // Where %s stands, the client's own nonce is filled in and extended by 1. The nonce is then
    // acceptable, and the refusal must come from the rest: zero iterations, too many, a salt that
    // is not base64, or no salt. The first entry keeps a foreign nonce.
    for (const std::string serverFirst :
         {"r=someoneelse,s=c2FsdA==,i=1", "r=%s1,s=c2FsdA==,i=0", "r=%s1,s=c2FsdA==,i=99999999",
          "r=%s1,s=!!,i=1", "r=%s1,i=1"}) {
        ScramClient c("7", normalisedPassword("pw"), Binding);
        const std::string first = c.firstMessage();
        // The 3 skips ",r=" itself; the nonce is taken to run to the end of the message.
        const std::string nonce = first.substr(first.find(",r=") + 3);
        std::string answer = serverFirst;
        if (const auto at = answer.find("%s"); at != std::string::npos)
            answer.replace(at, 2, nonce);
        EXPECT_FALSE(c.finalMessage(answer)) << serverFirst;
    }
}

TEST(ScramTest, SystemLoginProofsDependOnKeyNoncesAndChannel) {
    const std::string key = "0123456789abcdef";
    const auto base = systemLoginProofs(key, "s", "c", Binding);
    EXPECT_NE(base.client, base.server);
    EXPECT_EQ(base.client.find(key), std::string::npos);
    // Each variant changes one input and keeps the other three, so an input left out of the proof
    // would show up as an equal result.
    for (const auto& other :
         {systemLoginProofs("another key", "s", "c", Binding),
          systemLoginProofs(key, "S", "c", Binding), systemLoginProofs(key, "s", "C", Binding),
          systemLoginProofs(key, "s", "c", std::string(32, 'x'))})
        EXPECT_NE(other.client, base.client);
}

} // namespace
