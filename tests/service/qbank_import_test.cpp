// Putting banks into the service: the import command as an operator runs it, what a
// re-import keeps, and the sample content a fresh service starts with.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "qbank_content.hpp"
#include "service_fixture.hpp"
#include "store.hpp"

// The process environment, passed to posix_spawn so the service runs with the same variables as
// the test itself.
extern char** environ;

namespace vk::service::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so captured output is compared exactly as the service wrote
// it, line endings included.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Overwrites the file with exactly these bytes. The temporary stream is flushed and closed at the
// end of the statement, before any service run reads the file.
void write_text(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Outcome of one service run. status stays -1 unless the child started and exited normally; out
// and err hold what it wrote to stdout and stderr.
struct Exit {
  int status = -1;
  std::string out;
  std::string err;
};

// vorn-keldra-service with these arguments, to its end.
Exit run_service(std::vector<std::string> args, const fs::path& folder) {
  // The binary's path becomes argv[0] and is also the path spawned. posix_spawn does no PATH
  // search, so it must name the file itself.
  args.insert(args.begin(), VK_SERVICE_BINARY);
  std::vector<char*> argv;
  // The char pointers point into the strings of args, which stay alive and unchanged until
  // posix_spawn has used them.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const fs::path out = folder / "stdout.txt";
  const fs::path err = folder / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's descriptors 1 and 2 are opened on files in the given folder and truncated each
  // time, so each run's output replaces the previous run's.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Exit run;
  // Waits for the child to end. A child ended by a signal leaves status at -1, the same as a
  // failed spawn.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The files are read only after the child has ended, so both are complete.
  run.out = read_text(out);
  run.err = read_text(err);
  return run;
}

// A PNG as far as its leading bytes go, which is all the service looks at.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + "first";

// Upper-case hex, two digits per byte, high nibble first, to match the text SQLite's hex() gives
// for the stored bytes; for example, byte 0x0d becomes "0D".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A small bank; line numbers in the expectations count lines of this text.
constexpr std::string_view kBank = R"json({
  "format": 1,
  "slug": "tarnwick-step-1",
  "title": "Tarnwick Step 1",
  "sample": false,
  "questions": [
    {
      "id": "q-001",
      "subject": "physiology",
      "system": "cardiovascular",
      "stem": "A runner faints.\n\n![Lead II rhythm strip](ecg-1.png)",
      "options": { "A": "one", "B": "two", "C": "three", "D": "four", "E": "five" },
      "answer": "C",
      "explanation": "Because of the third thing.",
      "objective": "Know the third thing.",
      "images": ["ecg-1.png"]
    },
    {
      "id": "q-002",
      "subject": "pathology",
      "system": "renal-urinary",
      "stem": "Second stem",
      "options": { "A": "a", "B": "b", "C": "c", "D": "d", "E": "e" },
      "answer": "E",
      "explanation": "Second explanation",
      "objective": "Second objective"
    },
    {
      "id": "q-003",
      "subject": "pathology",
      "system": "cardiovascular",
      "stem": "Third stem",
      "options": { "A": "a", "B": "b", "C": "c", "D": "d", "E": "e" },
      "answer": "A",
      "explanation": "Third explanation",
      "objective": "Third objective"
    }
  ]
}
)json";

// Starts from kBank and applies each edit in turn to its first match only, so later edits see the
// results of earlier ones. An edit whose text is absent fails the test, but the remaining edits
// still apply.
std::string edited(const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string text(kBank);
  for (const auto& [from, to] : edits) {
    auto at = text.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the fixture has no " << from;
      continue;
    }
    text.replace(at, from.size(), to);
  }
  return text;
}

