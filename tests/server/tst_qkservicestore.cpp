#include "QKDashboard.h"
#include "QKServiceStore.h"
#include "support/PostgresServer.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

QKServiceThread item(const QString &id, qint64 at, const QString &rootId = {})
{
    QKServiceThread t;
    t.id = id;
    t.rootId = rootId;
    t.uid = "device";
    t.text = "text of " + id;
    t.createdAt = t.modifiedAt = at;
    return t;
}

// Every field, nulls marked, so a failed comparison shows what differs.
QString dump(const QKServiceThread &t)
{
    const auto s = [](const QString &v) { return v.isNull() ? QStringLiteral("<null> ") : '"' + v + "\" "; };
    return s(t.id) + s(t.rootId) + s(t.uid) + s(t.text) + s(t.author) + s(t.state) + s(t.imageId) +
           QString::number(t.createdAt) + ' ' + QString::number(t.modifiedAt) + ' ' + QString::number(t.comments) +
           ' ' + t.systemInfo + ' ' + t.parameters;
}

QString said(const QKStoredAnswer &answer)
{
    static const char *const names[] = {"Stored", "Replayed", "NoSuchThread"};
    return (names[int(answer.outcome)] + (' ' + QString::fromUtf8(answer.body))).trimmed();
}

QStringList ids(const QList<QKServiceThread> &threads)
{
    QStringList list;
    for (const QKServiceThread &t : threads)
        list.append(t.id);
    return list;
}

} // namespace

namespace {

struct Dashboard
{
    QKDashboard d;
    QByteArray cookie, csrf;

    QKServiceResponse call(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                           const QByteArray &peer = "10.0.0.1")
    {
        QKServiceRequest r{method, "/dashboard/api/" + target, {}, body, peer};
        if (!cookie.isEmpty())
            r.headers.append(qMakePair(QByteArray("Cookie"), "theme=dark; murmora_session=" + cookie));
        if (!csrf.isEmpty())
            r.headers.append(qMakePair(QByteArray("X-CSRF-Token"), csrf));
        if (!body.isEmpty())
            r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        return d.handle(r);
    }
    QJsonObject get(const QByteArray &target) { return QJsonDocument::fromJson(call("GET", target).body).object(); }
    int logIn(const QByteArray &name, const QByteArray &password, const QByteArray &peer = "10.0.0.1")
    {
        const QKServiceResponse r =
            call("POST", "session", "{\"name\":\"" + name + "\",\"password\":\"" + password + "\"}", peer);
        for (const auto &h : r.headers)
            if (h.first == "Set-Cookie")
                cookie = h.second.mid(16, h.second.indexOf(';') - 16);
        csrf = QJsonDocument::fromJson(r.body).object().value("csrf").toString().toLatin1();
        return r.status;
    }
    // Every page of a listing, following "next".
    QStringList all(const QByteArray &query)
    {
        QStringList ids;
        QJsonObject page = get("threads?" + query);
        for (int pages = 0; pages < 10; ++pages) {
            for (const QJsonValue &t : page.value("threads").toArray())
                ids << t["id"].toString();
            if (page.value("next").isNull())
                break;
            page = get("threads?" + query + "&after=" + page.value("next").toString().toUtf8());
        }
        return ids;
    }
    bool unread(const QString &id)
    {
        for (const QJsonValue &t : get("threads?state=all").value("threads").toArray())
            if (t["id"].toString() == id)
                return t["unread"].toBool();
        return false;
    }
};

} // namespace

class tst_QKServiceStore : public QObject
{
    Q_OBJECT

