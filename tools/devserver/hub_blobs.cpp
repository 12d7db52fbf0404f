// Encrypted file blobs: stored in pieces of 65,536 bytes exactly as uploaded.
#include "crypto.hpp"
#include "hub.hpp"
#include "hub_util.hpp"

namespace tolva::devserver {
namespace {
// Piece idx starts at byte idx * kPiece of the blob. The piece count saved in blob_begin and the
// length check in blob_chunk both rest on this value, so changing it breaks uploads already open.
constexpr std::int64_t kPiece = 65'536;
}

// An empty owner selects the sum over the whole server. The sum uses the declared size, so an open
// upload counts in full from blob_begin on, before a single piece has arrived.
std::int64_t Hub::stored_bytes(const std::string& owner) {
  auto s =
      owner.empty()
          ? db_.prepare("SELECT COALESCE(SUM(size), 0) FROM blobs WHERE state != 'gone'")
          : db_.prepare(
                "SELECT COALESCE(SUM(size), 0) FROM blobs WHERE state != 'gone' AND owner = ?");
  if (!owner.empty()) s.bind(1, owner);
  s.step();
  return s.integer(0);
}

json Hub::blob_begin(const ConnState& c, const json& m) {
  const auto size = int_field(m, "size");
  if (!size || *size < 1) return error_reply("bad_request");
  if (flag(c.user, "no_files")) return error_reply("no_files");
  // This check comes before the sums below, so only a size within max_blob is ever added to them.
  // A blob that lands exactly on the quota or capacity still passes.
  if (*size > limits_.max_blob) return error_reply("file_too_big");
  if (stored_bytes(c.user) + *size > limits_.quota) return error_reply("quota");
  if (stored_bytes("") + *size > limits_.capacity) return error_reply("server_full");
  const std::string id = random_id(16);
  auto s = db_.prepare(
      "INSERT INTO blobs (id, owner, size, n, state, created) VALUES (?,?,?,?, 'open', ?)");
  // The piece count rounds up: 65,536 bytes give 1 piece, 65,537 give 2.
  s.bind(1, id)
      .bind(2, c.user)
      .bind(3, *size)
      .bind(4, (*size + kPiece - 1) / kPiece)
      .bind(5, now());
  s.run();
  return {{"t", "ok"}, {"id", id}};
}

json Hub::blob_chunk(const ConnState& c, const json& m) {
  const auto id = str_field(m, "id");
  const auto idx = int_field(m, "idx");
  if (!id || !idx) return error_reply("bad_request");
  // Requiring state 'open' means that pieces can't be replaced through here once blob_end has
  // succeeded.
  auto s = db_.prepare("SELECT size, n FROM blobs WHERE id = ? AND owner = ? AND state = 'open'");
  s.bind(1, *id).bind(2, c.user);
  if (!s.step()) return error_reply("not_found");
  const std::int64_t size = s.integer(0), n = s.integer(1);
  if (*idx < 0 || *idx >= n) return error_reply("bad_request");
  const auto data = b64_field(m, "d");
  if (!data) return error_reply("bad_request");
  // Every piece but the last must be full. With size 65,537 and n = 2, piece 0 needs 65,536 bytes
  // and piece 1 needs 1.
  const std::int64_t want = *idx == n - 1 ? size - *idx * kPiece : kPiece;
  if (static_cast<std::int64_t>(data->size()) != want) return error_reply("file_corrupt");
  // The same piece may come again when a batch is re-sent; it simply replaces the first.
  auto put = db_.prepare("INSERT OR REPLACE INTO blob_pieces (id, idx, data) VALUES (?,?,?)");
  put.bind(1, *id).bind(2, *idx).bind_blob(3, data->data(), data->size());
  put.run();
  return ok_reply();
}

json Hub::blob_end(const ConnState& c, const json& m) {
  const auto id = str_field(m, "id");
  const auto n = int_field(m, "n");
  if (!id || !n) return error_reply("bad_request");
  auto s = db_.prepare(
      "SELECT size, n, state FROM blobs WHERE id = ? AND owner = ? AND state != 'gone'");
  s.bind(1, *id).bind(2, c.user);
  if (!s.step()) return error_reply("not_found");
  if (*n != s.integer(1)) return error_reply("file_corrupt");
  // A repeated blob_end succeeds without moving the done time, so it can't extend the blob's life.
  if (s.text(2) == "done") return ok_reply();
  auto sum =
      db_.prepare("SELECT COUNT(*), COALESCE(SUM(LENGTH(data)), 0) FROM blob_pieces WHERE id = ?");
  sum.bind(1, *id);
  sum.step();
  // blob_chunk admits only indexes from 0 to n - 1, so n stored rows leave no gap.
  if (sum.integer(0) != *n || sum.integer(1) != s.integer(0)) return error_reply("file_corrupt");
  auto done = db_.prepare("UPDATE blobs SET state = 'done', done = ? WHERE id = ?");
  done.bind(1, now()).bind(2, *id);
  done.run();
  return ok_reply();
}

// The blob is found by id alone, whoever owns it; c.user serves only to match a fault rule.
json Hub::blob_get(const ConnState& c, const json& m) {
  const auto id = str_field(m, "id");
  const auto idx = int_field(m, "idx");
  if (!id || !idx) return error_reply("bad_request");
  auto s = db_.prepare("SELECT n, state, kept, done FROM blobs WHERE id = ?");
  s.bind(1, *id);
  if (!s.step()) return error_reply("not_found");
  const std::string state = s.text(1);
  if (state == "gone") return error_reply("no_file");
  if (state != "done") return error_reply("not_found");
  // Expiry is also tested on reading, so a blob is refused from its deadline on even if no sweep
  // has run. With done = 1,000 and a ttl of 2,592,000, that is from 2,593,000. Kept blobs and a
  // ttl of 0 skip this.
  if (!s.integer(2) && limits_.blob_ttl > 0 && s.integer(3) + limits_.blob_ttl <= now()) {
    sweep_blob(*id);
    return error_reply("no_file");
  }
  const std::int64_t n = s.integer(0);
  if (*idx < 0 || *idx >= n) return error_reply("not_found");
  auto p = db_.prepare("SELECT data FROM blob_pieces WHERE id = ? AND idx = ?");
  p.bind(1, *id).bind(2, *idx);
  if (!p.step()) return error_reply("file_corrupt");
  // The rule falsifies only the reported index; the data is still the piece asked for. It is
  // consulted last, so requests refused above don't reach it.
  const std::int64_t shown = take_rule("wrong_idx", "blob_get", c.user) ? *idx + 1 : *idx;
  return {{"t", "blob_chunk"}, {"id", *id}, {"idx", shown}, {"n", n}, {"d", b64(p.blob(0))}};
}

json Hub::blob_keep(const json& m) {
  const auto id = str_field(m, "id");
  if (!id) return error_reply("bad_request");
  // An upload still open can be marked too, and the mark holds once it is done.
  auto s = db_.prepare("UPDATE blobs SET kept = 1 WHERE id = ? AND state != 'gone'");
  s.bind(1, *id);
  s.run();
  return db_.changes() ? ok_reply() : error_reply("not_found");
}

// Marking the row 'gone' also takes its size out of stored_bytes, which frees the owner's quota.
void Hub::sweep_blob(const std::string& id) {
  auto d = db_.prepare("DELETE FROM blob_pieces WHERE id = ?");
  d.bind(1, id);
  d.run();
  // The row stays as a marker, so that a later download learns the file is gone.
  auto g = db_.prepare("UPDATE blobs SET state = 'gone' WHERE id = ?");
  g.bind(1, id);
  g.run();
}

}  // namespace tolva::devserver
