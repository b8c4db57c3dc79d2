#include "article_store.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "statements.hpp"

namespace vk::service {

namespace {

using nlohmann::json;
using namespace statements;

constexpr std::string_view kSummaryColumns =
    "a.external_id, a.title, a.subject, a.system, a.updated";

ArticleSummary read_summary(const Statement& row) {
  return ArticleSummary{.id = row.text(0),
                        .title = row.text(1),
                        .subject = row.text(2),
                        .system = row.text(3),
                        .updated = row.text(4)};
}

// FTS5: each term a quoted string (a '"' inside doubled) with '*' for its prefixes, all of
// them required. Quoting keeps FTS5's own syntax (NEAR, ^, column filters) out of the way.
std::string fts5_query(std::span<const std::string> terms) {
  std::string out;
  for (const std::string& term : terms) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : term) {
      if (c == '"') out += '"';
      out += c;
    }
    out += "\"*";
  }
  return out;
}

// PostgreSQL: each term quoted ('\'' and '\\' escaped) with :* for its prefixes, joined by &.
std::string tsquery(std::span<const std::string> terms) {
  std::string out;
  for (const std::string& term : terms) {
    if (!out.empty()) out += " & ";
    out += '\'';
    for (char c : term) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    out += "':*";
  }
  return out;
}

}  // namespace

bool ArticleStore::write_bank(Connection& db, std::int64_t qbank_id, const QbankFile& bank) {
  // The links are rewritten whole: a question may have gained or lost some.
  if (!execute(db,
               "DELETE FROM question_articles WHERE question_id IN (SELECT id FROM questions "
               "WHERE qbank_id = ?1)",
               qbank_id)) {
    return false;
  }
  std::set<std::string, std::less<>> in_file;
  for (const QbankArticle& article : bank.articles) in_file.insert(article.id);
  auto stored = all_rows(
      db, "SELECT external_id FROM articles WHERE qbank_id = ?1",
      [](const Statement& row) { return row.text(0); }, qbank_id);
  if (!stored) return false;
  for (const std::string& id : stored.value()) {
    if (in_file.count(id) != 0) continue;
    if (!execute(db, "DELETE FROM articles WHERE qbank_id = ?1 AND external_id = ?2", qbank_id,
                 id)) {
      return false;
    }
  }
  for (const QbankArticle& article : bank.articles) {
    json headings = json::array();
    for (const ArticleHeading& heading : article.headings) {
      headings.push_back(
          {{"level", heading.level}, {"text", heading.text}, {"slug", heading.slug}});
    }
    const std::string references = json(article.references).dump();
    const std::string heading_list = headings.dump();
    const std::string images = json(article.images).dump();
    if (!execute(db,
                 "INSERT INTO articles (qbank_id, external_id, title, subject, system, updated, "
                 "body, search_text, refs, headings, images) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                 "?8, ?9, ?10, ?11) ON CONFLICT (qbank_id, external_id) DO UPDATE SET "
                 "title = excluded.title, subject = excluded.subject, system = excluded.system, "
                 "updated = excluded.updated, body = excluded.body, "
                 "search_text = excluded.search_text, refs = excluded.refs, "
                 "headings = excluded.headings, images = excluded.images",
                 qbank_id, article.id, article.title, article.subject, article.system,
                 article.updated, article.body, markdown_search_text(article.body), references,
                 heading_list, images)) {
      return false;
    }
  }
  for (const QbankQuestion& question : bank.questions) {
    std::int64_t position = 0;
    for (const std::string& article : linked_articles(question)) {
      if (!execute(db,
                   "INSERT INTO question_articles (question_id, article_id, position) "
                   "SELECT q.id, a.id, ?4 FROM questions q, articles a WHERE q.qbank_id = ?1 "
                   "AND q.external_id = ?2 AND a.qbank_id = ?1 AND a.external_id = ?3",
                   qbank_id, question.id, article, ++position)) {
        return false;
      }
    }
  }
  return true;
}

