// The store's browser with the real engine, against pages served on loopback.
#include "Categories.h"
#include "DevID.h"
#include "IniFile.h"
#include "uBrowserFrame.h"
#include "uMainForm.h"
#include "uUpDateComm.h"
#include "uWBExternal.h"

#include <httplib.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <QWebEngineProfile>

#include <cstring>
#include <mutex>
#include <thread>

namespace {

// An HTTP server on 127.0.0.1 that records the targets it was asked for. Every page is titled
// after its path; a few paths carry scripts.
class TPageServer
{
public:
    TPageServer()
    {
        FServer.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                const std::lock_guard<std::mutex> lock(FLock);
                FTargets << QString::fromStdString(request.target);
            }
            std::string body =
                "<!DOCTYPE html><html><head><title>" + request.path + "</title></head><body>";
            if (request.path == "/dialogs")
                body += "<script>alert('a'); confirm('b'); prompt('c');"
                        "document.title = 'after dialogs';</script>";
            if (request.path == "/opener")
                body += "<a id='link' href='/popup' target='_blank'>new</a>";
            body += "</body></html>";
            response.set_content(body, "text/html; charset=utf-8");
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running())
            std::this_thread::yield();
    }
    ~TPageServer()
    {
        FServer.stop();
        FThread.join();
    }
    QString Url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(path);
    }
    QStringList Targets()
    {
        const std::lock_guard<std::mutex> lock(FLock);
        return FTargets;
    }

private:
    httplib::Server FServer;
    std::thread FThread;
    std::mutex FLock;
    QStringList FTargets;
    int FPort = 0;
};

// The identity a pretend reader slot hands out; empty means no reader.
struct TIdentityBox
{
    QByteArray Id;
    void Fill(void* buffer) const
    {
        auto* identity = static_cast<TDeviceIdentity*>(buffer);
        std::memset(identity, 0, sizeof *identity);
        if (Id.isEmpty()) return;
        identity->IdKind = 1;
        std::memcpy(identity->IdText, Id.constData(), size_t(Id.size()));
    }
};

QVariant Evaluate(QWebEnginePage* page, const QString& script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000)) return QStringLiteral("<no answer>");
    return result;
}

bool WaitLoaded(TBrowserFrame* frame, const QString& title)
{
    return QTest::qWaitFor([&] { return frame->WB->title() == title; }, 15000);
}

} // namespace

class BrowserTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TPageServer> Server;

