#include "store/keyring.h"

#include <keyutils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "store/layout.h"

namespace {

constexpr const char* kKeyType = "user";

// Possessor only, and no LINK: a key that cannot be linked elsewhere stays
// out of the keyrings other sessions of the user search.
constexpr key_perm_t kKeyPerm =
    KEY_POS_VIEW | KEY_POS_READ | KEY_POS_WRITE | KEY_POS_SEARCH | KEY_POS_SETATTR;

// A key's description is "kessvald:UID:DEV:INO:UNTIL": the user, the store
// folder's device and inode, and the time (seconds since the epoch, the
// kernel's clock for timeouts) the key was given until.

// "kessvald:UID:", which the descriptions of all the user's keys start with.
std::string UserPrefix() { return "kessvald:" + std::to_string(getuid()) + ":"; }

// "kessvald:UID:DEV:INO:" of the store folder in the working directory;
// false when there is no store folder.
bool StorePrefix(std::string& prefix) {
  struct stat st;
  if (stat(std::string(kStoreFolder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  prefix = UserPrefix() + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":";
  return true;
}

struct OurKey {
  key_serial_t id;
  std::string description;
};

// The session keyring; the user's default session keyring when the process
// has none (asking with "create" would give this process a keyring of its
// own, which dies with it). -1 with errno when there is no key store.
key_serial_t SessionKeyring() { return keyctl_get_keyring_ID(KEY_SPEC_SESSION_KEYRING, 0); }

// The keys directly in `ring` of type "user", owned by this user, whose
// description starts with `prefix`. Keys linked into nested keyrings are not
// looked at.
std::vector<OurKey> OurKeys(key_serial_t ring, const std::string& prefix) {
  std::vector<OurKey> found;
  void* list = nullptr;
  const long size = keyctl_read_alloc(ring, &list);
  if (size < 0) return found;
  const auto* ids = static_cast<const key_serial_t*>(list);
  const std::string owner = std::string(kKeyType) + ";" + std::to_string(getuid()) + ";";
  for (long i = 0; i < size / static_cast<long>(sizeof(key_serial_t)); ++i) {
    char* text = nullptr;
    if (keyctl_describe_alloc(ids[i], &text) < 0) continue;
    // "type;uid;gid;perm;description"
    const std::string_view d = text;
    std::size_t at = std::string_view::npos;
    for (int field = 0; field < 4; ++field)
      if ((at = d.find(';', at + 1)) == std::string_view::npos) break;
    if (at != std::string_view::npos && d.starts_with(owner)) {
      const std::string_view description = d.substr(at + 1);
      if (description.starts_with(prefix)) found.push_back({ids[i], std::string(description)});
    }
    std::free(text);
  }
  std::free(list);
  return found;
}

// The valid key of this store, or one with id -1 and errno set (ENOKEY when
// there is none).
OurKey StoreKey() {
  const key_serial_t ring = SessionKeyring();
  if (ring < 0) return {-1, ""};
  std::string prefix;
  if (StorePrefix(prefix))
    for (OurKey& key : OurKeys(ring, prefix))
      // Reading no bytes still tells a revoked or expired key.
      if (keyctl_read(key.id, nullptr, 0) >= 0) return key;
  errno = ENOKEY;
  return {-1, ""};
}

}  // namespace

bool KeyringMissing(int error) {
  return error == ENOSYS || error == EPERM || error == EACCES || error == EOPNOTSUPP;
}

int HoldStoreKey(std::string_view key, unsigned seconds) {
  std::string description;
  if (!StorePrefix(description)) return ENOENT;
  description += std::to_string(std::time(nullptr) + seconds);
  const key_serial_t ring = SessionKeyring();
  if (ring < 0) return errno;
  // A key left before is revoked first: add_key would update it in place
  // and keep its old permissions and time.
  if (const int error = DropStoreKeys(false); error != 0) return error;
  const key_serial_t id = add_key(kKeyType, description.c_str(), key.data(), key.size(), ring);
  if (id < 0) return errno;
  if (keyctl_setperm(id, kKeyPerm) == 0 && keyctl_set_timeout(id, seconds) == 0) return 0;
  const int error = errno;
  keyctl_revoke(id);
  return error;
}

bool SessionKeyringShared() {
  char* text = nullptr;
  if (keyctl_describe_alloc(KEY_SPEC_SESSION_KEYRING, &text) < 0) return false;
  const std::string_view d = text;
  const bool shared = d.find(";_uid_ses.") != std::string_view::npos;
  std::free(text);
  return shared;
}

bool FindStoreKey(Secret& key) {
  Wipe(key);
  const key_serial_t id = StoreKey().id;
  if (id < 0) return false;
  // Inside the object, which the caller keeps in locked memory: a key is 8
  // bytes, and one byte more tells a longer payload.
  key.resize(9);
  const long size = keyctl_read(id, key.data(), key.size());
  if (size == 8) {
    key.resize(8);
    return true;
  }
  Wipe(key);
  return false;
}

int StoreKeyTimeLeft(long& seconds) {
  seconds = 0;
  const OurKey key = StoreKey();
  if (key.id < 0) return errno;
  const std::string_view until =
      std::string_view(key.description).substr(key.description.rfind(':') + 1);
  long long at = 0;
  std::from_chars(until.data(), until.data() + until.size(), at);
  seconds = std::max(0L, static_cast<long>(at - std::time(nullptr)));
  return 0;
}

int DropStoreKeys(bool all) {
  std::string prefix = UserPrefix();
  if (!all && !StorePrefix(prefix)) return 0;
  const key_serial_t ring = SessionKeyring();
  if (ring < 0) return errno;
  for (const OurKey& key : OurKeys(ring, prefix))
    if (keyctl_revoke(key.id) != 0 && errno != EKEYREVOKED && errno != EKEYEXPIRED) return errno;
  return 0;
}