StoreResult<std::vector<ArticleSummary>> ArticleStore::list(std::int64_t qbank_id) {
  return with_connection(database_, [&](Connection& db) {
    static const std::string sql = "SELECT " + std::string(kSummaryColumns) +
                                   " FROM articles a WHERE a.qbank_id = ?1 "
                                   "ORDER BY a.system, a.subject, a.title, a.external_id";
    return all_rows(db, sql, read_summary, qbank_id);
  });
}

StoreResult<std::vector<ArticleSummary>> ArticleStore::search(std::int64_t qbank_id,
                                                              std::span<const std::string> terms,
                                                              std::int64_t limit) {
  return with_connection(
      database_, [&](Connection& db) -> StoreResult<std::vector<ArticleSummary>> {
        // A title match counts ten times a body match. The best rows are chosen first and only
        // they get a snippet: cutting one out of every match's text would cost more than the
        // search itself. CROSS JOIN keeps that order, so FTS5 finds each by its rowid.
        static const std::string sqlite =
            "WITH best AS (SELECT s.rowid AS id, bm25(articles_search, 10.0, 1.0) AS score, "
            "a.title AS title FROM articles_search s JOIN articles a ON a.id = s.rowid WHERE "
            "articles_search MATCH ?2 AND a.qbank_id = ?1 ORDER BY score, a.title LIMIT ?3) "
            "SELECT " +
            std::string(kSummaryColumns) +
            ", snippet(articles_search, 1, '', '', '…', 24) FROM best CROSS JOIN articles_search "
            "CROSS JOIN articles a WHERE articles_search MATCH ?2 AND articles_search.rowid = "
            "best.id AND a.id = best.id ORDER BY best.score, best.title";
        static const std::string postgres =
            "SELECT " + std::string(kSummaryColumns) +
            ", ts_headline('vk_library', a.search_text, query, 'StartSel=\"\", StopSel=\"\", "
            "MaxWords=24, MinWords=12, ShortWord=2, MaxFragments=1, FragmentDelimiter=\" … \"') "
            "FROM articles a, to_tsquery('vk_library', ?2) query WHERE a.qbank_id = ?1 AND "
            "a.search @@ query ORDER BY ts_rank(a.search, query) DESC, a.title LIMIT ?3";
        auto statement = db.prepare(sqlite, postgres);
        const std::string match =
            db.dialect() == Dialect::sqlite ? fts5_query(terms) : tsquery(terms);
        statement.bind(1, qbank_id).bind(2, match).bind(3, limit);
        std::vector<ArticleSummary> rows;
        int rc = kRow;
        while ((rc = statement.step()) == kRow) {
          ArticleSummary row = read_summary(statement);
          row.snippet = statement.text(5);
          rows.push_back(std::move(row));
        }
        if (rc != kDone) return failure(db);
        return rows;
      });
}

StoreResult<std::optional<ArticleRecord>> ArticleStore::article(std::int64_t qbank_id,
                                                                std::string_view article_id) {
  return with_connection(database_, [&](Connection& db) {
    static const std::string sql =
        "SELECT " + std::string(kSummaryColumns) +
        ", a.body, a.refs, a.headings, (SELECT COUNT(*) FROM question_articles qa JOIN "
        "questions q ON q.id = qa.question_id WHERE qa.article_id = a.id AND q.retired = 0) "
        "FROM articles a WHERE a.qbank_id = ?1 AND a.external_id = ?2";
    return first_row(
        db, sql,
        [](const Statement& row) {
          return ArticleRecord{.summary = read_summary(row),
                               .body = row.text(5),
                               .references_json = row.text(6),
                               .headings_json = row.text(7),
                               .question_count = row.integer(8)};
        },
        qbank_id, article_id);
  });
}

StoreResult<bool> ArticleStore::exists(std::int64_t qbank_id, std::string_view article_id) {
  return with_connection(database_, [&](Connection& db) {
    return any_row(db, "SELECT 1 FROM articles WHERE qbank_id = ?1 AND external_id = ?2", qbank_id,
                   article_id);
  });
}

}  // namespace vk::service