// Raw access to the database file, for what no endpoint shows yet.
class Sql {
 public:
  // SQLite enforces foreign keys per connection and has them off by default, so they are switched
  // on for what this helper runs.
  explicit Sql(const fs::path& file) {
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    db_.reset(raw);
    sqlite3_exec(db_.get(), "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  }

  // An ASSERT inside a void member returns only from this function, not from the calling test. The
  // SQLite message and the statement are printed with the failure.
  void exec(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << "\n"
        << sql;
  }

  // Every row of the query, its columns joined by '|', one row a line.
  std::string rows(const std::string& sql) {
    // If prepare fails, the handle stays null, the loop below is skipped and the result is empty,
    // so the caller's comparison shows the mismatch as well.
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sql;
    StatementHandle query(raw);
    std::string out;
    while (query && sqlite3_step(query.get()) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(query.get()); ++i) {
        const unsigned char* text = sqlite3_column_text(query.get(), i);
        if (i > 0) out += '|';
        // SQL NULL prints as ∅, so it can be told apart from an empty string in expected rows.
        out += text ? reinterpret_cast<const char*>(text) : "∅";
      }
      out += "\n";
    }
    return out;
  }

 private:
  SqliteHandle db_;
};

// Each test has its own temporary folder, holding both the service's data folder and a bank folder
// for the bank file and its images.
class QbankImport : public ::testing::Test {
 protected:
  QbankImport() {
    // kBank's first question names ecg-1.png, so it is written beside the bank file before any
    // import runs.
    fs::create_directories(bank_dir_);
    write_text(bank_dir_ / "ecg-1.png", kPng);
  }

  // The bank file is rewritten on every call, so each import sees exactly the text given. slug is
  // the command's argument and may differ from the slug inside the file.
  Exit import(std::string_view text, const std::string& slug = "tarnwick-step-1") {
    write_text(bank_file_, text);
    return run_service({"import-qbank", slug, bank_file_.string(), "--data", data_.string()},
                       dir_.path());
  }

  // One row per question of every bank, ordered by bank then id, with the retired flag last. Tests
  // compare this text before and after imports.
  std::string content() {
    return Sql(database_).rows(
        "SELECT q.external_id, q.subject, q.system, q.stem, q.answer, q.explanation, "
        "q.retired FROM questions q ORDER BY q.qbank_id, q.external_id");
  }

  // The stored images of the bank: name, type, size and bytes in hex.
  std::string images() {
    return Sql(database_).rows(
        "SELECT i.name, i.media_type, i.size, hex(i.bytes) FROM qbank_images i JOIN qbanks b "
        "ON b.id = i.qbank_id WHERE b.slug = 'tarnwick-step-1' ORDER BY i.name");
  }

  // Members are initialized in declaration order, so dir_ must come first: every path below is
  // built from its path.
  TempDir dir_;
  fs::path data_ = dir_.path() / "data";
  fs::path database_ = data_ / "service.sqlite3";
  fs::path bank_dir_ = dir_.path() / "bank";
  fs::path bank_file_ = bank_dir_ / "bank.json";
};

// Three questions and an empty database give 3 added. The images column holds the question's list
// as JSON text.
TEST_F(QbankImport, AGoodBankIsImportedAndCounted) {
  Exit first = import(kBank);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "tarnwick-step-1: 3 added, 0 updated, 0 retired\n");
  EXPECT_EQ(content(),
            "q-001|physiology|cardiovascular|A runner faints.\n\n![Lead II rhythm "
            "strip](ecg-1.png)|C|Because of the third thing.|0\n"
            "q-002|pathology|renal-urinary|Second stem|E|Second explanation|0\n"
            "q-003|pathology|cardiovascular|Third stem|A|Third explanation|0\n");
  EXPECT_EQ(Sql(database_).rows("SELECT images FROM questions WHERE external_id = 'q-001'"),
            "[\"ecg-1.png\"]\n");
}

// With a byte order mark in front, the import succeeds with the same counts and answers as the
// plain file.
TEST_F(QbankImport, AByteOrderMarkInFrontIsTakenOff) {
  Exit run = import("\xEF\xBB\xBF" + std::string(kBank));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "tarnwick-step-1: 3 added, 0 updated, 0 retired\n");
  EXPECT_EQ(Sql(database_).rows("SELECT external_id, answer FROM questions ORDER BY 1"),
            "q-001|C\nq-002|E\nq-003|A\n");
}