    QKServiceStore &store() { return *m_store; }
    std::unique_ptr<QKServiceStore> open() { return QKServiceStore::open(m_url, m_dir ? m_dir->path() : QString()); }
    // Stores an item, or a comment when it has a root; the answer is its id.
    QString post(const QKServiceThread &t, const QString &key = {}, qint64 app = 0, const QByteArray &png = {})
    {
        app = app ? app : m_app;
        if (t.rootId.isNull())
            return said(store().insertThread(app, t, png, key, t.id.toUtf8()));
        return said(store().insertComment(app, t, key, t.id.toUtf8()));
    }
    QList<QKServiceThread> threads(const QByteArray &filter = "{}", const QByteArray &sort = {}, qint64 skip = 0,
                                   int limit = 100, qint64 app = 0)
    {
        QKThreadPage page{QKFilterQuery::parse(filter).value(), {}, skip, limit};
        if (!sort.isEmpty())
            page.sort = QKFilterQuery::parseSort(sort).value();
        return store().threads(app ? app : m_app, page);
    }
    QStringList list(const QByteArray &filter = "{}", const QByteArray &sort = {}, qint64 skip = 0, int limit = 100,
                     qint64 app = 0)
    {
        return ids(threads(filter, sort, skip, limit, app));
    }
    QKServiceThread byId(const QString &id) { return threads("{\"Id\":\"" + id.toUtf8() + "\"}").value(0); }
    // Raw SQL on the store's database, past the interface.
    bool sql(const QString &statement)
    {
        if (!m_url.isEmpty())
            return m_postgres->psql(statement).has_value();
        sqlite3 *db = nullptr;
        bool ok = sqlite3_open(QFile::encodeName(m_dir->filePath("murmora.db")).constData(), &db) == SQLITE_OK;
        ok = ok && sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    std::unique_ptr<PostgresServer> m_postgres;
    QString m_postgresError;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_url;
    std::unique_ptr<QKServiceStore> m_store;
    qint64 m_app = 0;

private slots:
    void cleanup() { m_store.reset(); }

    void initTestCase_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("sqlite") << false;
        QTest::newRow("postgresql") << true;
    }

    void init()
    {
        QFETCH_GLOBAL(bool, postgres);
        m_dir.reset();
        m_url.clear();
        if (postgres) {
            if (const QString why = PostgresServer::unavailable(); !why.isEmpty())
                QSKIP(qPrintable(why));
            if (!m_postgres && m_postgresError.isEmpty()) {
                auto server = std::make_unique<PostgresServer>();
                if (server->start())
                    m_postgres = std::move(server);
                else
                    m_postgresError = server->error();
            }
            QVERIFY2(m_postgres, qPrintable(m_postgresError));
            QVERIFY2(m_postgres->psql("DROP SCHEMA public CASCADE; CREATE SCHEMA public"),
                     qPrintable(m_postgres->error()));
            m_url = m_postgres->url();
        } else {
            m_dir = std::make_unique<QTemporaryDir>();
        }
        m_store = open();
        m_app = store().addApp("app").id;
    }

    void apps()
    {
        for (const char *name : {"Zeta", "_x", "alpha"})
            store().addApp(name);
        QStringList names;
        const QList<QKServiceApp> all = store().apps();
        for (const QKServiceApp &app : all)
            names.append(app.name);
        QCOMPARE(names, QStringList({"Zeta", "_x", "alpha", "app"})); // byte order, not a language's
        QVERIFY_THROWS_EXCEPTION(QKServiceStoreError, store().addApp("Zeta"));

        const auto text = [](const std::optional<QKServiceApp> &a) {
            return a ? QStringLiteral("%1 %2 %3 %4").arg(a->id).arg(a->name, a->key).arg(a->createdAt) : QString();
        };
        const QKServiceApp zeta = all.first();
        QCOMPARE(text(store().appByKey(zeta.key)), text(zeta));
        QCOMPARE(text(store().appByKey(all.at(1).key)), text(all.at(1)));
        QCOMPARE(text(store().appByKey("nobody's key")), QString());

        const auto rotated = store().rotateApp("Zeta");
        QVERIFY(rotated && rotated->key != zeta.key);
        QCOMPARE(text(rotated), text(QKServiceApp{zeta.id, zeta.name, rotated->key, zeta.createdAt}));
        QCOMPARE(text(store().appByKey(rotated->key)), text(rotated));
        QVERIFY(!store().appByKey(zeta.key));
        QVERIFY(!store().rotateApp("missing"));
    }

