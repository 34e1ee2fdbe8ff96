#include "stt/stt_downloads.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "base/event_sink.h"
#include "base/events.h"
#include "base/json.h"
#include "platform/zip_extract.h"
#include "service/download.h"
#include "util/claim_set.h"
#include "util/thread_entry.h"

namespace bml::stt {

namespace fs = std::filesystem;

const std::string_view kEngineGuidance =
    "Automatic engine download is Windows-only \u2014 whisper.cpp publishes no prebuilt "
    "macOS/Linux binaries. Install it yourself (`brew install whisper-cpp`, or build from "
    "source) and paste the path to `whisper-server` into Settings \u2192 Local STT \u2192 engine "
    "path. Managed (cloud) transcription needs none of this.";

namespace {

constexpr std::uint64_t kBlock = 256 * 1024;
constexpr std::uint64_t kProgressStep = 2'000'000;

// A speech engine with its libraries unpacks to well under a gigabyte, GPU builds included;
// an archive that writes more is not one.
constexpr platform::ZipLimits kEngineZipLimits{.max_total_bytes = 2ull << 30};

#ifdef BML_TEST_BUILD
constexpr bool kEngineOverLoopbackHttp = true;
#else
// The archive is code that will run: only TLS-verified https in a release build.
constexpr bool kEngineOverLoopbackHttp = false;
#endif

void emit_progress(EventSink& app, std::string_view label, std::uint64_t received,
                   std::uint64_t total) {
  Json p = Json::object();
  p[events::kDownloadProgress.key("label")] = label;
  p[events::kDownloadProgress.key("received")] = received;
  p[events::kDownloadProgress.key("total")] = total;
  app.emit(events::kDownloadProgress, p);
}

// The event that ends a job.
struct EndEvent {
  std::string name;
  Json payload;
};

EndEvent error_event(std::string_view label, const AppError& e) {
  Json p = Json::object();
  p[events::kDownloadError.key("label")] = label;
  p[events::kDownloadError.key("message")] = e.message();
  return {std::string(events::kDownloadError), std::move(p)};
}

// Jobs under way: "model:<destination>" for a model, "engine:<folder>" for the engine (its
// archive, "engine.new" and the swap into "engine").
ClaimSet& jobs_in_flight() {
  static ClaimSet set;
  return set;
}

Status download(EventSink& app, const std::string& url, const fs::path& dest,
                std::string_view label, bool loopback_http,
                std::optional<std::uint64_t> expected_size = std::nullopt) {
  service::DownloadOptions options;
  options.loopback_http = loopback_http;
  // An empty body is never a model or an engine; nor is one of another size than the listed
  // one, whatever the server says the body's length is.
  options.allow_empty_body = false;
  options.expected_size = expected_size;
  ProgressPoints points;
  auto progress = [&](const service::DownloadProgress& p) {
    const std::uint64_t total = p.total.value_or(0);
    if (p.stage == service::DownloadProgress::Stage::Receiving) {
      if (auto at = points.next(p.received)) emit_progress(app, label, *at, total);
    } else if (p.stage == service::DownloadProgress::Stage::Finished) {
      emit_progress(app, label, p.received, total);
    }
  };
  // A download killed mid-way leaves its part behind; the user may never fetch that file again.
  service::remove_unowned_part_files(dest.parent_path());
  Status st = service::download_to_file(url, dest, options, progress);
  // A URL the download service will not use is a failed download like any other.
  if (!st.ok() && st.error().kind() == ErrorKind::Invalid) {
    return AppError::io("download failed: " + st.error().inner());
  }
  return st;
}

Result<std::string> sha256_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return AppError::io("cannot read " + file.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
  std::vector<char> buffer(kBlock);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0)
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return AppError::io("cannot read " + file.string());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

EndEvent run_model_download(EventSink& app, const std::string& url, const fs::path& dest,
                            std::optional<std::uint64_t> expected_size) {
  if (auto st = download(app, url, dest, "model", true, expected_size); !st.ok()) {
    return error_event("model", st.error());
  }
  Json p = Json::object();
  p[events::kDownloadDone.key("label")] = "model";
  p[events::kDownloadDone.key("path")] = dest.string();
  return {std::string(events::kDownloadDone), std::move(p)};
}

struct EngineDone {
  fs::path server;
  std::string sha256;
};

// The archive is removed however the job ends: a refused one is of no further use, and the
// next download fetches it again.
class ArchiveFile final {
 public:
  explicit ArchiveFile(fs::path path) : path_(std::move(path)) {}
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

AppError unzip_error(const platform::ZipFailure& failed) {
  switch (failed.stage) {
    case platform::ZipFailure::Stage::Open:
      return AppError::io(failed.text);
    case platform::ZipFailure::Stage::NotZip:
      return AppError::io("not a valid .zip (check the engine URL): " + failed.text);
    case platform::ZipFailure::Stage::Extract:
      break;
  }
  return AppError::io("unzip failed: " + failed.text);
}

Result<EngineDone> engine_job(EventSink& app, std::string url, const fs::path& stt) {
  const auto first = url.find_first_not_of(" \t\r\n\f\v");
  const auto last = url.find_last_not_of(" \t\r\n\f\v");
  url = first == std::string::npos ? std::string() : url.substr(first, last - first + 1);
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return AppError::unsupported(std::string(kEngineGuidance));
  }
  const ArchiveFile archive(stt / "engine-download.zip");
  if (auto st = download(app, url, archive.path(), "engine", kEngineOverLoopbackHttp); !st.ok()) {
    return st.error();
  }
  auto sha = sha256_of(archive.path());
  if (!sha.ok()) return sha.error();
  // Unpacked beside the engine, searched there, and swapped in only whole and with a server
  // program in it, so a failed, cut or useless archive leaves the working engine as it was.
  const fs::path engine = stt / "engine";
  const fs::path fresh = stt / "engine.new";
  const fs::path old = stt / "engine.old";
  std::error_code ec;
  fs::remove_all(fresh, ec);
  if (auto failed = platform::extract_zip(archive.path(), fresh, kEngineZipLimits)) {
    fs::remove_all(fresh, ec);
    return unzip_error(*failed);
  }
  const auto found = find_server_executable(fresh);
  if (!found) {
    fs::remove_all(fresh, ec);
    return AppError::not_found("no server .exe found inside the engine zip");
  }
  const fs::path server = engine / found->lexically_relative(fresh);
  fs::remove_all(old, ec);
  fs::rename(engine, old, ec);  // fails when there is no engine yet
  fs::rename(fresh, engine, ec);
  if (ec) {
    fs::rename(old, engine, ec);
    fs::remove_all(fresh, ec);
    return AppError::io("unzip failed: cannot put the engine in place");
  }
  fs::remove_all(old, ec);
  return EngineDone{server, *sha};
}

EndEvent run_engine_download(EventSink& app, const std::string& url, const fs::path& stt) {
  auto done = engine_job(app, url, stt);
  if (!done.ok()) return error_event("engine", done.error());
  Json p = Json::object();
  p[events::kDownloadDone.key("label")] = "engine";
  p[events::kDownloadDone.key("path")] = done->server.string();
  // What the user can compare with the published checksum of the archive they chose.
  p[events::kDownloadDone.key("sha256")] = done->sha256;
  return {std::string(events::kDownloadDone), std::move(p)};
}

// The body of a job's thread: an exception that escapes ends the job with its error event.
// The job's claim is let go before that last event, so a caller that starts the same download
// again as soon as it hears of the end is not refused.
template <typename Job>
void run_job(EventSink& app, std::string_view label, ClaimSet::Claim claim, Job job) {
  std::optional<EndEvent> end;
  if (auto escaped = catch_escaped([&] { end = job(); })) {
    log_escaped_exception(std::string(label) + " download", *escaped);
    end = error_event(label, AppError::io("download failed: " + *escaped));
  }
  { const ClaimSet::Claim released = std::move(claim); }
  if (auto escaped = catch_escaped([&] { app.emit(end->name, end->payload); })) {
    log_escaped_exception(std::string(label) + " download", *escaped);
  }
}

template <typename Job>
Status start_job(EventSink& app, std::string_view label, ClaimSet::Claim claim, Job job) {
  try {
    std::thread([&app, label, claim = std::move(claim), job = std::move(job)]() mutable {
      run_job(app, label, std::move(claim), std::move(job));
    }).detach();
  } catch (const std::system_error& e) {
    return AppError::io(std::string("cannot start the download: ") + e.what());
  }
  return ok_status();
}

Status create_stt_dir(const fs::path& stt) {
  std::error_code ec;
  fs::create_directories(stt, ec);
  if (ec) return AppError::io(ec.message());
  return ok_status();
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool is_model_file_name(std::string_view name) {
  constexpr std::string_view prefix = "ggml-";
  constexpr std::string_view suffix = ".bin";
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

std::optional<std::uint64_t> ProgressPoints::next(std::uint64_t received) {
  const std::uint64_t whole = received - received % kBlock;
  if (whole - last_ < kProgressStep) return std::nullopt;
  last_ = whole;
  return whole;
}

std::optional<fs::path> find_server_executable(const fs::path& dir) {
  std::vector<fs::path> stack{dir};
  std::optional<fs::path> fallback;
  while (!stack.empty()) {
    const fs::path current = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) continue;
    // Advanced with an error code: the throwing increment of a range-for would end the
    // job's thread, and an unreadable rest of a listing is skipped like an unreadable entry.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      std::error_code e;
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

Status start_model_download(EventSink& app, const fs::path& stt_dir, const std::string& url,
                            const std::string& filename,
                            std::optional<std::uint64_t> expected_size) {
  if (!is_model_file_name(filename)) {
    return AppError::invalid("the model file name must look like ggml-<name>.bin");
  }
  if (auto st = create_stt_dir(stt_dir); !st.ok()) return st;
  const fs::path dest = stt_dir / filename;
  auto claim = jobs_in_flight().try_claim("model:" + dest.string());
  if (!claim) return AppError::invalid(filename + " is already being downloaded");
  return start_job(app, "model", std::move(*claim), [&app, url, dest, expected_size] {
    return run_model_download(app, url, dest, expected_size);
  });
}

Status start_engine_download(EventSink& app, const fs::path& stt_dir, const std::string& url) {
  if (auto st = create_stt_dir(stt_dir); !st.ok()) return st;
  auto claim = jobs_in_flight().try_claim("engine:" + stt_dir.string());
  if (!claim) return AppError::invalid("the engine is already being downloaded");
  return start_job(app, "engine", std::move(*claim),
                   [&app, url, stt_dir] { return run_engine_download(app, url, stt_dir); });
}

}  // namespace bml::stt
