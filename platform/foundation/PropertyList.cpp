/*
 * Turns property lists into Values and back through libplist, and moves their bytes to and from
 * disk. Reads go through readFileNoFollow and then parsePropertyList. Writes go through
 * serializePropertyList and then writeFileAtomically, which fills a temporary sibling, syncs it
 * and renames it over the target.
 */
#include "platform/foundation/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/foundation/PrivateFile.h"
#include "platform/foundation/PlistNodes.h"

namespace platform {

std::optional<Value> parsePropertyList(const std::string& bytes) {
  // The size cap keeps the uint32_t casts below from truncating, and empty input is refused
  // outright.
  if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  // A binary list starts with the "bplist" magic; anything else, and any input shorter than 8
  // bytes, is tried as XML.
  if (bytes.size() >= 8 && bytes.compare(0, 6, "bplist") == 0) {
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  } else {
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  }
  if (!root) return std::nullopt;
  // The node tree is freed when the function returns, after toValue has built the Value from it.
  PlistPtr owned(root);
  return detail::toValue(root);
}

std::string serializePropertyList(const Value& v, PlistFormat format) {
  PlistPtr node(detail::toNode(v));
  char* out = nullptr;
  uint32_t len = 0;
  if (format == PlistFormat::Xml) {
    plist_to_xml(node.get(), &out, &len);
  } else {
    plist_to_bin(node.get(), &out, &len);
  }
  // A failed conversion leaves out null, which yields an empty string; writePropertyListFile
  // refuses to write that.
  std::string s = out ? std::string(out, len) : std::string();
  std::free(out);
  return s;
}

std::optional<Value> readPropertyListFile(const std::filesystem::path& path) {
  auto bytes = readFileNoFollow(path);
  if (!bytes) return std::nullopt;
  return parsePropertyList(*bytes);
}

bool writePropertyListFile(const std::filesystem::path& path, const Value& v, PlistFormat format) {
  std::string bytes = serializePropertyList(v, format);
  if (bytes.empty()) return false;
  return writeFileAtomically(path, bytes);
}

std::optional<std::string> readFileNoFollow(const std::filesystem::path& path,
                                            std::size_t maxBytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The limit is checked before reading and again after each chunk, since the file may grow while
  // it is read.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > maxBytes) return std::nullopt;
  }
  return out;
}

bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes) {
  std::string tmpl = path.string() + ".XXXXXX";
  int raw = mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600, never an existing file
  if (raw < 0) return false;
  UniqueFd fd(raw);
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::unlink(tmpl.c_str());
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  // fsync comes before rename, so the renamed file already holds its bytes. On any failure the
  // temporary is removed and the target keeps its old content.
  if (::fsync(fd.get()) != 0 || ::rename(tmpl.c_str(), path.c_str()) != 0) {
    ::unlink(tmpl.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
