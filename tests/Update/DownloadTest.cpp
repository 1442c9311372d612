#include "ServeProcess.h"
#include "uUpDateComm.h"

#include <gtest/gtest.h>
#include <memory>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>
#include <vector>

namespace {

using TServer = TServeProcess;

// Stands in for the update window: records the posted completion codes.
class TOwner : public QObject
{
public:
    std::vector<int> Codes;

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == TUpdateCommandEvent::EventType())
            Codes.push_back(static_cast<TUpdateCommandEvent*>(event)->Code);
    }
};

struct TRun
{
    std::vector<std::pair<quint32, quint32>> Progress;
    bool OffMainThread = false;
};

// Starts a download and serves events until its completion has been posted.
int Download(const QString& url, const QString& file, TRun& run, bool throwInHandler = false)
{
    TOwner owner;
    TUpdateThread thread(url, &owner, file);
    QThread* mainThread = QThread::currentThread();
    thread.OnProgress = [&](TUpdateThread*, quint32 progress, quint32 progressMax) {
        run.Progress.emplace_back(progress, progressMax);
        if (QThread::currentThread() != mainThread) run.OffMainThread = true;
        if (throwInHandler) throw std::runtime_error("handler failure");
    };
    thread.start();
    QElapsedTimer timer;
    timer.start();
    while (owner.Codes.empty() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    thread.WaitFor();
    EXPECT_EQ(owner.Codes.size(), 1u);
    EXPECT_EQ(thread.Result, owner.Codes.empty() ? -1 : owner.Codes.front());
    return owner.Codes.empty() ? -1 : owner.Codes.front();
}

QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class Download : public testing::Test
{
protected:
    void SetUp() override
    {
        Package = QByteArray(300 * 1024, '\0');
        for (int i = 0; i < Package.size(); ++i)
            Package[i] = static_cast<char>(i * 7 + i / 256);
        WriteAll(Served.filePath("pkg.zip"), Package);
        Target = Cache.filePath("pkg.zip");
    }

    void ExpectNothingLeft()
    {
        EXPECT_FALSE(QFile::exists(Target));
        EXPECT_FALSE(QFile::exists(Target + ".tmp"));
    }

    QTemporaryDir Served;
    QTemporaryDir Cache;
    QByteArray Package;
    QString Target;
};

} // namespace

TEST_F(Download, HttpReplacesExistingFileAndReportsProgressOnMainThread)
{
    TServer server("http", Served.path());
    ASSERT_NE(server.Port, 0);
    WriteAll(Target, "old contents");
    TRun run;
    EXPECT_EQ(
        ::Download(QStringLiteral("http://127.0.0.1:%1/pkg.zip").arg(server.Port), Target, run),
        TUpdateThread::cmDownloaded);
    EXPECT_EQ(ReadAll(Target), Package);
    EXPECT_FALSE(QFile::exists(Target + ".tmp"));
    ASSERT_FALSE(run.Progress.empty());
    EXPECT_FALSE(run.OffMainThread);
    EXPECT_EQ(run.Progress.back(),
              std::make_pair(quint32(Package.size()), quint32(Package.size())));

    // Redirects within the allowed schemes are followed.
    EXPECT_EQ(
        ::Download(QStringLiteral("http://127.0.0.1:%1/to-pkg").arg(server.Port), Target, run),
        TUpdateThread::cmDownloaded);
    EXPECT_EQ(ReadAll(Target), Package);
}

TEST_F(Download, FtpWithCredentialsInTheUrl)
{
    TServer server("ftp", Served.path());
    ASSERT_NE(server.Port, 0);
    TRun run;
    EXPECT_EQ(
        ::Download(QStringLiteral("ftp://korvel:secret@127.0.0.1:%1/pkg.zip").arg(server.Port),
                   Target, run),
        TUpdateThread::cmDownloaded);
    EXPECT_EQ(ReadAll(Target), Package);
    ASSERT_FALSE(run.Progress.empty());
    EXPECT_EQ(run.Progress.back().second, quint32(Package.size()));

    // A wrong password fails, and the file of the earlier download is gone.
    EXPECT_EQ(::Download(QStringLiteral("ftp://korvel:wrong@127.0.0.1:%1/pkg.zip").arg(server.Port),
                         Target, run),
              TUpdateThread::cmDownloadFailed);
    ExpectNothingLeft();
}

TEST_F(Download, WithoutSizeTheTotalStaysZeroAndHandlerErrorsAreSwallowed)
{
    TServer server("http", Served.path());
    ASSERT_NE(server.Port, 0);
    TRun run;
    EXPECT_EQ(::Download(QStringLiteral("http://127.0.0.1:%1/nosize").arg(server.Port), Target, run,
                         true),
              TUpdateThread::cmDownloaded);
    EXPECT_EQ(ReadAll(Target).size(), 16 * 1024);
    ASSERT_FALSE(run.Progress.empty());
    for (const auto& p : run.Progress)
        EXPECT_EQ(p.second, 0u);
}

