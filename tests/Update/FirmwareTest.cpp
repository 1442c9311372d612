#include "Codec936.h"
#include "DeviceStream.h"
#include "Globals.h"
#include "uVerDesc.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <utility>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Pattern(qsizetype size, int seed = 0)
{
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 31 + seed) % 251);
    return out;
}

// A ".pkg" entry: `skip` leading bytes, 20 header bytes, the declared length, then the data.
QByteArray PkgEntry(int skip, qint32 declared, const QByteArray& data)
{
    QByteArray out(skip, 'L');
    out += QByteArray(20, 'H');
    const auto raw = static_cast<quint32>(declared);
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((raw >> (8 * i)) & 0xFF);
    return out + data;
}

// Writes a ZIP archive holding the named entries (deflated, as packages usually are).
void MakeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries,
             bool gbkNames = false)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(zip, bytes.constData(), bytes.size(), 0);
        ASSERT_NE(source, nullptr);
        // Older packers store names in code page 936 without marking them as UTF-8.
        const QByteArray bytes8 = gbkNames ? Cp936::FromUnicode(name) : name.toUtf8();
        ASSERT_GE(zip_file_add(zip, bytes8.constData(), source,
                               gbkNames ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8),
                  0);
    }
    ASSERT_EQ(zip_close(zip), 0); // the buffers above are read here, while still alive
}

// Records what the writer shows; optionally damages the image on the device mid-copy.
class TRecordingHost : public TFirmwareHost
{
public:
    void ShowInstallingIcon() override { ++InstallingIcons; }
    void ShowProgress(double percent, int remainingSeconds) override
    {
        Progress.append(percent);
        Remaining.append(remainingSeconds);
        if (percent > 10.0) ++CopyProgressCalls;
        // The second block's progress comes after the first block reached the device.
        if (!CorruptFolder.isEmpty() && CopyProgressCalls == 2) Corrupt();
    }
    void ShowRemainingTime(bool visible) override { RemainingLabel.append(visible); }
    void Wait(int ms) override { Waits.append(ms); }

    void Corrupt()
    {
        for (const QFileInfo& file :
             QDir(CorruptFolder).entryInfoList(QDir::Files | QDir::Hidden)) {
            QFile f(file.filePath());
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            char c = 0;
            ASSERT_TRUE(f.getChar(&c));
            f.seek(0);
            f.putChar(static_cast<char>(c ^ 0x5A));
            ++Corruptions;
        }
    }

    int InstallingIcons = 0;
    int CopyProgressCalls = 0;
    int Corruptions = 0;
    QList<double> Progress;
    QList<int> Remaining;
    QList<bool> RemainingLabel;
    QList<int> Waits;
    QString CorruptFolder;
};

} // namespace

TEST(DeviceStream, KeepsOnlyThePayload)
{
    const QByteArray data = Pattern(50);
    struct Case
    {
        const char* Name;
        quint16 Code;
        int SkipInEntry;
        qint32 Declared;
        QList<int> Chunks; // buffer sizes; the rest goes in one last buffer
        QByteArray Expected;
        qint64 PayloadSize;
    };
    const Case cases[] = {
        {"code 0x5600 skips nothing", 0x5600, 0, 50, {}, data, 50},
        {"code 0x5602 skips nothing", 0x5602, 0, 50, {}, data, 50},
        {"code 1 skips nothing", 1, 0, 50, {}, data, 50},
        {"code 2 skips 16", 2, 16, 50, {}, data, 50},
        {"other codes skip 16", 0x5601, 16, 50, {}, data, 50},
        {"short declared length clips", 0x5600, 0, 20, {}, data.left(20), 20},
        {"long declared length keeps all data", 0x5600, 0, 80, {}, data, 80},
        {"zero length takes everything", 0x5601, 16, 0, {}, data, 0},
        {"negative length is sign-extended", 0x5601, 16, -2, {}, data, -2},
        {"clipping across buffers", 0x5600, 0, 33, {30, 7, 7, 7}, data.left(33), 33},
        {"header alone in the first buffer", 0x5601, 16, 50, {40, 10}, data, 50},
        {"header split over buffers", 0x5601, 16, 50, {5, 30, 1}, data, 50},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = dir.filePath(QStringLiteral("out.bin"));
        const QByteArray entry = PkgEntry(c.SkipInEntry, c.Declared, data);
        TDeviceStream stream(file);
        ASSERT_TRUE(stream.IsOpen());
        stream.SetReaderCode(c.Code);
        qsizetype at = 0;
        for (int size : c.Chunks) {
            EXPECT_EQ(stream.Write(entry.constData() + at, size), size);
            at += size;
        }
        EXPECT_EQ(stream.Write(entry.constData() + at, entry.size() - at), entry.size() - at);
        EXPECT_EQ(stream.PayloadSize, c.PayloadSize);
        EXPECT_EQ(stream.Written, c.Expected.size());
        EXPECT_TRUE(stream.Close());
        EXPECT_EQ(ReadAll(file), c.Expected);
    }
}

