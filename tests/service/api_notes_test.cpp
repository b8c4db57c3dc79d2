// A learner's notes: one per question and free ones, edits that name their version, search
// by words and word prefixes, and only ever the owner's.
#include "study_fixture.hpp"

namespace vk::service::testing {
namespace {

const Person kBo{.name = "Bo Rell",
                 .username = "bo_rell",
                 .email = "bo@example.com",
                 .password = "another horse battery"};

// Percent-encodes every byte except ASCII letters, digits and -_.~, one byte at a time, so "é"
// (UTF-8 C3 A9) becomes "%C3%A9" and "a b" becomes "a%20b".
std::string encoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reading each byte as unsigned char keeps std::isalnum defined for bytes above 0x7F.
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

class NotesApi : public StudyTest {
 protected:
  Answer create(const std::string& token, const json& body,
                const std::string& slug = "tarnwick-step-1") {
    return call("POST", "/api/qbanks/" + slug + "/notes", body, token);
  }
  // Expects 201 and returns the created note's body.
  json new_note(const std::string& token, const json& body) {
    Answer created = create(token, body);
    EXPECT_EQ(created.status, 201) << created.text;
    return created.body;
  }
  Answer list(const std::string& token, const std::string& query = "",
              const std::string& slug = "tarnwick-step-1") {
    return get(token, "/api/qbanks/" + slug + "/notes" + query);
  }
  Answer search(const std::string& token, const std::string& q) {
    // Queries are encoded so spaces, quotes and non-ASCII letters reach the service unchanged.
    return list(token, "?q=" + encoded(q));
  }
  Answer edit(const std::string& token, const json& id, const json& body) {
    // id.dump() writes the JSON id into the path as it is.
    return call("PUT", "/api/notes/" + id.dump(), body, token);
  }
  Answer remove(const std::string& token, const json& id) {
    return call("DELETE", "/api/notes/" + id.dump(), std::nullopt, token);
  }
  // Keeps the listing's order, so comparisons check order as well as content.
  static std::vector<json> ids(const Answer& listing) {
    std::vector<json> out;
    for (const json& note : listing.body["notes"]) out.push_back(note["id"]);
    return out;
  }
};

TEST_F(NotesApi, WrittenReadListedNewestEditFirstEditedAndDeleted) {
  const std::string token = learner_in(Person{});
  json on_q1 = new_note(token, {{"text", "Beta blockers *first*."}, {"questionId", "q1"}});
  EXPECT_EQ(on_q1["questionId"], "q1");
  EXPECT_EQ(on_q1["question"], json({{"id", "q1"}, {"firstLine", "Stem q1"}}));
  EXPECT_EQ(on_q1["text"], "Beta blockers *first*.");
  EXPECT_EQ(on_q1["version"], 1);
  // Timestamps come from the fixture's clock, so they can be matched exactly; a new note's
  // updatedAt equals its createdAt.
  EXPECT_EQ(on_q1["createdAt"], "2027-01-15T08:00:00.000Z");
  EXPECT_EQ(on_q1["updatedAt"], on_q1["createdAt"]);

  // advance counts milliseconds: two steps of 60000 take 08:00:00 to 08:02:00 at the edit below.
  advance(60'000);
  json free = new_note(token, {{"text", "Free thoughts"}, {"questionId", nullptr}});
  EXPECT_EQ(free["questionId"], nullptr);
  EXPECT_EQ(free["question"], nullptr);
  // Listed newest first, so the later free note comes before the note on q1.
  EXPECT_EQ(ids(list(token)), (std::vector<json>{free["id"], on_q1["id"]}));

  // An edit brings its note to the top and counts a version.
  advance(60'000);
  // The edit names version 1, the current one, and is accepted.
  Answer edited = edit(token, on_q1["id"], {{"text", "Beta blockers second."}, {"version", 1}});
  ASSERT_EQ(edited.status, 200) << edited.text;
  EXPECT_EQ(edited.body["version"], 2);
  EXPECT_EQ(edited.body["createdAt"], on_q1["createdAt"]);
  EXPECT_EQ(edited.body["updatedAt"], "2027-01-15T08:02:00.000Z");
  // Reading the note back gives exactly the edit's reply.
  EXPECT_EQ(get(token, "/api/notes/" + on_q1["id"].dump()).body, edited.body);
  Answer listing = list(token);
  EXPECT_EQ(ids(listing), (std::vector<json>{on_q1["id"], free["id"]}));
  EXPECT_FALSE(listing.body["notes"][0].contains("terms")) << "terms come only with a search";
  EXPECT_EQ(ids(list(token, "?questionId=q1")), std::vector<json>{on_q1["id"]});
  EXPECT_EQ(ids(list(token, "?questionId=q2")), std::vector<json>{});

  Answer removed = remove(token, on_q1["id"]);
  EXPECT_EQ(removed.status, 204) << removed.text;
  EXPECT_EQ(get(token, "/api/notes/" + on_q1["id"].dump()).status, 404);
  // Deleting twice does not succeed; the second call finds nothing.
  EXPECT_EQ(remove(token, on_q1["id"]).status, 404);
  EXPECT_EQ(ids(list(token)), std::vector<json>{free["id"]});
  // Undo writes it again, as a new note of the same question.
  json again = new_note(token, {{"text", "Beta blockers second."}, {"questionId", "q1"}});
  // Writing it again gives a new id, not the deleted one.
  EXPECT_NE(again["id"], on_q1["id"]);
}

TEST_F(NotesApi, OneNotePerQuestionAndAnyNumberOfFreeNotes) {
  const std::string token = learner_in(Person{});
  json first = new_note(token, {{"text", "first"}, {"questionId", "q2"}});
  Answer second = create(token, {{"text", "second"}, {"questionId", "q2"}});
  EXPECT_EQ(second.status, 409) << second.text;
  EXPECT_EQ(second.code(), "NOTE_EXISTS");
  // The 409 carries the id of the note that already exists.
  EXPECT_EQ(second.body["details"]["id"], first["id"]);
  for (int i = 0; i < 3; ++i) new_note(token, {{"text", "free " + std::to_string(i)}});
  Answer all = list(token);
  // One note on q2 plus three free notes is four; the refused second note was not stored.
  ASSERT_EQ(all.body["notes"].size(), 4u) << all.text;
  EXPECT_EQ(get(token, "/api/notes/" + first["id"].dump()).body["text"], "first");
  // Another learner's note on the same question is theirs alone.
  const std::string bo = learner_in(kBo);
  // One note per question is counted per account.
  EXPECT_EQ(create(bo, {{"text", "mine"}, {"questionId", "q2"}}).status, 201);
}

TEST_F(NotesApi, AStaleVersionIsRefusedWithTheCurrentTextAndNothingChanges) {
  const std::string token = learner_in(Person{});
  json note = new_note(token, {{"text", "v1"}, {"questionId", "q3"}});
  ASSERT_EQ(edit(token, note["id"], {{"text", "from the laptop"}, {"version", 1}}).status, 200);
  // A version behind (1) and one ahead (3) are both refused, so any mismatch fails, not only an
  // older one.
  for (int stale : {1, 3}) {
    Answer refused = edit(token, note["id"], {{"text", "from the tablet"}, {"version", stale}});
    EXPECT_EQ(refused.status, 409) << refused.text;
    EXPECT_EQ(refused.code(), "NOTE_CONFLICT");
    // The refusal returns the stored text and version.
    EXPECT_EQ(refused.body["details"], json({{"text", "from the laptop"}, {"version", 2}}));
  }
  Answer kept = get(token, "/api/notes/" + note["id"].dump());
  EXPECT_EQ(kept.body["text"], "from the laptop");
  EXPECT_EQ(kept.body["version"], 2);
  // The learner keeps what they want by editing the current version.
  Answer merged = edit(token, note["id"], {{"text", "both"}, {"version", 2}});
  // Editing with the current version 2 succeeds and moves to 3.
  EXPECT_EQ(merged.body["version"], 3) << merged.text;
}

TEST_F(NotesApi, AnotherAccountsNoteIsNotThereAndStaysAsItWas) {
  const std::string ada = learner_in(Person{});
  const std::string bo = learner_in(kBo);
  json bos = new_note(bo, {{"text", "Bo's metoprolol note"}, {"questionId", "q1"}});
  const std::string path = "/api/notes/" + bos["id"].dump();
  // Read, edit and delete all answer 404, exactly as for a note that does not exist.
  for (const Answer& refused :
       {get(ada, path), edit(ada, bos["id"], {{"text", "taken"}, {"version", 1}}),
        remove(ada, bos["id"])}) {
    EXPECT_EQ(refused.status, 404) << refused.text;
    EXPECT_EQ(refused.code(), "NOT_FOUND");
  }
  EXPECT_EQ(ids(list(ada)), std::vector<json>{});
  // Search does not reach other accounts either, even for a word in Bo's note.
  EXPECT_EQ(ids(search(ada, "metoprolol")), std::vector<json>{});
  EXPECT_EQ(get(bo, path).body, bos);
  EXPECT_EQ(get("", path).status, 401);
  EXPECT_EQ(list("").status, 401);
  // Zero, negative and non-numeric ids are not found.
  for (const char* bad : {"/api/notes/0", "/api/notes/abc", "/api/notes/-1"}) {
    EXPECT_EQ(get(ada, bad).status, 404) << bad;
  }
  Answer not_added = list(ada, "", "tarnwick-step-2");
  // A bank that exists but is not owned gives 403; an unknown bank, below, gives 404.
  EXPECT_EQ(not_added.status, 403);
  EXPECT_EQ(not_added.code(), "QBANK_NOT_OWNED");
  EXPECT_EQ(create(ada, {{"text", "x"}}, "tarnwick-step-2").code(), "QBANK_NOT_OWNED");
  EXPECT_EQ(list(ada, "", "no-such-bank").status, 404);
}

TEST_F(NotesApi, EachBadInputIsNamedAndNothingIsStored) {
  const std::string token = learner_in(Person{});
  json note = new_note(token, {{"text", "kept"}});
  std::string longest;
  // 20000 "é" are 40000 bytes; they are accepted, while one more character is refused below, so
  // characters are counted.
  for (int i = 0; i < 20'000; ++i) longest += "é";  // characters, not bytes, are counted
  ASSERT_EQ(create(token, {{"text", longest}}).status, 201);

  // Each bad body paired with the field the refusal must name; they include a NUL inside the text
  // and q9, a question that is not in the bank.
  const std::vector<std::pair<json, std::string>> new_notes = {
      {json::object(), "text"},
      {{{"text", nullptr}}, "text"},
      {{{"text", 12}}, "text"},
      {{{"text", ""}}, "text"},
      {{{"text", longest + "e"}}, "text"},
      {{{"text", std::string("a\0b", 3)}}, "text"},
      {{{"text", "ok"}, {"questionId", 1}}, "questionId"},
      {{{"text", "ok"}, {"questionId", ""}}, "questionId"},
      {{{"text", "ok"}, {"questionId", "q9"}}, "questionId"},
  };
  for (const auto& [body, field] : new_notes) {
    Answer refused = create(token, body);
    EXPECT_EQ(refused.status, 400) << body.dump().substr(0, 80);
    EXPECT_EQ(refused.code(), "VALIDATION_ERROR") << body.dump().substr(0, 80);
    EXPECT_EQ(refused.body["details"]["field"], field) << body.dump().substr(0, 80);
  }
  // Edits refused for a missing or empty text, and for a missing, zero, string or fractional
  // version.
  const std::vector<std::pair<json, std::string>> edits = {
      {{{"version", 1}}, "text"},
      {{{"text", ""}, {"version", 1}}, "text"},
      {{{"text", "new"}}, "version"},
      {{{"text", "new"}, {"version", 0}}, "version"},
      {{{"text", "new"}, {"version", "1"}}, "version"},
      {{{"text", "new"}, {"version", 1.5}}, "version"},
  };
  for (const auto& [body, field] : edits) {
    Answer refused = edit(token, note["id"], body);
    EXPECT_EQ(refused.status, 400) << body.dump();
    EXPECT_EQ(refused.body["details"]["field"], field) << body.dump();
  }
  // A missing body and a JSON array both count as invalid JSON, not as validation errors.
  EXPECT_EQ(call("PUT", "/api/notes/" + note["id"].dump(), std::nullopt, token).code(),
            "INVALID_JSON");
  EXPECT_EQ(call("POST", "/api/qbanks/tarnwick-step-1/notes", json::array(), token).code(),
            "INVALID_JSON");
  // A query of 201 characters is refused.
  Answer long_query = search(token, std::string(201, 'a'));
  EXPECT_EQ(long_query.status, 400);
  EXPECT_EQ(long_query.body["details"]["field"], "q");
  // A lone 0xFF byte is never valid UTF-8.
  EXPECT_EQ(list(token, "?q=%FF").body["details"]["field"], "q");

  // Only "kept" and the long note exist; none of the refused calls stored anything.
  EXPECT_EQ(list(token).body["notes"].size(), 2u);
  Answer kept = get(token, "/api/notes/" + note["id"].dump());
  EXPECT_EQ(kept.body["text"], "kept");
  EXPECT_EQ(kept.body["version"], 1);
}

TEST_F(NotesApi, SearchFindsEveryWordAsAPrefixWhateverItsCaseAndAccents) {
  const std::string token = learner_in(Person{});
  // Bo's note would match most queries; it must never show.
  const std::string bo = learner_in(kBo);
  // Bo's note holds words most queries would match; it must never show in this learner's results.
  new_note(bo, {{"text", "metoprolol café naïve loop furosemide NOT AND"}});

  std::map<std::string, json> id;
  const std::vector<std::pair<std::string, std::string>> fixture = {
      {"beta", "Metoprolol is a cardioselective β-blocker."},
      {"cafe", "Café-au-lait spots point to neurofibromatosis."},
      {"naive", "NAÏVE T cells home to lymph nodes."},
      {"loop", "Loop diuretics: furosemide causes hypokalemia (watch K+)."},
      {"syntax", "Do NOT give NSAIDs AND ACE inhibitors; see col:umn * NEAR(x) \"quoted\"."},
  };
  for (const auto& [name, text] : fixture) {
    id[name] = new_note(token, {{"text", text}})["id"];
    // Each later note is a second newer, so the search results have a fixed order: syntax first,
    // beta last.
    advance(1000);  // each later note is the newer edit
  }
  // The expected results show prefix matching, case and accent folding, every word required,
  // operator words and punctuation read as plain text, and "*" matching all notes.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"meto", {"beta"}},
      {"METOPROLOL", {"beta"}},
      {"blocker", {"beta"}},
      {"β", {"beta"}},
      {"cafe", {"cafe"}},
      {"CAFÉ au", {"cafe"}},
      {"naive", {"naive"}},
      {"naïve lymph", {"naive"}},
      {"loop furo", {"loop"}},
      {"furo loop", {"loop"}},
      {"hypokal k", {"loop"}},
      {"loop metoprolol", {}},
      {"zzz", {}},
      {"n", {"syntax", "naive", "cafe"}},
      {"not", {"syntax"}},
      {"AND", {"syntax"}},
      {"NOT loop", {}},
      {"col:umn", {"syntax"}},
      {"NEAR(", {"syntax"}},
      {"\"furosemide", {"loop"}},
      {"hypokalemia)", {"loop"}},
      {"-meto", {"beta"}},
      {"*", {"syntax", "loop", "naive", "cafe", "beta"}},
      {"'; DROP TABLE notes; --", {}},
  };
  // For "n", NOT, NSAIDs and NEAR match syntax, NAÏVE matches naive and neurofibromatosis matches
  // cafe, newest first; "NOT loop" finds nothing because no single note holds both words.
  for (const auto& [query, expected_names] : cases) {
    Answer found = search(token, query);
    ASSERT_EQ(found.status, 200) << query << ": " << found.text;
    std::vector<json> expected;
    for (const std::string& name : expected_names) expected.push_back(id[name]);
    EXPECT_EQ(ids(found), expected) << query;
  }
  // Terms are folded and deduplicated: "Café  NAÏVE café" gives ["cafe", "naive"].
  Answer with_terms = search(token, "Café  NAÏVE café");
  for (const json& note : with_terms.body["notes"]) {
    EXPECT_EQ(note["terms"], json({"cafe", "naive"}));
  }
  // "*" matches every note but yields no terms.
  EXPECT_EQ(search(token, "*").body["notes"][0]["terms"], json::array());

  // Edits and deletions reach the index.
  ASSERT_EQ(edit(token, id["beta"], {{"text", "Atenolol instead."}, {"version", 1}}).status, 200);
  // After the edit, the old word no longer matches and the new one does.
  EXPECT_EQ(ids(search(token, "meto")), std::vector<json>{});
  EXPECT_EQ(ids(search(token, "aten")), std::vector<json>{id["beta"]});
  ASSERT_EQ(remove(token, id["loop"]).status, 204);
  EXPECT_EQ(ids(search(token, "furo")), std::vector<json>{});
  // A search within the notes of one question.
  json on_q4 = new_note(token, {{"text", "Loop again"}, {"questionId", "q4"}});
  // q and questionId combine, so the search only covers notes on q4.
  EXPECT_EQ(ids(list(token, "?q=loop&questionId=q4")), std::vector<json>{on_q4["id"]});
  EXPECT_EQ(ids(list(token, "?q=zzz&questionId=q4")), std::vector<json>{});
}

}  // namespace
}  // namespace vk::service::testing