TEST_F(Download, FailuresLeaveNoFile)
{
    TServer server("http", Served.path());
    ASSERT_NE(server.Port, 0);
    const QString urls[] = {
        QStringLiteral("http://127.0.0.1:%1/broken").arg(server.Port),  // connection cut short
        QStringLiteral("http://127.0.0.1:%1/missing").arg(server.Port), // 404
        QStringLiteral("file:///etc/passwd"),                           // scheme refused
        QStringLiteral("http://127.0.0.1:%1/to-file")
            .arg(server.Port), // redirect to a refused scheme
    };
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        WriteAll(Target, "stale");
        TRun run;
        EXPECT_EQ(::Download(url, Target, run), TUpdateThread::cmDownloadFailed);
        ExpectNothingLeft();
    }
}

TEST_F(Download, EmptyUrlTouchesNothing)
{
    WriteAll(Target, "kept");
    TRun run;
    EXPECT_EQ(::Download(QString(), Target, run), TUpdateThread::cmDownloadFailed);
    EXPECT_EQ(ReadAll(Target), "kept");
    EXPECT_TRUE(run.Progress.empty());
}

TEST_F(Download, TerminateWhileDownloadingLeavesNoTmp)
{
    TServer server("http", Served.path());
    ASSERT_NE(server.Port, 0);
    TOwner owner;
    TUpdateThread thread(QStringLiteral("http://127.0.0.1:%1/slow").arg(server.Port), &owner,
                         Target);
    quint32 received = 0;
    thread.OnProgress = [&](TUpdateThread*, quint32 progress, quint32) { received = progress; };
    thread.start();
    QElapsedTimer timer;
    timer.start();
    while (received == 0 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GT(received, 0u);
    // No event loop runs from here on: the wait itself must serve the progress calls.
    thread.Terminate();
    thread.WaitFor();
    EXPECT_EQ(thread.Result, TUpdateThread::cmDownloadFailed);
    EXPECT_LT(timer.elapsed(), 10000); // far less than the whole trickle
    ExpectNothingLeft();
    QCoreApplication::sendPostedEvents(&owner);
    EXPECT_EQ(owner.Codes, std::vector<int>{TUpdateThread::cmDownloadFailed});
}

// A server that sends more than the bound fails the download, with or without a length.
TEST_F(Download, MoreThanTheBoundFails)
{
    TServer server("http", Served.path());
    ASSERT_NE(server.Port, 0);
    const struct
    {
        const char* Path;
        qint64 Max;
    } cases[] = {{"/pkg.zip", 100 * 1024}, {"/nosize", 8 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        TOwner owner;
        TUpdateThread thread(QStringLiteral("http://127.0.0.1:%1").arg(server.Port) + c.Path,
                             &owner, Target);
        thread.MaxBytes = c.Max;
        thread.start();
        thread.WaitFor();
        EXPECT_EQ(thread.Result, TUpdateThread::cmDownloadFailed);
        ExpectNothingLeft();
    }
    // At the bound exactly, the download is whole.
    TOwner owner;
    TUpdateThread thread(QStringLiteral("http://127.0.0.1:%1/pkg.zip").arg(server.Port), &owner,
                         Target);
    thread.MaxBytes = Package.size();
    thread.start();
    thread.WaitFor();
    EXPECT_EQ(thread.Result, TUpdateThread::cmDownloaded);
    EXPECT_EQ(ReadAll(Target), Package);
}

// Package paths of the descriptor become addresses that name exactly that file.
TEST_F(Download, PackageNamesWithBlanksAndMarks)
{
    EXPECT_EQ(PackageUrl("http://s/u/", "pkg\\Kelto Setup.bin"), "http://s/u/pkg/Kelto%20Setup.bin");
    EXPECT_EQ(PackageUrl("http://s/", "a#1?x=%.zip"), "http://s/a%231%3Fx%3D%25.zip");
    EXPECT_EQ(PackageUrl("http://s/", "固件.zip"), "http://s/%E5%9B%BA%E4%BB%B6.zip");

    TServer server("http", Served.path());
    ASSERT_NE(server.Port, 0);
    for (const QString name : {QStringLiteral("Kelto Setup.bin"), QStringLiteral("fw #2?.zip"),
                               QStringLiteral("100%.zip")}) {
        SCOPED_TRACE(name.toStdString());
        QDir(Served.path()).mkdir("sub dir");
        WriteAll(Served.filePath("sub dir/" + name), Package);
        TRun run;
        const QString target = Cache.filePath(name);
        EXPECT_EQ(::Download(PackageUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.Port),
                                        "sub dir\\" + name),
                             target, run),
                  TUpdateThread::cmDownloaded);
        EXPECT_EQ(ReadAll(target), Package);
    }
}

TEST(CacheFileName, OnlyPlainNamesInsideTheCache)
{
    const QString cache = QStringLiteral("/home/u/.cache/vAdaziv/UpdateCache/");
    const struct
    {
        const char* Path;
        const char* Want;
    } cases[] = {
        {"pkg/firmware_0140.zip", "/home/u/.cache/vAdaziv/UpdateCache/firmware_0140.zip"},
        {"setup.exe", "/home/u/.cache/vAdaziv/UpdateCache/setup.exe"},
        {"a\\b\\c.zip", "/home/u/.cache/vAdaziv/UpdateCache/c.zip"},
        {"", ""},
        {"dir/", ""},
        {".", ""},
        {"..", ""},
        {"x/..", ""},
        {"x\\..", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeCacheFileName(cache, QString::fromUtf8(c.Path)).toStdString(), c.Want)
            << c.Path;
    EXPECT_EQ(SafeCacheFileName(QString(), "a.zip"), QString());
}
