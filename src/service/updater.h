// The self-updater: reads the compiled endpoint's update manifest, downloads the build it
// offers for this platform with progress (through the download service), keeps the download
// only when its minisign signature verifies against the compiled public key, and installs it
// by atomically replacing the running executable when this user may write it. The app's
// updater service (app/updater_service.h) exposes it to pages. Updater is thread-safe; its
// blocking methods run on worker threads, never on the GTK main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/json.h"
#include "platform/minisign.h"

namespace bml::service {

// A semantic version: major.minor.patch with an optional pre-release; build metadata ("+...")
// is accepted and ignored for ordering.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
};

// None when `text` is not a semantic version (no leading "v", no missing parts, no leading
// zeros in numbers).
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` orders before, with or after `b` by semver precedence.
int compare_semver(const SemVer& a, const SemVer& b);

// The manifest's key for this build's platform, e.g. "linux-x86_64".
std::string_view update_platform();

// Succeeds for an https URL, and for an http URL only when `allow_http` (test builds).
Status check_update_url(std::string_view url, bool allow_http);

// What a manifest offers for one platform.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // the .minisig text, decoded from the manifest's base64
};

// Reads a manifest {"version", "notes", "pub_date", "platforms": {<platform>: {"url",
// "signature"}}}. None when its version is not newer than `current_version`. Fails with
// Serialization when the manifest is malformed, offers no build for `platform`, or carries a
// signature that is not a minisign signature, and with Invalid for a download URL that
// check_update_url refuses.
Result<std::optional<UpdateOffer>> read_manifest(std::string_view body,
                                                 std::string_view current_version,
                                                 std::string_view platform, bool allow_http);

// Atomically replaces `target` with `bytes`: writes a temporary file beside it with mode
// 0755, syncs it, renames it over `target` and syncs the directory. Fails with Unsupported,
// touching nothing, when `target` or its directory is not writable by this user; with Io on
// any other failure, leaving `target` as it was and no temporary file behind.
Status replace_executable(const std::filesystem::path& target, std::string_view bytes);

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest URLs, tried in order
  minisign::PublicKey key;             // the only key update archives may be signed with
  std::filesystem::path download_dir;  // private to this user (0700); created on demand
  std::filesystem::path executable;    // the file install replaces
  std::string current_version;
  bool allow_http = false;  // test builds only, for loopback peers
};

// The settings for the running program: the compiled endpoints and key (base64 of a
// minisign public-key file), with downloads under `cache_dir`/updates. Test builds never
// use the compiled endpoint: BML_TEST_UPDATER_ENDPOINT is their only one (none when unset),
// BML_TEST_UPDATER_PUBKEY (base64 of a public-key file) replaces the key when set, and http
// is allowed. Fails with Crypto when the key cannot be parsed, and
// with Invalid when the compiled endpoints are not https.
Result<UpdaterSettings> updater_settings(std::vector<std::string> endpoints, std::string pubkey,
                                         const std::filesystem::path& cache_dir);

// Bytes received so far and the announced length when the server gave one.
using ProgressFn =
    std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

class Updater final {
 public:
  explicit Updater(UpdaterSettings settings);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Fetches the manifest from each endpoint in turn until one answers. Null when no newer
  // version is offered, else {rid, version, currentVersion, body, date}, where rid is the
  // handle of the later calls. Fails with the last endpoint's error. Blocking.
  Result<Json> check();

  // Downloads update `rid` to a new file of the private download folder, calling `progress`
  // with (0, total) first and after each chunk; the last call carries the full count. A
  // failed transfer leaves no file and keeps an earlier verified download of `rid`. The file
  // is kept only when its signature verifies; otherwise it is deleted and the call fails
  // with Crypto. Blocking.
  Status download(std::int64_t rid, const ProgressFn& progress);

  // Verifies the downloaded file of `rid` again and replaces the executable with it
  // (replace_executable). Fails with Invalid when `rid` has not been downloaded. Blocking.
  Status install(std::int64_t rid);

 private:
  struct Entry {
    UpdateOffer offer;
    std::optional<std::filesystem::path> file;  // the verified download
    bool busy = false;                          // a download or install is running
  };
  // Marks `rid` busy and returns a copy of its entry, or fails when it is unknown or busy.
  Result<Entry> claim(std::int64_t rid);
  void release(std::int64_t rid, std::optional<std::filesystem::path> file);
  // Releases a claimed entry when it goes out of scope, with the file `kept` ends up holding.
  struct ClaimGuard {
    Updater* self;
    std::int64_t rid;
    std::optional<std::filesystem::path>* kept;
    ~ClaimGuard() { self->release(rid, *kept); }
  };
  Status verify_file(const std::filesystem::path& file, const std::string& signature,
                     std::string* bytes) const;

  const UpdaterSettings settings_;
  std::mutex mutex_;
  std::map<std::int64_t, Entry> entries_;  // guarded by mutex_
  std::int64_t next_rid_ = 1;              // guarded by mutex_
  bool swept_ = false;                     // guarded by mutex_: stale downloads removed
};

}  // namespace bml::service