    void roundTrip()
    {
        QKServiceThread full = item("full", 1700000000123);
        full.text = "Ünïcode ✓ 🐛\nsecond line";
        full.author = "Ada";
        full.state = "open";
        full.modifiedAt = 1700000009999;
        full.systemInfo = R"({"os":"Linux","version":"6.1 ✓"})";
        full.parameters = R"({"Plan":"pro","Seats":3})";
        full.imageId = "image-1";
        QKServiceThread bare;
        bare.id = "bare";
        bare.createdAt = bare.modifiedAt = 5;
        QKServiceThread empty = bare;
        empty.id = "empty";
        empty.createdAt = 6;
        empty.text = empty.author = QLatin1String("");
        QByteArray png;
        for (int i = 0; i < 1024; ++i)
            png.append(char(i * 7));

        QCOMPARE(post(full, {}, 0, png), "Stored full");
        post(bare);
        post(empty);
        const QList<QKServiceThread> stored = threads();
        QCOMPARE(stored.size(), 3);
        QCOMPARE(dump(stored.at(0)), dump(full));
        QCOMPARE(dump(stored.at(1)), dump(empty));
        QCOMPARE(dump(stored.at(2)), dump(bare));
        QCOMPARE(store().image("image-1"), png);
        QVERIFY(!store().image("bare"));

        // A NUL may be refused, never cut short.
        QKServiceThread nul = item("nul", 7);
        nul.text = QString("a") + QChar(0) + "b";
        bool refused = false;
        try {
            post(nul);
        } catch (const QKServiceStoreError &) {
            refused = true;
        }
        QCOMPARE(byId("nul").text, refused ? QString() : nul.text);
    }

    void paging()
    {
        // Inserted out of order; ties on the date go by id, in byte order.
        for (const auto &[id, at] : {std::pair{"aa", 200}, {"old", 100}, {"Ab", 200}, {"new", 300}, {"_x", 200}})
            post(item(id, at));
        const QStringList newestFirst{"new", "aa", "_x", "Ab", "old"};
        QCOMPARE(list(), newestFirst);
        QCOMPARE(list("{}", {}, 0, 2), newestFirst.mid(0, 2));
        QCOMPARE(list("{}", {}, 2, 2), newestFirst.mid(2, 2));
        QCOMPARE(list("{}", {}, 4, 2), newestFirst.mid(4));
        QCOMPARE(list("{}", {}, 5, 2), QStringList());
        QCOMPARE(list("{}", R"({"CreatedAt":1})"), QStringList({"old", "Ab", "_x", "aa", "new"}));
        QCOMPARE(list("{}", R"({"Id":-1})", 1, 2), QStringList({"new", "aa"}));
    }

    void filters_data()
    {
        QTest::addColumn<QByteArray>("filter");
        QTest::addColumn<QStringList>("expected");
        const auto row = [](const char *name, const char *filter, const QStringList &expected) {
            QTest::newRow(name) << QByteArray(filter) << expected;
        };
        row("field", R"({"Uid":"u1"})", {"i2", "i1"});
        row("two fields", R"({"Uid":"u1","State":"open"})", {"i1"});
        row("$or", R"({"$or":[{"Uid":"u2"},{"State":"closed"}]})", {"c1", "i3", "i2"});
        row("$ne keeps nulls", R"({"State":{"$ne":"open"}})", {"i3", "i2"});
        row("null", R"({"State":null})", {"i3"});
        row("$ne null", R"({"Author":{"$ne":null}})", {"c1", "i3", "i1"});
        row("$in with null", R"({"Author":{"$in":["Bob",null]}})", {"i3", "i2"});
        row("comments", R"({"RootId":"i1"})", {"c1"});
        row("$and of $or", R"({"$and":[{"RootId":null},{"$or":[{"Author":"Ada"},{"Text":"Ünï"}]}]})", {"i3", "i1"});
        row("date, other offset", R"({"CreatedAt":"2024-01-02T04:04:05.678+0100"})", {"i1"});
        row("dates $in", R"({"CreatedAt":{"$in":["2024-01-02T03:04:06.678+0000","soon"]}})", {"i2"});
        row("number for text", R"({"Uid":7})", {});
    }

