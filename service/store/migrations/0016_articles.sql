-- A bank's articles (bank file format 2): review reading that questions link to. Keyed,
-- like questions, by their bank and the id their author gave them, so a re-import updates
-- them in place; an article the file drops is deleted, since no learner history points at
-- one.
CREATE TABLE articles (
  id INTEGER PRIMARY KEY,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  external_id TEXT NOT NULL,
  title TEXT NOT NULL,
  subject TEXT NOT NULL,
  system TEXT NOT NULL,
  updated TEXT NOT NULL,  -- YYYY-MM-DD
  body TEXT NOT NULL,
  search_text TEXT NOT NULL,  -- the body as a reader sees it: no link targets, no markup
  refs TEXT NOT NULL DEFAULT '[]',      -- JSON array of the references, one a line
  headings TEXT NOT NULL DEFAULT '[]',  -- JSON array of {level, text, slug}
  images TEXT NOT NULL DEFAULT '[]',    -- JSON array of the relative names
  UNIQUE (qbank_id, external_id)
);

-- Which articles a question links to, in the order its file gives them. A question's
-- links are rewritten with every import of its bank.
CREATE TABLE question_articles (
  question_id INTEGER NOT NULL REFERENCES questions (id),
  article_id INTEGER NOT NULL REFERENCES articles (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY (question_id, article_id)
) WITHOUT ROWID;
CREATE INDEX question_articles_by_article ON question_articles (article_id, question_id);

-- Search over titles and bodies: case- and accent-insensitive words, prefixes indexed so
-- that a word being typed finds its matches without a scan.
CREATE VIRTUAL TABLE articles_search USING fts5(
  title, search_text, content = 'articles', content_rowid = 'id',
  tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3 4');
CREATE TRIGGER articles_search_insert AFTER INSERT ON articles BEGIN
  INSERT INTO articles_search (rowid, title, search_text)
  VALUES (new.id, new.title, new.search_text);
END;
CREATE TRIGGER articles_search_delete AFTER DELETE ON articles BEGIN
  INSERT INTO articles_search (articles_search, rowid, title, search_text)
  VALUES ('delete', old.id, old.title, old.search_text);
END;
CREATE TRIGGER articles_search_update AFTER UPDATE OF title, search_text ON articles BEGIN
  INSERT INTO articles_search (articles_search, rowid, title, search_text)
  VALUES ('delete', old.id, old.title, old.search_text);
  INSERT INTO articles_search (rowid, title, search_text)
  VALUES (new.id, new.title, new.search_text);
END;
