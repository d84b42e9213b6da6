// A stand-in for the BBS client library that exports only the connection calls,
// one text call and a file open that always fails, and records every call it gets, so that the
// binding's search, its errors and the connection's arguments can be checked without a server.
// Built twice, with different node numbers, to tell two copies apart.
#include "ServerRecords.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string callLog;

void record(const std::string& call) {
    callLog += call + ";";
}

void fillText(char* field, std::size_t width, const char* value) {
    const std::size_t used = std::min(width, std::strlen(value));
    std::memcpy(field, value, used);
    std::memset(field + used, ' ', width - used);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char* StubCallLog() {
    return callLog.c_str();
}
__attribute__((visibility("default"))) void StubReset() {
    callLog.clear();
}

__attribute__((visibility("default"))) std::int16_t
vbWildcatServerConnectSpecific(void*, const char* server) {
    record(std::string("connect(") + server + ")");
    return std::strcmp(server, "UNREACHABLE") == 0 ? 0 : 1;
}

__attribute__((visibility("default"))) std::int16_t vbWildcatServerConnect(void*) {
    record("connectDefault");
    return 1;
}

__attribute__((visibility("default"))) std::int16_t WildcatServerCreateContext() {
    record("context");
    return 1;
}

__attribute__((visibility("default"))) std::int16_t WildcatServerDeleteContext() {
    record("release");
    return 1;
}

__attribute__((visibility("default"))) std::int16_t LoginSystem() {
    record("system");
    return 1;
}

__attribute__((visibility("default"))) std::int16_t
AllocateNode(std::int32_t node, std::int32_t flags, const char* description) {
    record("node(" + std::to_string(node) + "," + std::to_string(flags) + "," + description + ")");
    return 1;
}

__attribute__((visibility("default"))) std::int32_t GetNode() {
    record("getNode");
    return STUB_NODE;
}

// Two users: ALICE (id 1) and CAROL (id 3), both with the password SECRET.
__attribute__((visibility("default"))) std::int16_t vbLookupName(const char* name,
                                                                 quillon::UserEntry* entry) {
    record(std::string("lookup(") + name + ")");
    const std::int32_t id = std::strcmp(name, "ALICE") == 0   ? 1
                            : std::strcmp(name, "CAROL") == 0 ? 3
                                                              : 0;
    if (id == 0)
        return 0;
    std::memset(entry, 0, sizeof *entry);
    entry->userId = id;
    fillText(entry->userName, sizeof entry->userName, id == 1 ? "Alice" : "Carol");
    return 1;
}

__attribute__((visibility("default"))) std::int16_t
vbLoginUser(std::int32_t userId, const char* password, quillon::UserRecord*) {
    record("login(" + std::to_string(userId) + "," + password + ")");
    return std::strcmp(password, "SECRET") == 0 ? 1 : 0;
}

__attribute__((visibility("default"))) std::int16_t LogoutUser() {
    record("logout");
    return 1;
}

// Records the open modes and refuses every open.
__attribute__((visibility("default"))) std::int32_t WcCreateFile(const char* path,
                                                                 std::uint32_t access,
                                                                 std::uint32_t share,
                                                                 std::uint32_t disposition) {
    record(std::string("create(") + path + "," + std::to_string(access) + "," +
           std::to_string(share) + "," + std::to_string(disposition) + ")");
    return -1;
}

// "wc:\conf(0)\message(N)" holds N letters a..z repeated; any other name is missing.
__attribute__((visibility("default"))) std::int32_t vbGetText(const char* path, char* buffer,
                                                              std::int32_t size) {
    record(std::string("getText(") + path + "," + std::to_string(size) + ")");
    int length = 0;
    if (std::sscanf(path, "wc:\\conf(0)\\message(%d)", &length) != 1)
        return -1;
    for (int i = 0; i < length && i < size - 1; ++i)
        buffer[i] = char('a' + i % 26);
    if (size > 0)
        buffer[std::min(length, size - 1)] = '\0';
    return length;
}

} // extern "C"