// The baseline has one image of 21 bytes: the 16-byte header plus "first".
TEST_F(QbankImport, ABadBankChangesNothingAndEveryErrorIsNamed) {
  ASSERT_EQ(import(kBank).status, 0);
  const std::string before = content();
  const std::string images_before = images();
  ASSERT_EQ(images_before, "ecg-1.png|image/png|21|" + hex(kPng) + "\n");

  // Each case replaces ecg-1.png in the stem and the list by its own file.
  auto showing = [](const std::string& name) {
    // Two edits, one for the link in the stem and one for the images list, so both keep naming the
    // same file.
    return edited({{"(ecg-1.png)", "(" + name + ")"}, {"[\"ecg-1.png\"]", "[\"" + name + "\"]"}});
  };
  // The file is 21 + kMaxImageBytes bytes. The expected message gives 2,097,173, which is 2 MiB
  // (2,097,152) plus those 21.
  write_text(bank_dir_ / "big.png", kPng + std::string(kMaxImageBytes, 'x'));
  write_text(bank_dir_ / "photo.png", "\xff\xd8\xff\xe0 a JPEG");
  write_text(bank_dir_ / "notes.png", "just some text");
  // drawing.png has the same bytes as drawing.svg. Only the name differs, and so does the message:
  // the .png name is checked as a PNG, while the .svg name is refused for its type.
  write_text(bank_dir_ / "drawing.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script/>");
  write_text(bank_dir_ / "drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script/>");

  struct Case {
    std::string name;
    std::string text;
    std::string slug;
    std::vector<std::string> errors;  // each printed, with its line and field
  };
  const std::vector<Case> cases = {
      {"a bad field",
       edited({{"\"subject\": \"pathology\"", "\"subject\": \"astrology\""}}),
       "tarnwick-step-1",
       {"line 20: questions[1].subject: "}},
      {"duplicate ids",
       edited({{"\"id\": \"q-003\"", "\"id\": \"q-001\""}}),
       "tarnwick-step-1",
       {"line 29: questions[2].id: "}},
      {"two correct options",
       edited({{"\"answer\": \"E\"", "\"answer\": [\"A\", \"E\"]"}}),
       "tarnwick-step-1",
       {"line 24: questions[1].answer: names more than one option"}},
      {"a missing image",
       edited({{"(ecg-1.png)", "(ecg-2.png)"}, {"[\"ecg-1.png\"]", "[\"ecg-2.png\"]"}}),
       "tarnwick-step-1",
       {"line 16: questions[0].images[0]: names \"ecg-2.png\""}},
      {"several faults at once, all reported",
       edited({{"\"stem\": \"Second stem\"", "\"stem\": \"\""},
               {"\"objective\": \"Third objective\"", "\"objective\": 3"}}),
       "tarnwick-step-1",
       {"line 22: questions[1].stem: ", "line 36: questions[2].objective: "}},
      {"another bank's file",
       std::string(kBank),
       "tarnwick-step-2",
       {"line 3: slug: is \"tarnwick-step-1\""}},
      {"an image over the size cap",
       showing("big.png"),
       "tarnwick-step-1",
       {"line 16: questions[0].images[0]: names \"big.png\", a file of 2,097,173 bytes; an "
        "image may be at most 2 MiB"}},
      {"an image whose bytes disagree with its name",
       showing("photo.png"),
       "tarnwick-step-1",
       {"line 16: questions[0].images[0]: names \"photo.png\", but the file is a JPEG image; its "
        "name must end in .jpg or .jpeg"}},
      {"a file that is no image at all",
       showing("notes.png"),
       "tarnwick-step-1",
       {"line 16: questions[0].images[0]: names \"notes.png\", which is not a PNG, JPEG, GIF or "
        "WebP image"}},
      {"an SVG under an image's name",
       showing("drawing.png"),
       "tarnwick-step-1",
       {"line 16: questions[0].images[0]: names \"drawing.png\", which is not a PNG"}},
      {"an SVG",
       showing("drawing.svg"),
       "tarnwick-step-1",
       {"line 16: questions[0].images[0]: is an SVG image, which is not accepted"}},
      {"a repeated key behind a byte order mark",
       "\xEF\xBB\xBF" + edited({{"\"answer\": \"E\",", "\"answer\": \"A\", \"answer\": \"E\","}}),
       "tarnwick-step-1",
       {"line 24: questions[1].answer: appears twice in the same object"}},
      {"a right-to-left override in an option",
       edited({{"\"B\": \"two\"", "\"B\": \"t\\u202Eow\""}}),
       "tarnwick-step-1",
       {"line 12: questions[0].options.B: must not hold bidirectional controls"}},
      {"two options that differ only by a zero-width space",
       edited({{"\"D\": \"four\"", "\"D\": \"tw\\u200Bo\""}}),
       "tarnwick-step-1",
       {"line 12: questions[0].options.D: repeats option B"}},
      {"a bank the registry does not hold",
       edited({{"\"slug\": \"tarnwick-step-1\"", "\"slug\": \"nowhere-bank\""}}),
       "nowhere-bank",
       {"There is no QBank with the slug nowhere-bank."}},
  };
  // Each case starts from the unchanged baseline. It must exit 1 with empty stdout and every
  // expected message in stderr. "othing was changed" matches whether or not the sentence starts
  // with a capital. Content and images must equal the baseline.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exit run = import(c.text, c.slug);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    for (const auto& error : c.errors) EXPECT_NE(run.err.find(error), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("othing was changed"), std::string::npos) << run.err;
    EXPECT_EQ(content(), before);
    EXPECT_EQ(images(), images_before);
  }
}

