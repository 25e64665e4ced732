#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <future>

#include "LinkPreviewCommand.h"
#include "TestHttpServer.h"
#include "WebLinkMetadataService.h"
#include "WebPageMetadata.h"

namespace mossly {
namespace {

using Code = WebLinkMetadataError::Code;
using namespace std::chrono_literals;
using test::TestHttpServer;

WebLinkIPAddress address(const char* text) { return *WebLinkIPAddress::fromText(QString::fromLatin1(text)); }

// Names resolve to what the test says; the real policy judges the answers.
class FixedResolver : public WebLinkHostResolving {
public:
    std::vector<WebLinkIPAddress> addresses(const QString& host) const override {
        if (host == u"site.test" || host == u"images.test") return {address("93.184.216.34")};
        if (host == u"private.test") return {address("10.0.0.5")};
        if (host == u"mixed.test") return {address("93.184.216.34"), address("10.0.0.5")};
        return {};
    }
};

std::optional<Code> refusal(const WebLinkPublicNetworkPolicy& policy, const char* url) {
    auto validated = policy.validate(QString::fromUtf8(url));
    return validated ? std::nullopt : std::optional(validated.error().code());
}

TEST(WebLinkHost, TrickySpellingsAreReadAsABrowserReadsThem) {
    const std::pair<const char*, const char*> asAddresses[] = {
        {"http://0x7f.1/", "127.0.0.1"},          {"http://2130706433/", "127.0.0.1"},
        {"http://017700000001/", "127.0.0.1"},    {"http://127.1/", "127.0.0.1"},
        {"http://127.0.0.1./", "127.0.0.1"},      {"http://%31%32%37.0.0.1/", "127.0.0.1"},
        {"http://0xA.0x0.0.5/", "10.0.0.5"},      {"http://10.0.1/", "10.0.0.1"},
        {"http://[::ffff:127.0.0.1]/", "::ffff:127.0.0.1"}, {"HTTP://8.8.8.8/", "8.8.8.8"},
        {"http:\\\\0x7f.1\\x", "127.0.0.1"},      {"http://@127.1/", "127.0.0.1"},
        {"http://\uFF11\uFF12\uFF17.0.0.1/", "127.0.0.1"},  // full-width digits fold to ASCII
    };
    for (const auto& [url, expected] : asAddresses) {
        const auto parsed = WebLinkURL::parse(QString::fromUtf8(url));
        ASSERT_TRUE(parsed) << url;
        ASSERT_TRUE(parsed->hostIsAddress()) << url;
        EXPECT_EQ(std::get<WebLinkIPAddress>(parsed->host), address(expected)) << url;
    }
    // Names stay names, lower-cased and in their ASCII form, without the trailing dot.
    const std::pair<const char*, const char*> asNames[] = {
        {"http://Example.COM./", "example.com"},
        {"http://b\u00FCcher.example/", "xn--bcher-kva.example"},
        {"http://1.2.3.example/", "1.2.3.example"},
        {"https://0x7g.1.example/", "0x7g.1.example"},
    };
    for (const auto& [url, expected] : asNames) {
        const auto parsed = WebLinkURL::parse(QString::fromUtf8(url));
        ASSERT_TRUE(parsed) << url;
        EXPECT_EQ(std::get<QString>(parsed->host), QString::fromUtf8(expected)) << url;
    }
    // What a browser refuses to open, we refuse to judge.
    for (const char* url : {"http://256.0.0.1.5/", "http://1.2.3.4.5/", "http://0x100000000/", "http://1.256.0.0/",
                            "http://[fe80::1%25eth0]/", "http://exa mple.com/", "file:///etc/passwd",
                            "javascript:alert(1)", "http://host:99999/", "http://[::1/", "http://09.0.0.1/"}) {
        EXPECT_FALSE(WebLinkURL::parse(QString::fromUtf8(url))) << url;
    }
}

// The card of a link that cannot be fetched names its host; a user name and
// password written into the address must never show, however broken it is.
TEST(WebLinkHost, TheSiteNameOfAnUnusableLinkNeverCarriesCredentials) {
    struct Case {
        const char* url;
        const char* siteName;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"https://user:secret@exa mple.com/x", "exa mple.com"},
             {"https://user:secret@example.com/x", "example.com"},  // well formed, but refused for its credentials
             {"http://user:secret@[::1/x", nullptr},
             {"https://user:secret@example.com:99999/x", "example.com"},
             {"user:secret@exa mple.com", "exa mple.com"},
             {"https://user:se/cret@example.com/", nullptr},  // the password runs past the first "/"
             {"https://user:se#cret@example.com/", nullptr},
             {"https://user:secret@/path", nullptr},
             {" https://exa mple.com/page ", "exa mple.com"},
         }) {
        const QString url = QString::fromLatin1(c.url);
        const QString siteName = WebLinkMetadataService::hostOnly(url).siteName;
        EXPECT_FALSE(siteName.isEmpty()) << c.url;
        EXPECT_FALSE(siteName.contains(QStringLiteral("secret")) || siteName.contains(QStringLiteral("cret")) ||
                     siteName.contains(QStringLiteral("user")))
            << c.url << " -> " << siteName.toStdString();
        if (c.siteName) {
            EXPECT_EQ(siteName, QString::fromLatin1(c.siteName)) << c.url;
        }
    }
}

