/*
 * Answers one client connection's requests: answer() checks that a request keeps the protocol,
 * dispatch() picks a handler, and the handler returns a reply or throws through refuse(), which
 * becomes a reply with just a status. State builds up in order: greeting, context, then a system
 * or user login, with the require functions guarding each stage. Both logins are challenge and
 * proof: a begin request stores a one-time exchange in the session and the login request uses it
 * up. Node numbers, attachment locks and the memory budget for open texts are shared between
 * sessions, so whatever a session takes has to go back through releaseAll(), endLogin() or
 * closeFile().
 */
#include "Session.h"

#include "Crypto.h"
#include "PasswordHash.h"
#include "RecordCodec.h"
#include "SystemLogin.h"

namespace quillon::bbs {
namespace {

using protocol::Message;
using protocol::Op;
using protocol::ServerFileName;
using protocol::Value;
namespace Error = protocol::Error;

// Access arrives as a signed 32-bit number, so createFile() casts it before comparing: 0x80000000
// comes in as -2147483648.
constexpr std::uint32_t AccessRead = 0x80000000u;
constexpr std::uint32_t AccessWrite = 0x40000000u;
constexpr std::int32_t CreateAlways = 2;
constexpr std::int32_t OpenExisting = 3;

// The reply repeats the request's operation code, and refusals built in answer() do the same.
Message ok(const Message& request, std::vector<Value> values = {}) {
    return {request.op, Error::None, std::move(values)};
}

Message number(const Message& request, std::int32_t n) {
    return ok(request, {Value::ofNumber(n)});
}

template <typename Record> Message record(const Message& request, const Record& r) {
    return ok(request, {Value::ofBytes(recordBytes(r))});
}

// Ends the handler by throwing. The client gets the code alone, since the handlers that catch
// BbsError drop the text. Being noreturn, it lets callers use an optional right after testing it.
[[noreturn]] void refuse(std::int32_t code, const QString& why = QString()) {
    throw BbsError(code, why);
}

} // namespace

// The held node goes back before the request is looked at, so a caller holding 5 may ask for 5
// again and get it. The price is that a refused caller has lost its old node too, and must forget
// it.
std::optional<int> NodeTable::allocate(int requested, std::optional<int> held) {
    if (held)
        release(*held);
    if (requested > 0) {
        if (requested > MaxNode || m_used.contains(requested))
            return std::nullopt;
        m_used.insert(requested);
        return requested;
    }
    // Scans upward, so gaps are filled first: with 1, 2 and 4 in use the result is 3. With all
    // 1000 taken the loop runs out and the caller gets none.
    for (int node = 1; node <= MaxNode; ++node) {
        if (!m_used.contains(node)) {
            m_used.insert(node);
            return node;
        }
    }
    return std::nullopt;
}

void NodeTable::release(int node) {
    m_used.erase(node);
}

// Readers are counted per file, so each successful call needs its own unlock(). A refused call
// changes nothing and must not be unlocked.
bool FileLocks::lockRead(Key key) {
    if (m_writers.contains(key))
        return false;
    ++m_readers[key];
    return true;
}

// Neither lock waits: a conflict is reported at once and becomes a sharing violation for the
// client. A session's own read lock counts as well, so it cannot write an attachment it still has
// open for reading.
bool FileLocks::lockWrite(Key key) {
    if (m_writers.contains(key) || m_readers.contains(key))
        return false;
    m_writers.insert(key);
    return true;
}

// `writing` must say which kind of lock was taken, because readers and writers are kept apart.
void FileLocks::unlock(Key key, bool writing) {
    if (writing) {
        m_writers.erase(key);
        return;
    }
    // The entry has to go when the count reaches zero, because lockWrite() tests whether the key
    // is present and not its count. Two readers leave 2, then 1, then no entry, and only then can
    // a writer get in.
    if (const auto it = m_readers.find(key); it != m_readers.end() && --it->second <= 0)
        m_readers.erase(it);
}

// Compares with what is left instead of adding first, so a huge request cannot overflow the sum.
// An exact fit passes: with 30 of 32 MiB used, 2 MiB is granted and one byte more is refused. A
// refusal takes nothing.
bool MemoryBudget::take(qint64 bytes) {
    if (bytes > m_limit - m_used)
        return false;
    m_used += bytes;
    return true;
}

// The store and the shared state are held by reference and must outlive the session, whose
// destructor still gives things back to them.
Session::Session(BbsStore& store, SharedState& shared, Log log)
    : m_store(store), m_shared(shared), m_nodes(shared.nodes), m_log(std::move(log)) {}

// A connection may end without logging out, so the node, locks and budget it still holds are
// returned here for the other sessions.
Session::~Session() {
    releaseAll();
}

// Separates two kinds of failure. A request that breaks the protocol yields no answer and a reason
// in `why`; one that is well formed but refused yields an answer with an error status, and the
// connection goes on.
std::optional<Message> Session::answer(const Message& request, QString& why,
                                       std::optional<PasswordCheck>* check) {
    // Has to come before the cast and opName(), which are meant for known operations.
    if (request.op < protocol::FirstOp || request.op > protocol::LastOp) {
        why = QStringLiteral("unknown operation %1").arg(request.op);
        return std::nullopt;
    }
    const Op op = Op(request.op);
    if (request.status != Error::None) {
        why =
            QStringLiteral("request %1 carries a status").arg(QLatin1String(protocol::opName(op)));
        return std::nullopt;
    }
    // The handlers index r.values without checking the count or kind, so they rely on this test
    // having passed.
    if (!protocol::matchesShape(request, protocol::requestShape(op))) {
        why = QStringLiteral("values of %1 do not fit it").arg(QLatin1String(protocol::opName(op)));
        return std::nullopt;
    }
    if (!m_greeted && op != Op::Hello) {
        why = QStringLiteral("%1 before the greeting").arg(QLatin1String(protocol::opName(op)));
        return std::nullopt;
    }
    try {
        // With `check` given, the proof is just handed out and the message returned here is a
        // placeholder; the real answer comes from finishLogin(). Without a context loginCheck()
        // throws before `check` is assigned, and the refusal itself is the answer.
        if (op == Op::LoginUser && check) {
            *check = loginCheck(request);
            return Message{request.op, Error::None, {}};
        }
        return dispatch(request);
    } catch (const BbsError& e) {
        // Nothing is rolled back: steps a handler took before refusing stay, such as the previous
        // login ended by a failed new one.
        return Message{request.op, e.code(), {}};
    } catch (const std::exception& e) {
        // Storage, hashing or memory failed: this call fails, the server and the
        // other clients go on.
        m_log(QStringLiteral("failure in %1: %2")
                  .arg(QLatin1String(protocol::opName(op)), QString::fromStdString(e.what())));
        return Message{request.op, Error::ServerFailure, {}};
    }
}

Message Session::dispatch(const Message& r) {
    switch (Op(r.op)) {
    case Op::Hello:
        return hello(r);
    case Op::CreateContext:
        return createContext(r);
    case Op::DeleteContext:
        return deleteContext(r);
    case Op::LoginSystem:
        return loginSystem(r);
    case Op::AllocateNode:
        return allocateNode(r);
    case Op::GetNode:
        return getNode(r);
    case Op::LookupName:
        return lookupName(r);
    case Op::LoginUser: {
        // Without a caller to hold a failure back, the check runs here.
        const PasswordCheck check = loginCheck(r);
        return finishLogin(r, check, verifyLogin(check));
    }
    case Op::BeginSystemLogin:
        return beginSystemLogin(r);
    case Op::BeginUserLogin:
        return beginUserLogin(r);
    case Op::LogoutUser:
        return logoutUser(r);
    case Op::GetUserById:
        return getUserById(r);
    case Op::AddNewUser:
        return addNewUser(r);
    case Op::GetMakewild:
        return getMakewild(r);
    case Op::GetSecurityProfileCount:
        return profileCount(r);
    case Op::GetSecurityProfileByIndex:
        return profileByIndex(r);
    case Op::GetConferenceCount:
        return conferenceCount(r);
    case Op::GetLastConference:
        return lastConference(r);
    case Op::GetConfDesc:
        return confDesc(r);
    case Op::GetHighMessageNumber:
        return highMessageNumber(r);
    case Op::GetFirstUnread:
        return firstUnread(r);
    case Op::GetNextConferenceUnread:
        return nextConferenceUnread(r);
    case Op::GetMessageById:
        return messageById(r);
    case Op::MarkMessageRead:
        return markRead(r);
    case Op::DeleteMessage:
        return deleteMessage(r);
    case Op::AddMessage:
        return addMessage(r);
    case Op::ExistFile:
        return existFile(r);
    case Op::GetText:
        return getText(r);
    case Op::CreateFile:
        return createFile(r);
    case Op::ReadFile:
        return readFile(r);
    case Op::WriteFile:
        return writeFile(r);
    case Op::CloseHandle:
        return closeHandle(r);
    }
    // Reached by an operation inside the accepted range that has no case above.
    refuse(Error::InvalidFunction);
}

void Session::requireContext() const {
    if (!m_context)
        refuse(Error::InvalidFunction);
}

// Checks the context first, then accepts either kind of login. Handlers that need a particular
// user must look at m_login themselves.
void Session::requireLogin() const {
    requireContext();
    if (m_login == Login::None)
        refuse(Error::InvalidFunction);
}

// With a context but no system login the answer is access denied, whether a user or nobody is
// logged in.
void Session::requireSystem() const {
    requireContext();
    if (m_login != Login::System)
        refuse(Error::AccessDenied);
}

// Serves both DeleteContext and the destructor, so it must bear being run twice. The greeting and
// the record of past logins stay, and the client may create a new context on the same connection.
void Session::releaseAll() {
    if (m_node)
        m_nodes.release(*m_node);
    // The number must be forgotten: on a second run another session may already own that node, and
    // releasing it again would take it away from that session.
    m_node.reset();
    endLogin();
    m_context = false;
}

// Files opened under a login are the login's: they close with it.
void Session::endLogin() {
    // Runs before each new login attempt as well as at logout, so a failed attempt leaves the
    // client logged out. m_userId keeps its old value and means something only while m_login is
    // User.
    m_login = Login::None;
    // Dropping the map entries alone would return neither the lock nor the budget, so each file is
    // closed first.
    for (auto& [handle, file] : m_files)
        closeFile(file);
    m_files.clear();
}

// Repeating the call does no harm: the lock flag is cleared and the empty content gives back zero
// bytes.
void Session::closeFile(OpenFile& file) {
    if (file.locked)
        m_shared.files.unlock({file.name.conference, file.name.messageId}, file.writing);
    file.locked = false;
    // The content's size is exactly what openForReading() took from the budget, so it must be
    // given back before the clear. Attachments keep no content here and give back zero.
    m_shared.openTexts.give(file.content.size());
    file.content.clear();
}

// The version must match exactly; there is no negotiation. After a mismatch the session stays
// ungreeted and the client may send another greeting.
Message Session::hello(const Message& r) {
    if (r.values[0].number != protocol::Version)
        refuse(Error::InvalidParameter);
    m_greeted = true;
    return number(r, protocol::Version);
}

// Creating a context again changes nothing: login, node and open files stay.
Message Session::createContext(const Message& r) {
    m_context = true;
    return ok(r);
}

Message Session::deleteContext(const Message& r) {
    releaseAll();
    return ok(r);
}

// A second challenge replaces the first, so a proof made for the earlier nonce no longer matches.
Message Session::beginSystemLogin(const Message& r) {
    requireContext();
    m_systemNonce = protocol::crypto::randomBytes(protocol::LoginNonceBytes);
    return ok(r, {Value::ofBytes(m_systemNonce)});
}

// Checks the client's proof against one computed here from the system key, the stored nonce, the
// client's first value and the channel binding. The answer carries the server's proof from the
// same inputs.
Message Session::loginSystem(const Message& r) {
    requireContext();
    endLogin();
    // A server nonce answers one proof only, right or wrong.
    const std::string serverNonce = std::exchange(m_systemNonce, std::string());
    const QByteArray key = m_store.systemKey();
    // An empty nonce means that no challenge was asked for or that it has been used already.
    // Without a key or a channel binding no system login can succeed.
    if (serverNonce.empty() || m_channelBinding.empty() || key.isEmpty()) {
        m_log(QStringLiteral("system login refused: no challenge or no key"));
        refuse(Error::LogonFailure);
    }
    const protocol::SystemLoginProofs proofs = protocol::systemLoginProofs(
        key.toStdString(), serverNonce, r.values[0].bytes, m_channelBinding);
    if (!protocol::crypto::sameBytes(proofs.client, r.values[1].bytes)) {
        m_log(QStringLiteral("system login refused"));
        refuse(Error::LogonFailure);
    }
    m_login = Login::System;
    // These two flags describe the connection, not the current login: logout and DeleteContext
    // leave them set.
    m_provedSystemKey = true;
    m_hasLoggedIn = true;
    m_log(QStringLiteral("system login"));
    return ok(r, {Value::ofBytes(proofs.server)});
}

// Zero asks for the lowest free node; 1 to MaxNode asks for that one.
Message Session::allocateNode(const Message& r) {
    requireContext();
    const int requested = r.values[0].number;
    if (requested < 0 || requested > NodeTable::MaxNode)
        refuse(Error::InvalidParameter);
    const auto node = m_nodes.allocate(requested, m_node);
    // Stored even when empty, because allocate() has already given the old node back. A client
    // that holds 3 and is refused 7 ends up with no node; keeping 3 here would later release a
    // node that another session may have taken.
    m_node = node;
    if (!node) {
        m_log(QStringLiteral("node %1 refused: in use").arg(requested));
        refuse(Error::NoSystemResources);
    }
    m_log(QStringLiteral("node %1 allocated").arg(*node));
    return ok(r);
}

Message Session::getNode(const Message& r) {
    requireContext();
    if (!m_node)
        refuse(Error::NotFound);
    return number(r, *m_node);
}

// Needs a context but no login, since a user login starts from the numeric id and the client may
// know just the name.
Message Session::lookupName(const Message& r) {
    requireContext();
    const auto user = m_store.userByName(textFromWire(r.values[0].bytes));
    if (!user)
        refuse(Error::NoSuchUser);
    return record(r, userEntry(user->id, user->name));
}

// An unknown user gets credentials that no proof matches, so that the exchange
// goes on as for a known one.
protocol::ScramCredentials Session::credentialsOf(int userId) {
    // Falls through both for an id without a user and for a stored hash that yields no
    // credentials.
    if (const auto user = m_store.userById(userId))
        if (const auto credentials = scramCredentials(user->passwordHash))
            return *credentials;
    namespace crypto = protocol::crypto;
    // The salt comes from the system key and the id, so repeated requests for one unknown id see
    // the same 16 bytes, as they would for a real user. The two random keys may differ each time,
    // as no proof is meant to match them.
    const std::string seed = m_store.systemKey().toStdString() + std::to_string(userId);
    return {100000, crypto::hmacSha256(seed, "unknown user salt").substr(0, 16),
            crypto::randomBytes(32), crypto::randomBytes(32)};
}

// Starts the exchange that verifyLogin() finishes. Any current login and any earlier exchange end
// first, even if this request is then refused.
Message Session::beginUserLogin(const Message& r) {
    requireContext();
    endLogin();
    m_scram.reset();
    if (m_channelBinding.empty())
        refuse(Error::LogonFailure);
    protocol::ScramServer scram(m_channelBinding);
    const int userId = r.values[0].number;
    // The name inside the SCRAM message must be the id in plain decimal: for user 17 it is "17",
    // and "017" is refused.
    if (scram.userOf(r.values[1].bytes) != std::to_string(userId))
        refuse(Error::InvalidParameter);
    const std::string serverFirst = scram.firstMessage(credentialsOf(userId));
    // Kept only once the first message has been made, so a failure above leaves no half-begun
    // exchange.
    m_scram.emplace(std::move(scram));
    m_scramUserId = userId;
    return ok(r, {Value::ofBytes(serverFirst)});
}

// Copies the id and proof out of the request, so that they can be verified after the request
// itself is gone.
PasswordCheck Session::loginCheck(const Message& r) {
    requireContext();
    endLogin();
    return {r.values[0].number, r.values[1].bytes};
}

std::optional<std::string> Session::verifyLogin(const PasswordCheck& check) {
    // The exchange begun is used up by this proof, right or wrong.
    std::optional<protocol::ScramServer> scram = std::exchange(m_scram, std::nullopt);
    // The exchange counts only for the user it was begun for. It is already used up here, so a
    // proof sent for another id also costs the client its exchange and it must begin again.
    if (!scram || m_scramUserId != check.userId)
        return std::nullopt;
    return scram->finalMessage(check.clientFinal);
}

// Catches its own failures because the server may call it outside answer(); the caller gets a
// message either way.
Message Session::finishLogin(const Message& r, const PasswordCheck& check,
                             const std::optional<std::string>& serverFinal) {
    try {
        // The user is read now and the context tested again, as either may have gone since
        // loginCheck() ran.
        const auto user = serverFinal ? m_store.userById(check.userId) : std::nullopt;
        if (!user || !m_context) {
            m_log(QStringLiteral("login refused for user %1").arg(check.userId));
            refuse(Error::LogonFailure);
        }
        // Closes whatever a login made since loginCheck() may have opened, so no file passes to
        // the new user.
        endLogin();
        m_login = Login::User;
        m_hasLoggedIn = true;
        m_userId = user->id;
        m_log(QStringLiteral("user %1 (%2) logged in").arg(user->id).arg(user->name));
        return ok(r,
                  {Value::ofBytes(recordBytes(userRecord(*user))), Value::ofBytes(*serverFinal)});
    } catch (const BbsError& e) {
        return Message{r.op, e.code(), {}};
    } catch (const std::exception& e) {
        m_log(QStringLiteral("failure in LoginUser: %1").arg(QString::fromStdString(e.what())));
        return Message{r.op, Error::ServerFailure, {}};
    }
}

Message Session::logoutUser(const Message& r) {
    requireLogin();
    // Logged first, because endLogin() clears the login kind this line tests.
    m_log(m_login == Login::System ? QStringLiteral("system logged out")
                                   : QStringLiteral("user %1 logged out").arg(m_userId));
    endLogin();
    return ok(r);
}

Message Session::getUserById(const Message& r) {
    requireLogin();
    const auto user = m_store.userById(r.values[0].number);
    if (!user)
        refuse(Error::NoSuchUser);
    return ok(r, {Value::ofBytes(recordBytes(userRecord(*user))), Value::ofNumber(0)});
}

// Takes the name, the password and the first security profile from the record; its other fields
// are ignored.
Message Session::addNewUser(const Message& r) {
    requireSystem();
    const auto user = recordFrom<UserRecord>(r.values[0].bytes);
    const QString name = fieldText(user.identity.userName);
    const int id =
        m_store.addUser(name, fieldText(user.password), fieldText(user.securityProfiles[0]));
    m_log(QStringLiteral("user %1 (%2) added").arg(id).arg(name));
    return ok(r);
}

Message Session::getMakewild(const Message& r) {
    requireSystem();
    return record(r, systemConfiguration(m_store.bbsName(), m_store.sysopName()));
}

Message Session::profileCount(const Message& r) {
    requireSystem();
    return number(r, std::int32_t(m_store.profiles().size()));
}

// Indexes run from 0 to the count less one. The list is fetched anew for each call, so an index
// from an earlier count may no longer exist and is then not found.
Message Session::profileByIndex(const Message& r) {
    requireSystem();
    const QStringList profiles = m_store.profiles();
    const int index = r.values[0].number;
    if (index < 0 || index >= profiles.size())
        refuse(Error::NotFound);
    return record(r, securityProfile(profiles.at(index)));
}

Message Session::conferenceCount(const Message& r) {
    requireLogin();
    return number(r, m_store.conferenceCount());
}

Message Session::lastConference(const Message& r) {
    requireLogin();
    return number(r, m_store.lastConference());
}

Message Session::confDesc(const Message& r) {
    requireLogin();
    const auto conference = m_store.conference(r.values[0].number);
    if (!conference)
        refuse(Error::NotFound);
    return record(r, conferenceDescription(*conference));
}

Message Session::highMessageNumber(const Message& r) {
    requireLogin();
    const int conference = r.values[0].number;
    if (!m_store.conference(conference))
        refuse(Error::NotFound);
    return number(r, m_store.highMessageNumber(conference));
}

// The system login has no read state of its own, so it gets -1 without asking the store.
Message Session::firstUnread(const Message& r) {
    requireLogin();
    if (m_login != Login::User)
        return number(r, -1);
    return number(r, m_store.firstUnread(r.values[0].number, m_userId));
}

Message Session::nextConferenceUnread(const Message& r) {
    requireLogin();
    if (m_login != Login::User)
        return number(r, -1);
    return number(r, m_store.nextConferenceUnread(r.values[0].number, m_userId));
}

// Rights follow the login that really posted a message and its addressee. The
// sender a message names is only a claim: a forwarded copy names the original
// sender, who must not read, delete or rewrite the copy.
bool Session::isParty(const MessageRow& message) const {
    // Must come first: under a system login m_userId may still hold the id of an earlier user.
    if (m_login == Login::System)
        return true;
    return message.toId == m_userId || message.posterId == m_userId;
}

// The common gate for reading, marking, deleting and opening files. Outside conference 0 any login
// may see a message, so callers that change something need a check of their own.
MessageRow Session::visibleMessage(int conference, int id) {
    requireLogin();
    const auto message = m_store.message(conference, id);
    if (!message)
        refuse(Error::NotFound);
    // Personal mail is for its poster and addressee alone.
    if (conference == 0 && !isParty(*message))
        refuse(Error::AccessDenied);
    return *message;
}

int Session::linkOf(int conference, int id) {
    if (m_login != Login::User)
        return 0;
    return m_store.highestUnreadBelow(conference, m_userId, id);
}

Message Session::messageById(const Message& r) {
    requireLogin();
    const int conference = r.values[0].number;
    const int id = r.values[1].number;
    // Id 0 names no stored message but the start of the unread chain. INT32_MAX as the upper bound
    // makes the link the highest unread message: with 4 and 9 unread it is 9, and message 9 then
    // links to 4.
    if (id == 0) {
        if (!m_store.conference(conference))
            refuse(Error::NotFound);
        return record(r, anchorHeader(conference, linkOf(conference, INT32_MAX)));
    }
    const MessageRow message = visibleMessage(conference, id);
    return record(r, messageHeader(message, linkOf(conference, id)));
}

// The client's header serves just to name the message; the decision below uses the stored row.
Message Session::markRead(const Message& r) {
    const auto header = recordFrom<MessageHeader>(r.values[0].bytes);
    const MessageRow message = visibleMessage(header.conference, header.messageId);
    // Read or unread is the addressee's state; anyone else marking changes nothing.
    if (m_login == Login::System || message.toId == m_userId)
        m_store.setRead(message.conference, message.id, true);
    return ok(r);
}

Message Session::deleteMessage(const Message& r) {
    const auto header = recordFrom<MessageHeader>(r.values[0].bytes);
    const MessageRow message = visibleMessage(header.conference, header.messageId);
    // visibleMessage() tests this for personal mail alone, so without the check here any user
    // could delete messages in the other conferences.
    if (!isParty(message))
        refuse(Error::AccessDenied);
    m_store.deleteMessage(message.conference, message.id);
    return ok(r);
}

// A name wins over an id, and the id is used only when the name is empty. In a conference other
// than 0 a message may have no addressee at all.
void Session::setAddressee(const MessageHeader& header, NewMessage& post) {
    const QString toName = fieldText(header.addressee.userName);
    if (!toName.isEmpty()) {
        if (const auto user = m_store.userByName(toName)) {
            // Takes the stored spelling of the name, not the one the client typed.
            post.toId = user->id;
            post.toName = user->name;
        } else {
            post.toName = toName; // an address outside the BBS
        }
    } else if (const auto user = m_store.userById(header.addressee.userId);
               user && header.addressee.userId > 0) {
        post.toId = user->id;
        post.toName = user->name;
    } else if (post.conference == 0) {
        refuse(Error::InvalidParameter, QStringLiteral("personal mail needs an addressee"));
    }
}

// Must run after setAddressee(), since mail leaves the BBS exactly when conference 0 has no local
// addressee set.
void Session::setSender(const MessageHeader& header, NewMessage& post) {
    // A user posts to the BBS's users in their own name. Only mail that leaves
    // the BBS keeps the sender the caller gave, as a forwarded copy must.
    const bool leavesBbs = post.conference == 0 && !post.toId;
    if (m_login == Login::System || leavesBbs) {
        post.fromId = header.sender.userId;
        post.fromName = fieldText(header.sender.userName);
    } else {
        const auto me = m_store.userById(m_userId);
        if (!me)
            refuse(Error::NoSuchUser);
        post.fromId = me->id;
        post.fromName = me->name;
    }
    // Recorded apart from the sender fields, so a user who sends a copy under another name still
    // counts as its poster in isParty().
    if (m_login == Login::User)
        post.posterId = m_userId;
}

Message Session::addMessage(const Message& r) {
    requireLogin();
    const auto header = recordFrom<MessageHeader>(r.values[0].bytes);
    NewMessage post;
    post.conference = header.conference;
    if (!m_store.conference(post.conference))
        refuse(Error::NotFound);
    setAddressee(header, post);
    setSender(header, post);
    post.subject = fieldText(header.subject);
    post.attachmentName = fieldText(header.attachmentName);
    post.text = textFromWire(r.values[1].bytes);
    post.flag = header.flag;
    // Forwarding posts the copy with the original's addressee entry: the login's own.
    post.forwardedCopy =
        m_login == Login::User && !post.toId && header.addressee.userId == m_userId;
    const int id = m_store.post(post);
    // Announced only after the post is stored, so that whoever is woken can find the message.
    OutboundEvents::instance().messageAdded();
    // Read back so that the header returned shows the message as stored, including its new id.
    const auto stored = m_store.message(post.conference, id);
    if (!stored)
        refuse(Error::ServerFailure);
    return record(r, messageHeader(*stored, 0));
}

// The login is checked first, so a client without one learns nothing about whether its path is
// valid.
ServerFileName Session::parsePath(const std::string& bytes) const {
    requireLogin();
    const auto name = protocol::parseServerFileName(bytes);
    if (!name)
        refuse(Error::InvalidName);
    return *name;
}

// The whole file, for a reader that takes it at once: its size is checked
// before anything of it is loaded.
QByteArray Session::fileContent(const ServerFileName& name) {
    const MessageRow message = visibleMessage(name.conference, name.messageId);
    if (name.kind == ServerFileName::Kind::MessageText) {
        // Measured after conversion, because the limit applies to the bytes sent and not to the
        // characters of the text.
        const std::string text = textToWire(message.text);
        if (text.size() > protocol::MaxTextBytes)
            refuse(Error::FileTooLarge);
        return QByteArray(text.data(), qsizetype(text.size()));
    }
    const auto size = m_store.attachmentSize(name.conference, name.messageId);
    if (!size)
        refuse(Error::FileNotFound);
    if (*size > qint64(protocol::MaxTextBytes))
        refuse(Error::FileTooLarge);
    // Asked separately from the size, so the attachment may be missing here even though a size was
    // found.
    const auto attachment = m_store.attachment(name.conference, name.messageId);
    if (!attachment)
        refuse(Error::FileNotFound);
    return *attachment;
}

Message Session::existFile(const Message& r) {
    const ServerFileName name = parsePath(r.values[0].bytes);
    const MessageRow message = visibleMessage(name.conference, name.messageId);
    // A visible message has a text in any case; only an attachment can be absent.
    if (name.kind == ServerFileName::Kind::Attachment && !message.hasAttachment)
        refuse(Error::FileNotFound);
    return ok(r);
}

Message Session::getText(const Message& r) {
    const QByteArray content = fileContent(parsePath(r.values[0].bytes));
    // Tests the bytes really loaded, which were fetched after fileContent() had checked the size.
    if (std::size_t(content.size()) > protocol::MaxTextBytes)
        refuse(Error::FileTooLarge);
    return ok(r, {Value::ofBytes(content.constData(), std::size_t(content.size()))});
}

// The two kinds are held differently. A message text is copied whole and charged to the shared
// budget, so later changes do not touch it; an attachment stays in the store, is read in blocks
// and needs a read lock while open.
Session::OpenFile Session::openForReading(const ServerFileName& name) {
    OpenFile file;
    file.name = name;
    if (name.kind == ServerFileName::Kind::MessageText) {
        file.content = fileContent(name);
        // On refusal nothing was taken, and the loaded text goes with the local variable.
        if (!m_shared.openTexts.take(file.content.size())) {
            m_log(QStringLiteral("open refused: open texts hold %1 bytes")
                      .arg(m_shared.openTexts.used()));
            refuse(Error::NoSystemResources);
        }
        return file;
    }
    // Called for its checks; the row itself is not needed.
    visibleMessage(name.conference, name.messageId);
    const auto size = m_store.attachmentSize(name.conference, name.messageId);
    if (!size)
        refuse(Error::FileNotFound);
    if (*size > MaxAttachmentBytes)
        refuse(Error::FileTooLarge);
    // Comes last, so the refusals above leave no lock behind.
    if (!m_shared.files.lockRead({name.conference, name.messageId}))
        refuse(Error::SharingViolation);
    file.locked = true;
    return file;
}

Session::OpenFile Session::openForWriting(const ServerFileName& name) {
    const MessageRow message = visibleMessage(name.conference, name.messageId);
    // Only an attachment can be written, and only by the login that posted it.
    const bool mayWrite = m_login == Login::System || message.posterId == m_userId;
    if (name.kind != ServerFileName::Kind::Attachment || !mayWrite)
        refuse(Error::AccessDenied);
    // The lock must be held before startAttachment(), which empties the file, or a reader could
    // lose it halfway through.
    if (!m_shared.files.lockWrite({name.conference, name.messageId}))
        refuse(Error::SharingViolation);
    OpenFile file;
    file.name = name;
    file.writing = true;
    file.locked = true;
    try {
        m_store.startAttachment(name.conference, name.messageId);
    } catch (...) {
        // The file is not in m_files yet, so endLogin() would not find it; its lock has to be
        // returned here.
        closeFile(file);
        throw;
    }
    file.writeMark = AttachmentWriteMark(name.conference, name.messageId);
    return file;
}

Message Session::createFile(const Message& r) {
    const ServerFileName name = parsePath(r.values[0].bytes);
    const auto access = static_cast<std::uint32_t>(r.values[1].number);
    const std::int32_t disposition = r.values[3].number;
    // Tested before opening, so a client at the limit neither takes a lock nor empties an
    // attachment.
    if (m_files.size() >= MaxOpenFiles)
        refuse(Error::NoSystemResources);
    OpenFile file;
    // Two combinations are served: read an existing file, or write a new one from the start. The
    // third value of the request is not looked at.
    if (access == AccessRead && disposition == OpenExisting)
        file = openForReading(name);
    else if (access == AccessWrite && disposition == CreateAlways)
        file = openForWriting(name);
    else
        refuse(Error::InvalidParameter);
    const int handle = m_nextHandle++;
    if (m_nextHandle <= 0)
        m_nextHandle = 1;
    // From here on the session owns the file, and closeHandle() or endLogin() gives back what it
    // holds.
    m_files[handle] = std::move(file);
    return number(r, handle);
}

Message Session::readFile(const Message& r) {
    requireLogin();
    const auto it = m_files.find(r.values[0].number);
    if (it == m_files.end() || it->second.writing)
        refuse(Error::InvalidHandle);
    // A negative count must not reach mid(), where -1 means all the rest and would get past the
    // block limit.
    if (r.values[1].number < 0)
        refuse(Error::InvalidParameter);
    OpenFile& file = it->second;
    // A request above the block limit gets a shorter block and no error, so the client has to go
    // by the size it receives. At the end of a text the block is empty.
    const int wanted = std::min<int>(r.values[1].number, int(protocol::MaxBlockBytes));
    QByteArray block;
    if (file.name.kind == ServerFileName::Kind::MessageText) {
        block = file.content.mid(file.position, wanted);
        file.position += block.size();
    } else {
        block = m_store.readAttachment(file.name.conference, file.name.messageId, file.at, wanted);
    }
    return ok(r, {Value::ofBytes(block.constData(), std::size_t(block.size()))});
}

// Blocks are appended in the order they arrive; there is no position to set.
Message Session::writeFile(const Message& r) {
    requireLogin();
    const auto it = m_files.find(r.values[0].number);
    if (it == m_files.end() || !it->second.writing)
        refuse(Error::InvalidHandle);
    OpenFile& file = it->second;
    const std::string& block = r.values[1].bytes;
    // The only writer of the file, which it emptied: what it wrote is the file.
    if (file.written + qint64(block.size()) > MaxAttachmentBytes)
        refuse(Error::FileTooLarge);
    if (!m_store.message(file.name.conference, file.name.messageId))
        refuse(Error::FileNotFound); // deleted while open
    m_store.appendAttachment(file.name.conference, file.name.messageId,
                             QByteArray(block.data(), qsizetype(block.size())));
    // Counted after the append, so a block that failed to be stored does not use up the limit.
    file.written += qint64(block.size());
    return number(r, std::int32_t(block.size()));
}

Message Session::closeHandle(const Message& r) {
    requireLogin();
    const auto it = m_files.find(r.values[0].number);
    if (it == m_files.end())
        refuse(Error::InvalidHandle);
    // Returns the lock and budget first; the write mark is not touched there and goes when the
    // entry is erased.
    closeFile(it->second);
    m_files.erase(it);
    return ok(r);
}

} // namespace quillon::bbs