TEST(DeviceStream, UnnamedCodesLeaveTheSkipAlone)
{
    QTemporaryDir dir;
    TDeviceStream stream(dir.filePath(QStringLiteral("x")));
    EXPECT_EQ(stream.Skip, 16);
    stream.SetReaderCode(0x5602);
    stream.SetReaderCode(0x1234);
    EXPECT_EQ(stream.Skip, 0);
    stream.SetReaderCode(2);
    EXPECT_EQ(stream.Skip, 16);
}

TEST(FirmwarePaths, FolderByCodeAndVersion)
{
    struct Case
    {
        quint16 Code;
        int Version;
        const char* Folder;
    };
    const Case cases[] = {
        {0x5600, 135, "xal"},   {0x5600, 136, "_sys_"}, {0x5602, 218, "xal"},
        {0x5602, 219, "_sys_"}, {0x5601, 100, "_sys_"}, {0x0100, 0, "_sys_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirmwareFolderName(c.Code, c.Version), QLatin1String(c.Folder))
            << std::hex << c.Code << std::dec << " " << c.Version;
        EXPECT_EQ(FirmwareTargetFile(QStringLiteral("/media/user/READER/"), c.Code, c.Version),
                  QStringLiteral("/media/user/READER/") + QLatin1String(c.Folder) +
                      QStringLiteral("/update/updatepackage.bin"));
    }
}

TEST(FirmwarePaths, Zt330NamesSelectCodeOne)
{
    EXPECT_EQ(FirmwareReaderCode(QStringLiteral("/cache/Firmware_ZT330_0140.zip"), 0x5602), 1);
    EXPECT_EQ(FirmwareReaderCode(QStringLiteral("/cache/zt330.zip"), 0x5600), 1);
    EXPECT_EQ(FirmwareReaderCode(QStringLiteral("/cache/Firmware_0140.zip"), 0x5602), 0x5602);
}

// Packages written into a fresh temporary folder that also stands for the reader.
class WriteImageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // The working folder below a temporary folder that does not exist yet.
        qputenv("TMPDIR", QFile::encodeName(Dir.filePath(QStringLiteral("tmp/nested"))));
        SetFirmwareRetryWait(7);
        Target = Dir.filePath(QStringLiteral("READER/_sys_/update/updatepackage.bin"));
    }
    void TearDown() override { qunsetenv("TMPDIR"); }

    QString Package(const QString& name, const QList<QPair<QString, QByteArray>>& entries,
                    bool gbkNames = false)
    {
        const QString path = Dir.filePath(name);
        MakeZip(path, entries, gbkNames);
        return path;
    }
    QString WorkFile() const { return FirmwareWorkFolder() + QStringLiteral("updatepackage.bin"); }
    QStringList TargetFolderFiles() const
    {
        return QDir(QFileInfo(Target).path()).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir Dir;
    QString Target;
    TRecordingHost Host;
};

TEST_F(WriteImageTest, WritesThePayloadOntoTheReader)
{
    // Three copy blocks, and bytes after the payload that must not reach the reader.
    const QByteArray payload = Pattern(600 * 1024 + 5);
    const QString package = Package(
        QStringLiteral("fw_5601.zip"),
        {{QStringLiteral("readme.txt"), "x"},
         {QStringLiteral("fw_5601.pkg"), PkgEntry(16, payload.size(), payload + "TRAILER")}});
    ASSERT_TRUE(WriteImage(Host, 0x5601, package, Target));
    EXPECT_EQ(ReadAll(Target), payload);
    EXPECT_EQ(TargetFolderFiles(), QStringList{QStringLiteral("updatepackage.bin")});
    EXPECT_FALSE(QFile::exists(WorkFile()));
    EXPECT_TRUE(QFileInfo(FirmwareWorkFolder()).isDir());

    EXPECT_EQ(Host.InstallingIcons, 1);
    EXPECT_TRUE(Host.Waits.isEmpty());
    EXPECT_EQ(Host.RemainingLabel, (QList<bool>{true, false}));
    ASSERT_FALSE(Host.Progress.isEmpty());
    EXPECT_LE(Host.Progress.first(), 10.0);
    EXPECT_DOUBLE_EQ(Host.Progress.last(), 100.0);
    EXPECT_TRUE(std::is_sorted(Host.Progress.begin(), Host.Progress.end()));
    EXPECT_EQ(Host.CopyProgressCalls, 3);
}