TEST(WebLinkPolicy, AddressClassesAndRefusals) {
    for (const char* text : {"0.1.2.3", "10.0.0.5", "127.0.0.1", "224.0.0.1", "255.255.255.255", "100.64.0.1",
                             "100.127.255.255", "169.254.169.254", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                             "192.0.2.1", "192.0.3.1", "198.18.0.1", "198.19.255.1", "198.51.100.7", "203.0.113.9",
                             "::", "::1", "fc00::1", "fd12::1", "ff02::1", "fe80::1", "febf::1", "::ffff:10.0.0.1"}) {
        EXPECT_FALSE(address(text).isPublic()) << text;
    }
    for (const char* text : {"8.8.8.8", "100.63.255.255", "100.128.0.1", "172.15.0.1", "172.32.0.1", "192.169.0.1",
                             "192.1.0.1", "198.51.101.1", "203.0.114.1", "fec0::1", "fe7f::1", "fec0::", "2001:db8::1",
                             "::ffff:8.8.8.8"}) {
        EXPECT_TRUE(address(text).isPublic()) << text;
    }

    const WebLinkPublicNetworkPolicy policy(std::make_shared<FixedResolver>());
    EXPECT_EQ(refusal(policy, "http://site.test/page"), std::nullopt);
    EXPECT_EQ(refusal(policy, "https://user@site.test/"), Code::unsafeURL);
    EXPECT_EQ(refusal(policy, "https://user:secret@site.test/"), Code::unsafeURL);
    EXPECT_EQ(refusal(policy, "ftp://site.test/"), Code::unsafeURL);
    EXPECT_EQ(refusal(policy, "http://site.test:8080/"), Code::unsafeURL) << "only the web's own ports";
    EXPECT_EQ(refusal(policy, "http://private.test/"), Code::nonPublicAddress);
    EXPECT_EQ(refusal(policy, "http://mixed.test/"), Code::nonPublicAddress) << "one private answer is enough";
    EXPECT_EQ(refusal(policy, "http://nowhere.test/"), Code::nonPublicAddress);
    for (const char* local : {"http://localhost/", "http://LOCALHOST./", "http://localhost.localdomain/",
                              "http://metadata.google.internal/", "http://app.localhost/", "http://printer.local/",
                              "http://0x7f.1/", "http://[::1]/", "http://[::ffff:169.254.169.254]/"}) {
        EXPECT_EQ(refusal(policy, local), Code::nonPublicAddress) << local;
    }
    EXPECT_EQ(refusal(policy, "http://[fec0::1]/"), std::nullopt);
    EXPECT_EQ(refusal(policy, "http://192.169.0.1/"), std::nullopt);
    const auto validated = policy.validate(QStringLiteral("http://site.test/"));
    ASSERT_TRUE(validated);
    EXPECT_EQ(validated->addresses, std::vector{address("93.184.216.34")});
}

