/*
 * Finds a newer release, downloads it, verifies its signature and swaps it in for the running
 * executable. The steps are tied together by an id: check stores an offer under a new rid,
 * download attaches a verified file to that entry, and install uses the file. claim marks an entry
 * busy and release clears the mark, so one entry serves one operation at a time, while the mutex
 * is held just for short bookkeeping and not during transfers. The free functions hold the rules
 * for versions, manifests and addresses.
 */
#include "service/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>

#include "config/app_identity.h"
#include "platform/linux/errno_error.h"
#include "platform/replacement_file.h"
#include "service/download.h"
#include "util/base64.h"

namespace bml::service {

namespace {

constexpr std::size_t kManifestLimit = 1 << 20;
// Each byte becomes two hex digits, so names end in 16 of them.
constexpr std::size_t kRandomNameBytes = 8;
constexpr const char* kNotWritable =
    "the application file is not writable by you; install the update with your package "
    "manager";

using platform::errno_error;

// --- URLs ---------------------------------------------------------------------

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Returns nothing both when the URL does not parse and when the part is absent. libcurl allocates
// the value it returns, so it is copied and then freed with curl_free.
std::optional<std::string> url_part(std::string_view url, CURLUPart part) {
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* value = nullptr;
  if (curl_url_get(u.get(), part, &value, 0) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// The transfers of the updater: a stalled server ends them instead of holding the thread.
DownloadOptions transfer_options(bool allow_http) {
  DownloadOptions o;
  // No limit on the whole transfer is set here, since a large download may rightly take long;
  // fetch_manifest adds one for its small file.
  o.connect_timeout = std::chrono::seconds(30);
  o.stall_timeout = std::chrono::seconds(60);
  o.loopback_http = allow_http;
  return o;
}

Result<std::string> fetch_manifest(const std::string& url, bool allow_http) {
  DownloadOptions options = transfer_options(allow_http);
  options.whole_timeout = std::chrono::seconds(60);
  std::string body;
  const DownloadSink sink = [&body](std::string_view bytes) -> Status {
    // Tested before appending, so the buffer never grows past the limit. The error returned by the
    // sink is meant to end the transfer.
    if (body.size() + bytes.size() > kManifestLimit) {
      return AppError::serialization("the update manifest is larger than 1 MiB");
    }
    body.append(bytes);
    return ok_status();
  };
  if (auto st = download_stream(url, options, sink); !st.ok()) return st.error();
  return body;
}

// A name no earlier download used, so a new download never lands on a verified one.
std::string fresh_download_name(std::int64_t rid) {
  std::random_device random;
  // The sweep in download recognises leftovers by this "update-" prefix, so the two must change
  // together.
  std::string name = "update-" + std::to_string(rid) + "-";
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < kRandomNameBytes; ++i) {
    const unsigned byte = random() & 0xFF;
    name += kHex[byte >> 4];
    name += kHex[byte & 0xF];
  }
  return name;
}

// --- semantic versions ----------------------------------------------------------------------

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty text is refused, which is how "1.0.0-a..b" fails once it has been split at the dots.
bool is_identifier(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
             std::string_view::npos;
}

// Empty parts are kept: "a..b" gives three parts, and empty text gives one empty part. The parts
// are views into the input and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// "0" is accepted but "01" is not, and a value too large for 64 bits gives nullopt instead of
// wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// --- manifest -------------------------------------------------------------------------------

std::optional<std::string> optional_text(const Json& j, const char* key) {
  // A missing key and a null both mean no value. A value of another type throws, and read_manifest
  // turns that into its malformed-manifest error.
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  if (!j[key].is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
  return j[key].get<std::string>();
}

// The path of this process's executable, resolved through /proc.
Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return AppError::io("cannot find the running executable: " + ec.message());
  return path;
}

}  // namespace

// Peels the text from the right: build data after "+", then the pre-release after the first "-",
// then the three core numbers. "1.2.0-rc.1+b-5" gives 1.2.0 with pre-release {"rc", "1"}. The
// build part has to go first, because it may itself contain "-". It is checked but not stored, so
// versions differing only there compare equal.
std::optional<SemVer> parse_semver(std::string_view text) {
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer v;
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // An all-digit identifier must also pass number(), so "rc.01" is refused. compare_semver
      // relies on this when it orders numbers by their length.
      if (!is_identifier(id) || (is_digits(id) && !number(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Returns -1, 0 or 1 as a orders before, equal to or after b. The first difference decides, from
// major down to the pre-release identifiers.
int compare_semver(const SemVer& a, const SemVer& b) {
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A release orders after all of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Compares the two "is a release" flags: 1.0.0 against 1.0.0-rc gives 1, and two releases give
    // 0.
    return three_way(a.pre_release.empty(), b.pre_release.empty());
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    int c = 0;
    // For rc.9 against rc.10 the lengths 1 and 2 decide, giving -1, where a plain text comparison
    // would put 10 first.
    if (xn && yn) {
      // Numbers have no leading zeros, so length orders them before the digits do.
      c = x.size() != y.size() ? three_way(x.size(), y.size()) : three_way(x.compare(y), 0);
    } else if (xn != yn) {
      c = xn ? -1 : 1;  // numeric identifiers order before alphanumeric ones
    } else {
      c = three_way(x.compare(y), 0);
    }
    if (c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list orders later: alpha comes before
  // alpha.1.
  return three_way(a.pre_release.size(), b.pre_release.size());
}

// The result is looked up as an exact key in the manifest's "platforms" object, so these strings
// must match the names used there.
std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// Applied to the configured endpoints and to the download address inside a manifest. An address
// without a scheme is refused, because libcurl is not asked to guess one.
Status check_update_url(std::string_view url, bool allow_http) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  auto host = url_part(url, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) {
    return AppError::invalid("the update address is not a valid URL");
  }
  if (*scheme == "https" || (allow_http && *scheme == "http")) return ok_status();
  return AppError::invalid("the update address of " + *host + " must use https");
}

// Has three outcomes: an offer, an empty optional when the manifest's version is not newer, and an
// error. Shape problems are thrown as invalid_argument inside the try block, so that all of them
// leave through one handler with the same prefix.
Result<std::optional<UpdateOffer>> read_manifest(std::string_view body,
                                                 std::string_view current_version,
                                                 std::string_view platform, bool allow_http) {
  auto current = parse_semver(current_version);
  if (!current) return AppError::invalid("the current version is not a semantic version");
  UpdateOffer offer;
  std::string signature_b64;
  try {
    Json j = parse_untrusted_json(body);
    if (!j.is_object()) throw std::invalid_argument("it is not an object");
    if (!j.contains("version") || !j["version"].is_string()) {
      throw std::invalid_argument("version must be a string");
    }
    offer.version = j["version"].get<std::string>();
    offer.notes = optional_text(j, "notes");
    offer.pub_date = optional_text(j, "pub_date");
    auto version = parse_semver(offer.version);
    if (!version) throw std::invalid_argument("version is not a semantic version");
    // Older versions end here as well as equal ones, so a manifest cannot cause a downgrade; with
    // 1.4.0 running, 1.4.0-rc.1 is no offer. This comes before the platform lookup, so an
    // up-to-date program does not fail over a missing build.
    if (compare_semver(*version, *current) <= 0) return std::optional<UpdateOffer>();

    if (!j.contains("platforms") || !j["platforms"].is_object()) {
      throw std::invalid_argument("platforms must be an object");
    }
    const Json& platforms = j["platforms"];
    auto it = platforms.find(std::string(platform));
    if (it == platforms.end()) {
      return AppError::serialization("the update manifest offers no build for " +
                                     std::string(platform));
    }
    if (!it->is_object() || !it->contains("url") || !(*it)["url"].is_string() ||
        !it->contains("signature") || !(*it)["signature"].is_string()) {
      throw std::invalid_argument("platforms." + std::string(platform) +
                                  " must have a url and a signature");
    }
    offer.url = (*it)["url"].get<std::string>();
    signature_b64 = (*it)["signature"].get<std::string>();
  } catch (const Json::exception& e) {
    return AppError::serialization(std::string("the update manifest is not JSON: ") + e.what());
  } catch (const std::invalid_argument& e) {
    return AppError::serialization(std::string("the update manifest is malformed: ") + e.what());
  }
  // The address comes from the manifest's content, so it has to meet the same scheme rule as the
  // endpoint.
  if (auto st = check_update_url(offer.url, allow_http); !st.ok()) return st.error();
  auto sig = base64_decode(signature_b64);
  if (!sig.bytes) {
    return AppError::serialization("the update manifest's signature is not base64");
  }
  // Parsed here just to reject a malformed signature before anything is downloaded. The offer
  // keeps the decoded text, which verify_file parses again.
  if (auto parsed = minisign::parse_signature(*sig.bytes); !parsed.ok()) {
    return AppError::serialization("the update manifest's signature is malformed: " +
                                   parsed.error().inner());
  }
  offer.signature = std::move(*sig.bytes);
  return std::optional<UpdateOffer>(std::move(offer));
}

// Writes the new program to a temporary file beside the target and then puts it in the target's
// place, so the target is not overwritten piece by piece.
Status replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    return errno_error("cannot find the application file", target, errno);
  }
  std::filesystem::path dir = target.parent_path();
  // A bare file name has an empty parent path, which stands for the current directory.
  if (dir.empty()) dir = ".";
  // The rename needs the directory; the file itself must be ours to change as well, so a
  // system-wide install is left to the package manager that owns it.
  if (::access(target.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) != 0) {
    return AppError::unsupported(kNotWritable);
  }
  // A half-written executable never outlives a failure.
  platform::ReplacementFile tmp(target);
  // The temporary name lies in the target's own directory because a rename cannot cross file
  // systems.
  const std::string name = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  if (auto s = tmp.create_unique(name); !s.ok()) return s;
  if (auto s = tmp.write(bytes); !s.ok()) return s;
  // The execute bits are set before the commit, so the program does not appear under its final
  // name without them.
  if (auto s = tmp.set_mode(0755); !s.ok()) return s;
  return tmp.commit();
}

// Gathers and checks what an Updater needs, so a bad endpoint or key shows up here and not in the
// middle of an update.
Result<UpdaterSettings> updater_settings(std::vector<std::string> endpoints, std::string pubkey,
                                         const std::filesystem::path& cache_dir) {
  UpdaterSettings settings;
  settings.endpoints = std::move(endpoints);
#ifdef BML_TEST_BUILD
  // Test builds talk only to a loopback server with a key pair the test made; without one
  // they have no endpoint, so no test run reaches the real site.
  settings.allow_http = true;
  settings.endpoints.clear();
  if (const char* e = std::getenv("BML_TEST_UPDATER_ENDPOINT"); e != nullptr && *e != '\0') {
    settings.endpoints = {e};
  }
  if (const char* k = std::getenv("BML_TEST_UPDATER_PUBKEY"); k != nullptr && *k != '\0') {
    pubkey = k;
  }
#endif
  for (const auto& e : settings.endpoints) {
    if (auto st = check_update_url(e, settings.allow_http); !st.ok()) return st.error();
  }
  // The key is configured as base64 around the minisign key text, hence a decode followed by a
  // parse.
  auto file = base64_decode(pubkey);
  if (!file.bytes) return AppError::crypto("the update public key is not base64");
  auto key = minisign::parse_public_key(*file.bytes);
  if (!key.ok()) return key.error();
  settings.key = *key;
  settings.download_dir = cache_dir / "updates";
  // The path is resolved now and kept for install. After the file has been replaced, Linux would
  // report this link with " (deleted)" appended.
  auto exe = running_executable();
  if (!exe.ok()) return exe.error();
  settings.executable = *exe;
  settings.current_version = std::string(kVersion);
  return settings;
}

// --- Updater --------------------------------------------------------------------------------

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

// Asks the endpoints in order and stops at the first one with a usable manifest. A failing
// endpoint is passed over, and the last failure is returned if none succeeds. JSON null means
// there is nothing newer.
Result<Json> Updater::check() {
  std::optional<AppError> last;
  for (const auto& endpoint : settings_.endpoints) {
    auto body = fetch_manifest(endpoint, settings_.allow_http);
    if (!body.ok()) {
      last = body.error();
      continue;
    }
    auto offer =
        read_manifest(*body, settings_.current_version, update_platform(), settings_.allow_http);
    if (!offer.ok()) {
      last = offer.error();
      continue;
    }
    // A valid manifest without a newer version settles the question; later endpoints are not
    // asked.
    if (!offer->has_value()) return Json(nullptr);
    const UpdateOffer& o = **offer;
    Json out;
    {
      // The id is drawn and its entry stored under one lock, so concurrent checks get different
      // ids. Each successful offer makes an entry of its own, even for a version offered before.
      std::lock_guard lock(mutex_);
      const std::int64_t rid = next_rid_++;
      out["rid"] = rid;
      entries_[rid] = Entry{o, std::nullopt, false};
    }
    out["version"] = o.version;
    out["currentVersion"] = settings_.current_version;
    out["body"] = o.notes ? Json(*o.notes) : Json(nullptr);
    out["date"] = o.pub_date ? Json(*o.pub_date) : Json(nullptr);
    return out;
  }
  if (!last) return AppError::unsupported("no update endpoint is configured");
  return *last;
}

// Hands out a copy of the entry, so the caller can work for minutes without the mutex. The busy
// mark keeps a second download or install of the same rid out until release; other rids are
// unaffected.
Result<Updater::Entry> Updater::claim(std::int64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end()) return AppError::not_found("update " + std::to_string(rid));
  if (it->second.busy) {
    return AppError::invalid("update " + std::to_string(rid) +
                             " is already being downloaded or installed");
  }
  it->second.busy = true;
  return it->second;
}

void Updater::release(std::int64_t rid, std::optional<std::filesystem::path> file) {
  std::lock_guard lock(mutex_);
  // at() throws when the id is missing, so an entry must stay in the map while it is claimed.
  Entry& e = entries_.at(rid);
  // Deletes the old file when the entry ends up with another one or with none. If the operation
  // left the file unchanged, it stays on disk.
  if (e.file && e.file != file) ::unlink(e.file->c_str());
  e.file = std::move(file);
  e.busy = false;
}

// Reads the whole file into memory and checks the signature over that data. It deletes nothing
// itself, although its message says so: download unlinks the file, and install drops it through
// release.
Status Updater::verify_file(const std::filesystem::path& file, const std::string& signature,
                            std::string* bytes) const {
  std::ifstream in(file, std::ios::binary);
  if (!in) return errno_error("cannot read", file, errno);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return errno_error("cannot read", file, errno);
  std::string data = std::move(content).str();
  auto sig = minisign::parse_signature(signature);
  if (!sig.ok()) return sig.error();
  if (auto st = minisign::verify(settings_.key, *sig, data); !st.ok()) {
    return AppError::crypto("the downloaded update was refused and deleted: " + st.error().inner());
  }
  // Handing back the very bytes that were verified lets install avoid reading the file again, when
  // its content might have changed. They are set only on success.
  if (bytes != nullptr) *bytes = std::move(data);
  return ok_status();
}

// Claims the entry, prepares the directory, fetches to a fresh name and verifies. A failure on the
// way leaves the file of an earlier successful download attached to the entry.
Status Updater::download(std::int64_t rid, const ProgressFn& progress) {
  auto claimed = claim(rid);
  if (!claimed.ok()) return claimed.error();
  // Declared before the guard, which holds a pointer to it: locals are destroyed in reverse order,
  // so the value still exists when the guard runs.
  std::optional<std::filesystem::path> kept = claimed->file;
  // Whatever happens below, the entry is released with the verified file it ends up with.
  ClaimGuard release_guard{this, rid, &kept};

  const auto& dir = settings_.download_dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return AppError::io("cannot create " + dir.string() + ": " + ec.message());
  // Replaces the mode with owner-only access (0700), also when the directory already existed with
  // wider permissions.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return AppError::io("cannot protect " + dir.string() + ": " + ec.message());
  {
    // Downloads a previous run left behind (it ended before installing) are of no use.
    std::lock_guard lock(mutex_);
    // Runs once per Updater, before its first download has created a file, so it cannot remove a
    // download of this object. A second download arriving meanwhile waits on the mutex.
    if (!swept_) {
      swept_ = true;
      for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
        if (f.path().filename().string().starts_with("update-")) {
          std::filesystem::remove(f.path(), ec);
        }
      }
    }
  }

  const std::filesystem::path file = dir / fresh_download_name(rid);
  const auto forward = [&progress](const DownloadProgress& p) {
    // The final count was already reported with the last chunk.
    if (p.stage != DownloadProgress::Stage::Finished) progress(p.received, p.total);
  };
  auto st =
      download_to_file(claimed->offer.url, file, transfer_options(settings_.allow_http), forward);
  if (!st.ok()) return st;

  // Nothing is kept before the signature has been checked.
  if (auto verified = verify_file(file, claimed->offer.signature, nullptr); !verified.ok()) {
    ::unlink(file.c_str());
    return verified;
  }
  // Changing this makes release record the new file and unlink the one it supersedes.
  kept = file;
  return ok_status();
}

// Needs a finished download for the same rid. The file is verified, and the verified bytes in
// memory are what gets written over the executable.
Status Updater::install(std::int64_t rid) {
  auto claimed = claim(rid);
  if (!claimed.ok()) return claimed.error();
  std::optional<std::filesystem::path> kept = claimed->file;
  ClaimGuard release_guard{this, rid, &kept};
  if (!kept) return AppError::invalid("the update has not been downloaded");

  // Checked again: the file sat in the cache since the download.
  std::string bytes;
  if (auto st = verify_file(*kept, claimed->offer.signature, &bytes); !st.ok()) {
    // Clearing this makes release delete the refused file, so a new download is needed before
    // another install.
    kept.reset();
    return st;
  }
  // On failure the verified file stays with the entry, so the install can be tried again without a
  // download.
  if (auto st = replace_executable(settings_.executable, bytes); !st.ok()) return st;
  kept.reset();  // installed; the download is no longer needed
  return ok_status();
}

}  // namespace bml::service
