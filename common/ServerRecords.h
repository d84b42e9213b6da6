/*
 * Lays out the fixed binary records as packed structs of integers, character arrays and reserved
 * runs, then checks their sizes and offsets at compile time. UserEntry is the shared building
 * block: UserRecord holds it once and MessageHeader twice, so a change to it moves fields in both.
 * A field whose width changes by mistake stops the build instead of shifting what follows it in
 * the record.
 */
#pragma once

// The records exchanged with the BBS client library, byte for byte: packed, no
// padding, little-endian 32-bit integers, text fields of fixed width in the
// Windows-1252 code page, blank-padded and without terminator. Reserved runs keep
// their width so that the library's own values travel back unchanged.

#include <cstddef>
#include <cstdint>

namespace quillon {

#pragma pack(push, 1)

// Names a user by number and name: 4 + 72 + 12 = 88 bytes.
struct UserEntry {
    std::int32_t userId;
    // Has no terminator, so it must be read with its width and not as a C string.
    char userName[72];
    char reserved[12];
};

// The identity pushes the later fields on by 88 bytes, which is why `password` starts at 4 + 88 +
// 32 = 124.
struct UserRecord {
    std::int32_t reserved0;
    UserEntry identity;
    char reserved1[32];
    char password[32];
    // Ten names of 24 bytes, the same width as SecurityProfile::name; entry n starts 24 * n bytes
    // into the array.
    char securityProfiles[10][24]; // the first is the user's security profile
    std::uint8_t reserved2[500];
};

// The widths add up to 512 bytes; widening a field without taking the bytes from a reserved run
// beside it moves the later offsets.
struct MessageHeader {
    std::int32_t reserved0;
    std::int32_t conference;
    std::int32_t messageId;
    std::int32_t reserved1;
    UserEntry sender;
    UserEntry addressee;
    char subject[72];
    std::uint8_t reserved2[24];
    std::int32_t flag;
    std::int32_t passOver; // non-zero: the message is not handled
    std::uint8_t reserved3[20];
    std::uint8_t reserved4[16];
    std::uint8_t reserved5[8];
    std::int32_t linkId;
    std::int32_t reserved6;
    char reserved7[12];
    // A name longer than 16 bytes is cut when written with RecordText::fill.
    char attachmentName[16]; // blank when the message has no attachment
    std::int32_t reserved8;
    std::int32_t senderUserId;
    std::uint8_t reserved9[128];
};

struct ConferenceDescription {
    std::uint8_t reserved0[8];
    char name[60];
    std::uint8_t reserved1[416];
};

struct SecurityProfile {
    char name[24];
    std::uint8_t reserved[232];
};

struct SystemConfiguration {
    std::int32_t reserved0;
    char bbsName[52];
    char sysopName[28];
    std::uint8_t reserved1[1804];
};

#pragma pack(pop)

static_assert(sizeof(UserEntry) == 88);
static_assert(offsetof(UserEntry, userId) == 0);
static_assert(offsetof(UserEntry, userName) == 4);
static_assert(offsetof(UserEntry, reserved) == 76);

static_assert(sizeof(UserRecord) == 896);
static_assert(offsetof(UserRecord, identity) == 4);
// For a nested struct the two offsets are added: 4 for the identity plus 4 for the name inside it
// gives 8 from the start of the record.
static_assert(offsetof(UserRecord, identity) + offsetof(UserEntry, userName) == 8);
static_assert(offsetof(UserRecord, identity) + offsetof(UserEntry, reserved) == 80);
static_assert(offsetof(UserRecord, reserved1) == 92);
static_assert(offsetof(UserRecord, password) == 124);
static_assert(offsetof(UserRecord, securityProfiles) == 156);
static_assert(offsetof(UserRecord, reserved2) == 396);

static_assert(sizeof(MessageHeader) == 512);
static_assert(offsetof(MessageHeader, conference) == 4);
static_assert(offsetof(MessageHeader, messageId) == 8);
static_assert(offsetof(MessageHeader, reserved1) == 12);
static_assert(offsetof(MessageHeader, sender) == 16);
// Sender and addressee share one layout 88 bytes apart, so their names lie at 20 and 108.
static_assert(offsetof(MessageHeader, sender) + offsetof(UserEntry, userName) == 20);
static_assert(offsetof(MessageHeader, sender) + offsetof(UserEntry, reserved) == 92);
static_assert(offsetof(MessageHeader, addressee) == 104);
static_assert(offsetof(MessageHeader, addressee) + offsetof(UserEntry, userName) == 108);
static_assert(offsetof(MessageHeader, addressee) + offsetof(UserEntry, reserved) == 180);
static_assert(offsetof(MessageHeader, subject) == 192);
static_assert(offsetof(MessageHeader, reserved2) == 264);
static_assert(offsetof(MessageHeader, flag) == 288);
static_assert(offsetof(MessageHeader, passOver) == 292);
static_assert(offsetof(MessageHeader, reserved3) == 296);
static_assert(offsetof(MessageHeader, reserved4) == 316);
static_assert(offsetof(MessageHeader, reserved5) == 332);
static_assert(offsetof(MessageHeader, linkId) == 340);
static_assert(offsetof(MessageHeader, reserved6) == 344);
static_assert(offsetof(MessageHeader, reserved7) == 348);
static_assert(offsetof(MessageHeader, attachmentName) == 360);
static_assert(offsetof(MessageHeader, reserved8) == 376);
static_assert(offsetof(MessageHeader, senderUserId) == 380);
static_assert(offsetof(MessageHeader, reserved9) == 384);

static_assert(sizeof(ConferenceDescription) == 484);
static_assert(offsetof(ConferenceDescription, name) == 8);
static_assert(offsetof(ConferenceDescription, reserved1) == 68);

static_assert(sizeof(SecurityProfile) == 256);
static_assert(offsetof(SecurityProfile, name) == 0);
static_assert(offsetof(SecurityProfile, reserved) == 24);

static_assert(sizeof(SystemConfiguration) == 1888);
static_assert(offsetof(SystemConfiguration, bbsName) == 4);
static_assert(offsetof(SystemConfiguration, sysopName) == 56);
static_assert(offsetof(SystemConfiguration, reserved1) == 84);

} // namespace quillon