TEST(WebPageMetadata, MetaTagsTitleAndImage) {
    const QByteArray page = R"(<html><head><title> Plain  title </title>
        <meta name="description" content="From the name attribute">
        <meta property="og:description" content="From og:description">
        <meta property="og:site_name" content="Example Site">
        <meta property="og:image" content="/img/card.png">
        </head><body><table><svg><select></svg></table></body></html>)";
    const WebPageMetadata metadata = parseWebPageMetadata(page, QStringLiteral("https://site.test/a/b.html"));
    EXPECT_EQ(metadata.title, QStringLiteral("Plain title"));
    EXPECT_EQ(metadata.summary, QStringLiteral("From og:description"));
    EXPECT_EQ(metadata.siteName, QStringLiteral("Example Site"));
    EXPECT_EQ(metadata.imageURL, QStringLiteral("https://site.test/img/card.png"));

    const WebPageMetadata og = parseWebPageMetadata(
        R"(<meta property="og:title" content="OG &amp; title"><title>ignored</title><meta name="description" content="d">)",
        QStringLiteral("https://site.test/"));
    EXPECT_EQ(og.title, QStringLiteral("OG & title"));
    EXPECT_EQ(og.summary, QStringLiteral("d"));
    EXPECT_FALSE(og.siteName);
    EXPECT_FALSE(parseWebPageMetadata(QByteArray(100000, '<'), QStringLiteral("https://site.test/")).title);
}

// Loads from a local server standing in for public hosts: every validated
// address is really dialled as 127.0.0.1 on the server's port.
class WebLinkLoaderTest : public ::testing::Test {
protected:
    std::function<TestHttpServer::Response(const TestHttpServer::Request&)> handler;
    TestHttpServer server{[this](const TestHttpServer::Request& request) { return handler(request); }};
    std::shared_ptr<const WebLinkPublicNetworkPolicy> policy =
        std::make_shared<WebLinkPublicNetworkPolicy>(std::make_shared<FixedResolver>());

    std::shared_ptr<BoundedWebLinkLoader> loader(std::chrono::milliseconds timeout = 5000ms) {
        BoundedWebLinkLoader::Options options;
        options.totalTimeout = timeout;
        options.connectOverride = [this](const WebLinkIPAddress&, int) {
            return std::pair{QStringLiteral("127.0.0.1"), server.port()};
        };
        return std::make_shared<BoundedWebLinkLoader>(policy, options);
    }
    static TestHttpServer::Response page(const QByteArray& html) { return {.body = html}; }
    std::optional<Code> loadError(const char* url, std::chrono::milliseconds timeout = 5000ms) {
        auto loaded = loader(timeout)->load(QString::fromLatin1(url), WebLinkLoadLimits::page());
        return loaded ? std::nullopt : std::optional(loaded.error().code());
    }
};

TEST_F(WebLinkLoaderTest, LoadsAPageWithTheAcceptHeaderAndFollowsSafeRedirects) {
    handler = [](const TestHttpServer::Request& request) -> TestHttpServer::Response {
        if (request.path == u"/start") return {.status = 301, .contentType = {}, .extraHeaders = "Location: /next\r\n"};
        if (request.path == u"/next") {
            return {.status = 302, .contentType = {}, .extraHeaders = "Location: http://site.test/final?x=1\r\n"};
        }
        return page("<title>Final</title>");
    };
    auto loaded = loader()->load(QStringLiteral("http://site.test/start"), WebLinkLoadLimits::page());
    ASSERT_TRUE(loaded) << loaded.error().description().toStdString();
    EXPECT_EQ(loaded->data, "<title>Final</title>");
    EXPECT_EQ(loaded->finalURL, QStringLiteral("http://site.test/final?x=1"));
    EXPECT_EQ(loaded->mimeType, QStringLiteral("text/html"));
    EXPECT_EQ(loaded->statusCode, 200);
    EXPECT_TRUE(server.lastHeaders(QStringLiteral("/start")).contains("Accept: text/html,application/xhtml+xml"));
    EXPECT_TRUE(server.lastHeaders(QStringLiteral("/start")).contains("Host: site.test"));
}