    void filters()
    {
        QFETCH(QByteArray, filter);
        QFETCH(QStringList, expected);
        const qint64 t = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC).toMSecsSinceEpoch();
        const auto add = [&](const char *id, const char *root, const char *uid, const char *state, const char *author,
                             qint64 at) {
            QKServiceThread row = item(id, at, root);
            row.uid = uid;
            row.state = state;
            row.author = author;
            return row;
        };
        post(add("i1", nullptr, "u1", "open", "Ada", t));
        post(add("i2", nullptr, "u1", "closed", nullptr, t + 1000));
        QKServiceThread i3 = add("i3", nullptr, "u2", nullptr, "Bob", t + 2000);
        i3.text = "Ünï";
        post(i3);
        QCOMPARE(post(add("c1", "i1", "u2", "open", "Ada", t + 3000)), "Stored c1");
        QCOMPARE(list(filter), expected);
    }

    void scopedByApplication()
    {
        const qint64 other = store().addApp("other").id;
        post(item("mine", 1));
        post(item("theirs", 2), {}, other);
        QCOMPARE(list(), QStringList{"mine"});
        QCOMPARE(list(R"({"Id":{"$in":["mine","theirs"]}})", {}, 0, 10, other), QStringList{"theirs"});
        QCOMPARE(store().updateState(other, "mine", "closed", 9), 0);
        QVERIFY(!store().deleteThread(other, "mine"));
        QCOMPARE(post(item("c", 3, "mine"), {}, other), "NoSuchThread");
        QCOMPARE(dump(byId("mine")), dump(item("mine", 1)));
    }

    void commentsStatesAndDeletion()
    {
        QKServiceThread root = item("root", 1);
        root.imageId = "shot";
        post(root, {}, 0, "png");
        post(item("lone", 2));
        QCOMPARE(post(item("x", 3, "missing")), "NoSuchThread");
        QCOMPARE(post(item("c1", 3, "root")), "Stored c1");
        QCOMPARE(post(item("c2", 4, "root")), "Stored c2");
        QCOMPARE(post(item("c3", 5, "c1")), "NoSuchThread");
        QCOMPARE(byId("root").comments, 2);

        QCOMPARE(store().updateState(m_app, "root", "closed", 77), 3);
        QCOMPARE(store().updateState(m_app, "c1", "open", 78), 0);
        QCOMPARE(store().updateState(m_app, "missing", "open", 78), 0);
        QCOMPARE(list(R"({"State":"closed","ModifiedAt":"1970-01-01T00:00:00.077+0000"})"),
                 QStringList({"c2", "c1", "root"}));
        QVERIFY(byId("lone").state.isNull());

        QVERIFY(store().deleteThread(m_app, "c1"));
        QVERIFY(!store().deleteThread(m_app, "c1"));
        QCOMPARE(byId("root").comments, 1);
        QVERIFY(store().deleteThread(m_app, "root"));
        QCOMPARE(list(), QStringList{"lone"});
        QVERIFY(!store().image("shot"));
    }

    void idempotency()
    {
        const auto postWithKey = [&](const char *id, qint64 app = 0) {
            QKServiceThread t = item(id, 1);
            t.imageId = t.id + ".png";
            return post(t, "key", app, "png");
        };
        QCOMPARE(postWithKey("a"), "Stored a");
        QCOMPARE(postWithKey("b"), "Replayed a");
        QCOMPARE(list(), QStringList{"a"});
        QVERIFY(!store().image("b.png"));
        QCOMPARE(postWithKey("c", store().addApp("other").id), "Stored c");
        QCOMPARE(post(item("d", 2)), "Stored d");
        QCOMPARE(post(item("e", 3)), "Stored e");
        QCOMPARE(post(item("r1", 4, "a"), "key!"), "Stored r1");
        QCOMPARE(post(item("r2", 4, "a"), "key!"), "Replayed r1");
        QCOMPARE(byId("a").comments, 1);

        // Past 24 hours an answer is not replayed, and the new one takes its place.
        QVERIFY(sql("UPDATE answers SET created_at = created_at - 86400001"));
        QCOMPARE(postWithKey("f"), "Stored f");
        QCOMPARE(postWithKey("g"), "Replayed f");
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        store().forgetAnswers(now - 60000);
        QCOMPARE(postWithKey("h"), "Replayed f");
        store().forgetAnswers(now + 60000);
        QCOMPARE(postWithKey("i"), "Stored i");
        QCOMPARE(list(R"({"RootId":null})"), QStringList({"e", "d", "i", "f", "a"}));
    }

    void concurrentInsertsWithOneKey()
    {
        constexpr int Keys = 8;
        constexpr int Racers = 4;
        for (int k = 0; k < Keys; ++k) {
            std::vector<QString> outcomes(Racers);
            std::latch go(Racers);
            std::vector<std::thread> racers;
            for (int r = 0; r < Racers; ++r)
                racers.emplace_back([&, r] {
                    const QKServiceThread t = item(QStringLiteral("k%1-r%2").arg(k).arg(r), k);
                    go.arrive_and_wait();
                    try {
                        outcomes[r] = post(t, QString::number(k));
                    } catch (const QKServiceStoreError &e) {
                        outcomes[r] = e.what();
                    }
                });
            for (std::thread &t : racers)
                t.join();
            const auto winner = std::find_if(outcomes.begin(), outcomes.end(),
                                             [](const QString &o) { return o.startsWith("Stored "); });
            QVERIFY2(winner != outcomes.end(), qPrintable(QStringList(outcomes.begin(), outcomes.end()).join(';')));
            const QString replayed = "Replayed" + winner->mid(6);
            QCOMPARE(std::count(outcomes.begin(), outcomes.end(), replayed), Racers - 1);
        }
        QCOMPARE(list().size(), Keys);
    }

    void schemaVersions()
    {
        QKServiceThread kept = item("kept", 1);
        kept.imageId = "kept.png";
        post(kept, {}, 0, "png");
        m_store = open();
        QCOMPARE(store().apps().size(), 1);
        QCOMPARE(list(), QStringList{"kept"});
        QCOMPARE(store().image(kept.imageId), "png");

        m_store.reset();
        const int newer = QKServiceStore::schemaVersion() + 1;
        QVERIFY(sql(QStringLiteral("UPDATE schema_version SET version = %1").arg(newer)));
        try {
            open();
            QFAIL("a database from a newer server was opened");
        } catch (const QKServiceStoreError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QKServiceStore::newerSchemaMessage(newer));
        }
    }

    void lostConnectionsAndSecrets()
    {
        if (m_url.isEmpty())
            QSKIP("PostgreSQL connections only");
        // As when the server restarts under the store: every connection it holds dies.
        const auto killed = m_postgres->psql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                                             " WHERE datname = current_database() AND pid <> pg_backend_pid()");
        QVERIFY(killed && killed->toInt() >= 1);
        QCOMPARE(store().apps().size(), 1);
        QCOMPARE(post(item("after", 1)), "Stored after");

        try {
            QKServiceStore::open("postgresql://postgres:Sekrit%21pw@127.0.0.1:1/murmora?password=Sekrit!pw", {});
            QFAIL("connected to port 1");
        } catch (const QKServiceStoreError &e) {
            const QString message = e.what();
            QVERIFY2(message.contains("127.0.0.1") && !message.contains("Sekrit"), qPrintable(message));
        }
    }

    // The dashboard's own SQL on each store: accounts and their slowing, keyset pages, search
    // over texts and comments, who sees what, unread marks, replies and states.
    void dashboard()
    {
        QKServiceEvents events;
        Dashboard ada{QKDashboard(m_store.get(), &events, nullptr), {}, {}};
        QKAccounts &accounts = ada.d.accounts();
        accounts.addMember("ada", "correct horse", true);
        accounts.addMember("bob", "battery staple", false);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, accounts.addMember("ada", "another one", false));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, accounts.addMember("eve", "short", false));

        QCOMPARE(ada.call("GET", "threads").status, 401);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(ada.logIn("carol", "guess", "10.0.0.9"), 401);
        QCOMPARE(ada.logIn("carol", "guess", "10.0.0.8"), 429);       // slowed for the name
        QCOMPARE(ada.logIn("ada", "correct horse", "10.0.0.9"), 429); // and for the address
        QCOMPARE(ada.logIn("ada", "correct horse"), 200);
        QVERIFY(!ada.cookie.isEmpty() && !ada.csrf.isEmpty());

        // 30 items, most at one instant, so that pages part within a tie; one in another app.
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 60000;
        QStringList expected;
        for (int i = 0; i < 30; ++i) {
            QKServiceThread t = item(QStringLiteral("i%1").arg(i, 2, 10, QLatin1Char('0')), i < 3 ? t0 + i : t0 + 10);
            t.state = "Open";
            t.text = i == 7 ? "The keyboard hides the save button" : QStringLiteral("Crash on launch %1").arg(i);
            post(t);
            expected.prepend(t.id);
        }
        const qint64 other = store().addApp("other").id;
        post(item("elsewhere", t0), {}, other);
        post(item("c1", t0 + 20, "i03")); // its text: "text of c1"
        QCOMPARE(ada.all("state=all&app=" + QByteArray::number(m_app)), expected);
        QCOMPARE(ada.all("state=all").size(), 31);
        QCOMPARE(ada.all("state=all&q=KEYB"), QStringList{"i07"});
        QCOMPARE(ada.all("state=all&q=text+c1"), QStringList{"i03"});      // found by its comment
        QCOMPARE(ada.all("state=all&q=%22%29%28*"), ada.all("state=all")); // no words: no search
        QCOMPARE(ada.all("state=all&device=device").size(), 31);
        QCOMPARE(ada.all("state=all&device=nobody").size(), 0);

        // Unread until opened; a device's comment makes it unread again, a member's reply not.
        QVERIFY(ada.unread("i25"));
        QCOMPARE(ada.get("threads/i25").value("thread")["id"].toString(), "i25");
        QVERIFY(!ada.unread("i25"));
        QKServiceThread later = item("c2", QDateTime::currentMSecsSinceEpoch() + 5000, "i25");
        post(later);
        QVERIFY(ada.unread("i25"));
        ada.get("threads/i25");
        QCOMPARE(ada.call("POST", "threads/i25/comments", "{\"text\":\"Fixed in 2.1\"}").status, 201);
        QVERIFY(!ada.unread("i25"));
        const QList<QKServiceThread> comments = threads("{\"RootId\":\"i25\"}", "{\"CreatedAt\":1}");
        QCOMPARE(comments.size(), 2);
        QCOMPARE(comments[0].author, "ada"); // c2 is dated in the future
        QCOMPARE(comments[0].text, "Fixed in 2.1");
        QCOMPARE(byId("i25").comments, 2);

        const QKServiceResponse resolved = ada.call("PUT", "threads/i25/state", "{\"state\":\"Resolved\"}");
        QCOMPARE(resolved.status, 200);
        QCOMPARE(QJsonDocument::fromJson(resolved.body)["thread"]["state"].toString(), "Resolved");
        QCOMPARE(ada.all("state=resolved"), QStringList{"i25"});
        QVERIFY(!ada.all("state=open").contains("i25"));
        QCOMPARE(byId("i25").state, "Resolved");

        // A member sees only the applications given to them.
        Dashboard bob{QKDashboard(m_store.get(), &events, nullptr), {}, {}};
        QCOMPARE(bob.logIn("bob", "battery staple", "10.0.0.2"), 200);
        QCOMPARE(bob.all("state=all").size(), 0);
        QCOMPARE(bob.call("GET", "threads/i25").status, 404);
        QCOMPARE(bob.call("GET", "members").status, 403);
        QCOMPARE(ada.call("PUT", "apps/" + QByteArray::number(m_app) + "/members", "{\"members\":[2]}").status, 200);
        QCOMPARE(bob.all("state=all").size(), 30);
        QCOMPARE(bob.call("GET", "threads/elsewhere").status, 404);
        QVERIFY(accounts.setPassword("bob", "a new password"));
        QCOMPARE(bob.call("GET", "threads").status, 401); // a new password ends the sessions
        QCOMPARE(bob.logIn("bob", "a new password", "10.0.0.2"), 200);
        QVERIFY(accounts.removeMember("bob"));
        QCOMPARE(bob.call("GET", "threads").status, 401);
        QVERIFY(!accounts.removeMember("bob"));
    }
};

QTEST_GUILESS_MAIN(tst_QKServiceStore)
#include "tst_qkservicestore.moc"