TEST_F(QbankImport, ImagesAreStoredWithTheBankAndReplacedByName) {
  fs::create_directories(bank_dir_ / "figures");
  // A 10-byte header plus "diagram" gives the 17 bytes expected below.
  const std::string diagram = std::string("GIF89a\x01\0\x01\0", 10) + "diagram";
  write_text(bank_dir_ / "figures" / "heart.gif", diagram);
  // The explanation's link and the images list both name the figure by its path under the bank
  // folder, and that path is the stored name. The \\n sequences put JSON escapes into the text.
  const std::string with_figure =
      edited({{"Because of the third thing.", "Because of this.\\n\\n![Heart](figures/heart.gif)"},
              {"[\"ecg-1.png\"]", "[\"ecg-1.png\", \"figures/heart.gif\"]"}});
  Exit first = import(with_figure);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(images(), "ecg-1.png|image/png|21|" + hex(kPng) + "\n" +
                          "figures/heart.gif|image/gif|17|" + hex(diagram) + "\n");

  // New bytes under the same name replace the old ones.
  const std::string redrawn = kPng + "second drawing";
  write_text(bank_dir_ / "ecg-1.png", redrawn);
  ASSERT_EQ(import(with_figure).status, 0);
  EXPECT_EQ(images(), "ecg-1.png|image/png|35|" + hex(redrawn) + "\n" +
                          "figures/heart.gif|image/gif|17|" + hex(diagram) + "\n");

  // A retired question keeps its images, for the reviews that still show it; an image no
  // question lists any more is gone.
  // q-001 leaves (retired, still listing both); q-009 shows the figure only.
  std::string without_q1 = with_figure;
  // Unlike edited, swap has no not-found check, so each text it is given must occur in
  // with_figure.
  auto swap = [&without_q1](const std::string& from, const std::string& to) {
    without_q1.replace(without_q1.find(from), from.size(), to);
  };
  swap("\"id\": \"q-001\"", "\"id\": \"q-009\"");
  // The \\n sequences are JSON escapes inside the stem, so this removes the image link from the
  // renamed question's stem.
  swap("\\n\\n![Lead II rhythm strip](ecg-1.png)", "");
  swap("[\"ecg-1.png\", \"figures/heart.gif\"]", "[\"figures/heart.gif\"]");
  // q-009 is added, q-002 and q-003 are updated, and q-001 is retired: 1, 2, 1. Both images stay,
  // since the retired q-001 still lists them.
  Exit second = import(without_q1);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "tarnwick-step-1: 1 added, 2 updated, 1 retired\n");
  EXPECT_EQ(Sql(database_).rows("SELECT name FROM qbank_images ORDER BY name"),
            "ecg-1.png\nfigures/heart.gif\n");

  // q-001 returns without its ECG and q-009 retires: nothing lists ecg-1.png any more,
  // while the retired q-009 still lists the figure.
  std::string q1_plain = edited({{"\\n\\n![Lead II rhythm strip](ecg-1.png)", ""},
                                 {",\n      \"images\": [\"ecg-1.png\"]", ""}});
  // Built from kBank, not with_figure, so q-001 returns with no images and q-009, absent, retires.
  // The second edit also removes the comma before images, keeping the JSON valid. Only heart.gif,
  // listed by the retired q-009, remains.
  Exit third = import(q1_plain);
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(Sql(database_).rows("SELECT name FROM qbank_images ORDER BY name"),
            "figures/heart.gif\n");
}

