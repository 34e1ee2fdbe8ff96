/*
 * Downloads a speech model or a zipped engine in the background and reports progress, success or
 * failure as application events. The two start functions create the target directory on the
 * caller's thread, then hand the work to a detached thread, so their status covers only the start.
 * A model is just fetched to its file; an engine archive is also hashed, unpacked, swapped in for
 * the previous engine and searched for its server program. The threads hold `app` by reference, so
 * it must outlive them.
 */
#include "audio/stt_downloads.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <thread>
#include <vector>

#include "base/app_handle.h"
#include "base/events.h"
#include "base/json.h"
#include "platform/zip_extract.h"
#include "service/download.h"

namespace bml::audio {

namespace fs = std::filesystem;

// Returned by engine_job for a URL without an http or https prefix, so it reaches the user as the
// message of a download error event.
const std::string_view kEngineGuidance =
    "Automatic engine download is Windows-only \u2014 whisper.cpp publishes no prebuilt "
    "macOS/Linux binaries. Install it yourself (`brew install whisper-cpp`, or build from "
    "source) and paste the path to `whisper-server` into Settings \u2192 Local STT \u2192 engine "
    "path. Managed (cloud) transcription needs none of this.";

namespace {

// Progress counts are rounded down to this size; it is also the read size when hashing.
constexpr std::uint64_t kBlock = 256 * 1024;
constexpr std::uint64_t kProgressStep = 2'000'000;

#ifdef BML_TEST_BUILD
constexpr bool kEngineOverLoopbackHttp = true;
#else
// The archive is code that will run: only TLS-verified https in a release build.
constexpr bool kEngineOverLoopbackHttp = false;
#endif

void emit_progress(AppHandle& app, std::string_view label, std::uint64_t received,
                   std::uint64_t total) {
  Json p = Json::object();
  p[events::download::kLabel] = label;
  p[events::download::kReceived] = received;
  p[events::download::kTotal] = total;
  app.emit(events::kDownloadProgress, p);
}

void emit_error(AppHandle& app, std::string_view label, const AppError& e) {
  Json p = Json::object();
  p[events::download::kLabel] = label;
  p[events::download::kMessage] = e.message();
  app.emit(events::kDownloadError, p);
}

// Blocks until the transfer ends. Progress while receiving is thinned out by `points`, but the
// finished stage is reported with its exact byte count, so the last event is not lost to rounding.
// A total of 0 tells the listener that the size is unknown.
Status download(AppHandle& app, const std::string& url, const fs::path& dest,
                std::string_view label, bool loopback_http) {
  service::DownloadOptions options;
  options.loopback_http = loopback_http;
  ProgressPoints points;
  auto progress = [&](const service::DownloadProgress& p) {
    const std::uint64_t total = p.total.value_or(0);
    if (p.stage == service::DownloadProgress::Stage::Receiving) {
      if (auto at = points.next(p.received)) emit_progress(app, label, *at, total);
    } else if (p.stage == service::DownloadProgress::Stage::Finished) {
      emit_progress(app, label, p.received, total);
    }
  };
  return service::download_to_file(url, dest, options, progress);
}

Result<std::string> sha256_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return AppError::io("cannot read " + file.string());
  // The context is freed on every return path by the unique_ptr's deleter. Failure to set up the
  // digest is treated as fatal, not as a download error.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
  std::vector<char> buffer(kBlock);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes still count. A
    // 300,000-byte file is hashed as 262,144 and then 37,856 bytes before the loop ends.
    if (in.gcount() > 0)
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets only the eof and fail bits; bad() singles out a real read error, which
  // would otherwise give the hash of a partial file.
  if (in.bad()) return AppError::io("cannot read " + file.string());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so the byte 0xAF becomes "af"; the 32 bytes of SHA-256 give 64 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

void run_model_download(AppHandle& app, const std::string& url, const fs::path& dest) {
  if (auto st = download(app, url, dest, "model", true); !st.ok()) {
    emit_error(app, "model", st.error());
    return;
  }
  Json p = Json::object();
  p[events::download::kLabel] = "model";
  p[events::download::kPath] = dest.string();
  app.emit(events::kDownloadDone, p);
}

struct EngineDone {
  fs::path server;
  std::string sha256;
};

Result<EngineDone> engine_job(AppHandle& app, std::string url, const fs::path& stt) {
  const auto first = url.find_first_not_of(" \t\r\n\f\v");
  const auto last = url.find_last_not_of(" \t\r\n\f\v");
  url = first == std::string::npos ? std::string() : url.substr(first, last - first + 1);
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return AppError::unsupported(std::string(kEngineGuidance));
  }
  const fs::path archive = stt / "engine-download.zip";
  if (auto st = download(app, url, archive, "engine", kEngineOverLoopbackHttp); !st.ok()) {
    return st.error();
  }
  // Hashed before unpacking, while the archive still exists; it is deleted after the swap.
  auto sha = sha256_of(archive);
  if (!sha.ok()) return sha.error();
  // Unpacked beside the engine and swapped in whole, so a failed or cut extraction leaves the
  // old engine as it was.
  const fs::path engine = stt / "engine";
  const fs::path fresh = stt / "engine.new";
  const fs::path old = stt / "engine.old";
  std::error_code ec;
  // Clears what an interrupted earlier run may have left, so stale files do not mix with the new
  // engine.
  fs::remove_all(fresh, ec);
  if (auto failed = platform::extract_zip(archive, fresh)) {
    fs::remove_all(fresh, ec);
    switch (failed->stage) {
      case platform::ZipFailure::Stage::Open:
        return AppError::io(failed->text);
      case platform::ZipFailure::Stage::NotZip:
        return AppError::io("not a valid .zip (check the engine URL): " + failed->text);
      case platform::ZipFailure::Stage::Extract:
        return AppError::io("unzip failed: " + failed->text);
    }
  }
  // A leftover engine.old with files in it would make the next rename fail, and the current engine
  // would then block the new one.
  fs::remove_all(old, ec);
  fs::rename(engine, old, ec);  // fails when there is no engine yet
  // This call overwrites `ec`, so the expected failure of the rename above on a first install is
  // forgotten and only this result decides. If it fails, the old engine is moved back.
  fs::rename(fresh, engine, ec);
  if (ec) {
    fs::rename(old, engine, ec);
    return AppError::io("unzip failed: cannot put the engine in place");
  }
  fs::remove_all(old, ec);
  fs::remove(archive, ec);
  // Searched after the swap, so the path reported lies under "engine" and not under the temporary
  // "engine.new".
  auto server = find_server_executable(engine);
  if (!server) return AppError::not_found("no server .exe found inside the engine zip");
  return EngineDone{*server, *sha};
}

void run_engine_download(AppHandle& app, const std::string& url, const fs::path& stt) {
  auto done = engine_job(app, url, stt);
  if (!done.ok()) {
    emit_error(app, "engine", done.error());
    return;
  }
  Json p = Json::object();
  p[events::download::kLabel] = "engine";
  p[events::download::kPath] = done->server.string();
  // What the user can compare with the published checksum of the archive they chose.
  p[events::download::kSha256] = done->sha256;
  app.emit(events::kDownloadDone, p);
}

Status create_stt_dir(const fs::path& stt) {
  std::error_code ec;
  fs::create_directories(stt, ec);
  if (ec) return AppError::io(ec.message());
  return ok_status();
}

// Plain ASCII ranges keep the check independent of the locale. Path separators are not accepted,
// so a checked model name joined to the directory stays a single component.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool is_model_file_name(std::string_view name) {
  constexpr std::string_view prefix = "ggml-";
  constexpr std::string_view suffix = ".bin";
  // Requires at least one character between prefix and suffix: "ggml-.bin" has 9 characters and is
  // refused, "ggml-a.bin" has 10 and goes on to the character check.
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// Gives a count to report once the rounded count is at least 2,000,000 past the last one reported.
// With `last_` at 0, 2,000,000 bytes round down to 1,835,008 and give nothing; 2,097,152, which is
// eight blocks, is reported.
std::optional<std::uint64_t> ProgressPoints::next(std::uint64_t received) {
  const std::uint64_t whole = received - received % kBlock;
  if (whole - last_ < kProgressStep) return std::nullopt;
  last_ = whole;
  return whole;
}

// Walks the tree with an explicit stack. The first executable with "server" in its name wins at
// once; one with "whisper" or "main" is only remembered and returned when the whole tree holds no
// server. Directory order is unspecified, so with several matches the choice may vary.
std::optional<fs::path> find_server_executable(const fs::path& dir) {
  std::vector<fs::path> stack{dir};
  std::optional<fs::path> fallback;
  while (!stack.empty()) {
    const fs::path current = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) continue;
    for (const auto& entry : it) {
      std::error_code e;
      // Both views of the entry are needed: `own` tells whether it is a link, `followed` describes
      // its target. Linked files can therefore match, while linked directories are skipped.
      const auto own = entry.symlink_status(e);
      if (e) continue;
      const auto followed = entry.status(e);
      if (fs::is_directory(followed)) {
        // A linked directory is never entered: a link cycle would loop for ever.
        if (!fs::is_symlink(own)) stack.push_back(entry.path());
        continue;
      }
      if (e) continue;
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Drops names such as "libwhisper.so", which may carry an execute bit and would match
      // "whisper"; "main.out" stays a candidate.
      if (name.find('.') != std::string::npos && !name.ends_with(".out")) continue;
      const auto perms = followed.permissions();
      using fs::perms;
      if ((perms & (perms::owner_exec | perms::group_exec | perms::others_exec)) == perms::none) {
        continue;
      }
      if (name.find("server") != std::string::npos) return entry.path();
      if (!fallback &&
          (name.find("whisper") != std::string::npos || name.find("main") != std::string::npos)) {
        fallback = entry.path();
      }
    }
  }
  return fallback;
}

Status start_model_download(AppHandle& app, const fs::path& stt_dir, const std::string& url,
                            const std::string& filename) {
  if (!is_model_file_name(filename)) {
    return AppError::invalid("the model file name must look like ggml-<name>.bin");
  }
  if (auto st = create_stt_dir(stt_dir); !st.ok()) return st;
  // The URL and path are copied into the closure because the caller's strings may be gone before
  // the detached thread reads them.
  std::thread([&app, url, dest = stt_dir / filename] {
    run_model_download(app, url, dest);
  }).detach();
  return ok_status();
}

Status start_engine_download(AppHandle& app, const fs::path& stt_dir, const std::string& url) {
  if (auto st = create_stt_dir(stt_dir); !st.ok()) return st;
  std::thread([&app, url, stt_dir] { run_engine_download(app, url, stt_dir); }).detach();
  return ok_status();
}

}  // namespace bml::audio