TEST_F(WebLinkLoaderTest, RedirectsToPrivatePlacesAndEndlessChainsAreRefused) {
    handler = [](const TestHttpServer::Request& request) -> TestHttpServer::Response {
        if (request.path == u"/to-private") {
            return {.status = 302, .contentType = {}, .extraHeaders = "Location: http://private.test/admin\r\n"};
        }
        if (request.path == u"/to-loopback") {
            return {.status = 307, .contentType = {}, .extraHeaders = "Location: http://0x7f.1/\r\n"};
        }
        if (request.path == u"/to-mixed") {
            return {.status = 308, .contentType = {}, .extraHeaders = "Location: http://mixed.test/\r\n"};
        }
        if (request.path == u"/to-credentials") {
            return {.status = 301, .contentType = {}, .extraHeaders = "Location: http://a:b@site.test/\r\n"};
        }
        return {.status = 302, .contentType = {}, .extraHeaders = "Location: /loop\r\n"};
    };
    EXPECT_EQ(loadError("http://site.test/to-private"), Code::nonPublicAddress);
    EXPECT_EQ(loadError("http://site.test/to-loopback"), Code::nonPublicAddress);
    EXPECT_EQ(loadError("http://site.test/to-mixed"), Code::nonPublicAddress);
    EXPECT_EQ(loadError("http://site.test/to-credentials"), Code::unsafeURL);
    EXPECT_EQ(loadError("http://site.test/loop"), Code::redirectLimit);
    EXPECT_EQ(server.requestCount(QStringLiteral("/loop")), 6) << "the first request and five redirects";
    EXPECT_EQ(server.requestCount(QStringLiteral("/admin")), 0);
}

TEST_F(WebLinkLoaderTest, WrongTypesBadStatusesOversizedAndSlowResponsesFail) {
    handler = [](const TestHttpServer::Request& request) -> TestHttpServer::Response {
        const QByteArray big(3 * 1024 * 1024, 'x');
        if (request.path == u"/json") return {.contentType = "application/json", .body = "{}"};
        if (request.path == u"/none") return {.contentType = {}, .body = "<p>"};
        if (request.path == u"/204") return {.status = 204, .contentType = {}};
        if (request.path == u"/404") return {.status = 404, .body = "<p>missing"};
        if (request.path == u"/500") return {.status = 500, .body = "<p>broken"};
        if (request.path == u"/big-declared") return {.body = big};
        if (request.path == u"/big-chunked") return {.body = big, .declareLength = false};
        if (request.path == u"/slow") return {.body = QByteArray(40000, 'x'), .chunkDelay = 100ms, .chunkSize = 1000};
        return page("ok");
    };
    EXPECT_EQ(loadError("http://site.test/json"), Code::unsupportedContentType);
    EXPECT_EQ(loadError("http://site.test/none"), Code::unsupportedContentType);
    EXPECT_EQ(loadError("http://site.test/204"), Code::invalidResponse);
    EXPECT_EQ(loadError("http://site.test/404"), Code::invalidResponse);
    EXPECT_EQ(loadError("http://site.test/500"), Code::invalidResponse);
    EXPECT_EQ(loadError("http://site.test/big-declared"), Code::responseTooLarge);
    EXPECT_EQ(loadError("http://site.test/big-chunked"), Code::responseTooLarge);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(loadError("http://site.test/slow", 300ms), Code::invalidResponse);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the timeout did not stop the transfer";
    EXPECT_EQ(loadError("http://site.test/ok"), std::nullopt);
}

