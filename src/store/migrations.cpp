/*
 * Brings an SQLite database up to the current schema and hands it over ready for use. Opening a
 * database runs the built-in list: the bookkeeping table is made first, the highest recorded
 * version is read from it, and each later migration is applied in list order with a row written
 * for it. The state that decides what runs therefore lives in the database itself, in
 * `_migrations`, and not in memory. The first failure stops the run and is returned, so
 * open_app_database() yields no handle to a partly migrated database.
 */
#include "store/migrations.h"

#include <array>

#include "store/migrations_internal.h"
#include "util/time.h"

namespace bml::store {

namespace {

// Reference tables (never read or written by the application), then `settings`, then the
// indexes. Every CREATE says IF NOT EXISTS so a re-run over existing objects changes nothing.
constexpr std::string_view kInitSql = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS candidate_profiles (
  id TEXT PRIMARY KEY, name TEXT, title TEXT, summary TEXT, years_experience REAL,
  location TEXT, contact_json TEXT, highlights_json TEXT, weak_areas_json TEXT,
  is_active INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS cv_documents (
  id TEXT PRIMARY KEY,
  profile_id TEXT REFERENCES candidate_profiles(id) ON DELETE CASCADE,
  file_name TEXT NOT NULL, file_path TEXT, mime TEXT, doc_type TEXT NOT NULL,
  raw_text TEXT NOT NULL, char_count INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS job_descriptions (
  id TEXT PRIMARY KEY, title TEXT, company_name TEXT, seniority TEXT, raw_text TEXT NOT NULL,
  source TEXT, extracted_json TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS jd_matches (
  id TEXT PRIMARY KEY,
  profile_id TEXT REFERENCES candidate_profiles(id) ON DELETE CASCADE,
  jd_id TEXT REFERENCES job_descriptions(id) ON DELETE CASCADE,
  match_score REAL NOT NULL DEFAULT 0, matched_skills_json TEXT, missing_keywords_json TEXT,
  top_topics_json TEXT, top_questions_json TEXT, top_risks_json TEXT,
  suggested_improvements_json TEXT, questions_to_ask_json TEXT, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS companies (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, website TEXT, product TEXT, market TEXT,
  competitors_json TEXT, business_model TEXT, recent_news_json TEXT, tech_stack_json TEXT,
  notes TEXT, talking_points_json TEXT, sources_json TEXT, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS interviews (
  id TEXT PRIMARY KEY,
  company_id TEXT REFERENCES companies(id) ON DELETE SET NULL,
  jd_id TEXT REFERENCES job_descriptions(id) ON DELETE SET NULL,
  role TEXT, stage TEXT, scheduled_at TEXT, meeting_link TEXT, meeting_platform TEXT,
  interviewers_json TEXT, cv_file_path TEXT, jd_file_path TEXT, notes_file_path TEXT,
  target_salary TEXT, reminders_json TEXT, status TEXT NOT NULL DEFAULT 'upcoming',
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS skills (
  id TEXT PRIMARY KEY,
  profile_id TEXT REFERENCES candidate_profiles(id) ON DELETE CASCADE,
  name TEXT NOT NULL, category TEXT, level INTEGER DEFAULT 0, years REAL,
  evidence_count INTEGER DEFAULT 0, source TEXT, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS evidence_items (
  id TEXT PRIMARY KEY,
  profile_id TEXT REFERENCES candidate_profiles(id) ON DELETE CASCADE,
  kind TEXT, text TEXT NOT NULL, tags_json TEXT, related_skill_ids_json TEXT, company TEXT,
  time_range TEXT, metric_value TEXT,
  source_doc_id TEXT REFERENCES cv_documents(id) ON DELETE SET NULL,
  embedding BLOB, embedding_dim INTEGER, confidence REAL DEFAULT 0.5, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS stories (
  id TEXT PRIMARY KEY,
  profile_id TEXT REFERENCES candidate_profiles(id) ON DELETE CASCADE,
  title TEXT NOT NULL, category TEXT, tags_json TEXT, related_jd_skills_json TEXT,
  situation TEXT, task TEXT, action TEXT, result TEXT, measurable_impact TEXT,
  technologies_json TEXT, leadership_angle TEXT, technical_depth TEXT,
  follow_up_questions_json TEXT, red_flags_json TEXT, embedding BLOB, embedding_dim INTEGER,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS story_versions (
  id TEXT PRIMARY KEY,
  story_id TEXT NOT NULL REFERENCES stories(id) ON DELETE CASCADE,
  length TEXT NOT NULL, text TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS weaknesses (
  id TEXT PRIMARY KEY,
  profile_id TEXT REFERENCES candidate_profiles(id) ON DELETE CASCADE,
  area TEXT NOT NULL, severity TEXT DEFAULT 'med', honest_answer TEXT,
  diplomatic_answer TEXT, learning_answer TEXT, bridge_answer TEXT, what_not_to_say TEXT,
  recovery_followup TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS flashcards (
  id TEXT PRIMARY KEY,
  profile_id TEXT REFERENCES candidate_profiles(id) ON DELETE CASCADE,
  topic TEXT, question TEXT NOT NULL, short_answer TEXT, deep_answer TEXT,
  common_mistake TEXT, follow_up TEXT, confidence REAL DEFAULT 0.5, sr_status TEXT DEFAULT 'new',
  sr_due_at TEXT, sr_interval_days REAL DEFAULT 0, sr_ease REAL DEFAULT 2.5,
  last_reviewed_at TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mock_sessions (
  id TEXT PRIMARY KEY,
  interview_id TEXT REFERENCES interviews(id) ON DELETE SET NULL,
  jd_id TEXT REFERENCES job_descriptions(id) ON DELETE SET NULL,
  persona TEXT NOT NULL, mode TEXT NOT NULL DEFAULT 'text',
  status TEXT NOT NULL DEFAULT 'active', overall_score_json TEXT, started_at TEXT,
  ended_at TEXT, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mock_questions (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES mock_sessions(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL DEFAULT 0, text TEXT NOT NULL, type TEXT,
  is_followup INTEGER NOT NULL DEFAULT 0,
  parent_question_id TEXT REFERENCES mock_questions(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mock_answers (
  id TEXT PRIMARY KEY,
  question_id TEXT NOT NULL REFERENCES mock_questions(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES mock_sessions(id) ON DELETE CASCADE,
  text TEXT, audio_path TEXT, scores_json TEXT, feedback TEXT, improved_answer TEXT,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS feedback_reports (
  id TEXT PRIMARY KEY,
  session_id TEXT REFERENCES mock_sessions(id) ON DELETE CASCADE,
  summary TEXT, strengths_json TEXT, weaknesses_json TEXT, improved_answers_json TEXT,
  followup_email TEXT, next_plan_json TEXT, overall_score REAL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS live_practice_sessions (
  id TEXT PRIMARY KEY,
  interview_id TEXT REFERENCES interviews(id) ON DELETE SET NULL,
  mode TEXT NOT NULL, source TEXT, consent_confirmed INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'active', started_at TEXT, ended_at TEXT,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS transcripts (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES live_practice_sessions(id) ON DELETE CASCADE,
  speaker TEXT, seq INTEGER NOT NULL DEFAULT 0, text TEXT NOT NULL,
  is_final INTEGER NOT NULL DEFAULT 1, start_ms INTEGER, end_ms INTEGER, question_type TEXT,
  classification_confidence REAL, embedding BLOB, embedding_dim INTEGER,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY, value TEXT, is_secret INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS idx_evidence_profile ON evidence_items(profile_id);
CREATE INDEX IF NOT EXISTS idx_skills_profile ON skills(profile_id);
CREATE INDEX IF NOT EXISTS idx_stories_profile ON stories(profile_id);
CREATE INDEX IF NOT EXISTS idx_storyver_story ON story_versions(story_id);
CREATE INDEX IF NOT EXISTS idx_flashcards_due ON flashcards(sr_due_at);
CREATE INDEX IF NOT EXISTS idx_mockq_session ON mock_questions(session_id);
CREATE INDEX IF NOT EXISTS idx_mocka_session ON mock_answers(session_id);
CREATE INDEX IF NOT EXISTS idx_transcripts_session ON transcripts(session_id);
CREATE INDEX IF NOT EXISTS idx_interviews_sched ON interviews(scheduled_at);
CREATE INDEX IF NOT EXISTS idx_jdmatches_jd ON jd_matches(jd_id);
)sql";

// One table holds records of different kinds, told apart by `kind`, with the payload in `data`.
// `search_text` is what the full-text mirror of the next migration is filled from; a row where it
// is null or empty gets no mirror row. The two indexes serve look-ups by kind and by parent. The
// table keeps its implicit rowid, which keyword_rows() selects, so it cannot be turned into a
// WITHOUT ROWID table without changing that query.
constexpr std::string_view kEntitiesSql = R"sql(
CREATE TABLE IF NOT EXISTS entities (
  id TEXT PRIMARY KEY, kind TEXT NOT NULL, data TEXT NOT NULL, parent_id TEXT,
  search_text TEXT, embedding BLOB, embedding_dim INTEGER, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS idx_entities_kind ON entities(kind);
CREATE INDEX IF NOT EXISTS idx_entities_parent ON entities(parent_id);
)sql";

// The mirror holds one row per entity with a non-empty search text; the triggers keep it so.
constexpr std::string_view kEntitiesFtsSql = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS entities_fts USING fts5(id UNINDEXED, search_text);
INSERT INTO entities_fts (id, search_text)
  SELECT id, search_text FROM entities WHERE search_text IS NOT NULL AND search_text <> '';
CREATE TRIGGER IF NOT EXISTS entities_fts_ai AFTER INSERT ON entities BEGIN
  INSERT INTO entities_fts (id, search_text)
    SELECT new.id, new.search_text WHERE new.search_text IS NOT NULL AND new.search_text <> '';
END;
CREATE TRIGGER IF NOT EXISTS entities_fts_ad AFTER DELETE ON entities BEGIN
  DELETE FROM entities_fts WHERE id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS entities_fts_au AFTER UPDATE ON entities BEGIN
  DELETE FROM entities_fts WHERE id = old.id;
  INSERT INTO entities_fts (id, search_text)
    SELECT new.id, new.search_text WHERE new.search_text IS NOT NULL AND new.search_text <> '';
END;
)sql";

// Order matters: the third script selects from `entities` and hangs triggers on it, so the second
// must have run. A new migration goes at the end with a higher version, and the array size grows
// with it. Changing the text of an entry has no effect on a database that already recorded its
// version, since that entry is skipped there.
constexpr std::array<Migration, 3> kMigrations = {{
    {1, "init", kInitSql},
    {2, "entities", kEntitiesSql},
    {3, "entities_fts", kEntitiesFtsSql},
}};

// `version` is the primary key, so the same migration cannot be recorded twice. The statement runs
// on each call of run_migration_list(), before the version is read, and leaves an existing table
// with its rows as it is.
constexpr std::string_view kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS _migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "applied_at TEXT NOT NULL)";

// An unreadable version counts as 0 and is not reported: the re-run then fails loudly on the
// primary key of `_migrations` instead of silently skipping work.
int current_version(Database& db) {
  // MAX over an empty table still gives one row, holding NULL; COALESCE turns that into 0, so a
  // fresh database counts as being before version 1.
  auto stmt = Statement::prepare(db, "SELECT COALESCE(MAX(version), 0) FROM _migrations");
  if (!stmt.ok()) return 0;
  auto row = stmt->step();
  // Short-circuit order matters here: the row is looked at only when the step succeeded, and the
  // column only when there is a row.
  if (!row.ok() || !*row || stmt->column_type(0) != ColumnType::Integer) return 0;
  return static_cast<int>(stmt->column_int64(0));
}

// Runs one script and then records it, so a row in `_migrations` stands for a script that ran to
// its end. A failure at any step returns before commit() is reached.
Status apply(Database& db, const Migration& m) {
  // One savepoint per migration: its objects and its bookkeeping row commit together. Nested
  // inside an outer transaction (a wipe) it joins that transaction.
  auto sp = Savepoint::begin(db, "migration");
  if (!sp.ok()) return sp.error();
  // A script is a series of statements, and an SQLite prepare compiles just the first one, so it
  // goes through exec() rather than a Statement.
  if (auto st = db.exec(std::string(m.sql)); !st.ok()) return st.error();
  auto ins = Statement::prepare(
      db, "INSERT INTO _migrations (version, name, applied_at) VALUES (?1, ?2, ?3)");
  if (!ins.ok()) return ins.error();
  if (auto st = ins->bind_int64(1, m.version); !st.ok()) return st.error();
  if (auto st = ins->bind_text(2, m.name); !st.ok()) return st.error();
  if (auto st = ins->bind_text(3, now_rfc3339()); !st.ok()) return st.error();
  // A version that is already recorded fails here on the primary key. If a database at version 3
  // were read as 0, the first script would run again and change nothing, then this insert of
  // version 1 would fail and end the run. That also keeps the third script from being repeated:
  // its INSERT that fills the mirror has no guard of its own and would add each entity a second
  // time.
  if (auto st = ins->run(); !st.ok()) return st.error();
  return sp->commit();
}

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the life of the
// program.
std::span<const Migration> builtin_migrations() {
  return kMigrations;
}

// A count, not a version number. The two agree while the list is numbered from 1 without gaps, as
// it is with versions 1 to 3.
int migrations_defined() {
  return static_cast<int>(kMigrations.size());
}

// Returns how many migrations this call applied: with the built-in list, 3 on a fresh database, 2
// on one at version 1, and 0 on one that is up to date. When one fails, the error replaces the
// count, but those applied before it are not undone here, so a later call can carry on from the
// last one recorded.
Result<int> run_migration_list(Database& db, std::span<const Migration> list) {
  if (auto st = db.exec(std::string(kCreateBookkeeping)); !st.ok()) return st.error();
  // Read once, before the loop, so the list has to be in ascending order. Were version 3 placed
  // before version 2 and version 2 then failed, the next call would read 3 and skip version 2 for
  // good.
  const int current = current_version(db);
  int applied = 0;
  for (const auto& m : list) {
    // Compares with the highest recorded version and does not look for a row per migration, so a
    // gap below it is not filled. A database recorded at a version above the whole list skips
    // everything and gives 0, not an error.
    if (m.version <= current) continue;
    if (auto st = apply(db, m); !st.ok()) return st.error();
    ++applied;
  }
  return applied;
}

Result<int> run_migrations(Database& db) {
  return run_migration_list(db, kMigrations);
}

// Lists more than the tables the scripts name: `_migrations` is included, and so are the virtual
// table `entities_fts` and the shadow tables FTS5 keeps behind it, because SQLite records them all
// with type 'table'. A caller acting on every name must allow for that. The query has no ORDER BY,
// so the order of the names is not to be relied on.
Result<std::vector<std::string>> list_user_tables(Database& db) {
  auto stmt = Statement::prepare(
      db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
  if (!stmt.ok()) return stmt.error();
  std::vector<std::string> names;
  while (true) {
    auto row = stmt->step();
    // An error midway discards the names gathered so far, so a caller never takes a partial list
    // for the full one.
    if (!row.ok()) return row.error();
    if (!*row) break;
    auto name = stmt->column_text(0);
    if (!name) return stmt->column_type_error(0, "text");
    // Stored as an owned string, because SQLite keeps a row's text only until the statement is
    // stepped again.
    names.emplace_back(*name);
  }
  return names;
}

// A caller gets a database only after the migrations succeeded, so code holding the result can
// count on the tables, the mirror and its triggers being there. The number applied is dropped.
Result<Database> open_app_database(const std::filesystem::path& db_path) {
  auto db = Database::open(db_path);
  if (!db.ok()) return db.error();
  if (auto r = run_migrations(*db); !r.ok()) return r.error();  // `db` closes on return
  // Moves the open database out of the local result, so the connection passes to the caller
  // instead of ending with this function.
  return std::move(db).value();
}

}  // namespace bml::store
