// The LIKE function and the collation of the database connections against
// plain substring search, the naive recursive matcher and SQLite's
// built-ins, in the same run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QLocale>
#include <QSqlDriver>
#include <QString>
#include <QVariant>
#include <memory>
#include <random>
#include <string_view>

#include "util/db/dbconnection.h"

namespace {

using kwelo::DbConnection;

void ensureApplication() {
    static int argc = 1;
    static char arg0[] = "like_bench";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication* pApp =
            QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(pApp);
}

// The matcher that tries every suffix after a "%": the baseline that is
// exponential in the number of "%".
bool recursiveLike(std::u16string_view pattern, std::u16string_view string) {
    std::size_t p = 0;
    std::size_t s = 0;
    while (p < pattern.size()) {
        const char16_t c = pattern[p++];
        if (c == u'_') {
            if (s == string.size()) {
                return false;
            }
            ++s;
        } else if (c == u'%') {
            while (p < pattern.size() && (pattern[p] == u'%' || pattern[p] == u'_')) {
                if (pattern[p++] == u'_') {
                    if (s == string.size()) {
                        return false;
                    }
                    ++s;
                }
            }
            if (p == pattern.size()) {
                return true;
            }
            for (std::size_t k = s; k < string.size(); ++k) {
                if (recursiveLike(pattern.substr(p), string.substr(k))) {
                    return true;
                }
            }
            return false;
        } else {
            if (s == string.size() || string[s] != c) {
                return false;
            }
            ++s;
        }
    }
    return s == string.size();
}

QString makeText(int length, unsigned seed) {
    std::mt19937 rng(seed);
    const char16_t alphabet[] = u"abcdefghijklmnopqrstuvwxyz     ";
    std::uniform_int_distribution<int> dist(0, static_cast<int>(std::size(alphabet)) - 2);
    QString text(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i) {
        text[i] = QChar(alphabet[dist(rng)]);
    }
    return text;
}

QString textOf(int length) {
    // "abc" near the end, so that a search has to scan.
    QString text = makeText(length, 1);
    text.replace(QStringLiteral("abc"), QStringLiteral("abd"));
    text.replace(length - 10, 3, QStringLiteral("abc"));
    return text;
}

std::u16string_view view(const QString& text) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

void BM_LikeMatcher(benchmark::State& state, const char* pattern) {
    const QString text = textOf(static_cast<int>(state.range(0)));
    const QString pat = QString::fromLatin1(pattern);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DbConnection::likeMatchFolded(pat, text, 0));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_Recursive(benchmark::State& state, const char* pattern) {
    const QString text = textOf(static_cast<int>(state.range(0)));
    const QString pat = QString::fromLatin1(pattern);
    for (auto _ : state) {
        benchmark::DoNotOptimize(recursiveLike(view(pat), view(text)));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_SubstringFind(benchmark::State& state) {
    const QString text = textOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(view(text).find(u"abc"));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

BENCHMARK_CAPTURE(BM_LikeMatcher, plain, "%abc%")->Arg(1000)->Arg(10000);
BENCHMARK(BM_SubstringFind)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_Recursive, plain, "%abc%")->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_LikeMatcher, three_percent, "%ab%cd%ef%")->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_Recursive, three_percent, "%ab%cd%ef%")->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_LikeMatcher, pathological, "%a%a%a%a%a%b")->Arg(100)->Arg(1000)->Arg(10000);
// Beyond a few hundred characters the recursive form takes minutes.
BENCHMARK_CAPTURE(BM_Recursive, pathological, "%a%a%a%a%a%b")->Arg(100)->Arg(200);