TEST_F(QbankImport, UsageFaultsExitWithTwo) {
  // A missing file argument and an unknown option both exit 2 and leave no database, so arguments
  // are checked before the database is created.
  EXPECT_EQ(run_service({"import-qbank", "tarnwick-step-1"}, dir_.path()).status, 2);
  EXPECT_EQ(run_service({"import-qbank", "a", "b", "--frobnicate"}, dir_.path()).status, 2);
  EXPECT_FALSE(fs::exists(database_));
}

TEST_F(QbankImport, ReimportUpdatesByIdRetiresWhatLeftAndKeepsEveryAnswer) {
  ASSERT_EQ(import(kBank).status, 0);
  {
    // A learner answered q-002 and q-003 and marked q-003.
    Sql sql(database_);
    // The rows refer to questions looked up by external id. Both answers come from test_items, so
    // there are two, and only position 2, q-003, is marked.
    sql.exec(
        "INSERT INTO users (id, name, username, email, password_hash, graduation_year, country, "
        "created_at) VALUES (7, 'Ada', 'ada', 'ada@example.com', 'x', 2026, 'Canada', 0);"
        "INSERT INTO tests (id, user_id, qbank_id, mode, pool, item_count, created_at, state) "
        "VALUES (1, 7, 1, 'tutor', 'all', 2, 0, 'ended');"
        "INSERT INTO test_items (test_id, position, question_id) SELECT 1, 1, id FROM "
        "questions WHERE external_id = 'q-002';"
        "INSERT INTO test_items (test_id, position, question_id) SELECT 1, 2, id FROM "
        "questions WHERE external_id = 'q-003';"
        "INSERT INTO answers (test_id, position, user_id, qbank_id, question_id, choice, correct, "
        "answered_at) SELECT test_id, position, 7, 1, question_id, 'B', 0, 5 FROM test_items;"
        "INSERT INTO item_marks (test_id, position, user_id, qbank_id, question_id, marked_at) "
        "SELECT test_id, position, 7, 1, question_id, 6 FROM test_items WHERE position = 2;");
  }
  const std::string answers_query =
      "SELECT a.position, q.external_id, a.choice, a.correct FROM answers a JOIN questions q "
      "ON q.id = a.question_id ORDER BY a.position";
  // Snapshot of the answers before any re-import; it must come back identical after each one.
  const std::string answers = Sql(database_).rows(answers_query);
  ASSERT_EQ(answers, "1|q-002|B|0\n2|q-003|B|0\n");

  // q-002's text changes, q-003 leaves the bank, q-004 arrives.
  std::string next =
      edited({{"Second stem", "Second stem, revised"}, {"\"id\": \"q-003\"", "\"id\": \"q-004\""}});
  // q-004 carries q-003's text under a new id and is added rather than matched, since questions
  // are matched by id. q-001 counts as updated although its text is unchanged: 1 added, 2 updated,
  // 1 retired.
  Exit second = import(next);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "tarnwick-step-1: 1 added, 2 updated, 1 retired\n");
  EXPECT_EQ(Sql(database_).rows("SELECT external_id, stem, retired FROM questions ORDER BY 1"),
            "q-001|A runner faints.\n\n![Lead II rhythm strip](ecg-1.png)|0\n"
            "q-002|Second stem, revised|0\n"
            "q-003|Third stem|1\n"
            "q-004|Third stem|0\n");
  // The retired q-003 keeps its row, so the earlier answer and the mark still point at it.
  EXPECT_EQ(Sql(database_).rows(answers_query), answers);
  EXPECT_EQ(Sql(database_).rows("SELECT COUNT(*) FROM item_marks"), "1\n");

  // Back in the file, a retired question returns with its history.
  Exit third = import(kBank);
  // q-003 returns as an update, not an addition, with retired cleared, and q-004, absent from
  // kBank, retires: 0, 3, 1.
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.out, "tarnwick-step-1: 0 added, 3 updated, 1 retired\n");
  EXPECT_EQ(Sql(database_).rows("SELECT external_id, retired FROM questions ORDER BY 1"),
            "q-001|0\nq-002|0\nq-003|0\nq-004|1\n");
  EXPECT_EQ(Sql(database_).rows(answers_query), answers);
}

