#include "store/keyring.h"

#include <keyutils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/layout.h"

namespace {

constexpr const char* kKeyType = "user";

// Possessor only, and no LINK: a key that cannot be linked elsewhere stays
// out of the keyrings other sessions of the user search.
constexpr key_perm_t kKeyPerm =
    KEY_POS_VIEW | KEY_POS_READ | KEY_POS_WRITE | KEY_POS_SEARCH | KEY_POS_SETATTR;

// "kessvald:UID:", which every description of the user's keys starts with.
std::string UserPrefix() { return "kessvald:" + std::to_string(getuid()) + ":"; }

// The description of the key of the store folder in the working directory;
// false when there is no store folder.
bool StoreDescription(std::string& description) {
  struct stat st;
  if (stat(std::string(kStoreFolder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  description = UserPrefix() + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return true;
}

// The session keyring; the user's default session keyring when the process
// has none (asking with "create" would give this process a keyring of its
// own, which dies with it). -1 with errno when there is no key store.
key_serial_t SessionKeyring() { return keyctl_get_keyring_ID(KEY_SPEC_SESSION_KEYRING, 0); }

// The keys directly in `ring` of type "user", owned by this user, whose
// description is `description`, or starts with it when `prefix`. Keys linked
// into nested keyrings are not looked at.
std::vector<key_serial_t> OurKeys(key_serial_t ring, const std::string& description, bool prefix) {
  std::vector<key_serial_t> found;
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
      const std::string_view desc = d.substr(at + 1);
      if (prefix ? desc.starts_with(description) : desc == description) found.push_back(ids[i]);
    }
    std::free(text);
  }
  std::free(list);
  return found;
}

// The valid key of this store: its serial, or -1 with errno (ENOKEY when
// there is none).
key_serial_t StoreKey() {
  const key_serial_t ring = SessionKeyring();
  if (ring < 0) return -1;
  std::string description;
  if (!StoreDescription(description)) {
    errno = ENOKEY;
    return -1;
  }
  for (key_serial_t id : OurKeys(ring, description, false))
    // Reading no bytes still tells a revoked or expired key.
    if (keyctl_read(id, nullptr, 0) >= 0) return id;
  errno = ENOKEY;
  return -1;
}

// The timeout column of the kernel's line for key `id` in /proc/keys.
std::string KernelTimeout(key_serial_t id) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08x", static_cast<unsigned>(id));
  std::ifstream keys("/proc/keys");
  for (std::string line; std::getline(keys, line);) {
    std::istringstream fields(line);
    std::string first, flags, usage, timeout;
    if (fields >> first >> flags >> usage >> timeout && first == serial) return timeout;
  }
  return "";
}

}  // namespace

bool KeyringMissing(int error) {
  return error == ENOSYS || error == EPERM || error == EACCES || error == EOPNOTSUPP;
}

int HoldStoreKey(std::string_view key, unsigned seconds) {
  std::string description;
  if (!StoreDescription(description)) return ENOENT;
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
  const key_serial_t id = StoreKey();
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

int StoreKeyTimeLeft(std::string& left) {
  left.clear();
  const key_serial_t id = StoreKey();
  if (id < 0) return errno;
  left = KernelTimeout(id);
  return 0;
}

int DropStoreKeys(bool all) {
  std::string description = UserPrefix();
  if (!all && !StoreDescription(description)) return 0;
  const key_serial_t ring = SessionKeyring();
  if (ring < 0) return errno;
  for (key_serial_t id : OurKeys(ring, description, all))
    if (keyctl_revoke(id) != 0 && errno != EKEYREVOKED && errno != EKEYEXPIRED) return errno;
  return 0;
}