class WebLinkServiceTest : public WebLinkLoaderTest {
protected:
    QTemporaryDir cache;
    QDateTime clock = QDateTime(QDate(2026, 11, 23), QTime(9, 0), Qt::UTC);
    std::atomic<int> slowPage{0};

    std::shared_ptr<WebLinkMetadataService> service(qint64 maximumBytes = 41943040) {
        WebLinkMetadataService::Options options;
        options.cacheDirectory = cache.path() + QStringLiteral("/v1");
        options.maximumCacheBytes = maximumBytes;
        options.now = [this] { return clock; };
        return std::make_shared<WebLinkMetadataService>(policy, loader(), options);
    }
    void SetUp() override {
        handler = [this](const TestHttpServer::Request& request) -> TestHttpServer::Response {
            if (request.path == u"/card.png") return {.contentType = "image/png", .body = "PNGDATA"};
            if (request.path == u"/private-image") {
                return page(R"(<title>P</title><meta property="og:image" content="http://private.test/i.png">)");
            }
            if (request.path == u"/slow") {
                ++slowPage;
                return {.body = "<title>Slow</title>", .chunkDelay = 300ms};
            }
            if (request.path == u"/broken") return {.status = 500};
            return page("<title>Page " + request.path.toUtf8() +
                        R"(</title><meta property="og:image" content="/card.png"><meta name="description" content="About">)");
        };
    }
};

TEST_F(WebLinkServiceTest, FetchesCachesExpiresAndFallsBackToTheHost) {
    auto links = service();
    const WebLinkMetadata first = links->metadata(QStringLiteral("http://site.test/a"));
    EXPECT_EQ(first.title, QStringLiteral("Page /a"));
    EXPECT_EQ(first.summary, QStringLiteral("About"));
    EXPECT_EQ(first.siteName, QStringLiteral("site.test"));
    EXPECT_EQ(first.thumbnailData, QByteArray("PNGDATA"));

    // Instantly from the cache, also for a new service (the next launch).
    EXPECT_EQ(service()->metadata(QStringLiteral("http://site.test/a")), first);
    EXPECT_EQ(server.requestCount(QStringLiteral("/a")), 1);
    clock = clock.addSecs(86400 - 1);
    (void)links->metadata(QStringLiteral("http://site.test/a"));
    EXPECT_EQ(server.requestCount(QStringLiteral("/a")), 1);
    clock = clock.addSecs(2);  // older than a day: fetched again
    (void)links->metadata(QStringLiteral("http://site.test/a"));
    EXPECT_EQ(server.requestCount(QStringLiteral("/a")), 2);

    // An image at a private address is not fetched; the card keeps its text.
    const WebLinkMetadata privateImage = links->metadata(QStringLiteral("http://site.test/private-image"));
    EXPECT_EQ(privateImage.title, QStringLiteral("P"));
    EXPECT_FALSE(privateImage.thumbnailData);

    // Failures give the host only, are not cached, and say why when asked.
    const WebLinkMetadata broken = links->metadata(QStringLiteral("http://site.test/broken"));
    EXPECT_EQ(broken, WebLinkMetadataService::hostOnly(QStringLiteral("http://site.test/broken")));
    EXPECT_EQ(broken.siteName, QStringLiteral("site.test"));
    EXPECT_EQ(links->fetch(QStringLiteral("http://site.test/broken")).error().code(), Code::invalidResponse);
    EXPECT_EQ(links->fetch(QStringLiteral("http://localhost/")).error().code(), Code::nonPublicAddress);
    EXPECT_EQ(server.requestCount(QStringLiteral("/broken")), 2);
}

TEST_F(WebLinkServiceTest, ACorruptCacheFileIsFetchedAgainAndOldestEntriesGoFirst) {
    auto links = service(1500);
    (void)links->metadata(QStringLiteral("http://site.test/one"));
    const QStringList files = QDir(cache.path() + QStringLiteral("/v1")).entryList({QStringLiteral("*.json")});
    ASSERT_EQ(files.size(), 1);
    QFile corrupt(cache.path() + QStringLiteral("/v1/") + files[0]);
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("{not json");
    corrupt.close();
    EXPECT_EQ(links->metadata(QStringLiteral("http://site.test/one")).title, QStringLiteral("Page /one"));
    EXPECT_EQ(server.requestCount(QStringLiteral("/one")), 2);

    // Each entry is about 170 bytes: past 1,500 the first ones written are dropped.
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(5ms);  // distinct modification times
        (void)links->metadata(QStringLiteral("http://site.test/n%1").arg(i));
    }
    qint64 total = 0;
    for (const QFileInfo& info : QDir(cache.path() + QStringLiteral("/v1")).entryInfoList({QStringLiteral("*.json")})) {
        total += info.size();
    }
    EXPECT_LE(total, 1500);
    EXPECT_GT(total, 1000) << "more was dropped than needed";
    EXPECT_FALSE(links->cachedMetadata(QStringLiteral("http://site.test/one")));
    EXPECT_FALSE(links->cachedMetadata(QStringLiteral("http://site.test/n0")));
    EXPECT_TRUE(links->cachedMetadata(QStringLiteral("http://site.test/n11")));
}