// Format 2: the bank's articles, their links and their images go in with the questions.
TEST_F(QbankImport, ArticlesGoInWithTheBankAndLeaveWithTheFile) {
  fs::create_directories(bank_dir_ / "figures");
  const std::string diagram = std::string("GIF89a\x01\0\x01\0", 10) + "diagram";
  write_text(bank_dir_ / "figures" / "heart.gif", diagram);
  // Turns kBank into format 2. q-001 lists the article heart, q-002's explanation links to its
  // valves heading, and a top-level articles array is appended, found by the text that closes the
  // questions array.
  auto library = [](const std::string& articles) {
    return edited(
        {{"\"format\": 1", "\"format\": 2"},
         {"\"images\": [\"ecg-1.png\"]",
          "\"images\": [\"ecg-1.png\"],\n      "
          "\"articles\": [\"heart\"]"},
         {"\"explanation\": \"Second explanation\"",
          "\"explanation\": \"See [the valves](article:heart#valves).\""},
         {"\"objective\": \"Third objective\"\n    }\n  ]",
          "\"objective\": \"Third objective\"\n    }\n  ],\n  \"articles\": " + articles}});
  };
  // The body's "## Valves" heading is stored as level 2 with slug valves, and the references are
  // split at the newline into a JSON list.
  const std::string heart =
      "{\"id\": \"heart\", \"title\": \"The heart\", \"subject\": \"physiology\", \"system\": "
      "\"cardiovascular\", \"updated\": \"2026-12-01\", \"body\": \"## Valves\\n\\n![A "
      "heart](figures/heart.gif)\", \"references\": \"One.\\nTwo.\", \"images\": "
      "[\"figures/heart.gif\"]}";
  Exit first = import(library("[" + heart + "]"));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "tarnwick-step-1: 3 added, 0 updated, 0 retired\n");
  EXPECT_EQ(Sql(database_).rows("SELECT external_id, title, updated, refs, headings, images "
                                "FROM articles"),
            "heart|The heart|2026-12-01|[\"One.\",\"Two.\"]|"
            "[{\"level\":2,\"slug\":\"valves\",\"text\":\"Valves\"}]|[\"figures/heart.gif\"]\n");
  const std::string links =
      "SELECT q.external_id, a.external_id, l.position FROM question_articles l JOIN questions "
      "q ON q.id = l.question_id JOIN articles a ON a.id = l.article_id ORDER BY 1";
  // q-001 is linked through its articles list and q-002 through the article: link in its
  // explanation; q-003 has neither link.
  EXPECT_EQ(Sql(database_).rows(links), "q-001|heart|1\nq-002|heart|1\n");
  EXPECT_EQ(Sql(database_).rows("SELECT name FROM qbank_images ORDER BY name"),
            "ecg-1.png\nfigures/heart.gif\n");

  // A faulty library changes nothing, articles included.
  Exit bad = import(library("[" + heart + ", " + heart + "]"));
  // The same article twice is a duplicate-id error, and the links from the first import stay as
  // they were.
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("articles[1].id: repeats the id of articles[0]"), std::string::npos)
      << bad.err;
  EXPECT_EQ(Sql(database_).rows(links), "q-001|heart|1\nq-002|heart|1\n");

  // The file drops the article: it goes, with its links and the image only it showed.
  Exit plain = import(kBank);
  // kBank is format 1 with no articles, so the article and its links are removed. heart.gif goes
  // because only the article listed it, while ecg-1.png stays with q-001.
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(Sql(database_).rows("SELECT COUNT(*) FROM articles"), "0\n");
  EXPECT_EQ(Sql(database_).rows(links), "");
  EXPECT_EQ(Sql(database_).rows("SELECT name FROM qbank_images ORDER BY name"), "ecg-1.png\n");
}