// The worst case: a value of "a" only, which the pattern never matches.
void BM_LikeMatcherAllA(benchmark::State& state, const char* pattern) {
    const QString text(static_cast<int>(state.range(0)), QLatin1Char('a'));
    const QString pat = QString::fromLatin1(pattern);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DbConnection::likeMatchFolded(pat, text, 0));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_RecursiveAllA(benchmark::State& state, const char* pattern) {
    const QString text(static_cast<int>(state.range(0)), QLatin1Char('a'));
    const QString pat = QString::fromLatin1(pattern);
    for (auto _ : state) {
        benchmark::DoNotOptimize(recursiveLike(view(pat), view(text)));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

BENCHMARK_CAPTURE(BM_LikeMatcherAllA, plain, "%ab%")->Arg(25)->Arg(50)->Arg(10000);
BENCHMARK_CAPTURE(BM_LikeMatcherAllA, pathological, "%a%a%a%a%a%b")->Arg(25)->Arg(50)->Arg(10000);
BENCHMARK_CAPTURE(BM_RecursiveAllA, pathological, "%a%a%a%a%a%b")->Arg(25)->Arg(50);

// 100,000 rows in two databases: one connection with our functions, one
// plain SQLite connection with its built-ins.
class Tables {
  public:
    static Tables& instance() {
        static Tables s_tables;
        return s_tables;
    }

    sqlite3* ours() const {
        return m_ours;
    }
    sqlite3* builtin() const {
        return m_builtin;
    }

  private:
    Tables() {
        ensureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        DbConnection::Params params;
        params.type = QStringLiteral("QSQLITE");
        params.filePath = QStringLiteral(":memory:");
        m_connection = std::make_unique<DbConnection>(params, QStringLiteral("like_bench"));
        m_connection->open();
        const QVariant handle = m_connection->database().driver()->handle();
        m_ours = *static_cast<sqlite3* const*>(handle.constData());
        sqlite3_open(":memory:", &m_builtin);
        fill(m_ours);
        fill(m_builtin);
    }

    static void fill(sqlite3* db) {
        sqlite3_exec(db, "CREATE TABLE t (name TEXT)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &stmt, nullptr);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> lengthDist(10, 60);
        for (int i = 0; i < 100000; ++i) {
            QString name = makeText(lengthDist(rng), static_cast<unsigned>(i));
            if (i % 3 == 0) {
                name[0] = name[0].toUpper();
            }
            if (i % 7 == 0) {
                name += QString::fromUtf16(u" Émile");
            }
            const QByteArray utf8 = name.toUtf8();
            sqlite3_bind_text(stmt, 1, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }

    std::unique_ptr<DbConnection> m_connection;
    sqlite3* m_ours = nullptr;
    sqlite3* m_builtin = nullptr;
};

// Steps through all result rows; returns their count.
int runQuery(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
    }
    sqlite3_finalize(stmt);
    return rows;
}

void BM_Sql(benchmark::State& state, bool ours, const char* sql) {
    sqlite3* db = ours ? Tables::instance().ours() : Tables::instance().builtin();
    int rows = 0;
    for (auto _ : state) {
        rows = runQuery(db, sql);
    }
    state.counters["rows"] = rows;
    state.SetItemsProcessed(state.iterations() * 100000);
}

constexpr const char* kLikePlain = "SELECT name FROM t WHERE name LIKE '%abc%'";
constexpr const char* kLikePathological = "SELECT name FROM t WHERE name LIKE '%a%a%a%a%a%b'";
constexpr const char* kLikeCollated =
        "SELECT name FROM t ORDER BY name COLLATE kweloLexicographicalCollationFunc";

BENCHMARK_CAPTURE(BM_Sql, like_plain_ours, true, kLikePlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sql, like_plain_builtin, false, kLikePlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sql, like_pathological_ours, true, kLikePathological)
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sql, like_pathological_builtin, false, kLikePathological)
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sql, order_by_collated_ours, true, kLikeCollated)
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sql, order_by_nocase_builtin, false,
        "SELECT name FROM t ORDER BY name COLLATE NOCASE")
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sql, order_by_binary_builtin, false, "SELECT name FROM t ORDER BY name")
        ->Unit(benchmark::kMillisecond);

} // namespace