TEST_F(WebLinkServiceTest, ConcurrentRequestsForOneLinkShareOneFetch) {
    auto links = service();
    auto first = std::async(std::launch::async, [&] { return links->metadata(QStringLiteral("http://site.test/slow")); });
    std::this_thread::sleep_for(100ms);
    auto second = std::async(std::launch::async, [&] { return links->metadata(QStringLiteral("http://site.test/slow")); });
    EXPECT_EQ(first.get().title, QStringLiteral("Slow"));
    EXPECT_EQ(second.get().title, QStringLiteral("Slow"));
    EXPECT_EQ(slowPage.load(), 1);
}

TEST_F(WebLinkServiceTest, TheCommandPrintsMetadataOrTheReason) {
    auto links = service();
    const LinkPreviewTools tools{policy, links};
    const auto run = [&](const QStringList& arguments, QString& out, QString& err) {
        QTextStream outStream(&out), errStream(&err);
        const int code = runLinkPreview(arguments, outStream, errStream, tools);
        outStream.flush();
        errStream.flush();
        return code;
    };
    QString out, err;
    EXPECT_EQ(run({QStringLiteral("http://site.test/a")}, out, err), 0);
    EXPECT_EQ(out, QStringLiteral(R"({"url":"http:\/\/site.test\/a","title":"Page \/a","summary":"About",)"
                                  R"("siteName":"site.test","thumbnailData":"UE5HREFUQQ=="})"
                                  "\n"));
    out.clear();
    EXPECT_EQ(run({QStringLiteral("--check"), QStringLiteral("http://site.test/x")}, out, err), 0);
    EXPECT_EQ(out, QStringLiteral("{\"allowed\":true,\"addresses\":[\"93.184.216.34\"]}\n"));
    EXPECT_EQ(server.requestCount(QStringLiteral("/x")), 0) << "--check fetches nothing";
    out.clear();
    EXPECT_EQ(run({QStringLiteral("--check"), QStringLiteral("http://mixed.test/")}, out, err), 1);
    EXPECT_EQ(err, QStringLiteral("The link resolves to a non-public network address.\n"));
    EXPECT_TRUE(out.isEmpty());
    err.clear();
    EXPECT_EQ(run({QStringLiteral("http://site.test/broken")}, out, err), 1);
    EXPECT_EQ(err, QStringLiteral("The server returned an invalid response.\n"));
    EXPECT_EQ(run({}, out, err), 2);
    EXPECT_EQ(run({QStringLiteral("a"), QStringLiteral("b")}, out, err), 2);
}

}  // namespace
}  // namespace mossly