TEST_F(QbankImport, AFreshServiceHasTheSampleBanksAndLeavesImportedOnesAlone) {
  // An operator's own bank for step 1 before the service ever ran.
  ASSERT_EQ(import(kBank).status, 0);
  // Logs go to /dev/null. The unique_ptr closes the file when the test ends, after both servers
  // are gone.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "w"), &std::fclose);
  Log quiet(sink.get());
  {
    // The server is scoped so it is destroyed before the database is read directly.
    auto server = Server::create(test_settings(data_), quiet, quiet);
    ASSERT_TRUE(server.ok()) << server.error().message;
  }
  // The LEFT JOINs keep banks with no questions or no content row; such a bank shows a count of 0
  // and a NULL sample flag, printed as ∅.
  const std::string per_bank =
      "SELECT b.slug, COUNT(q.id), c.sample FROM qbanks b LEFT JOIN questions q ON q.qbank_id = "
      "b.id LEFT JOIN qbank_content c ON c.qbank_id = b.id GROUP BY b.id ORDER BY b.id";
  std::string first = Sql(database_).rows(per_bank);
  // The operator's bank comes first by id, still with 3 questions and sample 0, so startup added
  // no sample content to it.
  EXPECT_EQ(first.substr(0, first.find('\n')), "tarnwick-step-1|3|0");
  for (const std::string slug : {"tarnwick-step-2", "tarnwick-step-3"}) {
    auto row = first.find(slug + "|");
    ASSERT_NE(row, std::string::npos) << first;
    std::string line = first.substr(row, first.find('\n', row) - row);
    // stoi reads the digits after "slug|" and stops at the next '|'.
    int count = std::stoi(line.substr(slug.size() + 1));
    EXPECT_GE(count, 25) << line;
    EXPECT_TRUE(line.ends_with("|1")) << line;  // marked as sample content
  }
  // halden-pharmacology is in the registry but gets neither questions nor a content row.
  EXPECT_NE(first.find("halden-pharmacology|0|∅"), std::string::npos) << first;
  // The sample banks' figures come with them, built into the service.
  EXPECT_EQ(Sql(database_).rows("SELECT b.slug, i.name, i.media_type, i.size > 1000 FROM "
                                "qbank_images i JOIN qbanks b ON b.id = i.qbank_id "
                                "WHERE b.slug <> 'tarnwick-step-1' ORDER BY i.name"),
            "tarnwick-step-3|figures/s3-006-lead-ii-annotated.png|image/png|1\n"
            "tarnwick-step-3|figures/s3-006-lead-ii.png|image/png|1\n");

  // A second start imports nothing again.
  {
    // A second start on the same data must leave every bank's count and flag exactly as before.
    auto server = Server::create(test_settings(data_), quiet, quiet);
    ASSERT_TRUE(server.ok());
  }
  EXPECT_EQ(Sql(database_).rows(per_bank), first);
}

}  // namespace
}  // namespace vk::service::testing