TEST_F(WriteImageTest, Zt330PackageUsesTheShortHeader)
{
    const QByteArray payload = Pattern(1000, 3);
    const QString package =
        Package(QStringLiteral("Update_ZT330.zip"),
                {{QStringLiteral("Update_ZT330.pkg"), PkgEntry(0, payload.size(), payload)}});
    ASSERT_TRUE(WriteImage(Host, FirmwareReaderCode(package, 0x5601), package, Target));
    EXPECT_EQ(ReadAll(Target), payload);
}

TEST_F(WriteImageTest, ChineseEntryNamesInEitherEncoding)
{
    const QByteArray payload = Pattern(2000, 5);
    for (bool gbk : {false, true}) {
        SCOPED_TRACE(gbk ? "code page 936" : "UTF-8");
        const QString package = Package(
            QStringLiteral("阅读器固件.zip"),
            {{QStringLiteral("阅读器固件.pkg"), PkgEntry(16, payload.size(), payload)}}, gbk);
        EXPECT_TRUE(WriteImage(Host, 0x5601, package, Target));
        EXPECT_EQ(ReadAll(Target), payload);
        QFile::remove(Target);
    }
}

TEST_F(WriteImageTest, DeclaredLengthLongerThanTheDataFailsAfterFourAttempts)
{
    const QByteArray payload = Pattern(4000);
    const QString package = Package(QStringLiteral("fw.zip"),
                                    {{QStringLiteral("fw.pkg"), PkgEntry(16, 4001, payload)}});
    EXPECT_FALSE(WriteImage(Host, 0x5601, package, Target));
    EXPECT_EQ(Host.InstallingIcons, 4);
    EXPECT_EQ(Host.Waits, (QList<int>{7, 7, 7}));
    EXPECT_FALSE(QFile::exists(Target));
    EXPECT_FALSE(QFile::exists(WorkFile()));
}

TEST_F(WriteImageTest, UnusablePackagesFailAtOnce)
{
    const QString missingEntry =
        Package(QStringLiteral("fw.zip"), {{QStringLiteral("other.pkg"), PkgEntry(16, 3, "abc")}});
    const QString broken = Dir.filePath(QStringLiteral("broken.zip"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PK\x03\x04 this is not an archive");
    }
    const QString absent = Dir.filePath(QStringLiteral("absent.zip"));
    for (const QString& package : {missingEntry, broken, absent}) {
        SCOPED_TRACE(package.toStdString());
        TRecordingHost host;
        EXPECT_FALSE(WriteImage(host, 0x5601, package, Target));
        EXPECT_EQ(host.InstallingIcons, 1);
        EXPECT_TRUE(host.Waits.isEmpty());
        EXPECT_FALSE(QFile::exists(Target));
    }
}

// A small package whose entry inflates far beyond the image it declares: only the image is
// inflated (the archive's own progress stays near its start), and an entry that declares no
// length is refused before anything is written.
TEST_F(WriteImageTest, InflatesNoMoreThanTheDeclaredImage)
{
    const QByteArray payload = Pattern(70 * 1024);
    const QByteArray bomb = payload + QByteArray(64 << 20, '\0');
    const QString package = Package(
        QStringLiteral("fw.zip"), {{QStringLiteral("fw.pkg"), PkgEntry(16, payload.size(), bomb)}});
    ASSERT_LT(QFileInfo(package).size(), 1 << 20);
    ASSERT_TRUE(WriteImage(Host, 0x5601, package, Target));
    EXPECT_EQ(ReadAll(Target), payload);
    double extracted = 0;
    for (double p : Host.Progress)
        if (p <= 10.0) extracted = std::max(extracted, p);
    // Header, image and one block of 64 KiB at most, out of 64 MiB: far below 1 % of 10 %.
    EXPECT_LT(extracted, 0.05);

    for (const qint32 declared : {0, -1}) {
        SCOPED_TRACE(declared);
        TRecordingHost host;
        const QString noLength =
            Package(QStringLiteral("fw0.zip"), {{QStringLiteral("fw0.pkg"), PkgEntry(16, declared, bomb)}});
        QFile::remove(Target);
        EXPECT_FALSE(WriteImage(host, 0x5601, noLength, Target));
        EXPECT_EQ(host.InstallingIcons, 1);
        EXPECT_TRUE(host.Waits.isEmpty());
        EXPECT_FALSE(QFile::exists(Target));
        EXPECT_FALSE(QFile::exists(WorkFile()));
    }
}

TEST_F(WriteImageTest, ADamagedCopyOnTheDeviceFails)
{
    const QByteArray payload = Pattern(300 * 1024);
    const QString package =
        Package(QStringLiteral("fw.zip"),
                {{QStringLiteral("fw.pkg"), PkgEntry(16, payload.size(), payload)}});
    Host.CorruptFolder = QFileInfo(Target).path();
    EXPECT_FALSE(WriteImage(Host, 0x5601, package, Target));
    EXPECT_EQ(Host.Corruptions, 1);
    // The damaged image never appears under the name the reader applies.
    EXPECT_TRUE(TargetFolderFiles().isEmpty());
    EXPECT_FALSE(QFile::exists(WorkFile()));
}

// The tray picture at two sizes: the bar exact to the pixel, and the percent's text black on a
// clear ground inside the upper half and uncut, whichever face the desktop gives for the one
// asked for (a wide stand-in once spilled over the edges).
TEST(FirmwareProgressIcon, DrawsPercentAndBar)
{
    const std::pair<int, QSize> cases[] = {
        {0, QSize(16, 16)}, {50, QSize(16, 16)}, {100, QSize(16, 16)}, {7, QSize(32, 32)}};
    for (const auto& [percent, size] : cases) {
        SCOPED_TRACE(testing::Message() << percent << "% at " << size.width());
        const QImage image = FirmwareProgressIcon(percent, size)
                                 .pixmap(size)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), size);
        const int w = size.width(), h = size.height(), half = h / 2;

        // A white box with green over the left percent of its inside.
        const int fill = static_cast<int>((w - 2) * percent / 100.0 + 0.5);
        for (int y = half; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = x > 0 && x < w - 1 && y > half && y < h - 1;
                const QRgb expected =
                    inside && x - 1 < fill ? qRgb(0, 128, 0) : qRgb(255, 255, 255);
                ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
            }

        // Above it only black text on clear ground, centred, within the box of its font's ink;
        // that box fits the half (so nothing is cut), while one pixel more would not.
        QRect drawn;
        int clear = 0;
        for (int y = 0; y < half; ++y)
            for (int x = 0; x < w; ++x) {
                if (qAlpha(image.pixel(x, y)) == 0) {
                    ++clear;
                    continue;
                }
                EXPECT_EQ(image.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
                drawn |= QRect(x, y, 1, 1);
            }
        EXPECT_GT(clear, 0);
        const QString text = QString::number(percent) + QLatin1Char('%');
        QFont font = FirmwareProgressFont(text, QSize(w, half));
        const QRect ink = QFontMetrics(font).tightBoundingRect(text);
        EXPECT_LE(ink.width(), w);
        EXPECT_LE(ink.height(), half);
        const QRect centred((w - ink.width()) / 2, (half - ink.height()) / 2, ink.width(),
                            ink.height());
        EXPECT_TRUE(centred.adjusted(-1, -1, 1, 1).contains(drawn))
            << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height();
        EXPECT_GE(drawn.width(), ink.width() / 2);
        EXPECT_GE(drawn.height(), ink.height() / 2);
        if (font.pixelSize() < half) {
            font.setPixelSize(font.pixelSize() + 1);
            const QRect larger = QFontMetrics(font).tightBoundingRect(text);
            EXPECT_TRUE(larger.width() > w || larger.height() > half);
        }
    }
}

