/*
 * Pins the byte layout of the server's records and the conversion between QString and their
 * fixed-width text fields. The layout tests hand checkLayout a table of fields; it writes a marker
 * through each member and compares the record's raw bytes with the offset and width in the table.
 * Further tests check that value-initialised records are all zero, and that RecordText::fill and
 * RecordText::read pad, cut and convert text as expected. A change to a record's members needs the
 * same change in its table here.
 */
#include "RecordText.h"
#include "ServerRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

namespace quillon {
namespace {

// A field found through its member and checked through the record's bytes: a
// marker written into the member must appear at the field's offset, in its width,
// and nowhere else.
enum class Kind { Integer, Bytes };

// One row of a layout table. The offset and width are written out as numbers and not taken from
// offsetof or sizeof, so the table stays an independent statement of the layout.
template <typename Record> struct FieldCase {
    const char* name;
    std::size_t offset;
    std::size_t width;
    Kind kind;
    // A plain function pointer is enough because the lambdas in the tables capture nothing.
    void (*mark)(Record&);
};

// Four different bytes, so a swapped byte order or a member of another width shows up, which a
// repeated byte would hide.
constexpr std::int32_t IntegerMarker = 0x04030201; // little-endian: 01 02 03 04
// Not zero, so a marked byte stands out from the zeroed rest of the record.
constexpr unsigned char ByteMarker = 0xA5;

// Taking the array by reference keeps its length, so sizeof covers the whole field. A pointer
// would not match this parameter.
template <typename T, std::size_t N> void markBytes(T (&field)[N]) {
    std::memset(field, ByteMarker, sizeof field);
}

// Marks one field at a time in a fresh record and checks the whole record after each. The size
// must be the record's full size, and the cases together must cover it without gaps, reserved
// areas included.
template <typename Record>
void checkLayout(std::size_t size, const std::vector<FieldCase<Record>>& cases) {
    // Has to stop here on a mismatch: the loops below run up to size, while the byte buffer holds
    // sizeof(Record).
    ASSERT_EQ(sizeof(Record), size);
    std::vector<int> coverage(size, 0);
    for (const auto& field : cases) {
        SCOPED_TRACE(field.name);
        // A new zeroed record for each field, so marks from earlier rows cannot be mistaken for
        // this one's.
        Record record{};
        field.mark(record);
        unsigned char bytes[sizeof(Record)];
        // Copied out as bytes so that padding and neighbouring fields are compared too, not just
        // the member that was marked.
        std::memcpy(bytes, &record, sizeof bytes);
        for (std::size_t i = 0; i < size; ++i) {
            const bool inside = i >= field.offset && i < field.offset + field.width;
            // Bytes outside the field must still be zero. Inside, an integer counts up from 1: for
            // a field at offset 4, byte 4 must be 1 and byte 7 must be 4.
            unsigned expected = 0;
            if (inside)
                expected =
                    field.kind == Kind::Integer ? unsigned(i - field.offset + 1) : ByteMarker;
            // Leaves checkLayout at the first wrong byte, since a shifted field would otherwise
            // report nearly all of its bytes. ASSERT can be used here because the function returns
            // void.
            ASSERT_EQ(unsigned(bytes[i]), expected) << "byte " << i;
            // Counts how many listed fields claim this byte; the sum is judged after the last
            // field.
            coverage[i] += inside ? 1 : 0;
        }
    }
    // The fields listed cover every byte exactly once: no gap, no overlap.
    for (std::size_t i = 0; i < size; ++i)
        EXPECT_EQ(coverage[i], 1) << "byte " << i;
}

// The same 88 bytes appear again inside UserRecord and twice inside MessageHeader, so a change
// here shifts those tables as well.
TEST(RecordLayout, UserEntry) {
    checkLayout<UserEntry>(
        88, {
                {"user id", 0, 4, Kind::Integer, [](UserEntry& r) { r.userId = IntegerMarker; }},
                {"user name", 4, 72, Kind::Bytes, [](UserEntry& r) { markBytes(r.userName); }},
                {"reserved", 76, 12, Kind::Bytes, [](UserEntry& r) { markBytes(r.reserved); }},
            });
}

TEST(RecordLayout, UserRecord) {
    using R = UserRecord;
    // The record type is named explicitly because it cannot be deduced from a braced list of
    // lambdas.
    checkLayout<R>(
        896,
        {
            {"reserved0", 0, 4, Kind::Integer, [](R& r) { r.reserved0 = IntegerMarker; }},
            {"user id", 4, 4, Kind::Integer, [](R& r) { r.identity.userId = IntegerMarker; }},
            {"user name", 8, 72, Kind::Bytes, [](R& r) { markBytes(r.identity.userName); }},
            {"identity reserved", 80, 12, Kind::Bytes,
             [](R& r) { markBytes(r.identity.reserved); }},
            {"reserved1", 92, 32, Kind::Bytes, [](R& r) { markBytes(r.reserved1); }},
            {"password", 124, 32, Kind::Bytes, [](R& r) { markBytes(r.password); }},
            {"first profile", 156, 24, Kind::Bytes, [](R& r) { markBytes(r.securityProfiles[0]); }},
            {"profiles 2-9", 180, 192, Kind::Bytes,
             [](R& r) {
                 // Marks the eight entries at index 1 to 8 in one go: 8 times 24 is 192 bytes,
                 // starting at 156 + 24 = 180. With the first and last entries checked on their
                 // own, this pins both the element size and the count of ten.
                 std::memset(&r.securityProfiles[1], ByteMarker, 8 * sizeof r.securityProfiles[0]);
             }},
            {"last profile", 372, 24, Kind::Bytes, [](R& r) { markBytes(r.securityProfiles[9]); }},
            {"reserved2", 396, 500, Kind::Bytes, [](R& r) { markBytes(r.reserved2); }},
        });
}

TEST(RecordLayout, MessageHeader) {
    using R = MessageHeader;
    // The two embedded user entries are listed member by member: the sender starts at 16 and the
    // addressee at 16 + 88 = 104.
    checkLayout<R>(
        512,
        {
            {"reserved0", 0, 4, Kind::Integer, [](R& r) { r.reserved0 = IntegerMarker; }},
            {"conference", 4, 4, Kind::Integer, [](R& r) { r.conference = IntegerMarker; }},
            {"message id", 8, 4, Kind::Integer, [](R& r) { r.messageId = IntegerMarker; }},
            {"reserved1", 12, 4, Kind::Integer, [](R& r) { r.reserved1 = IntegerMarker; }},
            {"sender id", 16, 4, Kind::Integer, [](R& r) { r.sender.userId = IntegerMarker; }},
            {"sender name", 20, 72, Kind::Bytes, [](R& r) { markBytes(r.sender.userName); }},
            {"sender reserved", 92, 12, Kind::Bytes, [](R& r) { markBytes(r.sender.reserved); }},
            {"addressee id", 104, 4, Kind::Integer,
             [](R& r) { r.addressee.userId = IntegerMarker; }},
            {"addressee name", 108, 72, Kind::Bytes, [](R& r) { markBytes(r.addressee.userName); }},
            {"addressee reserved", 180, 12, Kind::Bytes,
             [](R& r) { markBytes(r.addressee.reserved); }},
            {"subject", 192, 72, Kind::Bytes, [](R& r) { markBytes(r.subject); }},
            {"reserved2", 264, 24, Kind::Bytes, [](R& r) { markBytes(r.reserved2); }},
            {"flag", 288, 4, Kind::Integer, [](R& r) { r.flag = IntegerMarker; }},
            {"pass-over flag", 292, 4, Kind::Integer, [](R& r) { r.passOver = IntegerMarker; }},
            {"reserved3", 296, 20, Kind::Bytes, [](R& r) { markBytes(r.reserved3); }},
            {"reserved4", 316, 16, Kind::Bytes, [](R& r) { markBytes(r.reserved4); }},
            {"reserved5", 332, 8, Kind::Bytes, [](R& r) { markBytes(r.reserved5); }},
            {"link id", 340, 4, Kind::Integer, [](R& r) { r.linkId = IntegerMarker; }},
            {"reserved6", 344, 4, Kind::Integer, [](R& r) { r.reserved6 = IntegerMarker; }},
            {"reserved7", 348, 12, Kind::Bytes, [](R& r) { markBytes(r.reserved7); }},
            {"attachment name", 360, 16, Kind::Bytes, [](R& r) { markBytes(r.attachmentName); }},
            {"reserved8", 376, 4, Kind::Integer, [](R& r) { r.reserved8 = IntegerMarker; }},
            {"sender user id", 380, 4, Kind::Integer, [](R& r) { r.senderUserId = IntegerMarker; }},
            {"reserved9", 384, 128, Kind::Bytes, [](R& r) { markBytes(r.reserved9); }},
        });
}

TEST(RecordLayout, ConferenceDescription) {
    using R = ConferenceDescription;
    checkLayout<R>(484,
                   {
                       {"reserved0", 0, 8, Kind::Bytes, [](R& r) { markBytes(r.reserved0); }},
                       {"name", 8, 60, Kind::Bytes, [](R& r) { markBytes(r.name); }},
                       {"reserved1", 68, 416, Kind::Bytes, [](R& r) { markBytes(r.reserved1); }},
                   });
}

TEST(RecordLayout, SecurityProfile) {
    using R = SecurityProfile;
    checkLayout<R>(256, {
                            {"name", 0, 24, Kind::Bytes, [](R& r) { markBytes(r.name); }},
                            {"reserved", 24, 232, Kind::Bytes, [](R& r) { markBytes(r.reserved); }},
                        });
}

TEST(RecordLayout, SystemConfiguration) {
    using R = SystemConfiguration;
    checkLayout<R>(
        1888, {
                  {"reserved0", 0, 4, Kind::Integer, [](R& r) { r.reserved0 = IntegerMarker; }},
                  {"BBS name", 4, 52, Kind::Bytes, [](R& r) { markBytes(r.bbsName); }},
                  {"sysop name", 56, 28, Kind::Bytes, [](R& r) { markBytes(r.sysopName); }},
                  {"reserved1", 84, 1804, Kind::Bytes, [](R& r) { markBytes(r.reserved1); }},
              });
}

// Compares raw memory, so nonzero bytes count wherever they sit, including in reserved fields no
// other code looks at.
template <typename Record> bool allZero(const Record& record) {
    Record zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

TEST(RecordLayout, RecordsTheProgramBuildsStartAllZero) {
    // Garbage first, so that a record that merely happened to sit on zeroed
    // memory would not pass.
    alignas(8) unsigned char storage[sizeof(UserRecord) + sizeof(MessageHeader)];
    // The storage is aligned to 8 because records are constructed in it directly.
    std::memset(storage, 0xEE, sizeof storage);
    // The empty braces matter: they value-initialise the record. Without them, members lacking an
    // initialiser would keep the 0xEE bytes.
    auto* user = new (storage) UserRecord{};
    EXPECT_TRUE(allZero(*user));
    // Starts right behind the user record; 896 is a multiple of 8, so the alignment carries over.
    auto* header = new (storage + sizeof(UserRecord)) MessageHeader{};
    EXPECT_TRUE(allZero(*header));
}

struct FillCase {
    const char* name;
    QString value;
    QByteArray expected; // the whole 72-byte field
};

// Builds an expected field: the text followed by blanks up to the width. leftJustified does not
// cut here, so text over the width would come back longer than the field.
QByteArray padded(QByteArray bytes, int width = 72) {
    return bytes.leftJustified(width, ' ');
}

TEST(RecordText, FillPutsTheValueFirstPadsWithBlanksAndCutsAtTheWidth) {
    const QString seventyTwo(72, u'A');
    // The expected values are spelled in Windows-1252 bytes, one per character. The euro sign is
    // the single byte 0x80, and a character without a place in the code page becomes a question
    // mark.
    const std::vector<FillCase> cases = {
        {"short value", QStringLiteral("ALICE SMITH"), padded("ALICE SMITH")},
        {"empty value", QString(), padded("")},
        {"exactly the width: no blank", seventyTwo, QByteArray(72, 'A')},
        {"one longer: cut", seventyTwo + u'B', QByteArray(72, 'A')},
        {"much longer: cut", seventyTwo + QStringLiteral(" and more"), QByteArray(72, 'A')},
        {"Windows-1252 letters", QString::fromUtf8("Zo\u00eb \u20ac5 \u2019"),
         padded("Zo\xeb \x80"
                "5 \x92")},
        {"outside the code page", QString::fromUtf8("Ch\u00e2teau \u540d"), padded("Ch\xe2teau ?")},
        {"leading blanks kept", QStringLiteral("  BOB"), padded("  BOB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A zeroed entry around the name, so that writing outside the 72 bytes would change a
        // neighbour.
        UserEntry entry{};
        RecordText::fill(entry.userName, c.value);
        // The length is given because the field has no terminating zero; a full one runs straight
        // into the next member.
        EXPECT_EQ(QByteArray(entry.userName, 72), c.expected);
        // The id lies directly before the name and the reserved bytes directly behind it, so the
        // two checks guard both ends.
        EXPECT_EQ(entry.userId, 0);
        EXPECT_EQ(QByteArray(entry.reserved, 12), QByteArray(12, '\0')) << "spilled past the field";
    }
}

TEST(RecordText, ReadGivesAllCharactersOfTheField) {
    MessageHeader header{};
    RecordText::fill(header.subject, QStringLiteral("Re: lunch"));
    const QString subject = RecordText::read(header.subject);
    // The padding is part of what read returns, so a caller that wants the bare text has to trim
    // it.
    EXPECT_EQ(subject.size(), 72);
    EXPECT_EQ(subject, QStringLiteral("Re: lunch").leftJustified(72, u' '));

    // Every byte of the code page comes back as the character it stands for.
    char field[4] = {'\x80', '\x92', '\xe9', '\x81'};
    // The array has no terminator, so read must take its length from the array type. Byte 0x81 has
    // no printable character in Windows-1252 and comes back as U+0081.
    EXPECT_EQ(RecordText::read(field), QString::fromUtf8("\u20ac\u2019\u00e9\u0081"));
}

// The round trip works only if read gives a different character for each byte value and fill maps
// each one back. Two bytes read as the same character would make one of them return changed.
TEST(RecordText, EveryByteSurvivesReadAndFill) {
    char field[256];
    for (int i = 0; i < 256; ++i)
        field[i] = char(i);
    char again[256];
    // The text is exactly as long as the target, so neither padding nor cutting can affect the
    // result.
    RecordText::fill(again, RecordText::read(field));
    EXPECT_EQ(QByteArray(again, 256), QByteArray(field, 256));
}

} // namespace
} // namespace quillon
