#include "Globals.h"

#include <gtest/gtest.h>

namespace {

// The counterpart of the program's unscrambling, which the program itself does not carry.
QByteArray Scramble(const QByteArray& plain, quint16 key)
{
    QByteArray out;
    out.append(static_cast<char>(key & 0xFF));
    out.append(static_cast<char>(key >> 8));
    for (char c : plain) {
        const quint8 b = static_cast<quint8>(c) ^ static_cast<quint8>(key >> 8);
        out.append(static_cast<char>(b));
        key = static_cast<quint16>((key + b) * 0x3B57 + 0x5E29);
    }
    return out.toBase64();
}

} // namespace

TEST(Unscramble, RecoversTheAddress)
{
    const QByteArray url("ftp://user:secret@update.example/Varnix/");
    for (quint16 key : {quint16(0), quint16(0x1234), quint16(0xFFFF)})
        EXPECT_EQ(UnscrambleServerAddress(Scramble(url, key)), url) << key;
}

TEST(Unscramble, OnlyTheLengthModulo256IsProcessed)
{
    const QByteArray plain(300, 'a');
    const QByteArray result = UnscrambleServerAddress(Scramble(plain, 0x4321));
    EXPECT_EQ(result, QByteArray(300 % 256, 'a'));
    EXPECT_TRUE(UnscrambleServerAddress(Scramble(QByteArray(256, 'b'), 7)).isEmpty());
}

TEST(Unscramble, BadValuesGiveNothing)
{
    EXPECT_TRUE(UnscrambleServerAddress("").isEmpty());
    EXPECT_TRUE(UnscrambleServerAddress("QQ==").isEmpty()); // one byte: not even a key
    EXPECT_TRUE(UnscrambleServerAddress("not base64 at all!").isEmpty());
    EXPECT_TRUE(UnscrambleServerAddress(Scramble("", 9)).isEmpty());
}