// Runs the local update server script; its standard output.
QByteArray UpdateServer(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("python3"),
                  QStringList{QStringLiteral(KORVEL_SCRIPTS "/update-server")} + arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// What the developer's server publishes must be what the program reads: the descriptor offers
// both packages to the default fake reader, the firmware package writes, and the scrambled
// address comes back as given.
TEST_F(WriteImageTest, TheLocalUpdateServerPublishesUsablePackages)
{
    const QString folder = Dir.filePath(QStringLiteral("server"));
    UpdateServer(
        {QStringLiteral("make"), folder, QStringLiteral("--image-kib"), QStringLiteral("300")});
    const QByteArray url("ftp://korvel:update@127.0.0.1:2121/");
    EXPECT_EQ(UnscrambleServerAddress(
                  UpdateServer({QStringLiteral("scramble"), QString::fromLatin1(url)}).trimmed()),
              url);

    TVersion firmware, program;
    TVersionQuery reader;
    reader.SetVersion("0000");
    reader.Model = 0x56;
    reader.Edition = 0x01;
    reader.Manufacturer = 0x01;
    TVerDesc(folder + QStringLiteral("/valid_verdesc2.zip")).FindUpdate(reader, firmware);
    TVersionQuery software;
    software.SetVersion("1.0.0.1");
    software.Manufacturer = 31;
    TVerDesc(folder + QStringLiteral("/valid_verdesc2.zip")).FindUpdate(software, program);
    ASSERT_FALSE(firmware.File.isEmpty());
    ASSERT_FALSE(program.File.isEmpty());
    EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + program.File).isExecutable());

    ASSERT_TRUE(WriteImage(Host, 0x5601, folder + QLatin1Char('/') + firmware.File, Target));
    const QByteArray image = ReadAll(Target);
    EXPECT_EQ(image.size(), 300 * 1024);
    EXPECT_TRUE(image.startsWith("Korvel test firmware image"));
}

int main(int argc, char** argv)
{
    // The icon needs the GUI side of Qt; the tests run with the offscreen platform.
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
