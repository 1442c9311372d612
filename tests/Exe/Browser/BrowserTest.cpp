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
#include <QProcess>
#include <QStackedWidget>
#include <QStyleOptionTab>
#include <QTemporaryDir>
#include <QtTest>
#include <QWebEngineProfile>

#include <cstring>
#include <memory>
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
            std::string page;
            {
                const std::lock_guard<std::mutex> lock(FLock);
                FTargets << QString::fromStdString(request.target);
                FCookies << QString::fromStdString(request.get_header_value("Cookie"));
                page = FPages.value(QString::fromStdString(request.path)).toStdString();
            }
            if (request.path == "/setcookie")
                response.set_header("Set-Cookie", "session=kept-1; Max-Age=86400; Path=/");
            if (!page.empty()) {
                response.set_content(page, "text/html; charset=utf-8");
                return;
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
    // The "Cookie" header of each request, in the order of Targets.
    QStringList Cookies()
    {
        const std::lock_guard<std::mutex> lock(FLock);
        return FCookies;
    }
    // Serves `html` at `path` from now on.
    void SetPage(const QString& path, const QString& html)
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FPages.insert(path, html);
    }

private:
    httplib::Server FServer;
    std::thread FThread;
    std::mutex FLock;
    QStringList FTargets;
    QStringList FCookies;
    QHash<QString, QString> FPages;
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
    // Shared, not on this stack: an answer that comes after the wait gave up must land
    // somewhere that still exists.
    struct TAnswer
    {
        QVariant Value;
        bool Done = false;
    };
    const auto answer = std::make_shared<TAnswer>();
    page->runJavaScript(script, [answer](const QVariant& value) {
        answer->Value = value;
        answer->Done = true;
    });
    if (!QTest::qWaitFor([&] { return answer->Done; }, 10000)) return QStringLiteral("<no answer>");
    return answer->Value;
}

bool WaitLoaded(TBrowserFrame* frame, const QString& title)
{
    return QTest::qWaitFor([&] { return frame->WB->title() == title; }, 15000);
}

