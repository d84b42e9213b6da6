#pragma once

// What one client connection may do and has done: its context, login, node and
// open server files. Turns each request into its answer; knows nothing of
// sockets, so it is tested and fuzzed without a network.

#include "BbsStore.h"
#include "Protocol.h"
#include "Scram.h"
#include "ServerFileName.h"
#include "ServerRecords.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace quillon::bbs {

// The nodes of the BBS: each connection that asks gets its own.
class NodeTable final {
public:
    static constexpr int MaxNode = 1000;
    // `requested` 0 takes the lowest free node; another number takes that node
    // when it is free. `held` is the caller's current node, given back first.
    std::optional<int> allocate(int requested, std::optional<int> held);
    void release(int node);

private:
    std::set<int> m_used;
};

// Who has which attachment open, across all connections: any number of
// readers or one writer, so two writers cannot build one file past its limit
// or interleave their blocks, and no one reads a file while it is rewritten.
class FileLocks final {
public:
    using Key = std::pair<int, int>; // conference, message id
    bool lockRead(Key key);
    bool lockWrite(Key key);
    void unlock(Key key, bool writing);

private:
    std::map<Key, int> m_readers;
    std::set<Key> m_writers;
};

// Memory that open message texts may hold, shared by all connections.
class MemoryBudget final {
public:
    explicit MemoryBudget(qint64 limit) : m_limit(limit) {}
    bool take(qint64 bytes);
    void give(qint64 bytes) { m_used -= bytes; }
    qint64 used() const { return m_used; }

private:
    qint64 m_limit;
    qint64 m_used = 0;
};

// What the sessions of one server share.
struct SharedState {
    // Open message texts of all connections together; attachments are read
    // from the database block by block and hold no more than one block.
    static constexpr qint64 MaxOpenTextBytes = 32 * 1024 * 1024;
    NodeTable nodes;
    FileLocks files;
    MemoryBudget openTexts{MaxOpenTextBytes};
};

// A user login's proof, to be checked (verifyLogin) once the server has let
// the client try again: a failing client waits a little longer each time.
struct PasswordCheck {
    int userId = 0;
    std::string clientFinal; // the SCRAM client-final message
};

class Session final {
public:
    using Log = std::function<void(const QString&)>;
    static constexpr int MaxOpenFiles = 16;

    Session(BbsStore& store, SharedState& shared, Log log);
    ~Session();
    Q_DISABLE_COPY_MOVE(Session)

    // The answer to a request, or none when the request breaks the protocol
    // (`why` then says how, and the connection must be closed). A user login
    // is answered by finishLogin() once `check` (set then) has been run.
    std::optional<protocol::Message> answer(const protocol::Message& request, QString& why,
                                            std::optional<PasswordCheck>* check = nullptr);
    // The SCRAM server-final message when the login's proof is right.
    std::optional<std::string> verifyLogin(const PasswordCheck& check);
    // The answer to the login `request`; `serverFinal` none when it is refused.
    protocol::Message finishLogin(const protocol::Message& request, const PasswordCheck& check,
                                  const std::optional<std::string>& serverFinal);
    bool greeted() const { return m_greeted; }
    // The connection's tls-exporter binding, which every login proof covers.
    void setChannelBinding(std::string binding) { m_channelBinding = std::move(binding); }
    // True once this connection has proved the system key: its failed user
    // logins are never held back.
    bool provedSystemKey() const { return m_provedSystemKey; }
    // True once any login has succeeded on this connection.
    bool hasLoggedIn() const { return m_hasLoggedIn; }

private:
    enum class Login { None, System, User };
    struct OpenFile {
        protocol::ServerFileName name;
        bool writing = false;
        bool locked = false;             // holds a lock of FileLocks
        QByteArray content;              // a message text being read
        qint64 position = 0;             // in `content`
        BbsStore::AttachmentPosition at; // in an attachment being read
        qint64 written = 0;
        AttachmentWriteMark writeMark; // the mail gateway waits while it is held
    };

    protocol::Message dispatch(const protocol::Message& request);
    void requireContext() const;
    void requireLogin() const;
    void requireSystem() const;
    void releaseAll();
    void endLogin();
    void closeFile(OpenFile& file);
    OpenFile openForReading(const protocol::ServerFileName& name);
    OpenFile openForWriting(const protocol::ServerFileName& name);

    protocol::Message hello(const protocol::Message& r);
    protocol::Message createContext(const protocol::Message& r);
    protocol::Message deleteContext(const protocol::Message& r);
    protocol::Message beginSystemLogin(const protocol::Message& r);
    protocol::Message loginSystem(const protocol::Message& r);
    protocol::Message beginUserLogin(const protocol::Message& r);
    protocol::ScramCredentials credentialsOf(int userId);
    protocol::Message allocateNode(const protocol::Message& r);
    protocol::Message getNode(const protocol::Message& r);
    protocol::Message lookupName(const protocol::Message& r);
    PasswordCheck loginCheck(const protocol::Message& r);
    protocol::Message logoutUser(const protocol::Message& r);
    protocol::Message getUserById(const protocol::Message& r);
    protocol::Message addNewUser(const protocol::Message& r);
    protocol::Message getMakewild(const protocol::Message& r);
    protocol::Message profileCount(const protocol::Message& r);
    protocol::Message profileByIndex(const protocol::Message& r);
    protocol::Message conferenceCount(const protocol::Message& r);
    protocol::Message lastConference(const protocol::Message& r);
    protocol::Message confDesc(const protocol::Message& r);
    protocol::Message highMessageNumber(const protocol::Message& r);
    protocol::Message firstUnread(const protocol::Message& r);
    protocol::Message nextConferenceUnread(const protocol::Message& r);
    protocol::Message messageById(const protocol::Message& r);
    protocol::Message markRead(const protocol::Message& r);
    protocol::Message deleteMessage(const protocol::Message& r);
    protocol::Message addMessage(const protocol::Message& r);
    void setAddressee(const MessageHeader& header, NewMessage& post);
    void setSender(const MessageHeader& header, NewMessage& post);
    protocol::Message existFile(const protocol::Message& r);
    protocol::Message getText(const protocol::Message& r);
    protocol::Message createFile(const protocol::Message& r);
    protocol::Message readFile(const protocol::Message& r);
    protocol::Message writeFile(const protocol::Message& r);
    protocol::Message closeHandle(const protocol::Message& r);

    // The message behind a header or file name, when this login may see it.
    MessageRow visibleMessage(int conference, int id);
    bool isParty(const MessageRow& message) const;
    int linkOf(int conference, int id);
    protocol::ServerFileName parsePath(const std::string& bytes) const;
    QByteArray fileContent(const protocol::ServerFileName& name);

    BbsStore& m_store;
    SharedState& m_shared;
    NodeTable& m_nodes;
    Log m_log;
    bool m_greeted = false;
    bool m_context = false;
    Login m_login = Login::None;
    int m_userId = 0;
    std::optional<int> m_node;
    std::map<int, OpenFile> m_files;
    int m_nextHandle = 1;
    std::string m_channelBinding;
    bool m_provedSystemKey = false;
    bool m_hasLoggedIn = false;
    std::string m_systemNonce;                    // of the system login under way
    std::optional<protocol::ScramServer> m_scram; // of the user login under way
    int m_scramUserId = 0;
};

} // namespace quillon::bbs
