/*
 * Tests the key-stream scrambler and the password packing built on it. Fixed vectors pin the
 * stream, and random rounds check that decrypting undoes encrypting for any key and constants,
 * both as strings and in place. A packed field is 30 bytes holding the secret, a colon and a time
 * stamp, scrambled and, in the helper form, Base64-encoded. The fixture installs a simulated clock
 * so that stamps and packed bytes can be reproduced. Unpacking cuts the secret at the first colon,
 * reads at most the first 30 bytes and never reads past the end of a shorter input.
 */
#include "core/db/Base64.h"
#include "core/db/Encrypt.h"
#include "core/timing/Clock.h"

#include <gtest/gtest.h>

#include <random>

namespace mv {
namespace {

// Renders each byte as two lowercase hex digits, high nibble first, so binary results compare as
// readable text.
std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Test vectors computed with a separate implementation of the key stream
// (state from 38917; byte ^= bits 8..15; state = (state + scrambled byte) *
// 47251 + 23869 mod 2^32).
TEST(Encrypt, KeyStreamVectors) {
    // The default key and constants are checked first, because the vectors below depend on them.
    const TEncrypt e;
    EXPECT_EQ(e.key(), 38917);
    EXPECT_EQ(e.const1(), 47251);
    EXPECT_EQ(e.const2(), 23869);
    // Scrambling zero bytes shows the raw key stream: XOR with zero leaves each stream byte as it
    // is.
    EXPECT_EQ(Hex(e.Encrypt(std::string(30, '\0'))),
              "98d7ef8c78334969e74d0f2d6787a32ffd8c91377ee37bc62ba5f7e48372");
    // The same 30 bytes the packed-field test below produces for the same secret at the fixture's
    // moment, so the two hex vectors must match.
    const std::string plain = std::string("secret:03/05/2024 07:08:09") + std::string(4, '\0');
    const std::string scrambled = e.Encrypt(plain);
    EXPECT_EQ(Hex(scrambled), "ebc96f3eb3c20f868301004255dd5cb5dc89cfc1e5994e0c640828e34019");
    EXPECT_EQ(e.Decrypt(scrambled), plain);
}

TEST(Encrypt, RoundTripOfAnyBytesAndProperties) {
    // A fixed seed keeps all 200 rounds reproducible. Odd rounds draw a random key and constants,
    // and even rounds keep the defaults.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        TEncrypt e;
        if (round % 2) {
            e.SetKey(static_cast<std::int32_t>(rng()));
            e.SetConst1(static_cast<std::int32_t>(rng()));
            e.SetConst2(static_cast<std::int32_t>(rng()));
        }
        std::string bytes(30, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        const std::string scrambled = e.Encrypt(bytes);
        ASSERT_EQ(e.Decrypt(scrambled), bytes);
        // In place, as the buffer functions allow.
        std::string buffer = bytes;
        // Source and destination are the same buffer, and the in-place result must equal the
        // string form's.
        e.EncryptBuffer(buffer.data(), buffer.data(), buffer.size());
        ASSERT_EQ(buffer, scrambled);
        e.DecryptBuffer(buffer.data(), buffer.data(), buffer.size());
        ASSERT_EQ(buffer, bytes);
    }
}

class SettingsEncryptTest : public ::testing::Test {
protected:
    // The scoped object installs this clock for as long as the fixture lives. Advancing it later
    // changes the stamp that packing writes.
    TSimulatedClock FClock{EncodeDateTime(2024, 3, 5, 7, 8, 9, 0)};
    TScopedClock FScoped{FClock};
    TSettingsEncrypt FEncrypt;
};

TEST_F(SettingsEncryptTest, PackedFieldLayout) {
    const std::string field = FEncrypt.PackSecret("secret");
    ASSERT_EQ(field.size(), 30u);
    EXPECT_EQ(Hex(field), "ebc96f3eb3c20f868301004255dd5cb5dc89cfc1e5994e0c640828e34019");
    // The Base64 helper gives the same text as encoding the packed field, because it packs at the
    // same clock moment.
    EXPECT_EQ(Base64Encode(field), "68t+6sEykYyd17MSPrJ+IUdXDi0Y5vmXySm2A7fa");
    EXPECT_EQ(PackSecretBase64("secret"), "68t+6sEykYyd17MSPrJ+IUdXDi0Y5vmXySm2A7fa");

    // Empty password: ":", the stamp and 10 filler bytes.
    const std::string empty = FEncrypt.Decrypt(FEncrypt.PackSecret(""));
    // Only the colon and the 19-character stamp are checked, because the 10 filler bytes after
    // them are not pinned.
    EXPECT_EQ(empty.substr(0, 20), ":03/05/2024 07:08:09");
    EXPECT_EQ(PackSecretBase64(""), "oj2wRhnmpQad164m1mnQgVpFyKSKpoNpqlkckf9r");

    // Ten characters fill the field exactly.
    EXPECT_EQ(FEncrypt.Decrypt(FEncrypt.PackSecret("0123456789")),
              "0123456789:03/05/2024 07:08:09");
    EXPECT_EQ(PackSecretBase64("0123456789"), "qFLe2vAimdLICvadw8Wfi/f8IASx7AdE5/p9rWfc");
}

TEST_F(SettingsEncryptTest, UnpackByLength) {
    // The field always holds 30 bytes, so a longer secret crowds out the stamp. From 30 characters
    // on the colon is gone: the secret comes back empty, and the stamp holds the first 19 bytes.
    constexpr struct { const char* Label; std::size_t Length; char Fill; const char* Secret; const char* Stamp; }
        kCases[] = {
            {"empty", 0, 'x', "", "03/05/2024 07:08:09"},
            {"10 characters", 10, 'a', "aaaaaaaaaa", "03/05/2024 07:08:09"},
            {"11 characters: stamp cut", 11, 'b', "bbbbbbbbbbb", "03/05/2024 07:08:0"},
            {"28 characters", 28, 'c', "cccccccccccccccccccccccccccc", "0"},
            {"29 characters: no stamp", 29, 'd', "ddddddddddddddddddddddddddddd", ""},
            {"30 characters lose the colon", 30, 'e', "", "eeeeeeeeeeeeeeeeeee"},
            {"31 characters", 31, 'f', "", "fffffffffffffffffff"},
        };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const std::string field = FEncrypt.PackSecret(std::string(c.Length, c.Fill));
        ASSERT_EQ(field.size(), 30u);
        const TUnpackedSecret r = FEncrypt.UnpackSecret(field);
        EXPECT_EQ(r.Secret, c.Secret);
        EXPECT_EQ(r.Stamp, c.Stamp);
        const TUnpackedSecret b = UnpackSecretBase64(Base64Encode(field));
        EXPECT_EQ(b.Secret, c.Secret);
        // Base64 of 30 bytes is always 40 characters, whatever the secret's length.
        EXPECT_EQ(PackSecretBase64(std::string(c.Length, c.Fill)).size(), 40u);
    }
}

TEST_F(SettingsEncryptTest, ColonInsideTheSecretCutsIt) {
    // Unpacking cuts at the first colon, so a secret that contains one loses everything from that
    // colon on.
    EXPECT_EQ(FEncrypt.UnpackSecret(FEncrypt.PackSecret("pa:ss")).Secret, "pa");
    EXPECT_EQ(FEncrypt.UnpackSecret(FEncrypt.PackSecret(":ss")).Secret, "");
}

TEST_F(SettingsEncryptTest, AnyByteSurvivesAndLongerFieldsUseThe30First) {
    // Ten bytes including a zero, a high byte and a control byte: none of them acts as a
    // terminator.
    const std::string secret("\x00\xff\x80 p\xc3\xa4ss\x01", 10);
    const std::string field = FEncrypt.PackSecret(secret);
    EXPECT_EQ(FEncrypt.UnpackSecret(field).Secret, secret);
    // Bytes after the 30th are ignored.
    EXPECT_EQ(FEncrypt.UnpackSecret(field + "trailing bytes").Secret, secret);
}

TEST_F(SettingsEncryptTest, DifferentSecondsGiveDifferentFieldsForTheSamePassword) {
    // Packing one second apart gives different fields because the stamp is scrambled along with
    // the secret, yet both fields unpack to the same secret.
    const std::string first = PackSecretBase64("hunter2");
    FClock.AdvanceSeconds(1);
    const std::string second = PackSecretBase64("hunter2");
    EXPECT_NE(first, second);
    EXPECT_EQ(UnpackSecretBase64(first).Secret, "hunter2");
    EXPECT_EQ(UnpackSecretBase64(second).Secret, "hunter2");
    EXPECT_EQ(UnpackSecretBase64(second).Stamp, "03/05/2024 07:08:10");
}

// A stored value shorter than 30 bytes (an empty or cut registry value, short
// Base64) is unscrambled as far as it goes and never read past its end.
TEST_F(SettingsEncryptTest, ShortFieldsNeverReadPastTheirEnd) {
    const std::string field = FEncrypt.PackSecret("secret");
    for (std::size_t n = 0; n < 30; ++n) {
        SCOPED_TRACE(n);
        // An exactly sized heap copy, so that a read past the end is caught by ASan.
        const std::unique_ptr<char[]> copy(new char[n == 0 ? 1 : n]);
        std::copy_n(field.data(), n, copy.get());
        const TUnpackedSecret r = FEncrypt.UnpackSecret(std::string_view(copy.get(), n));
        // The secret is 6 bytes, so from n = 7 on the colon is present and the stamp has the n - 7
        // bytes after it. For example, n = 10 gives three stamp characters.
        if (n > 6) {  // the ":" is there: the secret survives the cut
            EXPECT_EQ(r.Secret, "secret");
            EXPECT_EQ(r.Stamp, std::string("03/05/2024 07:08:09").substr(0, n - 7));
        } else {
            EXPECT_EQ(r.Secret, "");
            EXPECT_EQ(r.Stamp, std::string("secret").substr(0, n));
        }
    }
    EXPECT_EQ(UnpackSecretBase64("").Secret, "");
    // Eight Base64 characters decode to 6 bytes, so no colon is present and the secret is empty.
    EXPECT_EQ(UnpackSecretBase64("68q+5bMo").Secret, "");  // 6 bytes: no ":" yet
}

TEST_F(SettingsEncryptTest, InvalidBase64Raises) {
    // Text that is not Base64 throws instead of being unpacked.
    EXPECT_THROW(UnpackSecretBase64("plain password"), EBase64Error);
}

TEST_F(SettingsEncryptTest, PackingStillWorksBeyondTheTimeScale) {
    // A moment past the range of the time scale still packs and unpacks with its full stamp.
    FClock.Set(EncodeDateTime(2060, 1, 2, 3, 4, 5, 0));
    const TUnpackedSecret r = UnpackSecretBase64(PackSecretBase64("pw"));
    EXPECT_EQ(r.Secret, "pw");
    EXPECT_EQ(r.Stamp, "01/02/2060 03:04:05");
}

// The stamp is the moment passed in, whatever the clock says.
TEST_F(SettingsEncryptTest, PackingAtAGivenMoment) {
    // The clock is moved away from the packed moment, yet the bytes equal the clock-based vector
    // above: the moment passed in is stamped, not the clock's.
    FClock.Set(EncodeDateTime(2030, 7, 1, 0, 0, 0, 0));
    const TDateTime packed = EncodeDateTime(2024, 3, 5, 7, 8, 9, 0);
    EXPECT_EQ(Hex(FEncrypt.PackSecret("secret", packed)), "ebc96f3eb3c20f868301004255dd5cb5dc89cfc1e5994e0c640828e34019");
    EXPECT_EQ(PackSecretBase64("secret", packed), "68t+6sEykYyd17MSPrJ+IUdXDi0Y5vmXySm2A7fa");
    // Beyond the time scale the calendar writes the same text.
    EXPECT_EQ(UnpackSecretBase64(PackSecretBase64("pw", EncodeDateTime(2060, 1, 2, 3, 4, 5, 0))).Stamp,
              "01/02/2060 03:04:05");
}

}  // namespace
}  // namespace mv