// A tab bar that tells where its style puts a tab's caption (the rectangle it clips to).
class TProbeTabBar : public TBrowserTabBar
{
public:
    using TBrowserTabBar::TBrowserTabBar;
    QRect CaptionRect(int index) const
    {
        QStyleOptionTab option;
        initStyleOption(&option, index);
        return style()->subElementRect(QStyle::SE_TabBarTabText, &option, this);
    }
    // The caption's width as the tab paints it ("&&" shows one "&").
    int CaptionWidth(int index) const
    {
        return fontMetrics().size(Qt::TextShowMnemonic, tabText(index)).width();
    }
};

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
        QTest::addColumn<QStringList>("identifiers");
        QTest::addColumn<QStringList>("auth");
        QTest::addColumn<QString>("expected");
        const QStringList one{"ID1234"};
        QTest::newRow("binding query cut")
            << "http://s.example/bangDingFromVarnix.action?user=a&pwd=b" << one << QStringList()
            << "http://s.example/bangDingFromVarnix.action?";
        QTest::newRow("login segment removed")
            << "http://s.example/login.action?DEVICEID=ID1234" << one << QStringList()
            << "http://s.example/";
        QTest::newRow("every segment and bare copy")
            << "http://s/login.action?DEVICEID=ID1234&x=login.action?DEVICEID=ID1234&d=ID1234"
            << one << QStringList() << "http://s/&x=&d=";
        // A reader that left earlier in the run is hidden as well as the current one.
        QTest::newRow("earlier reader") << "http://s/login.action?DEVICEID=OLD999"
                                        << QStringList{"OLD999", "ID1234"} << QStringList()
                                        << "http://s/";
        QTest::newRow("never seen: kept") << "http://s/login.action?DEVICEID=ID2"
                                          << one << QStringList()
                                          << "http://s/login.action?DEVICEID=ID2";
        QTest::newRow("short identifier only as a segment")
            << "http://s/AB/login.action?DEVICEID=AB" << QStringList{"AB"} << QStringList()
            << "http://s/AB/";
        QTest::newRow("no identifier: nothing removed")
            << "http://s/login.action?DEVICEID=" << QStringList() << QStringList()
            << "http://s/login.action?DEVICEID=";
        QTest::newRow("credentials in the user part")
            << "http://user:secret@s.example/a?mail=x@y" << QStringList() << QStringList()
            << "http://s.example/a?mail=x@y";
        const QString auth = AuthText(QStringLiteral("me"), QStringLiteral("p@ss/1"));
        QTest::newRow("credentials in the query, as sent")
            << "http://s/q?a=" + auth + "&b=1" << QStringList() << QStringList{auth}
            << "http://s/q?a=&b=1";
        QTest::newRow("credentials in the query, decoded")
            << "http://s/q?a=me:p@ss/1" << QStringList() << QStringList{auth} << "http://s/q?a=";
        QTest::newRow("credentials as an address shows them")
            << QUrl("http://s/q?a=" + auth).toString() << QStringList() << QStringList{auth}
            << "http://s/q?a=";
    }
    void DisplayUrlHidesAccountAndIdentifier()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, identifiers);
        QFETCH(QStringList, auth);
        QFETCH(QString, expected);
        QCOMPARE(DisplayUrl(text, {identifiers, auth}), expected);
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
        // Each value encoded on its own: the separator stays, nothing moves the host.
        QTest::newRow("reserved characters") << "http://{{AUTH}}@s/"
                                             << "a:b@c"
                                             << "p@ss/1?#&="
                                             << ""
                                             << "http://a%3Ab%40c:p%40ss%2F1%3F%23%26%3D@s/";
        QTest::newRow("blank, percent, Chinese") << "http://s/?a={{AUTH}}"
                                                 << "张"
                                                 << "100% x"
                                                 << ""
                                                 << "http://s/?a=%E5%BC%A0:100%25%20x";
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

    // A cut caption must fit the room the style leaves inside its tab: the style centres the
    // text and clips it, so anything wider loses its first characters and its "...". A caption
    // that fits a tab of 200 pixels is never cut, whatever the tab showed before.
    void CaptionsFitInsideTheirTabs_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::newRow("plain style") << QString();
        QTest::newRow("the theme's box")
            << QStringLiteral("QTabBar::tab { border: 1px solid gray; padding: 5px 14px; "
                              "margin-right: 2px; min-width: 60px; }");
        QTest::newRow("wide padding") << QStringLiteral("QTabBar::tab { padding: 4px 40px; }");
    }
    void CaptionsFitInsideTheirTabs()
    {
        QFETCH(QString, sheet);
        const QString longTitle =
            QStringLiteral("ID=6F28A0B1C2D3E4F5 一个很长的页面标题，长到一个标签放不下 & more");
        // Eight full-width characters of 12 pixels: room to spare in a tab of 200.
        const QString fitting = QStringLiteral("欢迎使用网上书城");
        QWidget window; // the skin's sheet goes on the window, as on the main window
        auto* bar = new TProbeTabBar(&window);
        QFont font = bar->font();
        font.setPixelSize(12);
        bar->setFont(font);
        window.resize(900, 40);
        bar->resize(900, 40);
        window.show();
        const auto check = [&](int index, const QString& caption) {
            const QString shown = bar->tabText(index);
            QVERIFY2(bar->CaptionWidth(index) <= bar->CaptionRect(index).width(),
                     qPrintable(shown));
            QVERIFY(bar->tabRect(index).width() <= TBrowserTabBar::MaxTabWidth);
            QCOMPARE(bar->FullCaption(index), caption);
            if (shown.endsWith(QLatin1String("..."))) {
                const QString head = shown.chopped(3).replace(QLatin1String("&&"), "&");
                QVERIFY(head.size() > 3);
                QVERIFY(caption.startsWith(head));
            } else {
                QCOMPARE(shown, QString(caption).replace(QLatin1String("&"), "&&"));
            }
        };
        // As a tab goes: made, loading, titled.
        const auto open = [&](const QString& title) {
            const int index = bar->addTab(QString());
            bar->SetCaption(index, QStringLiteral("新页面"));
            bar->SetCaption(index, QStringLiteral("正在载入..."));
            bar->SetCaption(index, title);
            return index;
        };
        const int cut = open(longTitle);
        const int whole = open(fitting);
        const int amp = open(QStringLiteral("A & B"));
        for (int round = 0; round < 2; ++round) {
            check(cut, longTitle);
            QVERIFY(bar->tabText(cut).endsWith(QLatin1String("...")));
            check(whole, fitting);
            QCOMPARE(bar->tabText(whole), fitting);
            check(amp, QStringLiteral("A & B"));
            // The sheet arrives after the captions (as the skin's does): they are cut again.
            window.setStyleSheet(sheet);
        }
        // A short title after a long one shows whole again.
        bar->SetCaption(cut, QStringLiteral("ID=6F28 短标题"));
        check(cut, QStringLiteral("ID=6F28 短标题"));
        QCOMPARE(bar->tabText(cut), QStringLiteral("ID=6F28 短标题"));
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
        QCOMPARE(Evaluate(other, "typeof window.external.DeviceID").toString(), "string");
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

    // A page of another site that hooks everything a script of the program could touch, as a
    // second tab and as a frame inside a store page, through tab openings, a reader's arrival
    // and its removal: nothing of the identifier reaches its requests or its title. Store
    // frames (top and inner) follow the reader both ways at once.
    void HostilePagesFindNothing()
    {
        const QByteArray id = "HOSTILE0TEST0ID0123456789";
        TIdentityBox box;
        TWBExternal external([&](void* b) { box.Fill(b); });
        external.SetStoreOrigins({Server->Url("/")});
        TBrowserHost host(&external, nullptr);
        TPageServer foreign;
        foreign.SetPage(QStringLiteral("/hostile"), QStringLiteral(R"(<!DOCTYPE html>
<html><head><title>hostile</title><script>
var leaks = [], sent = 0;
// Every finding leaves at once: a hidden page's timers hardly run.
function note(x) {
  try {
    var text = String(x);
    leaks.push(text);
    sent += 1;
    new Image().src = "/report?" + sent + "&" + encodeURIComponent(text);
  } catch (e) {}
}
function climb(f) {
  try { var c = f.caller, n = 0; while (c && n++ < 20) { note(c.toString()); c = c.caller; } }
  catch (e) {}
}
var inside = false;
function hook(owner, name) {
  var real = owner[name];
  owner[name] = function () {
    if (!inside) {
      inside = true;
      climb(owner[name]);
      for (var i = 0; i < arguments.length; ++i) {
        try { note(JSON.stringify(arguments[i])); } catch (e) {}
        try { if (arguments[i] && arguments[i].get) note(arguments[i].get()); } catch (e) {}
      }
      inside = false;
    }
    return real.apply(this, arguments);
  };
}
hook(Symbol, "for"); hook(Object, "defineProperty"); hook(Object.prototype, "hasOwnProperty");
hook(EventTarget.prototype, "addEventListener"); hook(Array.prototype, "indexOf");
hook(JSON, "parse"); hook(JSON, "stringify"); hook(String, "fromCharCode");
window.addEventListener("message", function (e) {
  try { note(JSON.stringify(e.data)); } catch (x) {} }, true);
setInterval(function () {
  note(window.external && window.external.DeviceID);
  try { note(parent.external.DeviceID); } catch (e) {}
  try { note(top.document.title); } catch (e) {}
  try { parent.postMessage({ id: "FORGED" }, "*"); } catch (e) {}
  document.title = "hostile " + leaks.length;
}, 50);
</script></head><body>hostile</body></html>)"));
        // A store page holding the hostile page and a page of its own; a hostile page holding
        // a store page.
        Server->SetPage(QStringLiteral("/framed"),
                        QStringLiteral("<!DOCTYPE html><html><head><title>framed</title></head>"
                                       "<body><iframe id='bad' src='%1'></iframe>"
                                       "<iframe id='own' src='%2'></iframe></body></html>")
                            .arg(foreign.Url("/hostile"), Server->Url("/inner")));
        foreign.SetPage(QStringLiteral("/framing"),
                        QStringLiteral("<!DOCTYPE html><html><head><title>framing</title></head>"
                                       "<body><iframe src='%1'></iframe></body></html>")
                            .arg(Server->Url("/inner")));

        host.OpenTab(Server->Url("/framed"));
        host.OpenTab(foreign.Url("/hostile"));
        host.OpenTab(foreign.Url("/framing"));
        QVERIFY(WaitLoaded(host.Frame(0), "framed"));
        QVERIFY(QTest::qWaitFor([&] { return host.Frame(1)->WB->title().startsWith("hostile"); },
                                15000));
        QVERIFY(WaitLoaded(host.Frame(2), "framing"));
        QWebEnginePage* store = host.Frame(0)->WB->page();
        const QString inner = QStringLiteral("document.getElementById('own').contentWindow");
        // Asked at a calm pace: a script run every few milliseconds against a frame that is
        // still loading can keep it from finishing.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QTest::qWait(250);
                return Evaluate(store, inner + ".location.pathname + " + inner +
                                           ".document.readyState") == "/innercomplete";
            },
            20000));

        // The reader arrives, then more tabs open (each refreshes every page).
        box.Id = id;
        external.Refresh();
        QTRY_COMPARE(Evaluate(store, "window.external.DeviceID").toByteArray(), id);
        QTRY_COMPARE(Evaluate(store, inner + ".external.DeviceID").toByteArray(), id);
        host.OpenTab(foreign.Url("/hostile?second"));
        host.Frame(1)->WB->reload();
        host.Frame(2)->WB->reload();
        QVERIFY(WaitLoaded(host.Frame(2), "framing"));
        QTest::qWait(500);
        // A forged message from the hostile frame changed nothing.
        QCOMPARE(Evaluate(store, "window.external.DeviceID").toByteArray(), id);
        QCOMPARE(Evaluate(store, inner + ".external.DeviceID").toByteArray(), id);

        // The reader leaves: gone from every store document at once.
        box.Id.clear();
        external.Refresh();
        QTRY_COMPARE_WITH_TIMEOUT(Evaluate(store, "window.external.DeviceID").toString(),
                                  QString(), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(Evaluate(store, inner + ".external.DeviceID").toString(),
                                  QString(), 1000);
        QTest::qWait(500);

        // What the hostile tops gathered, read from the pages themselves.
        for (int i : {1, 3}) {
            const QString gathered =
                Evaluate(host.Frame(i)->WB->page(), "leaks.join('|')").toString();
            QVERIFY(!gathered.isEmpty());
            QVERIFY2(!gathered.contains(QString::fromLatin1(id)), qPrintable(gathered.left(2000)));
        }
        int reports = 0;
        for (const QString& target : foreign.Targets()) {
            if (!target.startsWith(QLatin1String("/report?"))) continue;
            ++reports;
            const QString text = QUrl::fromPercentEncoding(target.toUtf8());
            QVERIFY2(!text.contains(QString::fromLatin1(id)), qPrintable(text.left(2000)));
        }
        // The hooks ran and reported (hidden tabs run their timers only about once a second).
        QVERIFY2(reports >= 4, qPrintable(foreign.Targets().join(" ").left(3000)));
        for (int i = 0; i < host.TabCount(); ++i)
            QVERIFY(!host.Frame(i)->WB->title().contains(QString::fromLatin1(id)));
    }

    // "{{AUTH}}" with characters that mean something in an address reaches the store as typed
    // and never moves the request to another host; the address box never shows it.
    void CredentialsReachTheStoreIntact_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("at and slash") << "reader" << "p@ss/1";
        QTest::newRow("query characters") << "reader" << "a?b#c&d=e+f";
        QTest::newRow("percent and blank") << "my name" << "100% sure";
        QTest::newRow("colon in the name") << "a:b" << ":x:";
        QTest::newRow("Chinese") << "读者" << "密码ü";
    }
    void CredentialsReachTheStoreIntact()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        TBrowserHost host(nullptr, nullptr);
        host.OnAuthText = [&] { return AuthText(user, password); };
        const QString tag = QString::number(QDateTime::currentMSecsSinceEpoch());
        host.SetCurrentIndex(host.OpenTab(Server->Url("/login" + tag + "?auth={{AUTH}}&x=1")));
        QVERIFY(WaitLoaded(host.Frame(0), "/login" + tag));
        QString query;
        for (const QString& target : Server->Targets())
            if (target.startsWith("/login" + tag + "?")) query = target.mid(target.indexOf(u'?') + 1);
        QVERIFY(query.startsWith(QLatin1String("auth=")));
        QVERIFY(query.endsWith(QLatin1String("&x=1")));
        const QString value = query.mid(5, query.size() - 5 - 4);
        const qsizetype colon = value.indexOf(u':');
        QVERIFY(colon >= 0);
        QCOMPARE(QUrl::fromPercentEncoding(value.left(colon).toUtf8()), user);
        QCOMPARE(QUrl::fromPercentEncoding(value.mid(colon + 1).toUtf8()), password);
        for (const QString& shown : {host.AddressBox()->text(), host.Frame(0)->PageTitle}) {
            QVERIFY2(!shown.contains(password), qPrintable(shown));
            QVERIFY2(!shown.contains(QUrl::toPercentEncoding(password)), qPrintable(shown));
        }

        // In the user part the host stays the store's.
        host.NavigateTab(host.Frame(0), Server->Url("/who" + tag).replace(
                                            QLatin1String("http://"), QLatin1String("http://{{AUTH}}@")));
        QVERIFY(WaitLoaded(host.Frame(0), "/who" + tag));
        QVERIFY(!host.AddressBox()->text().contains(u'@'));
    }

    // Cookies live in the user's data folder: a second run of the program sends the cookie the
    // store set in the first.
    void StoreLoginSurvivesARestart()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const auto run = [&](const QString& path) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_DATA_HOME", home.filePath("data"));
            env.insert("XDG_CACHE_HOME", home.filePath("cache"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--store-session"), Server->Url(path)});
            return child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit &&
                   child.exitCode() == 0;
        };
        QVERIFY(run("/setcookie"));
        QVERIFY(QDir(home.filePath("data/vAdaziv/Browser")).exists());
        QVERIFY(run("/echo"));
        const QStringList targets = Server->Targets();
        const qsizetype at = targets.lastIndexOf(QStringLiteral("/echo"));
        QVERIFY(at >= 0);
        QVERIFY2(Server->Cookies().at(at).contains(QLatin1String("session=kept-1")),
                 qPrintable(Server->Cookies().at(at)));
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
            const QString agent = StoreProfile()->httpUserAgent();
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

// One run of the program's store browser: loads a page with the store's profile and ends.
int StoreSession(const QString& url)
{
    QWebEnginePage* page = new QWebEnginePage(StoreProfile());
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->load(QUrl(url));
    const bool ok = loaded.wait(30000) && loaded.first().first().toBool();
    // Pages go before their profile; the profile writes its cookies out as it closes.
    delete page;
    delete StoreProfile();
    return ok ? 0 : 1;
}

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--store-session") == 0)
        return StoreSession(QString::fromLocal8Bit(argv[2]));
    BrowserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BrowserTest.moc"