private slots:
    void initTestCase() { Server = std::make_unique<TPageServer>(); }
    void cleanupTestCase() { Server.reset(); }

    // -----------------------------------------------------------------------------------------
    // The URL texts

    void CompleteUrlAddsSchemeHostAndSuffix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expected");
        const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
        QTest::newRow("word, Ctrl") << "books" << ctrl << "http://www.books.com";
        QTest::newRow("ends in suffix") << "books.com" << ctrl << "http://books.com";
        QTest::newRow("suffix in other case") << "BOOKS.COM" << ctrl << "http://BOOKS.COM";
        QTest::newRow("Shift+Ctrl") << "books" << (shift | ctrl) << "http://www.books.com.cn";
        QTest::newRow("Alt wins over Ctrl") << "books" << (alt | ctrl) << "http://www.books.net";
        QTest::newRow("Shift") << "books" << shift << "http://www.books.cn";
        QTest::newRow("no modifier") << "books" << 0 << "http://www.books";
        QTest::newRow("dotted, no modifier") << "a.b/c" << 0 << "http://a.b/c";
        QTest::newRow("scheme kept") << "ftp://x.y" << ctrl << "ftp://x.y.com";
        // "www." goes right after the scheme, whatever its length.
        QTest::newRow("https word") << "https://intranet" << 0 << "https://www.intranet";
    }
    void CompleteUrlAddsSchemeHostAndSuffix()
    {
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        QCOMPARE(TBrowserHost::CompleteUrl(
                     text, TBrowserHost::SuffixForModifiers(Qt::KeyboardModifiers(modifiers))),
                 expected);
    }

    void DisplayUrlHidesAccountAndIdentifier_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("expected");
        QTest::newRow("binding query cut")
            << "http://s.example/bangDingFromVarnix.action?user=a&pwd=b"
            << "ID1"
            << "http://s.example/bangDingFromVarnix.action?";
        QTest::newRow("login segment removed") << "http://s.example/login.action?DEVICEID=ID1"
                                               << "ID1"
                                               << "http://s.example/";
        QTest::newRow("only the first segment")
            << "http://s/login.action?DEVICEID=ID1&x=login.action?DEVICEID=ID1"
            << "ID1"
            << "http://s/&x=login.action?DEVICEID=ID1";
        QTest::newRow("other identifier kept") << "http://s/login.action?DEVICEID=ID2"
                                               << "ID1"
                                               << "http://s/login.action?DEVICEID=ID2";
        QTest::newRow("no identifier: nothing removed") << "http://s/login.action?DEVICEID="
                                                        << ""
                                                        << "http://s/login.action?DEVICEID=";
        QTest::newRow("status text") << "http://s/a"
                                     << "ID1"
                                     << "http://s/a";
        QTest::newRow("credentials in the user part") << "http://user:secret@s.example/a?mail=x@y"
                                                      << ""
                                                      << "http://s.example/a?mail=x@y";
    }
    void DisplayUrlHidesAccountAndIdentifier()
    {
        QFETCH(QString, text);
        QFETCH(QString, identifier);
        QFETCH(QString, expected);
        QCOMPARE(DisplayUrl(text, identifier), expected);
    }

    void PlaceholdersAreFilledOnce_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("expected");
        QTest::newRow("device") << "http://s/{{DEVICE}}"
                                << ""
                                << ""
                                << "AB12"
                                << "http://s/login.action?DEVICEID=AB12";
        QTest::newRow("no reader") << "http://s/{{DEVICE}}"
                                   << ""
                                   << ""
                                   << ""
                                   << "http://s/";
        QTest::newRow("second device left") << "http://s/{{DEVICE}}&{{DEVICE}}"
                                            << ""
                                            << ""
                                            << "AB12"
                                            << "http://s/login.action?DEVICEID=AB12&{{DEVICE}}";
        QTest::newRow("empty credentials") << "http://s/?a={{AUTH}}"
                                           << ""
                                           << ""
                                           << ""
                                           << "http://s/?a=";
        QTest::newRow("user only") << "http://s/?a={{AUTH}}"
                                   << "me"
                                   << ""
                                   << ""
                                   << "http://s/?a=me:";
        QTest::newRow("both, second auth left") << "http://s/?a={{AUTH}}&b={{AUTH}}"
                                                << "me"
                                                << "pw"
                                                << ""
                                                << "http://s/?a=me:pw&b={{AUTH}}";
    }
    void PlaceholdersAreFilledOnce()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, identifier);
        QFETCH(QString, expected);
        QCOMPARE(SubstituteStoreUrl(url, AuthText(user, password), identifier), expected);
    }

    void StoreOriginsAreSchemeHostAndPort()
    {
        QCOMPARE(StoreOrigin("https://Store.Example/a/b?c"),
                 QStringLiteral("https://store.example"));
        QCOMPARE(StoreOrigin("http://s.example:80/"), QStringLiteral("http://s.example"));
        QCOMPARE(StoreOrigin("http://127.0.0.1:8123/x"), QStringLiteral("http://127.0.0.1:8123"));
        QCOMPARE(StoreOrigin("file:///opt/korvel/Start/index.html"), QString());
        QCOMPARE(StoreOrigin("about:blank"), QString());
    }

    void LongCaptionsAreCut()
    {
        TBrowserTabBar bar(nullptr);
        const QFontMetrics metrics = bar.fontMetrics();
        QCOMPARE(TBrowserTabBar::CutCaption(QStringLiteral("短标题"), metrics),
                 QStringLiteral("短标题"));
        const QString longTitle = QString(80, u'书');
        const QString cut = TBrowserTabBar::CutCaption(longTitle, metrics);
        QVERIFY(cut.endsWith(QLatin1String("...")));
        const QString head = cut.chopped(3);
        QVERIFY(longTitle.startsWith(head));
        QVERIFY(metrics.horizontalAdvance(head) <= TBrowserTabBar::MaxCaptionWidth);
        // As long as fits: one more character would not.
        QVERIFY(head.size() == 58 || metrics.horizontalAdvance(longTitle.left(head.size() + 1)) >
                                         TBrowserTabBar::MaxCaptionWidth);
        // At most 58 characters, even in a narrow font.
        QFont narrow = bar.font();
        narrow.setPixelSize(2);
        const QString dots = TBrowserTabBar::CutCaption(QString(2000, u'i'), QFontMetrics(narrow));
        QCOMPARE(dots, QString(58, u'i') + QLatin1String("..."));
    }

    // -----------------------------------------------------------------------------------------
    // Tabs

    void TabsAreSharedByEqualUrlsButNeverBlank()
    {
        TIdentityBox box;
        TWBExternal external([&](void* b) { box.Fill(b); });
        TBrowserHost host(&external, nullptr);
        const int a = host.OpenTab(Server->Url("/a"));
        QCOMPARE(a, 0);
        QCOMPARE(host.OpenTab(Server->Url("/a")), 0);
        // The requested URL matches ignoring case.
        QCOMPARE(host.FindTab(Server->Url("/A")), 0);
        QCOMPARE(host.OpenTab(QStringLiteral("about:blank")), 1);
        QCOMPARE(host.OpenTab(QStringLiteral("about:blank")), 2);
        QCOMPARE(host.OpenTab(QString()), 3); // empty means blank
        QCOMPARE(host.FindTab(QStringLiteral("about:blank")), -1);
        QCOMPARE(host.TabCount(), 4);
        // The location matches too, once the page is there.
        QVERIFY(WaitLoaded(host.Frame(0), "/a"));
        host.Frame(0)->RequestedUrl = QStringLiteral("http://elsewhere.example/");
        QCOMPARE(host.FindTab(host.Frame(0)->WB->url().toString()), 0);
        // Names run on over the program's life; tags follow the index.
        QVERIFY(host.Frame(0)->objectName().startsWith(QLatin1String("BrowserFrame")));
        QVERIFY(host.Frame(0)->objectName() != host.Frame(1)->objectName());
        for (int i = 0; i < host.TabCount(); ++i)
            QCOMPARE(host.Frame(i)->WB->Tag, 99 + i);
    }

    void ClosingKeepsTagsAndPicksTheNeighbour()
    {
        TBrowserHost host(nullptr, nullptr);
        for (int i = 0; i < 4; ++i)
            host.OpenTab(Server->Url(QStringLiteral("/t%1").arg(i)));
        QVERIFY(WaitLoaded(host.Frame(3), "/t3"));
        QTRY_COMPARE(host.TabBar()->tabText(3), QStringLiteral("/t3"));

        // Closing a middle tab: the next one takes its place; tags move down.
        host.SetCurrentIndex(1);
        QPointer<TBrowserFrame> closed = host.Frame(1);
        host.CloseCurrentTab();
        QCOMPARE(host.TabCount(), 3);
        QCOMPARE(host.CurrentIndex(), 1);
        QCOMPARE(host.CurrentFrame()->WB->title(), QStringLiteral("/t2"));
        for (int i = 0; i < host.TabCount(); ++i)
            QCOMPARE(host.Frame(i)->WB->Tag, 99 + i);
        QTRY_VERIFY(closed.isNull()); // the frame is freed
        QVERIFY(host.AddressBox()->text().endsWith(QLatin1String("/t2")));

        // Closing the last tab selects the new last one.
        host.SetCurrentIndex(2);
        host.CloseCurrentTab();
        QCOMPARE(host.CurrentIndex(), 1);
        QVERIFY(host.AddressBox()->text().endsWith(QLatin1String("/t2")));

        // Closing everything leaves no page and the address box as it was.
        host.CloseCurrentTab();
        QVERIFY(host.AddressBox()->text().endsWith(QLatin1String("/t0")));
        host.AddressBox()->setText(QStringLiteral("typed"));
        host.CloseCurrentTab();
        QCOMPARE(host.TabCount(), 0);
        QCOMPARE(host.CurrentIndex(), -1);
        QCOMPARE(host.AddressBox()->text(), QStringLiteral("typed"));
        host.CloseCurrentTab(); // nothing to close: no harm
        host.UpdateActions();
        QVERIFY(!host.ActBrowsBack->isEnabled());
        QVERIFY(!host.ActBrowsCloseAll->isEnabled());

        // Close all, and the address box opens a tab when none is there.
        host.OpenTab(Server->Url("/x"));
        host.OpenTab(Server->Url("/y"));
        host.UpdateActions();
        QVERIFY(host.ActBrowsCloseAll->isEnabled());
        host.ActBrowsCloseAll->trigger();
        QCOMPARE(host.TabCount(), 0);
        // Typed without a scheme: completed before it is opened.
        host.AddressBox()->setText(Server->Url("/typed").mid(7));
        QTest::keyClick(host.AddressBox(), Qt::Key_Return);
        QCOMPARE(host.Frame(0)->RequestedUrl, Server->Url("/typed"));
        QCOMPARE(host.TabCount(), 1);
        QCOMPARE(host.CurrentIndex(), 0);
        QVERIFY(WaitLoaded(host.Frame(0), "/typed"));
    }

    void DoubleClickClosesAndRightClickSelects()
    {
        TBrowserHost host(nullptr, nullptr);
        host.resize(800, 400);
        host.show();
        host.OpenTab(Server->Url("/d0"));
        host.OpenTab(Server->Url("/d1"));
        host.SetCurrentIndex(0);
        TBrowserTabBar* bar = host.TabBar();
        // The address box selects all it holds when it gets the focus.
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        host.AddressBox()->setText(QStringLiteral("some address"));
        host.AddressBox()->setFocus();
        QTRY_COMPARE(host.AddressBox()->selectedText(), QStringLiteral("some address"));
        QTest::mouseClick(bar, Qt::RightButton, {}, bar->tabRect(1).center());
        QCOMPARE(host.CurrentIndex(), 1);
        QTest::mouseDClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        QCOMPARE(host.TabCount(), 2); // posted, not yet
        QTRY_COMPARE(host.TabCount(), 1);
        QCOMPARE(host.Frame(0)->RequestedUrl, Server->Url("/d0"));
        // Tabs never grow past 200 pixels; the hint keeps the whole title.
        QVERIFY(WaitLoaded(host.Frame(0), "/d0"));
        host.Frame(0)->WB->page()->runJavaScript(
            QStringLiteral("document.title = '%1'").arg(QString(120, u'W')));
        QTRY_COMPARE(host.Frame(0)->PageTitle, QString(120, u'W'));
        QVERIFY(bar->tabText(0).startsWith(QLatin1String("WWW")));
        QVERIFY(bar->tabText(0).endsWith(QLatin1String("...")));
        QCOMPARE(bar->tabToolTip(0), QString(120, u'W'));
        QVERIFY(bar->tabRect(0).width() <= TBrowserTabBar::MaxTabWidth);
        // A short title again shows whole.
        host.Frame(0)->WB->page()->runJavaScript(QStringLiteral("document.title = 'short'"));
        QTRY_COMPARE(bar->tabText(0), QStringLiteral("short"));
    }

    // The substituted URL is what the server sees; the address box shows neither the
    // identifier nor the account.
    void NavigationFillsPlaceholdersAndHidesThem()
    {
        TIdentityBox box;
        box.Id = "00AB12CD";
        TWBExternal external([&](void* b) { box.Fill(b); });
        TBrowserHost host(&external, nullptr);
        host.OnAuthText = [] { return AuthText(QStringLiteral("reader"), QStringLiteral("pw")); };
        const int index = host.OpenTab(Server->Url("/{{DEVICE}}"));
        QCOMPARE(host.TabBar()->tabText(index), QStringLiteral("正在载入..."));
        QCOMPARE(host.AddressBox()->text(), Server->Url("/"));
        QVERIFY(WaitLoaded(host.Frame(index), "/login.action"));
        QVERIFY(host.Frame(index)->WB->url().toString().contains("DEVICEID=00AB12CD"));
        QVERIFY(Server->Targets().contains("/login.action?DEVICEID=00AB12CD"));
        QCOMPARE(host.AddressBox()->text(), Server->Url("/"));
        QCOMPARE(host.Frame(index)->RequestedUrl, Server->Url("/{{DEVICE}}"));

        // The account goes into the query; the binding query is never shown.
        host.NavigateTab(host.Frame(index),
                         Server->Url("/bangDingFromVarnix.action?auth={{AUTH}}"));
        QVERIFY(WaitLoaded(host.Frame(index), "/bangDingFromVarnix.action"));
        QVERIFY(Server->Targets().contains("/bangDingFromVarnix.action?auth=reader:pw"));
        QCOMPARE(host.AddressBox()->text(), Server->Url("/bangDingFromVarnix.action?"));

        // Link hover text in the status bar goes through the same filter.
        emit host.Frame(index)->WB->page()->linkHovered(
            Server->Url("/login.action?DEVICEID=00AB12CD"));
        QCOMPARE(host.StatusBar()->text(), QLatin1Char(' ') + Server->Url("/"));
    }

    void PageDialogsAreSuppressedAndNewWindowsOpenTabs()
    {
        TBrowserHost host(nullptr, nullptr);
        host.SetCurrentIndex(host.OpenTab(Server->Url("/dialogs")));
        // An alert the user had to dismiss would keep the title from changing.
        QVERIFY(WaitLoaded(host.Frame(0), "after dialogs"));

        host.SetCurrentIndex(host.OpenTab(Server->Url("/opener")));
        QVERIFY(WaitLoaded(host.Frame(1), "/opener"));
        Evaluate(host.Frame(1)->WB->page(), "document.getElementById('link').click()");
        QTRY_COMPARE_WITH_TIMEOUT(host.TabCount(), 3, 10000);
        QCOMPARE(host.CurrentIndex(), 2);
        QVERIFY(WaitLoaded(host.Frame(2), "/popup"));
        QCOMPARE(host.Frame(2)->WB->Tag, 101);
        QCOMPARE(host.Frame(2)->RequestedUrl, Server->Url("/popup"));
        QCOMPARE(host.AddressBox()->text(), Server->Url("/popup"));
        QCOMPARE(host.FindTab(Server->Url("/popup")), 2);
    }

    // -----------------------------------------------------------------------------------------
    // window.external

    void StorePagesReadTheIdentifierAndOthersGetNothing()
    {
        TIdentityBox box;
        TWBExternal external([&](void* b) { box.Fill(b); });
        external.SetStoreOrigins({Server->Url("/"), QStringLiteral("https://store.example/")});
        TBrowserHost host(&external, nullptr);
        TPageServer foreign;

        host.OpenTab(Server->Url("/store"));
        host.OpenTab(foreign.Url("/foreign"));
        QVERIFY(WaitLoaded(host.Frame(0), "/store"));
        QVERIFY(WaitLoaded(host.Frame(1), "/foreign"));
        QWebEnginePage* store = host.Frame(0)->WB->page();
        QWebEnginePage* other = host.Frame(1)->WB->page();
        QCOMPARE(Evaluate(store, "typeof window.external.DeviceID").toString(), "string");
        QCOMPARE(Evaluate(store, "window.external.DeviceID").toString(), QString());
        Evaluate(store, "window.kept = window.external");

        // A reader attaches: the open documents learn it without a reload.
        box.Id = "0123456789ABCDEF";
        external.Refresh();
        QTRY_COMPARE(Evaluate(store, "window.external.DeviceID").toString(),
                     QStringLiteral("0123456789ABCDEF"));
        QCOMPARE(Evaluate(store, "window.kept.DeviceID").toString(),
                 QStringLiteral("0123456789ABCDEF"));
        QCOMPARE(Evaluate(other, "window.external.DeviceID").toString(), QString());
        // New documents get it from the start.
        host.Frame(1)->WB->load(QUrl(foreign.Url("/again")));
        host.Frame(0)->WB->reload();
        QVERIFY(WaitLoaded(host.Frame(1), "/again"));
        QCOMPARE(Evaluate(other, "window.external.DeviceID").toString(), QString());
        QTRY_COMPARE(Evaluate(store, "window.external.DeviceID").toString(),
                     QStringLiteral("0123456789ABCDEF"));

        // It leaves again.
        box.Id.clear();
        external.Refresh();
        QTRY_COMPARE(Evaluate(store, "window.external.DeviceID").toString(), QString());
    }

    // The shipped page list opens a start page that needs no network and leads to the store
    // and the manual.
    void ShippedStartPageWorksOffline()
    {
        const QString bin = QStringLiteral(KORVEL_BIN_DIR "/");
        const TIniFile home(bin + QStringLiteral("home.dll"));
        const QString start = home.ReadString("Home", "0", QString());
        QVERIFY(!start.isEmpty());
        QVERIFY(QUrl(start).scheme().isEmpty()); // a file of the program folder
        QVERIFY(QFileInfo::exists(bin + start));
        const QString manual = home.ReadString("Home", "1.在线用户手册", QString());
        QVERIFY(QFileInfo::exists(bin + manual));

        TBrowserHost host(nullptr, nullptr);
        host.OpenTab(QUrl::fromLocalFile(bin + start).toString());
        QVERIFY(WaitLoaded(host.Frame(0), QStringLiteral("欢迎使用网上书城")));
        QWebEnginePage* page = host.Frame(0)->WB->page();
        QCOMPARE(Evaluate(page, "document.getElementById('store').href").toString(),
                 TSystemCategory::StoreHomeUrl());
        const QUrl manualLink(Evaluate(page, "document.getElementById('manual').href").toString());
        QCOMPARE(QFileInfo(manualLink.toLocalFile()).canonicalFilePath(),
                 QFileInfo(bin + manual).canonicalFilePath());
    }

    // -----------------------------------------------------------------------------------------
    // The main window

    void StoreCategoriesOpenTabsAndSeeTheReaderAttach()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("KORVEL_TEST_SYSROOT", dir.path().toLocal8Bit());
        qputenv("KORVEL_TEST_DRIVES", (dir.path() + QStringLiteral("/drives")).toLocal8Bit());
        const QString home = dir.filePath(QStringLiteral("home.dll"));
        {
            QFile file(home);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Code page 936: 1.在线用户手册 and 2.同一页.
            file.write(("[Home]\r\n0=" + Server->Url("/home").toUtf8() +
                        "\r\n1.\xD4\xDA\xCF\xDF\xD3\xC3\xBB\xA7\xCA\xD6\xB2\xE1=" +
                        Server->Url("/manual").toUtf8() + "\r\n2.\xCD\xAC\xD2\xBB\xD2\xB3=" +
                        Server->Url("/home").toUtf8() + "\r\n"));
        }
        TBrowserCategory::SetHomeFileName(home);
        TSystemCategory::SetLocalLibraryPath(dir.filePath(QStringLiteral("lib/")));
        {
            TXALVarnixForm form(dir.filePath(QStringLiteral("Korvel.ini")));
            // The browser and the downloads send the same user agent, with the program's mark.
            const QString agent = QWebEngineProfile::defaultProfile()->httpUserAgent();
            QVERIFY(agent.endsWith(QLatin1String("(Varnix/1.0)")));
            QCOMPARE(agent.count(QLatin1String("(Varnix/1.0)")), 1);
            QCOMPARE(UpdateUserAgent(), agent.toUtf8());
            form.show();
            TBrowserHost* browser = form.Browser();
            // The store node is focused after the start and its page opens in a tab.
            QTRY_COMPARE_WITH_TIMEOUT(browser->TabCount(), 1, 10000);
            QCOMPARE(form.Notebook()->currentIndex(), 0);
            QVERIFY(WaitLoaded(browser->Frame(0), "/home"));
            QWebEnginePage* page = browser->Frame(0)->WB->page();
            QCOMPARE(Evaluate(page, "window.external.DeviceID").toString(), QString());

            // The sub-page with the same address shares the tab; help opens the manual.
            TCategory* store = form.SystemCategory()->Child(0);
            QCOMPARE(store->CategoryCount(), 2);
            form.SelectCategory(store->Category(1));
            QTest::qWait(50);
            QCOMPARE(browser->TabCount(), 1);
            form.Help();
            QTRY_COMPARE(browser->TabCount(), 2);
            QCOMPARE(browser->CurrentIndex(), 1);
            QCOMPARE(browser->Frame(1)->RequestedUrl, Server->Url("/manual"));
            form.SelectCategory(store);
            QTRY_COMPARE(browser->CurrentIndex(), 0);
            // Home goes back to the focused store page after the user went elsewhere.
            browser->NavigateTab(browser->Frame(0), Server->Url("/elsewhere"));
            QVERIFY(WaitLoaded(browser->Frame(0), "/elsewhere"));
            form.UpdateActions();
            QVERIFY(browser->ActBrowsHome->isEnabled());
            browser->ActBrowsHome->trigger();
            QVERIFY(WaitLoaded(browser->Frame(0), "/home"));

            // A reader attaches through the tool that fakes one; the open page learns its
            // identifier.
            const QString tool =
                QStringLiteral("/usr/bin/python3 " KORVEL_SOURCE_DIR "/scripts/fake-reader add ") +
                dir.path() + QStringLiteral(" >/dev/null");
            QCOMPARE(std::system(tool.toLocal8Bit().constData()), 0);
            TDeviceIdentity identity{};
            QTRY_VERIFY_WITH_TIMEOUT((form.GetDeviceIdentity(&identity), identity.IdText[0]), 5000);
            const QString id = QString::fromLatin1(identity.IdText);
            QTRY_COMPARE(Evaluate(page, "window.external.DeviceID").toString(), id);
        }
        TBrowserCategory::SetHomeFileName(QString());
        TSystemCategory::SetLocalLibraryPath(QString());
        qunsetenv("KORVEL_TEST_SYSROOT");
        qunsetenv("KORVEL_TEST_DRIVES");
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    BrowserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BrowserTest.moc"
